// The link status query on the emulated cards: the card's link-status word through the seam,
// dropped and restored by the emulator's test interface and by a scenario fault.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "cl_producer/backend.hpp"
#include "cl_producer/base.hpp"
#include "cl_producer/link_status.hpp"
#include "emu_hooks.hpp"

using namespace clwin;
using namespace std::chrono_literals;

namespace {

// Checks that cl_get_link_status tells three cases apart: 0 for a link that is online, 1 for one
// that is down and -1 when no card can be read. Each test starts from a reset emulator whose
// scenario is named in an environment variable. open_both puts two contexts on one card, so a drop
// on one link can be shown to leave the other alone. TearDown closes both contexts before it
// resets the emulator under them.
void use_scenario(const std::string& path) {
  clw_test::emu_reset();
  _putenv(("PCIE_DMA_EMULATION=" + path).c_str());
}

bool eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 30s;  // wine on a loaded machine
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last try, in case the deadline passed during the sleep.
  return done();
}

class LinkStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_log_state();
    g_log().console = false;
    use_scenario(CLW_TWO_CARDS);
  }
  void TearDown() override {
    // Runs for contexts that were not opened too, as in the test without a card.
    for (auto* c : {&a, &b}) {
      cl_destory_port(c);
      close_pcie_device(c);
    }
    clw_test::emu_reset();
    reset_log_state();
  }
  // a: link 0 of card 0, b: link 1 of card 0.
  void open_both() {
    ASSERT_EQ(zt_create_card_info(&a, 0, nullptr), 0);
    ASSERT_EQ(zt_create_card_info(&b, 0, nullptr), 0);
    // Both contexts are created on card 0; this moves b to the second link and its own DMA
    // channel.
    b.card.link_index = 1;
    b.card.dma_channel = 1;
  }
  cl_link_ctx a, b;
};

}  // namespace

TEST_F(LinkStatus, WithoutACardTheLinkIsNeverOnline) {
  EXPECT_EQ(cl_get_link_status(nullptr), -1);
  EXPECT_EQ(cl_get_link_status(&a), -1);
  // A handle the driver does not know: the read fails, and that is not "online" either.
  a.card.device = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x7FF0));
  EXPECT_EQ(cl_get_link_status(&a), -1);
  // Cleared so that TearDown does not try to close the made-up handle.
  a.card.device = nullptr;
}

TEST_F(LinkStatus, TheTestInterfaceDropsAndRestoresOneLink) {
  open_both();
  EXPECT_EQ(cl_get_link_status(&a), 0);
  EXPECT_EQ(cl_get_link_status(&b), 0);
  ASSERT_TRUE(clw_test::emu_drop_link(0, 1, true));
  EXPECT_EQ(cl_get_link_status(&b), 1);
  EXPECT_EQ(cl_get_link_status(&a), 0) << "the other link stays online";
  ASSERT_TRUE(clw_test::emu_drop_link(0, 1, false));
  EXPECT_EQ(cl_get_link_status(&b), 0);
  EXPECT_FALSE(clw_test::emu_drop_link(0, 2, true));
}

TEST_F(LinkStatus, TheCameraIsSilentWhileItsLinkIsDown) {
  open_both();
  ASSERT_EQ(cl_probe_baud(&a), 0);
  // Uses the baud mask held in the context after the probe. The last check passes the same mask
  // without a new probe.
  ASSERT_EQ(check_online(&a, a.gencp.baud_mask), 0);
  ASSERT_TRUE(clw_test::emu_drop_link(0, 0, true));
  std::uint8_t v[4] = {};
  const std::uint64_t four = 4;
  EXPECT_NE(cl_remote_port_read(&a, 0, v, &four, 1), 0);
  EXPECT_EQ(cl_get_link_status(&a), 1);
  ASSERT_TRUE(clw_test::emu_drop_link(0, 0, false));
  EXPECT_EQ(cl_get_link_status(&a), 0);
  EXPECT_EQ(check_online(&a, a.gencp.baud_mask), 0) << "the camera answers again at the rate it had";
}

TEST_F(LinkStatus, AScenarioDropEndsByItself) {
  // Replaces the fixture's scenario while no card is open yet.
  use_scenario(std::string(CLW_SCENARIOS) + "/link_drop.json");
  const auto t0 = std::chrono::steady_clock::now();
  open_both();
  const int first = cl_get_link_status(&a);
  // The drop ends by itself, so on a slow machine the first reading may come too late to see it.
  // It is judged only if less than 1200 ms have passed since before the cards were opened.
  if (std::chrono::steady_clock::now() - t0 < 1200ms) {
    EXPECT_EQ(first, 1) << "down from the start";
  }
  EXPECT_EQ(cl_get_link_status(&b), 1) << "no camera on link 1";
  EXPECT_TRUE(eventually([&] { return cl_get_link_status(&a) == 0; }));
  EXPECT_EQ(cl_get_link_status(&b), 1);
}
