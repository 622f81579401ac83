// The real device seam under wine, where no card driver is installed.
#include <gtest/gtest.h>

#include <string>

#include "capture_stdout.hpp"
#include "cl_producer/backend.hpp"
#include "cl_producer/base.hpp"

// Runs the real device seam with no card present and checks both the failure values and the
// printed text: the search for card 0 reports the enumeration error, while card 1 fails silently.
TEST(RealSeam, CardZeroPrintsTheEnumerationErrorCardOneNothing) {
  HANDLE h = nullptr;
  const std::string zero = stdout_of([&] { h = clwin::open_device_interface(0); });
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(zero.rfind("SetupDiEnumDeviceInterfaces failed, Error: ", 0), 0u) << zero;
  const std::string one = stdout_of([&] { h = clwin::open_device_interface(1); });
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(one, "");
}

// The language is set to English because the message is compared word for word.
TEST(RealSeam, NoCard) {
  clwin::reset_log_state();
  clwin::g_log().language = clwin::kLangEnglish;
  bool found = true;
  const std::string out = stdout_of([&] { found = clwin::init_gentl_driver(); });
  EXPECT_FALSE(found);
  EXPECT_NE(out.find("Can't create PCIe Device!\n"), std::string::npos);
  EXPECT_EQ(clwin::g_cards().count, 0);
  // A context without a card: creating its DMA fails with the same message, and stopping it
  // afterwards returns -1.
  clwin::cl_link_ctx ctx;
  const std::string open = stdout_of([&] { EXPECT_EQ(clwin::zt_create_cl_dma(&ctx, 0), -1); });
  EXPECT_NE(open.find("Can't create PCIe Device!\n"), std::string::npos);
  EXPECT_EQ(clwin::dma_stop(&ctx), -1);
}
