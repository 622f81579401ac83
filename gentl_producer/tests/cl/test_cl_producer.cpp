// cl_producer.cti end to end on the card emulator: loaded with dlopen and
// driven through its exported entry points only, as any GenTL consumer does.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../temp_dir.h"
#include "gentl_common/module_registers.h"
#include "zt_gentl_api.h"

namespace {

using set_string_fn = GC_ERROR (*)(void*, const char*, const char*);
using get_integer_fn = GC_ERROR (*)(void*, const char*, int64_t*);
using set_integer_fn = GC_ERROR (*)(void*, const char*, int64_t);

struct producer_library {
  void* handle = nullptr;
#define ZT_SLOT(name, args) P##name name = nullptr;
  ZT_GENTL_FUNCTIONS(ZT_SLOT)
#undef ZT_SLOT
  set_string_fn set_string = nullptr;
  get_integer_fn get_integer = nullptr;
  set_integer_fn set_integer = nullptr;

  producer_library() {
    handle = dlopen(ZT_CL_PRODUCER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
#define ZT_BIND(name, args) name = reinterpret_cast<P##name>(dlsym(handle, #name));
    ZT_GENTL_FUNCTIONS(ZT_BIND)
#undef ZT_BIND
    set_string = reinterpret_cast<set_string_fn>(dlsym(handle, "zt_genapi_set_string"));
    get_integer = reinterpret_cast<get_integer_fn>(dlsym(handle, "zt_genapi_get_integer"));
    set_integer = reinterpret_cast<set_integer_fn>(dlsym(handle, "zt_genapi_set_integer"));
  }
};

producer_library& lib() {
  static producer_library l;
  return l;
}

std::string read_text(const std::filesystem::path& p) { return temp_env::read(p); }

// Device port registers of the grabber's Camera Link configuration.
enum : uint64_t {
  REG_SCAN = 0x3E0000FFFE0010ull,
  REG_AREA_GEOM = 0x3E0000FFFE0020ull,
  REG_LINE_GEOM = 0x3E0000FFFE0021ull,
  REG_TAP_CFG = 0x3E0000FFFE0030ull,
  REG_WIDTH = 0x3E0000FFFE0040ull,
  REG_HEIGHT = 0x3E0000FFFE0050ull,
  REG_BPP = 0x3E0000FFFE0060ull,
  REG_FORMAT = 0x3E0000FFFE0080ull,
  REG_APPLY_STREAM = 0x3E0000FFFE0100ull,
  REG_CLOCK_AUTO = 0x3E0000FFFE0110ull,
  REG_CLOCK_MHZ = 0x3E0000FFFE0120ull,
  REG_APPLY_LINK = 0x3E0000FFFE0200ull,
  REG_RGB_MODE = 0x3E0000FFFE0210ull,
  IF_REG_LINK_MODE = 0x2E0000FFFE0011ull,
  IF_REG_SELECTOR = 0x2E000DFFFF0001ull,
};

class ClProducer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib().handle, nullptr) << dlerror();
    setenv("PCIE_DMA_EMULATION", ZT_SCENARIO, 1);
    for (const char* f : {"CL_PRODUCER_TLSystem_1_0_1.xml", "CL_PRODUCER_Interface_1_0_1.xml",
                          "CL_PRODUCER_TLDevice_1_0_0.xml", "CL_PRODUCER_TLDataStream_1_0_1.xml"})
      temp_env::write(env.cfg() / f, read_text(std::filesystem::path(ZT_CFG_DIR) / f));
    ASSERT_EQ(lib().GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().TLOpen(&tl), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(lib().TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
  }
  void TearDown() override {
    if (dev) lib().DevClose(dev);
    if (iface) lib().IFClose(iface);
    if (tl) lib().TLClose(tl);
    lib().GCCloseLib();
  }

  void open_interface() {
    char id[256] = {};
    size_t size = sizeof id;
    ASSERT_EQ(lib().TLGetInterfaceID(tl, 0, id, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().TLOpenInterface(tl, id, &iface), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(lib().IFUpdateDeviceList(iface, &changed, 1000), GC_ERR_SUCCESS);
  }
  GC_ERROR write_u32(void* port, uint64_t address, uint32_t v) {
    size_t n = 4;
    return lib().GCWritePort(port, address, &v, &n);
  }
  uint32_t read_u32(void* port, uint64_t address) {
    uint32_t v = 0xDEADBEEF;
    size_t n = 4;
    EXPECT_EQ(lib().GCReadPort(port, address, &v, &n), GC_ERR_SUCCESS) << std::hex << address;
    return v;
  }
  // Opens device `index`; link mode 1 (GenCP) first when asked.
  void open_device(uint32_t index, bool gencp) {
    open_interface();
    if (gencp) {
      ASSERT_EQ(write_u32(iface, IF_REG_SELECTOR, index), GC_ERR_SUCCESS);
      ASSERT_EQ(write_u32(iface, IF_REG_LINK_MODE, 1), GC_ERR_SUCCESS);
    }
    const std::string id = "device" + std::to_string(index);
    ASSERT_EQ(lib().IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
  }

  // Opens the first device in link mode GenCP and its camera port; the port's first URL, or ""
  // (with the failure reported) when there is no port.
  std::string open_camera_port(PORT_HANDLE& remote) {
    open_device(0, true);
    remote = nullptr;
    EXPECT_EQ(lib().DevGetPort(dev, &remote), GC_ERR_SUCCESS);
    if (remote == nullptr) return {};
    char url[512] = {};
    size_t size = sizeof url;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(lib().GCGetPortURLInfo(remote, 0, URL_INFO_URL, &type, url, &size), GC_ERR_SUCCESS);
    return url;
  }

  void preload_description(const std::string& text, std::string& name);
  void expect_no_camera_port(const std::string& kept, const std::string& said);
  std::string last_error_words(GC_ERROR* code) {
    char words[512] = {};
    size_t size = sizeof words;
    EXPECT_EQ(lib().GCGetLastError(code, words, &size), GC_ERR_SUCCESS);
    return words;
  }

  temp_env env;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
};

std::string info_text(GC_ERROR (*fn)(TL_HANDLE, TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*), TL_HANDLE h,
                      TL_INFO_CMD cmd) {
  char text[256] = {};
  size_t size = sizeof text;
  INFO_DATATYPE type = 0;
  if (fn(h, cmd, &type, text, &size) != GC_ERR_SUCCESS) return "<error>";
  return text;
}

TEST_F(ClProducer, IdentityAndOneInterfacePerCameraLinkCard) {
  EXPECT_EQ(info_text(lib().TLGetInfo, tl, TL_INFO_ID), "ClProducer");
  EXPECT_EQ(info_text(lib().TLGetInfo, tl, TL_INFO_TLTYPE), "CL");
  EXPECT_EQ(info_text(lib().TLGetInfo, tl, TL_INFO_DISPLAYNAME), "Frame Grabber Camera Link");
  // The scenario's two CoaXPress cards are skipped.
  uint32_t count = 0;
  ASSERT_EQ(lib().TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 1u);
  open_interface();
  // Two links: two devices.
  ASSERT_EQ(lib().IFGetNumDevices(iface, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 2u);
  char text[64] = {};
  size_t size = sizeof text;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(lib().IFGetInfo(iface, INTERFACE_INFO_TLTYPE, &type, text, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(text, "CL");
}

// Every Camera Link card is served, the tenth too; the CoaXPress card among them is not counted.
TEST_F(ClProducer, EveryCardIsServed) {
  ASSERT_EQ(lib().TLClose(tl), GC_ERR_SUCCESS);
  tl = nullptr;
  ASSERT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
  std::string cards = R"({"type": 384, "serial": "ZT-CXP-00"})";
  for (int i = 1; i <= 10; ++i) cards += R"(, {"type": 400, "serial": "ZT-CL-)" + std::to_string(i) + "\"}";
  const auto scenario = env.root() / "ten_cards.json";
  temp_env::write(scenario, R"({"cards": [)" + cards + "]}");
  setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
  ASSERT_EQ(lib().GCInitLib(), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().TLOpen(&tl), GC_ERR_SUCCESS);
  bool8_t changed = 0;
  ASSERT_EQ(lib().TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
  uint32_t count = 0;
  ASSERT_EQ(lib().TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 10u);
  for (uint32_t i = 0; i < count; ++i) {
    char id[256] = {};
    size_t size = sizeof id;
    ASSERT_EQ(lib().TLGetInterfaceID(tl, i, id, &size), GC_ERR_SUCCESS);
    EXPECT_NE(std::string(id).find("ZT-CL-" + std::to_string(i + 1) + ")"), std::string::npos) << id;
  }
}

TEST_F(ClProducer, LinkModeRegisterOfTheInterface) {
  open_interface();
  ASSERT_EQ(write_u32(iface, IF_REG_SELECTOR, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(iface, IF_REG_LINK_MODE, 2), GC_ERR_SUCCESS);
  EXPECT_EQ(read_u32(iface, IF_REG_LINK_MODE), 2u);
  bool8_t changed = 0;
  ASSERT_EQ(lib().IFUpdateDeviceList(iface, &changed, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(changed, 1);
  // Only the value 1 pulses the card's restart register.
  EXPECT_EQ(write_u32(iface, 0x2E0000FFFD0020ull, 0), GC_ERR_INVALID_ADDRESS);
  // Interface user sets cannot be saved in this build.
  EXPECT_EQ(write_u32(iface, 0x2D0000FFFE0008ull, 1), GC_ERR_INVALID_ADDRESS);
}

// Without GenCP there is no camera port: an error that says how to get one, never success with a
// null handle.
TEST_F(ClProducer, WithoutLinkModeThereIsNoRemotePort) {
  open_device(0, false);
  PORT_HANDLE remote = reinterpret_cast<PORT_HANDLE>(1);
  ASSERT_EQ(lib().DevGetPort(dev, &remote), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(remote, nullptr);
  GC_ERROR code = 0;
  EXPECT_EQ(last_error_words(&code), "camera speaks no GenCP: set DeviceLinkMode=GenCP");
  EXPECT_EQ(code, GC_ERR_NOT_AVAILABLE);
  char text[16] = {};
  size_t size = sizeof text;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(lib().DevGetInfo(dev, DEVICE_INFO_TLTYPE, &type, text, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(text, "CL");
}

TEST_F(ClProducer, CameraDescriptionOverGenCP) {
  PORT_HANDLE remote = nullptr;
  // URL local:<version>.xml;<address>;<size> read from the camera's manifest.
  const std::string text = open_camera_port(remote);
  ASSERT_NE(remote, nullptr);
  size_t size = 0;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(text.rfind("local:", 0), 0u) << text;
  const size_t a = text.find(';'), b = text.rfind(';');
  ASSERT_NE(a, b) << text;
  const uint64_t address = std::stoull(text.substr(a + 1, b - a - 1), nullptr, 16);
  const uint64_t length = std::stoull(text.substr(b + 1), nullptr, 16);
  EXPECT_EQ(address, 0x100000u);
  // The description as the camera holds it, read through the remote port.
  const std::string expected = read_text(ZT_CAMERA_XML);
  ASSERT_EQ(length, expected.size());
  std::string xml(length, '\0');
  size = length;
  ASSERT_EQ(lib().GCReadPort(remote, address, xml.data(), &size), GC_ERR_SUCCESS);
  EXPECT_EQ(xml, expected);
  // The camera's node map works over the serial line.
  int64_t width = 0;
  ASSERT_EQ(lib().get_integer(remote, "Width", &width), GC_ERR_SUCCESS);
  EXPECT_EQ(width, 1920);
  char vendor[64] = {};
  size = sizeof vendor;
  ASSERT_EQ(lib().DevGetInfo(dev, DEVICE_INFO_VENDOR, &type, vendor, &size), GC_ERR_SUCCESS);
  EXPECT_GT(std::strlen(vendor), 0u);
}

// Learns the first camera's identity over GenCP, keeps `text` as its preloaded description and
// starts the producer again with the configuration that names it; the file name in `name`.
void ClProducer::preload_description(const std::string& text, std::string& name) {
  open_device(0, true);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(lib().DevGetPort(dev, &remote), GC_ERR_SUCCESS);
  ASSERT_NE(remote, nullptr);
  char vendor[64] = {}, model[64] = {}, version[64] = {};
  for (auto [address, out] : {std::pair<uint64_t, char*>{0x0004, vendor}, {0x0044, model}, {0x00C4, version}}) {
    size_t n = 64;
    ASSERT_EQ(lib().GCReadPort(remote, address, out, &n), GC_ERR_SUCCESS);
    out[63] = 0;
  }
  lib().DevClose(dev);
  dev = nullptr;
  lib().IFClose(iface);
  iface = nullptr;
  lib().TLClose(tl);
  tl = nullptr;
  lib().GCCloseLib();

  name = std::string(version) + ".xml";
  temp_env::write(env.cfg() / "xml" / "camera_xml" / vendor / model / name, text);
  temp_env::write(env.user_file(), std::string("{\"") + vendor + "\": {\"" + model + "\": \"" + name + "\"}}");
  ASSERT_EQ(lib().GCInitLib(), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().TLOpen(&tl), GC_ERR_SUCCESS);
  bool8_t changed = 0;
  ASSERT_EQ(lib().TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
}

TEST_F(ClProducer, PreloadedDescriptionIsServedFromTheConfigurationFolder) {
  // First learn the camera's identity, then keep a description for it.
  const std::string kept = read_text(ZT_CAMERA_XML);
  std::string name;
  preload_description(kept, name);
  PORT_HANDLE remote = nullptr;
  const std::string url = open_camera_port(remote);
  ASSERT_NE(remote, nullptr);
  char expected_url[512];
  std::snprintf(expected_url, sizeof expected_url, "local:%s;3A0000FFFF0001;%zX", name.c_str(), kept.size());
  EXPECT_EQ(url, expected_url);
  std::string xml(kept.size(), '\0');
  size_t size = xml.size();
  ASSERT_EQ(lib().GCReadPort(remote, remote_reg::KeptDescription, xml.data(), &size), GC_ERR_SUCCESS);
  EXPECT_EQ(xml, kept);
  // A short buffer learns the size it needs.
  size = 16;
  EXPECT_EQ(lib().GCReadPort(remote, remote_reg::KeptDescription, xml.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, kept.size());
}

// Without a kept description the camera's own is served, and the kept description's address
// gives nothing: no file of the configuration folder stands in for it.
TEST_F(ClProducer, KeptDescriptionAddressServesNothingWithoutAKeptFile) {
  PORT_HANDLE remote = nullptr;
  const std::string url = open_camera_port(remote);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(url.find(";3A0000FFFF0001;"), std::string::npos) << url;
  std::string guard(64, '\x5A');
  size_t size = guard.size();
  EXPECT_NE(lib().GCReadPort(remote, remote_reg::KeptDescription, guard.data(), &size), GC_ERR_SUCCESS);
  EXPECT_EQ(guard, std::string(64, '\x5A'));
}

// A camera description that cannot be loaded: no port, and the description's fault in words.
void ClProducer::expect_no_camera_port(const std::string& kept, const std::string& said) {
  std::string name;
  preload_description(kept, name);
  open_device(0, true);
  PORT_HANDLE remote = reinterpret_cast<PORT_HANDLE>(1);
  ASSERT_EQ(lib().DevGetPort(dev, &remote), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(remote, nullptr);
  GC_ERROR code = 0;
  const std::string words = last_error_words(&code);
  EXPECT_EQ(code, GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(words.rfind(said, 0), 0u) << words;
  if (kept.empty()) {
    EXPECT_NE(words.find(name + ", is empty"), std::string::npos) << words;
  }
}

TEST_F(ClProducer, BrokenCameraDescriptionGivesNoRemotePort) {
  expect_no_camera_port("<RegisterDescription>cut sho", "camera description cannot be loaded: ");
}

// An empty kept description is named as such, not blamed on the serial line.
TEST_F(ClProducer, EmptyKeptCameraDescriptionIsNamed) {
  expect_no_camera_port("", "camera description cannot be loaded: the description kept for this camera, ");
}

TEST_F(ClProducer, ConfigurationBlockAtCreation) {
  open_device(0, false);
  const struct {
    uint64_t address;
    uint32_t value;
  } cases[] = {{REG_WIDTH, 1920},
               {REG_HEIGHT, 1080},
               {REG_FORMAT, 0x01080001},
               {REG_TAP_CFG, 0x01010801},
               {REG_CLOCK_AUTO, 1},
               {REG_CLOCK_MHZ, 65},
               {REG_AREA_GEOM, 0x01110110},
               {REG_LINE_GEOM, 0x01110000},
               {REG_BPP, 8},
               {REG_SCAN, 0},
               {REG_RGB_MODE, 0}};
  for (const auto& c : cases) EXPECT_EQ(read_u32(dev, c.address), c.value) << std::hex << c.address;
  // The command registers answer 0 and leave the caller's size alone.
  uint32_t v = 7;
  size_t n = 3;
  EXPECT_EQ(lib().GCReadPort(dev, REG_APPLY_LINK, &v, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(v, 7u);
  // The CoaXPress settings registers do not exist here.
  EXPECT_EQ(write_u32(dev, 0x3E0000FFFD0010ull, 1), GC_ERR_INVALID_ADDRESS);
}

TEST_F(ClProducer, TapConfigurationThroughTheDeviceFeatures) {
  open_device(0, false);
  // BASE_2T8 gives a two-tap geometry; the width follows its X tap factor.
  ASSERT_EQ(write_u32(dev, REG_WIDTH, 1921), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().set_string(dev, "CLTapConfiguration", "BASE_2T8"), GC_ERR_SUCCESS);
  int64_t code = 0;
  ASSERT_EQ(lib().get_integer(dev, "CLTapConfigurationReg", &code), GC_ERR_SUCCESS);
  const uint32_t tap_cfg = read_u32(dev, REG_TAP_CFG);
  EXPECT_EQ(static_cast<uint32_t>(code), tap_cfg);
  EXPECT_NE(tap_cfg, 0x01010801u);
  // The area geometry follows the tap count: 1X2_1Y, one X region of two taps,
  // which does not round the width.
  EXPECT_EQ(read_u32(dev, REG_AREA_GEOM), 0x02120110u);
  EXPECT_EQ(read_u32(dev, REG_WIDTH), 1921u);
  // 2X_1Y (two X regions) rounds the width at the geometry write and at
  // every later width write.
  ASSERT_EQ(write_u32(dev, REG_AREA_GEOM, 0x02210110), GC_ERR_SUCCESS);
  EXPECT_EQ(read_u32(dev, REG_WIDTH), 1920u);
  ASSERT_EQ(write_u32(dev, REG_WIDTH, 1923), GC_ERR_SUCCESS);
  EXPECT_EQ(read_u32(dev, REG_WIDTH), 1922u);
  // RGB8 as the camera's format: 24 bits per pixel.
  ASSERT_EQ(write_u32(dev, REG_FORMAT, 0x02180014), GC_ERR_SUCCESS);
  EXPECT_EQ(read_u32(dev, REG_BPP), 24u);
  // The tap configuration follows the new depth through the device's own feature.
  const uint32_t rgb_cfg = read_u32(dev, REG_TAP_CFG);
  EXPECT_NE(rgb_cfg, tap_cfg);
  ASSERT_EQ(lib().get_integer(dev, "CLTapConfigurationReg", &code), GC_ERR_SUCCESS);
  EXPECT_EQ(static_cast<uint32_t>(code), rgb_cfg);
}

TEST_F(ClProducer, GeometryWithoutXTapFactorLeavesTheWidth) {
  open_device(0, false);
  // Code 0 has X region field 0: rounding by its factor would divide by zero.
  ASSERT_EQ(write_u32(dev, REG_AREA_GEOM, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_WIDTH, 1923), GC_ERR_SUCCESS);
  EXPECT_EQ(read_u32(dev, REG_WIDTH), 1923u);
  ASSERT_EQ(write_u32(dev, REG_SCAN, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_LINE_GEOM, 0), GC_ERR_SUCCESS);
  EXPECT_EQ(read_u32(dev, REG_WIDTH), 1923u);
}

TEST_F(ClProducer, LinkAndStreamSetUpReachTheCard) {
  open_device(0, false);
  // A fixed 85 MHz pixel clock, as the scenario's camera runs.
  ASSERT_EQ(write_u32(dev, REG_CLOCK_AUTO, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_CLOCK_MHZ, 85), GC_ERR_SUCCESS);
  EXPECT_EQ(write_u32(dev, REG_APPLY_LINK, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_WIDTH, 1920), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_HEIGHT, 1080), GC_ERR_SUCCESS);
  EXPECT_EQ(write_u32(dev, REG_APPLY_STREAM, 1), GC_ERR_SUCCESS);
}

// Opens the stream, announces and queues `count` buffers of `size` bytes.
struct stream_session {
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE event = nullptr;
  std::vector<BUFFER_HANDLE> buffers;
  ~stream_session() {
    if (!ds) return;
    lib().DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    lib().DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
    for (BUFFER_HANDLE b : buffers) lib().DSRevokeBuffer(ds, b, nullptr, nullptr);
    if (event) lib().GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
    lib().DSClose(ds);
  }
};

void open_stream(DEV_HANDLE dev, stream_session& s, size_t size, int count) {
  ASSERT_EQ(lib().DevOpenDataStream(dev, "stream0", &s.ds), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().GCRegisterEvent(s.ds, EVENT_NEW_BUFFER, &s.event), GC_ERR_SUCCESS);
  for (int i = 0; i < count; ++i) {
    BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(lib().DSAllocAndAnnounceBuffer(s.ds, size, nullptr, &b), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().DSQueueBuffer(s.ds, b), GC_ERR_SUCCESS);
    s.buffers.push_back(b);
  }
}

TEST_F(ClProducer, GrabsFramesOfTheOutputSizeWithEveryLossCounted) {
  open_device(0, false);
  // The default scenario's camera sends what the grabber's own geometry is: 1920 x 1080 Mono8,
  // one tap.
  stream_session s;
  open_stream(dev, s, 1920 * 1080, 8);
  int64_t width = 0, height = 0, format = 0;
  ASSERT_EQ(lib().get_integer(s.ds, "OutputWidth", &width), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().get_integer(s.ds, "OutputHeight", &height), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().get_integer(s.ds, "OutputFormat", &format), GC_ERR_SUCCESS);
  EXPECT_EQ(width, 1920);
  EXPECT_EQ(height, 1080);
  EXPECT_EQ(format, 0x01080001);
  // The stream and its buffers are Camera Link ones.
  char tl_type[16] = {};
  INFO_DATATYPE type = 0;
  size_t size = sizeof tl_type;
  ASSERT_EQ(lib().DSGetInfo(s.ds, STREAM_INFO_TLTYPE, &type, tl_type, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(tl_type, "CL");
  size = sizeof tl_type;
  ASSERT_EQ(lib().DSGetBufferInfo(s.ds, s.buffers[0], BUFFER_INFO_TLTYPE, &type, tl_type, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(tl_type, "CL");
  ASSERT_EQ(lib().DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  uint64_t last_id = 0;
  for (int i = 0; i < 20; ++i) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t n = sizeof data;
    ASSERT_EQ(lib().EventGetData(s.event, &data, &n, 5000), GC_ERR_SUCCESS) << "frame " << i;
    uint64_t filled = 0, id = 0;
    INFO_DATATYPE type = 0;
    n = sizeof filled;
    ASSERT_EQ(lib().DSGetBufferInfo(s.ds, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &n),
              GC_ERR_SUCCESS);
    n = sizeof id;
    ASSERT_EQ(lib().DSGetBufferInfo(s.ds, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &id, &n), GC_ERR_SUCCESS);
    bool8_t incomplete = 2;
    n = sizeof incomplete;
    ASSERT_EQ(lib().DSGetBufferInfo(s.ds, data.BufferHandle, BUFFER_INFO_IS_INCOMPLETE, &type, &incomplete, &n),
              GC_ERR_SUCCESS);
    EXPECT_EQ(filled, static_cast<uint64_t>(width * height));
    EXPECT_EQ(incomplete, 0);
    // Frame identifiers follow the camera's frames: a frame the card could not place (a consumer
    // held up on a loaded machine) leaves a gap, and every gap is counted as an underrun.
    EXPECT_GT(id, last_id);
    last_id = id;
    ASSERT_EQ(lib().DSQueueBuffer(s.ds, data.BufferHandle), GC_ERR_SUCCESS);
  }
  EXPECT_EQ(lib().DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  uint64_t underruns = 0;
  size = sizeof underruns;
  ASSERT_EQ(lib().DSGetInfo(s.ds, STREAM_INFO_NUM_UNDERRUN, &type, &underruns, &size), GC_ERR_SUCCESS);
  // Frames lost after the last one taken (before the stop) count too, so no gap goes uncounted.
  EXPECT_LE(last_id, 20 + underruns);
}

// The card frames the camera's image by its line-valid and frame-valid signals inside the window
// set in the device features: a camera line longer than the window is cut at its width, a shorter
// one ends early (the rest of the window's line is 0), lines past the window are dropped and a
// frame ends at the camera's last line. The 2048 x 1024 bars camera of cl_mismatch.json through
// windows around it: the bars stay straight in every case, and each buffer says what it holds:
// the frame's data size is the camera's lines at the line step, larger than the buffer only when
// lines were dropped for want of room.
TEST_F(ClProducer, CameraFramedByItsLinesInsideTheCardWindow) {
  lib().TLClose(tl);
  tl = nullptr;
  ASSERT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
  const auto scenario = std::filesystem::path(ZT_SCENARIO).parent_path() / "cl_mismatch.json";
  setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
  ASSERT_EQ(lib().GCInitLib(), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().TLOpen(&tl), GC_ERR_SUCCESS);
  bool8_t changed = 0;
  ASSERT_EQ(lib().TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
  open_device(0, false);
  constexpr uint64_t camera_width = 2048, camera_height = 1024;
  struct framing_case {
    const char* name;
    uint32_t width, height;  // the window; 0: the card's own (1920 x 1080)
    uint64_t lines;          // delivered
    bool incomplete, larger;
  };
  const framing_case cases[] = {
      {"camera wider than the window", 1920, 1024, 1024, true, false},
      {"camera narrower than the window", 2176, 1024, 1024, true, false},
      {"camera taller than the window", 2048, 960, 960, true, true},
      {"camera narrower and taller than the window", 2176, 960, 960, true, true},
      {"camera shorter than the window", 2048, 1080, 1024, true, false},
      {"the card's own window: camera wider and shorter", 0, 0, 1024, true, false},
      {"window and camera agree", 2048, 1024, 1024, false, false},
  };
  // The card's own window first, before any write changes it.
  std::vector<framing_case> order(std::begin(cases), std::end(cases));
  std::stable_partition(order.begin(), order.end(), [](const framing_case& c) { return c.width == 0; });
  for (const framing_case& c : order) {
    SCOPED_TRACE(c.name);
    if (c.width) {
      ASSERT_EQ(write_u32(dev, REG_WIDTH, c.width), GC_ERR_SUCCESS);
      ASSERT_EQ(write_u32(dev, REG_HEIGHT, c.height), GC_ERR_SUCCESS);
    }
    std::vector<std::vector<uint8_t>> memory;  // outlives the stream that holds it
    stream_session s;
    ASSERT_EQ(lib().DevOpenDataStream(dev, "stream0", &s.ds), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().GCRegisterEvent(s.ds, EVENT_NEW_BUFFER, &s.event), GC_ERR_SUCCESS);
    int64_t width = 0, height = 0;
    ASSERT_EQ(lib().get_integer(s.ds, "OutputWidth", &width), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().get_integer(s.ds, "OutputHeight", &height), GC_ERR_SUCCESS);
    if (c.width) {
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
    }
    const uint64_t w = static_cast<uint64_t>(width), payload = w * static_cast<uint64_t>(height);
    // The consumer's own memory, marked so that unwritten bytes show.
    memory.assign(4, std::vector<uint8_t>(payload, 0x80));
    for (auto& m : memory) {
      BUFFER_HANDLE b = nullptr;
      ASSERT_EQ(lib().DSAnnounceBuffer(s.ds, m.data(), m.size(), nullptr, &b), GC_ERR_SUCCESS);
      ASSERT_EQ(lib().DSQueueBuffer(s.ds, b), GC_ERR_SUCCESS);
      s.buffers.push_back(b);
    }
    ASSERT_EQ(lib().DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    for (int i = 0; i < 3; ++i) {
      EVENT_NEW_BUFFER_DATA data{};
      size_t n = sizeof data;
      ASSERT_EQ(lib().EventGetData(s.event, &data, &n, 5000), GC_ERR_SUCCESS) << "frame " << i;
      INFO_DATATYPE type = 0;
      uint64_t filled = 0, lines = 0, data_size = 0;
      uint8_t* base = nullptr;
      bool8_t incomplete = 2, larger = 2;
      auto info = [&](BUFFER_INFO_CMD cmd, void* value, size_t size) {
        EXPECT_EQ(lib().DSGetBufferInfo(s.ds, data.BufferHandle, cmd, &type, value, &size), GC_ERR_SUCCESS) << cmd;
      };
      info(BUFFER_INFO_SIZE_FILLED, &filled, sizeof filled);
      info(BUFFER_INFO_DELIVERED_IMAGEHEIGHT, &lines, sizeof lines);
      info(BUFFER_INFO_DATA_SIZE, &data_size, sizeof data_size);
      info(BUFFER_INFO_IS_INCOMPLETE, &incomplete, sizeof incomplete);
      info(BUFFER_INFO_DATA_LARGER_THAN_BUFFER, &larger, sizeof larger);
      info(BUFFER_INFO_BASE, &base, sizeof base);
      EXPECT_EQ(lines, c.lines);
      EXPECT_EQ(filled, c.lines * w);
      EXPECT_EQ(data_size, camera_height * w);
      EXPECT_EQ(larger != 0, data_size > payload);
      EXPECT_EQ(incomplete, c.incomplete ? 1 : 0);
      EXPECT_EQ(larger, c.larger ? 1 : 0);
      ASSERT_NE(base, nullptr);
      // Straight bars: every delivered line is the camera's line cut or ended at the window, the
      // rest of a short line 0 (the frame number in the first 8 bytes aside).
      uint64_t wrong = 0;
      for (uint64_t y = 0; y < lines; ++y)
        for (uint64_t x = (y == 0 ? 8 : 0); x < w; ++x) {
          const uint8_t want = x < camera_width ? static_cast<uint8_t>((x * 8 / camera_width) * 255 / 7) : 0;
          wrong += base[y * w + x] != want;
        }
      EXPECT_EQ(wrong, 0u) << "pixels off the bars";
      // Nothing past the delivered lines was written.
      EXPECT_EQ(std::count(base + filled, base + payload, 0x80), static_cast<std::ptrdiff_t>(payload - filled));
      ASSERT_EQ(lib().DSQueueBuffer(s.ds, data.BufferHandle), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(lib().DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  }
}

TEST_F(ClProducer, StreamDoesNotStartWithPayloadZero) {
  open_device(0, false);
  ASSERT_EQ(write_u32(dev, REG_WIDTH, 0), GC_ERR_SUCCESS);
  stream_session s;
  ASSERT_EQ(lib().DevOpenDataStream(dev, "stream0", &s.ds), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().GCRegisterEvent(s.ds, EVENT_NEW_BUFFER, &s.event), GC_ERR_SUCCESS);
  // No payload: nothing to announce buffers for.
  BUFFER_HANDLE b = nullptr;
  EXPECT_EQ(lib().DSAllocAndAnnounceBuffer(s.ds, 4096, nullptr, &b), GC_ERR_NOT_AVAILABLE);
  // Buffers announced for 64 x 64, then the width drops to 0: the start is
  // refused and the engine never delivers.
  ASSERT_EQ(write_u32(dev, REG_WIDTH, 64), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_HEIGHT, 64), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().DSAllocAndAnnounceBuffer(s.ds, 4096, nullptr, &b), GC_ERR_SUCCESS);
  s.buffers.push_back(b);
  ASSERT_EQ(lib().DSQueueBuffer(s.ds, b), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_WIDTH, 0), GC_ERR_SUCCESS);
  EXPECT_NE(lib().DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EVENT_NEW_BUFFER_DATA data{};
  size_t n = sizeof data;
  EXPECT_EQ(lib().EventGetData(s.event, &data, &n, 300), GC_ERR_TIMEOUT);
  // Back to the announced geometry, the same stream starts.
  ASSERT_EQ(write_u32(dev, REG_WIDTH, 64), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
}

}  // namespace

// A camera that powers on at another serial rate than the one the producer
// starts at is found by the rate search; "/CLInfo/Baud_Default" names the first rate tried.
TEST_F(ClProducer, CameraReachedAtItsPowerOnRate) {
  struct rate_case {
    unsigned camera_baud;
    const char* user_file;  // empty: no configuration, 9600 first
  };
  const rate_case cases[] = {
      {9600, ""},
      {57600, ""},
      {57600, R"({"CLInfo": {"Baud_Default": 57600}})"},
      {9600, R"({"CLInfo": {"Baud_Default": 115200}})"},
  };
  const std::string base = read_text(ZT_SCENARIO);
  const std::string anchor = "{\"kind\": \"cl\", \"link\": 0,";
  ASSERT_NE(base.find(anchor), std::string::npos);
  for (const rate_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.camera_baud) + " " + c.user_file);
    if (dev) lib().DevClose(dev);
    if (iface) lib().IFClose(iface);
    if (tl) lib().TLClose(tl);
    dev = nullptr;
    iface = nullptr;
    tl = nullptr;
    lib().GCCloseLib();
    std::string scenario = base;
    scenario.replace(scenario.find(anchor), anchor.size(),
                     anchor + " \"baud\": " + std::to_string(c.camera_baud) + ", \"bauds_supported\": [" +
                         std::to_string(c.camera_baud) + "],");
    const auto scenario_path = env.root() / "scenario.json";
    temp_env::write(scenario_path, scenario);
    setenv("PCIE_DMA_EMULATION", scenario_path.c_str(), 1);
    std::filesystem::remove(env.user_file());
    if (*c.user_file) temp_env::write(env.user_file(), c.user_file);
    ASSERT_EQ(lib().GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().TLOpen(&tl), GC_ERR_SUCCESS);
    bool8_t changed = 0;
    ASSERT_EQ(lib().TLUpdateInterfaceList(tl, &changed, 1000), GC_ERR_SUCCESS);
    open_device(0, true);
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(lib().DevGetPort(dev, &remote), GC_ERR_SUCCESS);
    ASSERT_NE(remote, nullptr);
    int64_t width = 0;
    ASSERT_EQ(lib().get_integer(remote, "Width", &width), GC_ERR_SUCCESS);
    EXPECT_EQ(width, 1920);
  }
  setenv("PCIE_DMA_EMULATION", ZT_SCENARIO, 1);
}

// A clock the receiver cannot lock on fails the start with words naming the
// clock, instead of a start that never delivers.
TEST_F(ClProducer, StartFailsWhenTheClockSetUpFails) {
  const uint32_t clocks_mhz[] = {40, 0};  // the camera runs at 85 MHz
  open_device(0, false);
  ASSERT_EQ(write_u32(dev, REG_WIDTH, 64), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_HEIGHT, 64), GC_ERR_SUCCESS);
  stream_session s;
  open_stream(dev, s, 64 * 64, 4);
  for (uint32_t mhz : clocks_mhz) {
    SCOPED_TRACE(mhz);
    ASSERT_EQ(write_u32(dev, REG_CLOCK_AUTO, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(write_u32(dev, REG_CLOCK_MHZ, mhz), GC_ERR_SUCCESS);
    EXPECT_EQ(lib().DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_IO);
    GC_ERROR code = 0;
    char text[256] = {};
    size_t size = sizeof text;
    ASSERT_EQ(lib().GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_IO);
    EXPECT_NE(std::string(text).find("clock"), std::string::npos) << text;
  }
  // The right clock starts the stream and frames arrive.
  ASSERT_EQ(write_u32(dev, REG_CLOCK_MHZ, 85), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EVENT_NEW_BUFFER_DATA data{};
  size_t n = sizeof data;
  EXPECT_EQ(lib().EventGetData(s.event, &data, &n, 5000), GC_ERR_SUCCESS);
}

// A tap configuration and a tap geometry that disagree fail the start with a GenTL code and words
// that say what disagrees, and the stream stays stopped.
TEST_F(ClProducer, StartWithDisagreeingTapsSaysWhy) {
  open_device(0, false);
  ASSERT_EQ(write_u32(dev, REG_WIDTH, 64), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_HEIGHT, 64), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_CLOCK_AUTO, 0), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_CLOCK_MHZ, 85), GC_ERR_SUCCESS);
  stream_session s;
  open_stream(dev, s, 64 * 64, 4);
  // One tap of eight bits, read as two taps side by side.
  ASSERT_EQ(write_u32(dev, REG_TAP_CFG, 0x01010801), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(dev, REG_AREA_GEOM, 0x02120110), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_INVALID_PARAMETER);
  GC_ERROR code = 0;
  const std::string words = last_error_words(&code);
  EXPECT_EQ(code, GC_ERR_INVALID_PARAMETER);
  EXPECT_NE(words.find("Camera Link stream set-up refused: tap configuration "), std::string::npos) << words;
  EXPECT_NE(words.find("do not match"), std::string::npos) << words;
  bool8_t grabbing = 1;
  size_t size = sizeof grabbing;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(lib().DSGetInfo(s.ds, STREAM_INFO_IS_GRABBING, &type, &grabbing, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(grabbing, 0);
}

// DeviceLinkMode reads the mode the device runs; switching an open device to
// GenCP brings its serial port up at once, and a link without a camera keeps its mode.
TEST_F(ClProducer, LinkModeOfAnOpenDevice) {
  open_device(0, false);
  EXPECT_EQ(read_u32(iface, IF_REG_LINK_MODE), 0u);
  ASSERT_EQ(write_u32(iface, IF_REG_LINK_MODE, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(read_u32(iface, IF_REG_LINK_MODE), 1u);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(lib().DevGetPort(dev, &remote), GC_ERR_SUCCESS);
  ASSERT_NE(remote, nullptr);
  int64_t width = 0;
  ASSERT_EQ(lib().get_integer(remote, "Width", &width), GC_ERR_SUCCESS);
  EXPECT_EQ(width, 1920);

  // Link 1 has no camera.
  DEV_HANDLE second = nullptr;
  ASSERT_EQ(write_u32(iface, IF_REG_SELECTOR, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(lib().IFOpenDevice(iface, "device1", DEVICE_ACCESS_CONTROL, &second), GC_ERR_SUCCESS);
  EXPECT_EQ(read_u32(iface, IF_REG_LINK_MODE), 0u);
  EXPECT_EQ(write_u32(iface, IF_REG_LINK_MODE, 1), GC_ERR_IO);
  EXPECT_EQ(read_u32(iface, IF_REG_LINK_MODE), 0u);
  lib().DevClose(second);
}
