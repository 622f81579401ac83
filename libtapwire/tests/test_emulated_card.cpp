// The Camera Link library end to end through libbusmaster on the emulated card:
// GenCP to the camera over the card UART, baud negotiation, the camera's XML,
// link and tap set-up and a frame by DMA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <atomic>
#include <thread>
#include <vector>

#include <ztlog/log.hpp>

#include "busmaster/pcie_dma.h"
#include "tapwire/cl_ds_control.hpp"
#include "tapwire/cl_ds_link.hpp"
#include "tapwire/cl_gencp.hpp"
#include "tapwire/cl_log.hpp"
#include "tapwire/cl_tap_tables.h"

namespace {

std::string file_text(const char* path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

#ifdef _WIN32
void setenv(const char* name, const char* value, int) { _putenv_s(name, value); }
void unsetenv(const char* name) { _putenv_s(name, ""); }
#endif

class EmulatedCard : public ::testing::Test {
 protected:
  void open_card(const char* scenario) {
    setenv("PCIE_DMA_EMULATION", scenario, 1);
    ASSERT_TRUE(pcie_dma_create_with_index(&card, 0, true));
  }
  void TearDown() override {
    for (auto* c : ctxs) cl_destory_port(c);
    if (card) pcie_dma_destroy(card);
    unsetenv("PCIE_DMA_EMULATION");
  }
  // A serial port on `link` at the rate of `mask`.
  cl_gencp_ctx& port(std::uint32_t link, std::uint32_t mask) {
    auto& c = link ? ctx1 : ctx0;
    c.card = card;
    c.link = link;
    c.baud_mask = mask;
    EXPECT_EQ(cl_create_port(&c), 0);
    ctxs.push_back(&c);
    return c;
  }
  std::uint32_t read32(cl_gencp_ctx& c, std::uint64_t addr, int* result = nullptr) {
    std::uint8_t v[4] = {};
    std::uint64_t n = 4;
    const int r = cl_remote_port_read(&c, addr, v, &n, 3);
    if (result)
      *result = r;
    else
      EXPECT_EQ(r, 0) << std::hex << addr;
    return be32(v);
  }
  int write32(cl_gencp_ctx& c, std::uint64_t addr, std::uint32_t value) {
    const std::uint8_t v[4] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                               std::uint8_t(value)};
    std::uint64_t n = 4;
    return cl_remote_port_write(&c, addr, v, &n, 3);
  }

  pdd_hdl card = nullptr;
  cl_gencp_ctx ctx0, ctx1;
  std::vector<cl_gencp_ctx*> ctxs;
};

}  // namespace

TEST_F(EmulatedCard, GenCPIdentityAndCameraXml) {
  open_card(TAPWIRE_SCENARIO_TWO);
  auto& c = port(0, 16);
  ASSERT_EQ(cl_init_port_info(&c, false), 0);
  EXPECT_STREQ(c.manufacturer, "Emulated Vision");
  EXPECT_STREQ(c.model, "CL-Emu 1024");
  EXPECT_TRUE(c.capability & GENCP_CAP_WRITTEN_LENGTH);
  EXPECT_EQ(c.baud_reg_addr, 0x20004u);

  xml_location loc{};
  ASSERT_EQ(cl_get_genapi_url(&c, &loc), 0);
  EXPECT_EQ(loc.file_type, 0);
  const std::string expect = file_text(TAPWIRE_CAMERA_XML);
  ASSERT_EQ(loc.size, expect.size());
  std::string xml(loc.size, '\0');
  std::uint64_t n = loc.size;
  ASSERT_EQ(cl_remote_port_read(&c, loc.address, xml.data(), &n, 3), 0);
  EXPECT_EQ(xml, expect);

  EXPECT_EQ(read32(c, 0x40000), 1024u);  // Width
  std::uint32_t geom = 0;
  EXPECT_EQ(read32(c, 0x40014), 0x02211110u);  // DeviceTapGeometry: Geometry_2XE_1Y
  geom = read32(c, 0x40014);
  enum_tapgeom_item_struct item{};
  EXPECT_EQ(enum_tapgeom_item_struct_init(geom | 0, &item), 0);
  EXPECT_STREQ(item.name, "2XE_1Y");

  // Camera errors arrive as GenCP statuses; a width beyond the maximum is refused.
  int r = 0;
  read32(c, 0x7000000, &r);
  EXPECT_EQ(r, 0x8003);
  EXPECT_EQ(write32(c, 0x40000, 800), 0x8006);  // it sends images from power-on
  ASSERT_EQ(write32(c, 0x40020, 1), 0);         // AcquisitionStop
  EXPECT_EQ(write32(c, 0x40000, 5000), 0x8002);
  EXPECT_EQ(write32(c, 0x40000, 800), 0);
  EXPECT_EQ(read32(c, 0x40000), 800u);
}

TEST_F(EmulatedCard, BaudNegotiationToTheFastestCommonRate) {
  open_card(TAPWIRE_SCENARIO_TWO);
  // Link 0: the camera offers every rate up to 921600.
  auto& c0 = port(0, 16);
  std::uint32_t mask = 0;
  ASSERT_EQ(cl_negotiate_baud(&c0, 0xFF, &mask), 0);
  EXPECT_EQ(mask, 128u);
  EXPECT_EQ(c0.uart.baud, 921600u);
  EXPECT_EQ(c0.baud_mask, 128u);
  EXPECT_EQ(read32(c0, 0x20004), 128u);  // the camera's selection word answers at the new rate
  // A host that takes only up to 115200 meets the camera there.
  ASSERT_EQ(cl_negotiate_baud(&c0, 0x1F, &mask), 0);
  EXPECT_EQ(mask, 16u);
  EXPECT_EQ(c0.uart.baud, 115200u);
  EXPECT_EQ(check_online(&c0, 16), 0);
  // A selection write of the application's own: the host follows the camera.
  {
    std::lock_guard<std::recursive_mutex> lk(c0.serial_lock);
    ASSERT_EQ(write32(c0, c0.baud_reg_addr, 64), 0);
    EXPECT_EQ(cl_follow_baud(&c0, 64), 0);
  }
  EXPECT_EQ(c0.uart.baud, 460800u);
  EXPECT_EQ(read32(c0, 0x20004), 64u);
  // A rate the camera does not offer is refused and both ends stay.
  EXPECT_EQ(write32(c0, c0.baud_reg_addr, 3), 0x8002);
  EXPECT_EQ(read32(c0, 0x20004), 64u);

  // Link 1: power-on rate 57600, camera offers up to 230400. The host does not
  // know the rate: it probes, then negotiates.
  cl_gencp_ctx& c1 = ctx1;
  c1.card = card;
  c1.link = 1;
  ctxs.push_back(&c1);
  ASSERT_EQ(cl_probe_baud(&c1), 0);
  EXPECT_EQ(c1.probed_baud_mask, 8u);
  ASSERT_EQ(cl_negotiate_baud(&c1, 0xFF, &mask), 0);
  EXPECT_EQ(mask, 32u);
  EXPECT_EQ(c1.uart.baud, 230400u);
  // At a rate the camera does not use, nothing answers.
  cl_set_baud(&c1, 128);
  int r = 0;
  read32(c1, 0, &r);
  EXPECT_EQ(r, GENCP_STATUS_MSG_TIMEOUT);
  cl_set_baud(&c1, 32);
  EXPECT_EQ(check_online(&c1, 32), 0);
#ifndef _WIN32
  // A program that left without closing the port: the next open finds the camera
  // at its power-on rate again. (The Windows driver keeps a channel claimed until
  // its handle closes, as it does when a program ends, so the case is left out there.)
  c1.uart.card = nullptr;
  c1.baud_mask = 8;
  ASSERT_EQ(cl_create_port(&c1), 0);
  EXPECT_EQ(check_online(&c1, 8), 0);
#endif
  // Closing the port returns the camera to its power-on rate.
  cl_destory_port(&c1);
  EXPECT_EQ(cl_try_port_per(&c1, 8), 0);
  EXPECT_NE(cl_try_port_per(&c1, 32), 0);
}

// Trying rates at which the camera is silent is the normal way to find its rate: no read error is
// dumped on the console (as a producer that dumps them there asks) nor logged as an error.
TEST_F(EmulatedCard, SilentRatesWhileProbingAreNoReadErrors) {
  open_card(TAPWIRE_SCENARIO_TWO);
  auto sink = ztlog::memory_sink(0, "tapwire_probe_sink");
  ztlog::logger* log = ztlog::create_or_get_logger("tapwire_probe", {sink});
  ztlog::start_backend();
  tapwire_set_logger(log);
  cl_gencp_ctx& c1 = ctx1;
  c1.card = card;
  c1.link = 1;  // the camera talks at 57600 (mask 8) after power-on
  c1.options.console_dumps = true;
  ctxs.push_back(&c1);
  cl_promote_baud(1);  // 9600 is tried first: the camera is silent there
  testing::internal::CaptureStdout();
  const int probed = cl_probe_baud(&c1);
  const std::string out = testing::internal::GetCapturedStdout();
  tapwire_set_logger(nullptr);
  ztlog::flush();
  ASSERT_EQ(probed, 0);
  EXPECT_EQ(c1.probed_baud_mask, 8u);
  EXPECT_EQ(out.find("[Read Error]"), std::string::npos) << out;
  bool silent_told = false;
  for (const auto& l : sink->lines()) {
    EXPECT_EQ(l.find("Read Error"), std::string::npos) << l;
    silent_told = silent_told || l.find("no answer at baud mask 1") != std::string::npos;
  }
  EXPECT_TRUE(silent_told);
  // Outside a probe a silent camera is a read error as before.
  cl_set_baud(&c1, 128);
  testing::internal::CaptureStdout();
  int r = 0;
  read32(c1, 0, &r);
  EXPECT_EQ(r, GENCP_STATUS_MSG_TIMEOUT);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("[Read Error] 0bytes"), std::string::npos);
  cl_set_baud(&c1, 8);
}

// The Windows producer reaches DMA through its own back end, not libbusmaster's
// stream calls: its win-lane run leaves this case out.
#ifndef _WIN32
TEST_F(EmulatedCard, LinkTapGeometryAndAFrameByDma) {
  open_card(TAPWIRE_SCENARIO_TWO);
  auto& c = port(0, 16);
  ASSERT_EQ(cl_init_port_info(&c, false), 0);
  // The emulated machine lives as long as the process, like a powered camera between two
  // programs: an earlier test may have stopped the camera. A program that wants frames starts
  // the acquisition itself instead of trusting the power-on state.
  ASSERT_EQ(write32(c, 0x4001C, 1), 0);  // AcquisitionStart
  const std::uint32_t width = read32(c, 0x40000), height = read32(c, 0x40004), geom = read32(c, 0x40014);

  // The receiver follows the camera's pixel clock, as the card measures it.
  cl_ds_link link(card, 0, 0);
  ASSERT_EQ(link.ds_link_init(), 0);
  _cl_ds_link_config lc{1, 0};
  ASSERT_EQ(link.ds_link_set(&lc), 0);
  EXPECT_EQ(link.last_status().clock_hz, 85000000u);
  _cl_ds_link_status st{};
  link.get_link_status(&st);
  EXPECT_EQ(st.status & 2u, 2u);  // locked

  // Tap set-up for the camera's geometry: two taps, second region reversed.
  cl_ds_control ds(card, 0, 0);
  std::uint32_t tc = 0x01020801;  // BASE_2T8
  ASSERT_TRUE(is_enum_tapcfg_tapgeom_match(tc, geom));
  _cl_ds_ctrl_config cfg{0, tc, geom, 8, width, height};
  pio_buf_fmt fmt{};
  ASSERT_EQ(ds.data_stream_set(&cfg, fmt), 0);
  EXPECT_EQ(ds.test_image_set(&cfg), 0);
  EXPECT_EQ(fmt.stride, width);

  std::vector<std::uint8_t> buf(std::size_t(fmt.stride) * fmt.lines, 0xEE);
  std::uint32_t idx = 0;
  ASSERT_TRUE(pio_announce_buf2(card, 0, &fmt, buf.data(), buf.size(), &idx));
  ASSERT_TRUE(pcie_dma_start(card, 0));
  pcie_clear_cancel_stream(card, 0);
  ASSERT_TRUE(pcie_dma_add_buf(card, 0, idx));
  std::uint32_t got = 99;
  ASSERT_EQ(pcie_dma_get_buf(card, 0, &got, 5000), 0);
  EXPECT_EQ(got, idx);
  // The ramp comes back in place: pixel (x, y) = x + frame number.
  std::uint64_t frame = 0;
  for (int b = 0; b < 8; ++b) frame |= std::uint64_t(buf[b]) << (8 * b);
  std::size_t bad = 0;
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = (y == 0 ? 8 : 0); x < width; ++x)
      bad += buf[std::size_t(y) * width + x] != std::uint8_t(x + frame);
  EXPECT_EQ(bad, 0u);

  // The same stream set up for the wrong geometry (2X: no reversal) scrambles the image.
  _cl_ds_ctrl_config wrong{0, tc, 0x02210110, 8, width, height};
  ASSERT_EQ(ds.data_stream_set(&wrong, fmt), 0);
  ASSERT_TRUE(pcie_dma_add_buf(card, 0, idx));
  ASSERT_EQ(pcie_dma_get_buf(card, 0, &got, 5000), 0);
  frame = 0;
  for (int b = 0; b < 8; ++b) frame |= std::uint64_t(buf[b]) << (8 * b);
  bad = 0;
  for (std::uint32_t x = 8; x < width; ++x) bad += buf[x] != std::uint8_t(x + frame);
  EXPECT_GT(bad, width / 4);

  // A stopped camera delivers nothing until it starts again.
  ASSERT_EQ(ds.data_stream_set(&cfg, fmt), 0);
  ASSERT_EQ(write32(c, 0x40020, 1), 0);  // AcquisitionStop
  ASSERT_TRUE(pcie_dma_add_buf(card, 0, idx));
  EXPECT_EQ(pcie_dma_get_buf(card, 0, &got, 200), -110);
  ASSERT_EQ(write32(c, 0x4001C, 1), 0);  // AcquisitionStart
  EXPECT_EQ(pcie_dma_get_buf(card, 0, &got, 5000), 0);
  // A closed stream delivers nothing.
  ds.data_stream_close();
  ASSERT_TRUE(pcie_dma_add_buf(card, 0, idx));
  EXPECT_EQ(pcie_dma_get_buf(card, 0, &got, 200), -110);
  pcie_dma_stop(card, 0);
  pcie_cancel_stream(card, 0);
  pio_revoke_buf(card, 0, idx);
}
#endif

TEST_F(EmulatedCard, FaultySerialLine) {
  open_card(TAPWIRE_SCENARIO_FAULTY);
  auto& c = port(0, 16);
  // Stray bytes, pending acknowledges and dropped acknowledges: single reads get
  // through with resends.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read32(c, 0), 0x00010002u) << i;
  int r = 0;
  read32(c, 0x101010, &r);
  EXPECT_EQ(r, 0x8006);
  // Every seventh command goes unanswered: a chunked description download
  // resends that command and delivers the whole description every time.
  xml_location loc{};
  ASSERT_EQ(cl_get_genapi_url(&c, &loc), 0);
  const std::string expect = file_text(TAPWIRE_CAMERA_XML);
  int ok = 0, failed = 0;
  for (int i = 0; i < 4; ++i) {
    std::string xml(loc.size, '\0');
    std::uint64_t n = loc.size;
    const int res = cl_remote_port_read(&c, loc.address, xml.data(), &n, 3);
    if (res == 0) {
      EXPECT_EQ(xml, expect);
      ++ok;
    } else {
      ++failed;
    }
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ok, 4);
}

TEST_F(EmulatedCard, TransactionsOfSeveralThreadsNeverInterleave) {
  open_card(TAPWIRE_SCENARIO_TWO);
  auto& c0 = port(0, 16);
  auto& c1 = port(1, 8);
  std::atomic<int> wrong{0};
  auto worker = [&](cl_gencp_ctx* c, std::uint64_t addr, std::uint32_t expect) {
    for (int i = 0; i < 40; ++i) {
      std::uint8_t v[4] = {};
      std::uint64_t n = 4;
      if (cl_remote_port_read(c, addr, v, &n, 3) != 0 || be32(v) != expect) ++wrong;
    }
  };
  std::thread a(worker, &c0, 0x40000, 1024u), b(worker, &c0, 0x40004, 64u), d(worker, &c1, 0x40000, 640u),
      e(worker, &c1, 0x0, 0x00010002u);
  a.join();
  b.join();
  d.join();
  e.join();
  EXPECT_EQ(wrong.load(), 0);
}
