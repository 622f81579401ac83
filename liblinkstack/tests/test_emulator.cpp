// End to end: the link library over libbusmaster on the card emulator with its emulated
// CoaXPress cameras, as a producer or a tool drives it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ztlog/log.hpp>

#include "linkstack/cxp_connect.hpp"
#include "linkstack/cxp_data_stream.hpp"
#include "linkstack/log.hpp"

namespace {

// Fixture of the tests below: use() publishes a scenario, open() returns a card from it, and
// TearDown() releases what is left. A test that destroys dev itself has to assign a new handle to
// it straight away, because TearDown() destroys any non-null dev.
struct emulated : ::testing::Test {
  std::string dir;
  pdd_hdl dev = nullptr;
  // The argument is spliced between the array's brackets, so it holds one or more comma-separated
  // card objects without brackets of its own. A test may call this repeatedly: the previous
  // directory is deleted before the next is made. A failed ASSERT here returns from use() only,
  // not from the calling test.
  void use(const std::string& cards) {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    // mkdtemp replaces the X characters in place, so tmpl holds the real directory name
    // afterwards.
    std::string tmpl = ::testing::TempDir() + "linkstack_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    const std::string path = dir + "/scenario.json";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the variable points at it.
    std::ofstream(path) << R"({"cards": [)" << cards << "]}";
    ::setenv("PCIE_DMA_EMULATION", path.c_str(), 1);
  }
  pdd_hdl open(uint32_t index) {
    pdd_hdl h = nullptr;
    // EXPECT rather than ASSERT, since ASSERT can only be used in functions returning void.
    EXPECT_TRUE(pcie_dma_create_with_index(&h, index, true));
    return h;
  }
  void TearDown() override {
    if (dev) pcie_dma_destroy(dev);
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// The index passed to open() follows the order of the scenario's cards: 0 is SCAN-A, 1 is SCAN-F,
// 2 is SCAN-E.
TEST_F(emulated, ScanFindsEveryCameraAtItsConnection) {
  use(R"({"type": 384, "serial": "SCAN-A", "cameras": [
             {"kind": "cxp", "link": 0, "links": 2, "speed": "CXP6"},
             {"kind": "cxp", "link": 2, "links": 2, "speed": "CXP3", "revision": "2.0", "model": "Second"}]},
           {"type": 388, "serial": "SCAN-F", "cameras": [
             {"kind": "cxp", "link": 0, "links": 4, "speed": "CXP10", "hsup": true}]},
           {"type": 385, "serial": "SCAN-E"})");
  dev = open(0);
  auto cams = cxp_scan_card(dev, 4);
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_EQ(cams[0].master_link, 0u);
  EXPECT_STREQ(cxp_connection_code_name(cams[0].link_config), "CXP6_X2");
  // The first camera names no revision and is expected to report 0x10001; the second asks for
  // "2.0" and is expected to report 0x20000.
  EXPECT_EQ(cams[0].version.revision, 0x10001u);
  EXPECT_EQ(cams[1].master_link, 2u);
  EXPECT_STREQ(cxp_connection_code_name(cams[1].link_config), "CXP3_X2");
  EXPECT_EQ(cams[1].version.version_used, 0x20000u);
  EXPECT_EQ(cams[1].model, "Second");
  // The scenario gives the camera no serial, so the expected one is built on the card's.
  EXPECT_EQ(cams[1].serial, "SCAN-A-C2");
  pcie_dma_destroy(dev);
  dev = open(1);
  cams = cxp_scan_card(dev, 4);
  ASSERT_EQ(cams.size(), 1u);
  EXPECT_STREQ(cxp_connection_code_name(cams[0].link_config), "CXP10_X4");
  pcie_dma_destroy(dev);
  dev = open(2);
  // A card without cameras yields an empty list.
  EXPECT_TRUE(cxp_scan_card(dev, 4).empty());
}

// Faulty cameras must still be found. Three links with two answering give CXP6_X2 and a downgrade
// warning; on the second card, two links with one dropped at 0 ms give CXP6_X1.
TEST_F(emulated, FaultsFromTheScenario) {
  use(R"({"type": 384, "cameras": [
             {"kind": "cxp", "link": 0, "links": 1, "speed": "CXP5",
              "faults": {"crc_errors": 2, "wait_acks": 2, "wait_ms": 250}},
             {"kind": "cxp", "link": 1, "links": 3, "speed": "CXP6", "faults": {"connected_links": 2}}]},
           {"type": 384, "cameras": [
             {"kind": "cxp", "link": 0, "links": 2, "faults": {"link_drop": {"link": 1, "after_ms": 0}}}]})");
  dev = open(0);
  auto cams = cxp_scan_card(dev, 4);
  ASSERT_EQ(cams.size(), 2u);
  EXPECT_STREQ(cxp_connection_code_name(cams[0].link_config), "CXP5_X1");
  EXPECT_EQ(cams[1].master_link, 1u);
  EXPECT_EQ(cams[1].result, WARNING_CXP_DOWNGRADE);
  EXPECT_STREQ(cxp_connection_code_name(cams[1].link_config), "CXP6_X2");
  pcie_dma_destroy(dev);
  dev = open(1);
  cams = cxp_scan_card(dev, 4);
  ASSERT_EQ(cams.size(), 1u);
  EXPECT_EQ(cams[0].result, WARNING_CXP_DOWNGRADE);
  EXPECT_STREQ(cxp_connection_code_name(cams[0].link_config), "CXP6_X1");
}

TEST_F(emulated, InvalidCameraKeysFailTheScenarioWithTheirPlace) {
  // Each message is matched as a substring. In the last case links 3 and 4 would be needed, while
  // a four-link card ends at link 3.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind": "cxp", "speed": "CXP7"})", "cxp camera 0.speed: unknown speed \"CXP7\""},
      {R"({"kind": "cxp", "pixel_format": "BGR8"})", "cxp camera 0.pixel_format: not offered by the camera: BGR8"},
      {R"({"kind": "cxp", "links": 2, "faults": {"connected_links": 3}})", "cxp camera 0.faults.connected_links"},
      {R"({"kind": "cxp", "revision": "3.0"})", "cxp camera 0.revision: unknown revision"},
      {R"({"kind": "cxp", "links": 2, "link_order": [1, 1]})", "cxp camera 0.link_order: expected each"},
      {R"({"kind": "cxp", "link": 3, "links": 2})", "outside the card's 4 links"},
  };
  for (auto [camera, message] : cases) {
    use(std::string(R"({"type": 384, "cameras": [)") + camera + "]}");
    ::testing::internal::CaptureStderr();
    // A local handle, not dev, because creation is expected to fail; it is destroyed below only if
    // it was set after all.
    pdd_hdl h = nullptr;
    EXPECT_FALSE(pcie_dma_create_with_index(&h, 0, true)) << camera;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(message), std::string::npos) << err;
    if (h) pcie_dma_destroy(h);
  }
}

TEST_F(emulated, ProbeLogsTheBannerAndNoLinkTableAndCablingOrderIsFollowed) {
  use(R"({"type": 384, "serial": "ZT-PROBE", "cameras": [
             {"kind": "cxp", "link": 0, "links": 2, "speed": "CXP2", "link_order": [1, 0]}]})");
  std::vector<std::string> lines;
  // A lambda without captures converts to a plain function pointer, so lines travels through the
  // user pointer. emplace_back copies the text, which keeps the entries valid after the callback
  // returns.
  linkstack::set_log_handler([](linkstack::log_level, std::string_view t,
                                void* u) { static_cast<std::vector<std::string>*>(u)->emplace_back(t); },
                             &lines);
  cxp_backend_link ctx;
  cxp_connection_record conn;
  // Bits 0 and 1: the two card links the camera is cabled to.
  conn.link_mask = 0x3;
  cxp_dma_record dma;
  ASSERT_EQ(cxp_connect_camera(&ctx, 0, "ZT-PROBE", conn, dma, CXP_CONNECT_PROBE), 0);
  linkstack::set_log_handler(nullptr, nullptr);
  auto has = [&](const std::string& t) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(t) != std::string::npos; });
  };
  EXPECT_TRUE(has("ZT-PROBE: Start CXP Driver V1.2.10"));
  EXPECT_TRUE(has("ZT-PROBE: pcie load index 0"));
  EXPECT_TRUE(has("ZT-PROBE: in stage 1"));
  EXPECT_FALSE(has("connect camera id"));
  _connection_status s{};
  get_connection_status(ctx.device, &s);
  EXPECT_EQ(s.master_link, 1u) << "camera link 0 is cabled to card link 1";
  EXPECT_EQ(dma.link_config, 0x20030u) << "probe: the connections seen before the master, at the discovery speed";
  EXPECT_EQ(cxp_disconnect_camera(&ctx), 0);
}

// Reads the first eight bytes as a little-endian number, whatever the host's byte order or the
// buffer's alignment: 02 01 followed by zeros gives 0x102, or 258. The cast to 64 bits comes
// before the shift, which reaches 56.
uint64_t frame_number(const uint8_t* p) {
  uint64_t n = 0;
  for (int b = 0; b < 8; ++b) n |= uint64_t(p[b]) << (8 * b);
  return n;
}

// The steps build on each other: connect, set the geometry, stream, stop the camera, reconnect,
// disconnect. The log is checked last, once everything has been written to it.
TEST_F(emulated, ConnectStreamReconnectAndDisconnect) {
  use(R"({"type": 384, "serial": "ZT-E2E", "cameras": [
             {"kind": "cxp", "link": 0, "links": 4, "speed": "CXP6", "width": 64, "height": 16,
              "faults": {"connected_links": 3}}]})");
  auto mem = ztlog::memory_sink(0, "linkstack_e2e");
  ztlog::logger* lg = ztlog::create_or_get_logger("linkstack_e2e", {mem});
  ztlog::start_backend();
  linkstack::set_logger(lg);

  cxp_backend_link ctx;
  cxp_connection_record conn;
  conn.link = 0;
  conn.link_mask = 0xF;
  cxp_dma_record dma;
  dma.speed_mode = 0;  // strict: the camera asks for four links and answers on three
  EXPECT_NE(cxp_connect_camera(&ctx, 0, "ZT-E2E", conn, dma, CXP_CONNECT_OPEN), 0);
  // A failed connect leaves no device behind, so the same ctx is used for the second attempt.
  EXPECT_EQ(ctx.dev, nullptr);
  dma.speed_mode = 1;  // automatic: falls back to the links that answer
  ASSERT_EQ(cxp_connect_camera(&ctx, 0, "ZT-E2E", conn, dma, CXP_CONNECT_OPEN), 0);
  // The record keeps the camera's four links, although three answer and the connection settles on
  // two.
  EXPECT_EQ(conn.link_count, 4u);
  EXPECT_STREQ(cxp_connection_code_name(dma.link_config), "CXP6_X2");
  EXPECT_TRUE(cxp_camera_online(&ctx));
  EXPECT_EQ(cxp_camera_revision(&ctx), 0x10001u);

  // Geometry through the camera's registers, frames through the card's DMA engine.
  uint32_t width = 32, format = 0x01100007;  // Mono16
  ASSERT_EQ(cxp_remote_device_write(ctx.device, 0x6000, &width, 4, 1), 0);
  ASSERT_EQ(cxp_remote_device_write(ctx.device, 0x6010, &format, 4, 1), 0);
  uint32_t payload = 0;
  ASSERT_EQ(cxp_remote_device_read(ctx.device, 0x6014, &payload, 4, 1), 0);
  // Width and format were just written, the height of 16 comes from the scenario, and Mono16 takes
  // two bytes per pixel: 1024 bytes.
  EXPECT_EQ(payload, 32u * 16u * 2u);
  _cxp_ds_argv ds;
  ds.xsize = 32;
  ds.ysize = 16;
  // 32 pixels of two bytes make 64 bytes per line; equal line and stride sizes mean no padding
  // between lines.
  ds.ddr_line_size = 64;
  ds.dma_line_size = 64;
  ds.dma_stride_size = 64;
  void* s = nullptr;
  ASSERT_EQ(create_cxp_data_stream(&s, ctx.dev, ctx.channel, ctx.rtdev), 0);
  set_cxp_ds_argv(s, ds);
  pio_buf_fmt fmt{};
  start_cxp_data_stream(s, fmt);
  // The stream object is not needed for the transfer: the calls below use only the device, the
  // channel and fmt.
  destroy_cxp_data_stream(s);
  // The 64 bytes beyond the payload are a guard area, and the 0xEE fill shows which bytes the
  // transfer touched.
  std::vector<std::vector<uint8_t>> bufs(2, std::vector<uint8_t>(payload + 64, 0xEE));
  uint32_t idx[2];
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(pio_announce_buf2(ctx.dev, ctx.channel, &fmt, bufs[i].data(), bufs[i].size(), &idx[i]));
  ASSERT_TRUE(pcie_dma_start(ctx.dev, ctx.channel));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pcie_dma_add_buf(ctx.dev, ctx.channel, idx[i]));
  uint64_t last = 0;
  for (int n = 0; n < 2; ++n) {
    uint32_t got = 99;
    ASSERT_EQ(pcie_dma_get_buf(ctx.dev, ctx.channel, &got, 5000), 0);
    // Buffers are told apart by the index the announcement returned, which need not equal the
    // position in bufs.
    const auto& b = bufs[got == idx[0] ? 0 : 1];
    const uint64_t f = frame_number(b.data());
    // The first frame has no predecessor. Later numbers must only grow, so skipped frames are
    // tolerated.
    if (n > 0) {
      EXPECT_GT(f, last);
    }
    last = f;
    // Looks at both bytes of the last pixel, since one of them may be 0xEE as image data.
    EXPECT_EQ(b[payload - 1] != 0xEE || b[payload - 2] != 0xEE, true);
    EXPECT_EQ(b[payload], 0xEE) << "never past the camera's payload";
  }
  // Stopped camera: no more frames.
  uint32_t one = 1;
  ASSERT_EQ(cxp_remote_device_write(ctx.device, 0x6028, &one, 4, 1), 0);
  // A buffer is queued again so that the failing wait below cannot be put down to an empty queue.
  ASSERT_TRUE(pcie_dma_add_buf(ctx.dev, ctx.channel, idx[0]));
  uint32_t got = 0;
  EXPECT_LT(pcie_dma_get_buf(ctx.dev, ctx.channel, &got, 300), 0);
  pcie_dma_stop(ctx.dev, ctx.channel);

  // Reconnect: a slower connection works; one beyond the answering links falls back to CXP3_X1.
  EXPECT_EQ(cxp_reconnect_camera(&ctx, 0x20038), 0);
  uint32_t cc = 0;
  ASSERT_EQ(cxp_remote_device_read(ctx.device, 0x4014, &cc, 4, 1), 0);
  EXPECT_EQ(cc, 0x20038u);
  // The error of the requested connection is returned even though the fallback took effect, so the
  // caller has to read the register to learn the connection in use.
  EXPECT_EQ(cxp_reconnect_camera_or_default(&ctx, 0x40058), ERROR_DISCOVERY_NEGOTIATE);
  ASSERT_EQ(cxp_remote_device_read(ctx.device, 0x4014, &cc, 4, 1), 0);
  EXPECT_EQ(cc, 0x10038u);

  EXPECT_EQ(cxp_disconnect_camera(&ctx), 0);
  EXPECT_FALSE(cxp_camera_online(&ctx));
  // A second disconnect is reported as -1, not treated as success.
  EXPECT_EQ(cxp_disconnect_camera(&ctx), -1);

  linkstack::set_logger(nullptr);
  // Flushing comes before the lines are copied, so that records still on their way through the
  // backend are included.
  ztlog::flush();
  const auto lines = mem->lines();
  auto has = [&](const std::string& t) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(t) != std::string::npos; });
  };
  EXPECT_TRUE(has("ZT-E2E: Auto Mode"));
  EXPECT_TRUE(has("ZT-E2E: Connect to CXP6_X2"));
  EXPECT_TRUE(has("[Reconnect] Assigned Speed Mode: CXP12_X4"));
  EXPECT_TRUE(has("camera is not online"));
}

}  // namespace
