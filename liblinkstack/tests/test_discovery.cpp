/*
 * Runs link discovery, reconnection and remote register access against emulated cameras on a fake
 * card. A test resets the card, plugs in cameras, creates a device group over some links and
 * starts discovery; it then reads the results from the group's status, the camera's registers and
 * the card's write log. The card is one shared object, so tests begin with a reset and the group's
 * destructor gives the device back at the end. The last part repeats this over fibre, where there
 * is no rate search and a lost physical link blocks remote access.
 */
#include <gtest/gtest.h>

#include "linkstack/cof_discovery.hpp"
#include "linkstack/cxp_discovery.hpp"
#include "test_support.hpp"

namespace {

using emu::cxp::cxp_camera_config;

// The trigger delay mode goes to the master link's window: returns the link that got it.
uint32_t trigger_delay_mode_link(cxp_device* d) {
  // The 7 is a marker: the first link window with it in register 8 is the one that was written.
  cxp_trigger_delay_mode(d, 7);
  for (uint32_t l = 0; l < 4; ++l)
    if (fake::card().links->card_reg(0x1000 + 0x100 * l + 8) == 7) return l;
  // Outside the four links, so a missing write fails the comparison and cannot pass for link 0.
  return 99;
}

// The camera answers discovery at its final speed and has all the links it asks for connected.
// Tests that need a mismatch change the fields afterwards.
cxp_camera_config camera(uint32_t links, uint32_t speed) {
  cxp_camera_config c;
  c.links = links;
  c.connected_links = links;
  c.speed = speed;
  c.discovery_speed = speed;
  return c;
}

// Owns one library device for the length of a test. The result of the creation is kept in created
// because a constructor cannot return it. The object must not be copied, as both copies would
// destroy the same device.
struct group {
  cxp_device* dev = nullptr;
  int created = 0;
  // The mask counts links of the card, not of the group: the second group of a card has first 2
  // and mask 0b1100.
  group(uint32_t first, uint32_t link_count, uint32_t mask) {
    pdd_rtd_t r = test::rtd(first);
    created = create_cxp_device(&dev, r, link_count, mask);
  }
  ~group() { destroy_cxp_device(dev); }
  _connection_status status() const {
    _connection_status s{};
    get_connection_status(dev, &s);
    return s;
  }
};

struct topology_case {
  uint32_t links;
  uint32_t speed;
  const char* name;
};

class DiscoveryTopology : public ::testing::TestWithParam<topology_case> {};

TEST_P(DiscoveryTopology, FindsTheCameraAtItsRateAndLinkCount) {
  const auto c = GetParam();
  fake::reset();
  auto cam = fake::plug(camera(c.links, c.speed), 0);
  group g(0, 4, 0xF);
  ASSERT_EQ(g.created, 0);
  ASSERT_EQ(start_cxp_discovery_strict(g.dev), 0);
  const auto s = g.status();
  EXPECT_EQ(s.master_found, 1u);
  EXPECT_EQ(s.master_link, 0u);
  EXPECT_EQ(s.connection_num, c.links);
  // The links are used from 0 upwards, so two links give (1 << 2) - 1 = 0b11.
  EXPECT_EQ(s.connection_mask, (1u << c.links) - 1);
  EXPECT_EQ(s.bit_rate, c.speed);
  // The code joins the link count and the rate: two links at 0x38 give 0x00020038, which is named
  // CXP3_X2.
  EXPECT_STREQ(cxp_connection_code_name((s.connection_num << 16) | s.bit_rate), c.name);
  EXPECT_EQ(get_discovery_init_state(g.dev), 2u);
  EXPECT_EQ(cam->read_u32(0x4014), (c.links << 16) | c.speed);
  EXPECT_EQ(cam->read_u32(0x4008), 0xD00u);
  EXPECT_EQ(fake::card().links->card_reg(0xA20), (1u << c.links) - 1);
  EXPECT_EQ(fake::card().regs[0x280A], 1u);
  EXPECT_EQ(fake::card().regs[0x2010], 1u);
  EXPECT_EQ(fake::card().regs[0x2014], 2u);
  // The first register of each window takes the camera's own link number. It equals the card link
  // here because the cabling is straight.
  for (uint32_t l = 0; l < c.links; ++l) EXPECT_EQ(fake::card().links->card_reg(0x1000 + l * 0x100), l);
  EXPECT_TRUE(is_cxp_link_phy_right(g.dev));
  // Lamps: connected links lit, the rest off.
  for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(fake::card().links->card_reg(0x800 + 16 * l), l < c.links ? 3u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Cameras, DiscoveryTopology,
                         ::testing::Values(topology_case{1, 0x48, "CXP6_X1"}, topology_case{2, 0x38, "CXP3_X2"},
                                           topology_case{4, 0x58, "CXP12_X4"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Discovery, SearchTriesRatesInOrderUntilTheCameraLocks) {
  fake::reset();
  fake::plug(camera(1, 0x48), 0);
  group g(0, 4, 0x1);
  ASSERT_EQ(start_cxp_discovery_strict(g.dev), 0);
  // The camera answers only at 0x48, so two rates fail first. The list also fixes the number of
  // rate writes, with 0x48 written a second time.
  EXPECT_EQ(fake::writes_to(0xA00), (std::vector<uint32_t>{0x38, 0x28, 0x48, 0x48}));
}

TEST(Discovery, MasterOnALaterLinkOfTheGroup) {
  fake::reset();
  // Card links 0, 1, 2, 3 carry camera links 2, 1, 0, 3: the master connection is on card link 2.
  auto cam = fake::plug(camera(4, 0x48), 0, {2, 1, 0, 3});
  group g(0, 4, 0xF);
  test::log_capture log;
  ASSERT_EQ(start_cxp_discovery_strict(g.dev), 0);
  EXPECT_TRUE(log.has("CoaXPress Link 0 DeviceConnectionID is 2"));
  EXPECT_TRUE(log.has("CoaXPress Link 1 DeviceConnectionID is 1"));
  const auto s = g.status();
  EXPECT_EQ(s.master_link, 2u);
  EXPECT_EQ(s.connection_num, 4u);
  EXPECT_EQ(s.links[0].device_connection_id, 2u);
  // Card link 2 carries the camera's link 0 and card link 0 its link 2, and the windows must hold
  // this mapping.
  EXPECT_EQ(fake::card().links->card_reg(0x1000 + 0x200), 0u);
  EXPECT_EQ(fake::card().links->card_reg(0x1000), 2u);
  // Still 0 at this point, so the 7 found on link 2 below was put there by the trigger call.
  EXPECT_EQ(fake::card().links->card_reg(0x1000 + 0x200 + 8), 0u);
  EXPECT_EQ(trigger_delay_mode_link(g.dev), 2u);
}

TEST(Discovery, NoCameraAfterThreePasses) {
  fake::reset();
  group g(0, 4, 0xF);
  test::log_capture log;
  EXPECT_EQ(start_cxp_discovery_strict(g.dev), ERROR_NO_DEVICE_FOUND);
  EXPECT_EQ(log.count("Discovery detecting time : 3"), 1u);
  // This register is 1 after a successful discovery, so a 0 shows that nothing was left switched
  // on.
  EXPECT_EQ(fake::card().regs[0x280A], 0u);
  EXPECT_EQ(get_discovery_init_state(g.dev), 0u);
}

TEST(Discovery, TwoCamerasOnOneCard) {
  fake::reset(false, 384, 4);
  auto a = fake::plug(camera(2, 0x48), 0);
  auto b = fake::plug(camera(2, 0x38), 2);
  // The two masks do not overlap, so each group finds its own camera even though the cameras run
  // at different rates.
  group ga(0, 4, 0b0011);
  group gb(2, 4, 0b1100);
  ASSERT_EQ(start_cxp_discovery_strict(ga.dev), 0);
  ASSERT_EQ(start_cxp_discovery_strict(gb.dev), 0);
  EXPECT_EQ(ga.status().master_link, 0u);
  EXPECT_EQ(gb.status().master_link, 2u);
  EXPECT_EQ(gb.status().connection_mask, 0b1100u);
  EXPECT_EQ(a->read_u32(0x4008), 0xD00u);
  // The host ID follows the group's first link: 0xD00 for link 0 and 0xD02 for link 2, so the two
  // cameras hold different IDs.
  EXPECT_EQ(b->read_u32(0x4008), 0xD02u);
  // The mask register also moves with the first link, from 0xA20 to 0xA22, but still holds card
  // link bits.
  EXPECT_EQ(fake::card().links->card_reg(0xA22), 0b1100u);
  EXPECT_EQ(fake::card().regs[0x2210], 1u) << "stream IDs land in the second group's channel window";
}

TEST(Discovery, TwoCamerasInOneGroupAreReported) {
  fake::reset(false, 384, 4);
  fake::plug(camera(2, 0x48), 0);
  fake::plug(camera(2, 0x48), 2);
  // One group now spans both cameras, each with a master link of its own, so discovery must report
  // this and not pick one.
  group g(0, 4, 0xF);
  test::log_capture log;
  EXPECT_EQ(start_cxp_discovery_strict(g.dev), ERROR_MULTI_DEVICE_FOUND);
  EXPECT_TRUE(log.has("Cxp discovery error : multi devices found!"));
}

// The camera asks for four links and three are connected. The strict call reports a failed
// negotiation, while the plain call falls back and returns a warning. It settles on two links
// although the first pass saw three, and the status kept from that pass still says so.
TEST(Discovery, CameraOnFewerLinksThanItAsksFor) {
  auto cfg = camera(4, 0x48);
  cfg.connected_links = 3;
  {
    fake::reset();
    fake::plug(cfg, 0);
    group g(0, 4, 0xF);
    test::log_capture log;
    EXPECT_EQ(start_cxp_discovery_strict(g.dev), ERROR_DISCOVERY_NEGOTIATE);
    EXPECT_TRUE(log.has("CoaXPress connection topology or connection speed negotiate failed !"));
  }
  {
    fake::reset();
    fake::plug(cfg, 0);
    group g(0, 4, 0xF);
    EXPECT_EQ(start_cxp_discovery(g.dev), WARNING_CXP_DOWNGRADE);
    EXPECT_EQ(g.status().connection_num, 2u);
    EXPECT_EQ(g.status().connection_mask, 0b11u);
    _connection_status first{};
    get_connection_status_first(g.dev, &first);
    EXPECT_EQ(first.connection_num, 3u);
    _cxp_discovery_argv argv{};
    get_discovery_argv(g.dev, &argv);
    EXPECT_EQ(argv.use_default_connections, 1) << "arguments are restored after the fallback";
  }
}

TEST(Discovery, RecommendedLinksAreCappedByTheGroup) {
  fake::reset();
  auto cam = fake::plug(camera(4, 0x48), 0);
  group g(0, 4, 0b0011);
  test::log_capture log;
  ASSERT_EQ(start_cxp_discovery_strict(g.dev), 0);
  // The camera wants four links, but the group's mask allows two, so it is set to two links at
  // 0x48.
  EXPECT_EQ(cam->read_u32(0x4014), 0x00020048u);
  EXPECT_TRUE(log.has("CoaXPress device recommended connections is more than supported !"));
}

// supported is a set of bits, used the version both sides must settle on, and last_cmd_type the
// value left in window register 22, which shows the packet kind of the last command.
struct version_case {
  uint32_t revision;
  uint32_t supported;
  int result;
  uint32_t used;
  uint32_t last_cmd_type;
};

class DiscoveryVersion : public ::testing::TestWithParam<version_case> {};

TEST_P(DiscoveryVersion, ChoosesVersionAndPacketKind) {
  const auto c = GetParam();
  fake::reset();
  auto cfg = camera(1, 0x38);
  cfg.revision = c.revision;
  cfg.versions_supported = c.supported;
  auto cam = fake::plug(cfg, 0);
  group g(0, 4, 0x1);
  EXPECT_EQ(start_cxp_discovery_strict(g.dev), c.result);
  _cxp_version_status v{};
  get_version_status(g.dev, &v);
  EXPECT_EQ(v.revision, c.revision);
  if (c.result == 0) {
    EXPECT_EQ(v.version_used, c.used);
    EXPECT_EQ(fake::card().links->card_reg(0x1000 + 22), c.last_cmd_type);
    // 0x1FFFF is the upper end of the 1.x revisions, so the version register is checked from
    // 0x20000 on.
    if (c.revision > 0x1FFFF) {
      EXPECT_EQ(cam->read_u32(0x4048), c.used);
    }
  } else {
    EXPECT_EQ(fake::card().links->card_reg(0x800), 4u) << "lamps show the unsupported version";
  }
}

// The rows with revision 0x20001 differ only in the supported bits: 0x7 leads to 0x20000, 0x3 to
// 0x10001, and 0x1 alone to the incompatibility error. Packet kind 5 goes with version 0x20000 and
// kind 2 with the 1.x versions.
INSTANTIATE_TEST_SUITE_P(Table, DiscoveryVersion,
                         ::testing::Values(version_case{0x10000, 0, 0, 0x10000, 2},
                                           version_case{0x10001, 0, 0, 0x10001, 2},
                                           version_case{0x20000, 0, 0, 0x20000, 5},
                                           version_case{0x20001, 0x7, 0, 0x20000, 5},
                                           version_case{0x20001, 0x3, 0, 0x10001, 2},
                                           version_case{0x20001, 0x1, ERROR_VERSION_COMPATIBLE, 0, 0}));

struct connected : ::testing::Test {
  std::shared_ptr<emu::cxp::cxp_camera> cam;
  std::unique_ptr<group> g;
  // A failed ASSERT leaves only this function and not the calling test, so the test body goes on
  // after it.
  void connect(cxp_camera_config cfg, uint32_t mask = 0xF) {
    fake::reset();
    cam = fake::plug(cfg, 0);
    g = std::make_unique<group>(0, 4, mask);
    ASSERT_EQ(g->created, 0);
    ASSERT_EQ(start_cxp_discovery_strict(g->dev), 0);
    // Cleared last, so that the log holds only what the test itself sends after discovery.
    fake::card().writes.clear();
  }
  void TearDown() override { g.reset(); }
};

// A limit of 128 leaves 100 data bytes per packet at revision 0x10001 and 96 at 0x20000, so 250
// bytes go as 100 + 100 + 50 or 96 + 96 + 58. A limit of 130 gains nothing over 128, and 4096
// takes everything in one packet.
TEST_F(connected, ChunkSizesFollowControlPacketSizeMaxAndRevision) {
  struct chunk_case {
    uint32_t revision;
    uint32_t cps;
    std::vector<uint32_t> sizes;
  };
  const chunk_case cases[] = {
      {0x10001, 128, {100, 100, 50}},
      {0x20000, 128, {96, 96, 58}},
      {0x10001, 4096, {250}},
      {0x10001, 130, {100, 100, 50}},
  };
  for (const auto& c : cases) {
    auto cfg = camera(1, 0x48);
    cfg.revision = c.revision;
    cfg.ctrl_packet_size_max = c.cps;
    connect(cfg, 0x1);
    std::vector<uint8_t> buf(250);
    ASSERT_EQ(cxp_remote_device_read(g->dev, 0x8000, reinterpret_cast<uint32_t*>(buf.data()), 250, 0), 0);
    std::vector<uint32_t> sizes;
    for (auto& cmd : test::commands_on(0)) sizes.push_back(cmd.size);
    EXPECT_EQ(sizes, c.sizes) << c.revision << " " << c.cps;
    // The data read is the zip archive, which starts with these two letters.
    EXPECT_EQ(buf[0], 'P');
    EXPECT_EQ(buf[1], 'K');
  }
}

TEST_F(connected, TinyControlPacketSizeLeavesNoPayload) {
  auto cfg = camera(1, 0x48);
  cfg.ctrl_packet_size_max = 24;
  // The steps of connect are done by hand, because connect asserts a successful discovery and this
  // one must fail.
  fake::reset();
  cam = fake::plug(cfg, 0);
  g = std::make_unique<group>(0, 4, 0x1);
  // No payload is left once ControlPacketSizeMax is applied: stage 2 cannot read the camera's
  // default connection, and remote access refuses rather than sending oversized packets.
  EXPECT_EQ(start_cxp_discovery_strict(g->dev), ERROR_WR_REMOTE_DEVICE);
  EXPECT_EQ(get_discovery_init_state(g->dev), 1u);
  uint32_t v = 0;
  EXPECT_EQ(cxp_remote_device_read(g->dev, 0x6000, &v, 4, 1), ERROR_OVER_MAX_CTRL_SIZE);
}

TEST_F(connected, RemoteWriteAndReadOfFeatureRegisters) {
  connect(camera(4, 0x48));
  uint32_t w = 1024;
  ASSERT_EQ(cxp_remote_device_write(g->dev, 0x6000, &w, 4, 1), 0);
  uint32_t r = 0;
  ASSERT_EQ(cxp_remote_device_read(g->dev, 0x6000, &r, 4, 1), 0);
  EXPECT_EQ(r, 1024u);
  uint32_t bad = 0;
  // A bad address passes through as -2, apart from ERROR_WR_REMOTE_DEVICE for used-up CRC retries.
  EXPECT_EQ(cxp_remote_device_read(g->dev, 0x7000, &bad, 4, 1), -2);
  // Ten bytes of the vendor name: one transaction, bytes exactly as the camera holds them.
  char name[12] = {};
  ASSERT_EQ(cxp_remote_device_read(g->dev, 0x2000, reinterpret_cast<uint32_t*>(name), 10, 0), 0);
  EXPECT_EQ(std::string(name), "Zentrova");
}

TEST_F(connected, CrcErrorsRetryAndSmallerPayloadsGetThrough) {
  connect(camera(4, 0x48));
  uint32_t v = 0;
  // Two bad replies fit within the three attempts, so the read still succeeds. The three injected
  // further down use them all up.
  cam->inject_crc_errors(2);
  test::log_capture log;
  EXPECT_EQ(cxp_remote_device_read(g->dev, 0x6000, &v, 4, 1), 0);
  EXPECT_EQ(v, 640u);
  EXPECT_EQ(log.count("Read cmd CRC check failed 1 !"), 1u);
  cam->inject_crc_errors(3);
  EXPECT_EQ(cxp_remote_device_read(g->dev, 0x6000, &v, 4, 1), ERROR_WR_REMOTE_DEVICE);

  // Large packets fail their CRC: the caller steps down the packet size as the producer does.
  cam->set_crc_error_above(64);
  std::vector<uint8_t> xml(300);
  int result = -1;
  uint32_t used = 0;
  // At 100 bytes the first read fails. At 64 the 300 bytes go through as four packets of 64 and
  // one of 44, so 16 is not tried.
  for (uint32_t payload : {100u, 64u, 16u}) {
    result = 0;
    for (uint32_t off = 0; off < xml.size() && result == 0; off += payload) {
      const uint32_t n = std::min<uint32_t>(payload, static_cast<uint32_t>(xml.size()) - off);
      result = cxp_remote_device_read(g->dev, 0x8000 + off, reinterpret_cast<uint32_t*>(xml.data() + off), n, 0);
    }
    used = payload;
    // Only this error calls for a smaller packet; success or another error ends the search.
    if (result != ERROR_WR_REMOTE_DEVICE) break;
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(used, 64u);
  EXPECT_EQ(xml[0], 'P');
  EXPECT_EQ(xml[1], 'K');
}

// Three bad replies use up the attempts, and the marker value must survive: data that failed its
// CRC is not handed to the caller.
TEST_F(connected, FailedReadLeavesTheCallersBufferAlone) {
  connect(camera(4, 0x48));
  cam->inject_crc_errors(3);
  uint32_t v = 0x5A5A5A5A;
  EXPECT_EQ(cxp_remote_device_read(g->dev, 0x6000, &v, 4, 1), ERROR_WR_REMOTE_DEVICE);
  EXPECT_EQ(v, 0x5A5A5A5Au);
}

TEST_F(connected, WaitAcknowledgesAreHonoured) {
  connect(camera(4, 0x48));
  // One wait acknowledge of 300 ms comes before the real answer, and the read must sit it out and
  // still return the value.
  cam->inject_wait_acks(1, 300);
  uint32_t v = 0;
  test::log_capture log;
  EXPECT_EQ(cxp_remote_device_read(g->dev, 0x6004, &v, 4, 1), 0);
  EXPECT_EQ(v, 480u);
  EXPECT_TRUE(log.has("Acknowledgment message wait: 300 ms"));
}

TEST_F(connected, ReconnectAfterLinkDrop) {
  connect(camera(4, 0x48));
  cam->drop_link(0);
  EXPECT_FALSE(is_cxp_link_phy_right(g->dev));
  uint32_t v = 0;
  // Only failure is checked, not which code is returned.
  EXPECT_NE(cxp_remote_device_read(g->dev, 0x6000, &v, 4, 1), 0);
  cam->restore_link(0);
  EXPECT_TRUE(is_cxp_link_phy_right(g->dev));
  // The link is back, so configuring the connection again is enough and no new discovery is run.
  EXPECT_EQ(cxp_connection_config(g->dev), 0);

  // A non-master link drops: the configured four links no longer all come up.
  cam->drop_link(3);
  test::log_capture log;
  EXPECT_EQ(cxp_connection_config(g->dev), ERROR_DISCOVERY_NEGOTIATE);
  EXPECT_TRUE(log.has("CoaXPress connection topology or connection speed negotiate failed !"));
  _cxp_discovery_argv argv{};
  get_discovery_argv(g->dev, &argv);
  // With the defaults off, the count and rate given here apply. Two links can still be served by
  // links 0 and 1 while link 3 is down.
  argv.use_default_connections = 0;
  argv.use_default_bit_rate = 0;
  argv.connection_num = 2;
  argv.bit_rate = 0x38;
  ASSERT_EQ(set_discovery_argv(g->dev, argv), 0);
  EXPECT_EQ(cxp_connection_config(g->dev), 0);
  EXPECT_EQ(cam->read_u32(0x4014), 0x00020038u);
  EXPECT_EQ(g->status().connection_mask, 0b11u);
  EXPECT_EQ(g->status().ctrl_payload_size_max, 512u - 24u) << "the camera's packet limit is kept";
  v = 0;
  EXPECT_EQ(cxp_remote_device_read(g->dev, 0x6000, &v, 4, 1), 0);
  EXPECT_EQ(v, 640u);
}

TEST(DiscoveryArgs, PacketSizeLimitsAndConnectionChecks) {
  fake::reset();
  group g(0, 4, 0b0011);
  _cxp_discovery_argv a{};
  ASSERT_EQ(get_discovery_argv(g.dev, &a), 0);
  EXPECT_EQ(a.init_stage, 3u);
  EXPECT_EQ(a.bit_rate, 0x38u);
  EXPECT_EQ(a.connection_num, 2u);
  EXPECT_EQ(a.stream_packet_size_max, 4096u);
  EXPECT_EQ(a.gth_reset_delay_ms, 10u);
  // Stream packet sizes are corrected and not refused: 10000 is cut to 8192, 1023 goes down to a
  // multiple of four, and 100 is raised to 512.
  const std::pair<uint32_t, uint32_t> sizes[] = {{10000, 8192}, {1023, 1020}, {100, 512}, {4096, 4096}};
  for (auto [in, out] : sizes) {
    a.stream_packet_size_max = in;
    EXPECT_EQ(set_discovery_argv(g.dev, a), 0);
    _cxp_discovery_argv b{};
    get_discovery_argv(g.dev, &b);
    EXPECT_EQ(b.stream_packet_size_max, out);
  }
  // Link counts, by contrast, are refused: the group's mask has two links, so 3 is too many and 0
  // is none.
  a.use_default_connections = 0;
  a.connection_num = 3;
  EXPECT_EQ(set_discovery_argv(g.dev, a), ERROR_SETTING_PARAMETER);
  a.connection_num = 0;
  EXPECT_EQ(set_discovery_argv(g.dev, a), ERROR_SETTING_PARAMETER);
  a.connection_num = 2;
  EXPECT_EQ(set_discovery_argv(g.dev, a), 0);
}

TEST(DeviceCreation, MasksCountsAndRefusals) {
  fake::reset();
  pdd_rtd_t r = test::rtd();
  cxp_device* d = nullptr;
  test::log_capture log;
  // Four links allow mask bits 0 to 3, so 0x30 is cut to 0 and no link is left.
  EXPECT_EQ(create_cxp_device(&d, r, 4, 0x30), ERROR_RT_DEV_CONFLICT);
  EXPECT_TRUE(log.has("rtdev_connection_mask is out of range! 0X30 -> 0X0"));
  EXPECT_TRUE(log.has("no valid link"));
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(create_cxp_device(&d, r, 12, 0xF), ERROR_SETTING_PARAMETER);
  EXPECT_TRUE(fake::card().rtdevs_created.empty()) << "a refused group leaves no run-time device";
  fake::card().rtdev_refuse = true;
  EXPECT_EQ(create_cxp_device(&d, r, 4, 0xF), ERROR_RT_DEV_CONFLICT);
  fake::card().rtdev_refuse = false;
  // 0x1F is cut to 0xF, and creation goes on because valid links remain.
  ASSERT_EQ(create_cxp_device(&d, r, 4, 0x1F), 0);
  EXPECT_EQ(d->get_link_mask(), 0xFu);
  // The card was reset without fibre, so the plain device class is expected; the fibre tests
  // expect this cast to succeed.
  EXPECT_EQ(dynamic_cast<cof_device*>(d), nullptr);
  EXPECT_EQ(get_master_host_connection_id(d), 0xD00u);
  EXPECT_EQ(destroy_cxp_device(d), 0);
  EXPECT_EQ(fake::card().rtdevs_destroyed, std::vector<uint32_t>{0});
  EXPECT_EQ(get_cxp_driver_version(), 0x0102000Au);
}

// ---- over fibre ----

struct fibre : ::testing::Test {
  std::shared_ptr<emu::cxp::cxp_camera> cam;
  std::unique_ptr<group> g;
  cof_device* cof = nullptr;
  // The cast shows that creation picks the fibre class for this card. cof points to the device
  // owned by g, so it is valid only while g lives.
  void make(cxp_camera_config cfg, uint16_t type = 388) {
    fake::reset(true, type, 4);
    cam = fake::plug(cfg, 0);
    g = std::make_unique<group>(0, 4, 0xF);
    ASSERT_EQ(g->created, 0);
    cof = dynamic_cast<cof_device*>(g->dev);
    ASSERT_NE(cof, nullptr);
  }
  void TearDown() override { g.reset(); }
};

TEST_F(fibre, DiscoveryWithoutRateSearch) {
  make(camera(4, 0x48));
  ASSERT_EQ(start_cxp_discovery_strict(g->dev), 0);
  // Fibre discovery ends in state 3, where the tests on the plain card end in state 2.
  EXPECT_EQ(get_discovery_init_state(g->dev), 3u);
  EXPECT_EQ(g->status().connection_num, 4u);
  EXPECT_TRUE(fake::writes_to(0xA00).empty()) << "no transceiver rate search on fibre";
  // With the default arguments 0xA60 is written and 0xA61 is not; fec_enable at 0 in the next test
  // turns this round.
  EXPECT_FALSE(fake::writes_to(0xA60).empty());
  EXPECT_TRUE(fake::writes_to(0xA61).empty());
  EXPECT_EQ(fake::writes_to(0xA40).back(), 0x80000000u);
  EXPECT_EQ(cof->phy_rx_status(), 0xFu);
  EXPECT_EQ(g->status().hsup_state, 2u) << "a camera without high-speed upconnection";
  EXPECT_EQ(cof->command_link(), 0u);
  EXPECT_TRUE(is_cxp_link_phy_right(g->dev));
}

TEST_F(fibre, FecOffHighRateAndHighSpeedUpconnection) {
  auto cfg = camera(2, 0x50);
  cfg.hsup = true;
  make(cfg, 389);
  _cxp_discovery_argv a{};
  get_discovery_argv(g->dev, &a);
  a.fec_enable = 0;
  // Set before discovery starts, so that the run uses them.
  set_discovery_argv(g->dev, a);
  ASSERT_EQ(start_cxp_discovery_strict(g->dev), 0);
  EXPECT_TRUE(fake::writes_to(0xA60).empty());
  EXPECT_EQ(fake::writes_to(0xA61), std::vector<uint32_t>{0xF});
  const auto lsup = fake::writes_to(0xA40);
  // 0x80000002 has to be written on the way, and 0x80000003 must be the final value.
  EXPECT_NE(std::find(lsup.begin(), lsup.end(), 0x80000002u), lsup.end());
  EXPECT_EQ(lsup.back(), 0x80000003u);
  EXPECT_EQ(g->status().hsup_state, 1u);
  EXPECT_EQ(cof->command_link(), 8u) << "commands now go up the high-speed link";
  fake::card().writes.clear();
  uint32_t v = 0;
  ASSERT_EQ(cxp_remote_device_read(g->dev, 0x6000, &v, 4, 1), 0);
  EXPECT_EQ(v, 640u);
  // The log was cleared before the read, so its one command must show in window 8 and none in
  // window 0.
  EXPECT_EQ(test::commands_on(8).size(), 1u);
  EXPECT_TRUE(test::commands_on(0).empty());
}

TEST_F(fibre, PhyLossGatesRemoteAccess) {
  make(camera(4, 0x48));
  ASSERT_EQ(start_cxp_discovery_strict(g->dev), 0);
  // Link 1 does not carry the commands, yet its loss blocks remote access with -4. After the
  // restore, access works again without a new discovery.
  cam->drop_link(1);
  test::log_capture log;
  uint32_t v = 0;
  EXPECT_EQ(cxp_remote_device_read(g->dev, 0x6000, &v, 4, 1), -4);
  EXPECT_TRUE(log.has("CXP over fiber links are not ready!"));
  EXPECT_FALSE(is_cxp_link_phy_right(g->dev));
  cam->restore_link(1);
  EXPECT_TRUE(is_cxp_link_phy_right(g->dev));
  EXPECT_EQ(cxp_remote_device_read(g->dev, 0x6000, &v, 4, 1), 0);
}

// The camera asks for four links and two are connected. Only bits 0 and 1 of the physical status
// are set, and the count of two comes with the downgrade warning.
TEST_F(fibre, LinkWithoutPhyIsNeverCounted) {
  auto cfg = camera(4, 0x48);
  cfg.connected_links = 2;
  make(cfg);
  EXPECT_EQ(start_cxp_discovery(g->dev), WARNING_CXP_DOWNGRADE);
  EXPECT_EQ(g->status().connection_num, 2u);
  EXPECT_EQ(cof->phy_rx_status(), 0b11u);
}

}  // namespace
