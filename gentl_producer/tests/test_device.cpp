// Device module through the exports of the built producer on the card
// emulator: open and close, information, ports and register maps, the camera
// node map, user sets, reconnection and faults.
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

#include <card_lock/card_lock.hpp>
#include <nlohmann/json.hpp>

#include "producer_fixture.h"

using namespace ztp;

namespace {

const std::string three_cards = std::string(ZT_SCENARIO_DIR) + "/default.json";

class Device : public producer_test {
 protected:
  DEV_HANDLE open_device(int card, const char* device = "device0", GC_ERROR expect = GC_ERR_SUCCESS) {
    const auto ids = interface_ids();
    if (!ifaces[card]) ifaces[card] = open_interface(ids[static_cast<size_t>(card)]);
    DEV_HANDLE dev = nullptr;
    EXPECT_EQ(lib().IFOpenDevice(ifaces[card], device, DEVICE_ACCESS_CONTROL, &dev), expect);
    return dev;
  }
  IF_HANDLE ifaces[3] = {};
};

TEST_F(Device, OpenCloseAndInformation) {
  start_file(three_cards);
  for (int card : {0, 1}) {
    DEV_HANDLE dev = open_device(card);
    ASSERT_NE(dev, nullptr);
    // A device opened twice is in use.
    DEV_HANDLE twice = nullptr;
    EXPECT_EQ(lib().IFOpenDevice(ifaces[card], "device0", DEVICE_ACCESS_CONTROL, &twice), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(lib().IFOpenDevice(ifaces[card], "device7", DEVICE_ACCESS_CONTROL, &twice), GC_ERR_INVALID_ID);
    char text[128] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(lib().DevGetInfo(dev, DEVICE_INFO_VENDOR, &type, text, &size), 0);
    EXPECT_STREQ(text, "Zentrova");
    EXPECT_EQ(size, 32u);
    size = sizeof text;
    ASSERT_EQ(lib().DevGetInfo(dev, DEVICE_INFO_DISPLAYNAME, &type, text, &size), 0);
    EXPECT_STREQ(text, "Zentrova ZX-CXP Emulated Camera(device0)");
    int32_t access = 0;
    size = sizeof access;
    ASSERT_EQ(lib().DevGetInfo(dev, DEVICE_INFO_ACCESS_STATUS, &type, &access, &size), 0);
    EXPECT_EQ(access, DEVICE_ACCESS_STATUS_OPEN_READWRITE);
    uint64_t hz = 0;
    size = sizeof hz;
    ASSERT_EQ(lib().DevGetInfo(dev, DEVICE_INFO_TIMESTAMP_FREQUENCY, &type, &hz, &size), 0);
    EXPECT_EQ(hz, 1000000u);
    EXPECT_EQ(lib().DevGetInfo(dev, 10, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
    // A short buffer is refused with the needed size, never overrun.
    char small[8];
    size = sizeof small;
    EXPECT_EQ(lib().DevGetInfo(dev, DEVICE_INFO_MODEL, &type, small, &size), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 32u);
    uint32_t streams = 0;
    ASSERT_EQ(lib().DevGetNumDataStreams(dev, &streams), 0);
    EXPECT_EQ(streams, 1u);
    size = sizeof text;
    ASSERT_EQ(lib().DevGetDataStreamID(dev, 0, text, &size), 0);
    EXPECT_STREQ(text, "stream0");
    EXPECT_EQ(size, 8u);
    IF_HANDLE parent = nullptr;
    EXPECT_EQ(lib().DevGetParentIF(dev, &parent), 0);
    EXPECT_EQ(parent, ifaces[card]);
    // Information of a listed device that is closed comes from its probe.
    EXPECT_EQ(lib().DevClose(dev), 0);
    size = sizeof text;
    ASSERT_EQ(lib().IFGetDeviceInfo(ifaces[card], "device0", DEVICE_INFO_MODEL, &type, text, &size), 0);
    EXPECT_STREQ(text, "ZX-CXP Emulated Camera");
    // Closed through its interface: the device can be opened again.
    dev = nullptr;
    EXPECT_EQ(lib().IFOpenDevice(ifaces[card], "device0", DEVICE_ACCESS_CONTROL, &dev), 0);
    EXPECT_EQ(lib().DevClose(dev), 0);
  }
}

TEST_F(Device, RemotePortAndCameraNodeMap) {
  start_file(three_cards);
  DEV_HANDLE dev = open_device(1);
  ASSERT_NE(dev, nullptr);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(lib().DevGetPort(dev, &remote), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(remote), 17u + 0 + 100 * 1);
  char url[256] = {};
  size_t size = sizeof url;
  ASSERT_EQ(lib().GCGetPortURL(remote, url, &size), 0);
  EXPECT_EQ(std::string(url).rfind("Local:zt_cxp_camera.zip;8000;", 0), 0u) << url;
  // Width, Height and PixelFormat through the camera node map and the port.
  EXPECT_EQ(feature_int(remote, "Width"), 2048);
  EXPECT_EQ(feature_int(remote, "Height"), 2048);
  EXPECT_EQ(feature_string(remote, "PixelFormat"), "Mono8");
  ASSERT_EQ(lib().zt_genapi_set_integer(remote, "Width", 1024), 0);
  EXPECT_EQ(feature_int(remote, "Width"), 1024);
  ASSERT_EQ(lib().zt_genapi_set_string(remote, "PixelFormat", "Mono16"), 0);
  EXPECT_EQ(feature_string(remote, "PixelFormat"), "Mono16");
  // The same registers read through GCReadPort (big-endian camera words).
  uint32_t width_reg = 0;
  size = sizeof width_reg;
  ASSERT_EQ(lib().GCReadPort(remote, 0x6000, &width_reg, &size), 0);
  EXPECT_EQ(__builtin_bswap32(width_reg), 1024u);
  uint32_t height = __builtin_bswap32(600u);
  size = sizeof height;
  ASSERT_EQ(lib().GCWritePort(remote, 0x6004, &height, &size), 0);
  EXPECT_EQ(feature_int(remote, "Height"), 600);
  // The camera's description is served whole.
  size_t xml_size = 0;
  ASSERT_EQ(lib().zt_get_xml(remote, 0, nullptr, &xml_size), 0);
  std::vector<char> xml(xml_size);
  ASSERT_EQ(lib().zt_get_xml(remote, 0, xml.data(), &xml_size), 0);
  ASSERT_GT(xml_size, 4u);
  EXPECT_EQ(std::string(xml.data(), 2), "PK");  // zipped
  EXPECT_EQ(lib().DevClose(dev), 0);
  // The remote handle is gone with its device.
  int64_t v = 0;
  EXPECT_EQ(lib().zt_genapi_get_integer(remote, "Width", &v), GC_ERR_NOT_AVAILABLE);
}

TEST_F(Device, DeviceRegisterMap) {
  start_file(three_cards);
  DEV_HANDLE dev = open_device(0);
  ASSERT_NE(dev, nullptr);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(lib().DevGetPort(dev, &remote), 0);
  struct row {
    uint64_t address;
    uint32_t value;
  };
  const row rows[] = {
      {0x3e0000fffd0010ull, 1},                               // scan type
      {0x3e0000fffd0011ull, 1},                               // frames per buffer
      {0x3e0000fffd0012ull, 3072},                            // buffer height = frames x camera Height
      {0x3e0000fffd0020ull, 1000},                            // line-scan lines
      {0x3e0000fffd0030ull, 1},                               // camera online
      {0x3e0000fffd0040ull, 100},  {0x3e0001ffff0081ull, 8},  // "device0" with terminator
      {0x20000010ull, 1},                                     // buffer units: a stored 0 is raised to 1
      {0x20000011ull, 4096},                                  // line length = Width
      {0x3d0000fffe0010ull, 1},                               // user set 1 is stored
      {0x3d0000fffe0014ull, 0},                               // no second set to store
  };
  for (const row& r : rows) EXPECT_EQ(read_u32(dev, r.address), r.value) << std::hex << r.address;
  EXPECT_EQ(read_text(dev, 0x3e0001ffff0001ull, 8), "device0");
  // The camera's Mono8 is a format the card unpacks itself.
  EXPECT_EQ(read_u32(dev, 0x2012), 1u);
  EXPECT_EQ(read_u32(dev, 0x2011), 1u);
  // Limits of the line-scan lines.
  ASSERT_EQ(write_u32(dev, 0x3e0000fffd0020ull, 1), 0);
  EXPECT_EQ(read_u32(dev, 0x3e0000fffd0020ull), 2u);
  ASSERT_EQ(write_u32(dev, 0x3e0000fffd0020ull, 3000000000u), 0);
  EXPECT_EQ(read_u32(dev, 0x3e0000fffd0020ull), 2000000000u);
  // Scan type 2 switches the line-scan flag on.
  ASSERT_EQ(write_u32(dev, 0x3e0000fffd0010ull, 2), 0);
  EXPECT_EQ(read_u32(dev, 0x20000004ull), 1u);
  // The stream count register wants 2 bytes.
  uint8_t one = 0;
  size_t size = 1;
  EXPECT_EQ(lib().GCReadPort(dev, 0x3e0007ffff0001ull, &one, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 2u);
  GC_ERROR rc = 0;
  read_u32(dev, 0x3e00ffffff0001ull, &rc);
  EXPECT_EQ(rc, GC_ERR_INVALID_ADDRESS);
  // The device node map over the device port.
  EXPECT_EQ(feature_string(dev, "DeviceID"), "device0");
  // The stream port answers only while a stream is open.
  char text[64];
  size = sizeof text;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(lib().GCGetPortInfo(dev, PORT_INFO_PORTNAME, &type, text, &size), 0);
  EXPECT_STREQ(text, "DevicePort");
  size = sizeof text;
  ASSERT_EQ(lib().GCGetPortInfo(remote, PORT_INFO_VENDOR, &type, text, &size), 0);
  EXPECT_STREQ(text, "Zentrova");
  size = sizeof text;
  EXPECT_EQ(lib().GCGetPortInfo(dev, 13, &type, text, &size), GC_ERR_NOT_AVAILABLE);
}

TEST_F(Device, UserSetsSavedAndLoaded) {
  start_file(three_cards);
  DEV_HANDLE dev = open_device(0);
  ASSERT_NE(dev, nullptr);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(lib().DevGetPort(dev, &remote), 0);
  ASSERT_EQ(lib().zt_genapi_set_integer(remote, "Width", 512), 0);
  ASSERT_EQ(write_u32(dev, 0x3d0000fffe0000ull, 1), 0);
  ASSERT_EQ(write_u32(dev, 0x3d0000fffe0008ull, 1), 0);
  const auto cfg = nlohmann::json::parse(temp_env::read(env.user_file()));
  ASSERT_TRUE(cfg.contains("ZA2401-0001")) << cfg.dump();
  ASSERT_TRUE(cfg["ZA2401-0001"].contains("devices")) << cfg.dump();
  EXPECT_EQ(cfg["ZA2401-0001"]["devices"]["0"]["camera"]["1"]["ImageFormatControl"]["Width"], 512) << cfg.dump();
  ASSERT_EQ(lib().zt_genapi_set_integer(remote, "Width", 256), 0);
  ASSERT_EQ(write_u32(dev, 0x3d0000fffe0004ull, 1), 0);
  EXPECT_EQ(feature_int(remote, "Width"), 512);
  // Selecting a set that is not stored is refused and keeps the selection.
  for (uint32_t set : {2u, 3u}) {
    EXPECT_EQ(write_u32(dev, 0x3d0000fffe0000ull, set), GC_ERR_INVALID_PARAMETER) << set;
    EXPECT_EQ(read_u32(dev, 0x3d0000fffe0000ull), 1u) << set;
  }
}

// Two programs with the producer loaded at once, each saving the set of its
// own card: both read the file before either saves, and the second save keeps
// the first one's set.
// Another program holding the user settings' lock (a saver stopped with Ctrl-Z): a device still
// opens after a bounded wait (the file is always whole), and a user set save is refused in words
// naming the holder, through GCGetLastError; once the holder lets go, the save goes through.
TEST_F(Device, HeldSettingsLockIsWaitedForWithinABound) {
  setenv(cardlock::folder_variable, env.root().c_str(), 1);
  start_file(three_cards);
  const auto target = cardlock::file_target(env.user_file().string());
  auto other = cardlock::take(target, 0, cardlock::mode::exclusive);
  ASSERT_TRUE(other.held()) << other.problem();
  DEV_HANDLE dev = open_device(0);
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(write_u32(dev, 0x3d0000fffe0008ull, 1), GC_ERR_IO);
  GC_ERROR code = 0;
  char text[1024] = {};
  size_t size = sizeof text;
  ASSERT_EQ(lib().GCGetLastError(&code, text, &size), GC_ERR_SUCCESS);
  EXPECT_NE(std::string(text).find(env.user_file().string() +
                                   " is being written by another program (gentl_device_tests, process " +
                                   std::to_string(::getpid()) + ")"),
            std::string::npos)
      << text;
  EXPECT_FALSE(std::filesystem::exists(env.user_file()));
  other.release();
  EXPECT_EQ(write_u32(dev, 0x3d0000fffe0008ull, 1), GC_ERR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(env.user_file()));
  unsetenv(cardlock::folder_variable);
}

TEST_F(Device, SetsSavedByTwoProgramsAtOnceAreBothKept) {
  const auto scenario = env.root() / "two_programs.json";
  temp_env::write(scenario, temp_env::read(three_cards));
  struct program {
    pid_t pid = -1;
    int to = -1, from = -1;
  };
  // The child's steps: load and open (then 'r'), save on 's' (then 'k' or
  // 'f'), close on 'q'.
  auto child = [&](int card, int in, int out) -> int {
    auto say = [&](char c) { return ::write(out, &c, 1) == 1; };
    auto hear = [&](char want) {
      char c = 0;
      return ::read(in, &c, 1) == 1 && c == want;
    };
    setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
    if (lib().GCInitLib() != GC_ERR_SUCCESS || lib().TLOpen(&tl) != GC_ERR_SUCCESS) return 2;
    DEV_HANDLE dev = open_device(card);
    if (!dev) return 3;
    if (lib().zt_genapi_set_float(dev, "DeviceExposureTime", 2000.0 + card) != GC_ERR_SUCCESS) return 4;
    if (!say('r') || !hear('s')) return 5;
    const bool saved =
        write_u32(dev, 0x3d0000fffe0000ull, 1) == GC_ERR_SUCCESS && write_u32(dev, 0x3d0000fffe0008ull, 1) == 0;
    if (!say(saved ? 'k' : 'f') || !hear('q')) return 6;
    lib().GCCloseLib();
    return 0;
  };
  program programs[2];
  for (int card = 0; card < 2; ++card) {
    int to[2], from[2];
    ASSERT_EQ(::pipe(to), 0);
    ASSERT_EQ(::pipe(from), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(to[1]);
      ::close(from[0]);
      ::_exit(child(card, to[0], from[1]));
    }
    ::close(to[0]);
    ::close(from[1]);
    programs[card] = {pid, to[1], from[0]};
  }
  auto tell = [](const program& p, char c) { ASSERT_EQ(::write(p.to, &c, 1), 1); };
  auto answer = [](const program& p) {
    char c = 0;
    return ::read(p.from, &c, 1) == 1 ? c : '?';
  };
  // Both have read the configuration before either saves.
  EXPECT_EQ(answer(programs[0]), 'r');
  EXPECT_EQ(answer(programs[1]), 'r');
  for (const program& p : programs) {
    tell(p, 's');
    EXPECT_EQ(answer(p), 'k');
  }
  for (const program& p : programs) {
    tell(p, 'q');
    int status = -1;
    ASSERT_EQ(::waitpid(p.pid, &status, 0), p.pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::close(p.to);
    ::close(p.from);
  }
  const auto cfg = nlohmann::json::parse(temp_env::read(env.user_file()));
  const char* serials[] = {"ZA2401-0001", "ZC2402-0002"};
  for (int card = 0; card < 2; ++card) {
    const auto pointer = nlohmann::json::json_pointer(std::string("/") + serials[card] +
                                                      "/devices/0/xml_cfg/1/CameraAndIlluminationControl");
    ASSERT_TRUE(cfg.contains(pointer)) << serials[card] << ": " << cfg.dump();
    EXPECT_EQ(cfg[pointer]["DeviceExposureTime"], 2000.0 + card) << cfg.dump();
  }
}

// The factory set of each device description: document A for the
// CoaXPress 2.x description, B for the others.
TEST_F(Device, FactoryDefaultSetPerDescription) {
  struct row {
    int card;
    const char* own_feature;  // a feature only this card's document names
    double factory;
  };
  for (const row& r : {row{0, "HardioTriggerDelay", 0.0}, row{1, "CardioInGlitchTime", 1.0}}) {
    SCOPED_TRACE(r.card);
    start_file(three_cards);
    DEV_HANDLE dev = open_device(r.card);
    ASSERT_NE(dev, nullptr);
    // Opened with nothing stored: the factory set, selector and default 0.
    EXPECT_EQ(read_u32(dev, 0x3d0000fffe0000ull), 0u);
    EXPECT_EQ(read_u32(dev, 0x3d0000fffe000cull), 0u);
    EXPECT_EQ(feature_string(dev, "DevUserSetDefault"), "Default");
    ASSERT_EQ(lib().zt_genapi_set_float(dev, "DeviceExposureTime", 2500.0), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().zt_genapi_set_float(dev, r.own_feature, 4.0), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().zt_genapi_set_integer(dev, "CxpCtrlPktPayloadSize", 60), GC_ERR_SUCCESS);
    // Loading set 0 brings the document's values back.
    ASSERT_EQ(write_u32(dev, 0x3d0000fffe0004ull, 1), GC_ERR_SUCCESS);
    double v = -1;
    EXPECT_EQ(lib().zt_genapi_get_float(dev, "DeviceExposureTime", &v), GC_ERR_SUCCESS);
    EXPECT_DOUBLE_EQ(v, 1000.0);
    EXPECT_EQ(lib().zt_genapi_get_float(dev, r.own_feature, &v), GC_ERR_SUCCESS);
    EXPECT_DOUBLE_EQ(v, r.factory);
    EXPECT_EQ(feature_int(dev, "CxpCtrlPktPayloadSize"), 100);
    EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
    ifaces[0] = ifaces[1] = ifaces[2] = nullptr;
  }
}

// The stored layout: the device's categories directly under the set's key,
// the camera's under "camera" beside "xml_cfg"; an earlier file that kept
// both under "xml_cfg" as "device" and "camera" is still read.
TEST_F(Device, StoredSetLayoutIsRead) {
  const char* layouts[] = {
      R"({"UserSetDefault": 1,
          "xml_cfg": {"1": {"CameraAndIlluminationControl": {"DeviceExposureTime": 3000.0}}},
          "camera": {"1": {"ImageFormatControl": {"Width": 512}}}})",
      R"({"UserSetDefault": 1,
          "xml_cfg": {"1": {"device": {"CameraAndIlluminationControl": {"DeviceExposureTime": 3000.0}},
                            "camera": {"ImageFormatControl": {"Width": 512}}}}})"};
  for (const char* layout : layouts) {
    SCOPED_TRACE(layout);
    nlohmann::ordered_json cfg;
    cfg["ZA2401-0001"]["devices"]["0"] = nlohmann::ordered_json::parse(layout);
    temp_env::write(env.user_file(), cfg.dump());
    start_file(three_cards);
    DEV_HANDLE dev = open_device(0);
    ASSERT_NE(dev, nullptr);
    double v = -1;
    EXPECT_EQ(lib().zt_genapi_get_float(dev, "DeviceExposureTime", &v), GC_ERR_SUCCESS);
    EXPECT_DOUBLE_EQ(v, 3000.0);
    EXPECT_EQ(feature_string(dev, "DevUserSetDefault"), "UserSet1");
    EXPECT_EQ(read_u32(dev, 0x3d0000fffe000cull), 1u);
    // The camera's values wait for its node map: the first DevGetPort.
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(lib().DevGetPort(dev, &remote), GC_ERR_SUCCESS);
    EXPECT_EQ(feature_int(remote, "Width"), 512);
    // A save writes the stored layout, whatever the file held before.
    ASSERT_EQ(lib().zt_genapi_set_integer(remote, "Width", 256), GC_ERR_SUCCESS);
    ASSERT_EQ(write_u32(dev, 0x3d0000fffe0000ull, 1), GC_ERR_SUCCESS);
    ASSERT_EQ(write_u32(dev, 0x3d0000fffe0008ull, 1), GC_ERR_SUCCESS);
    const auto saved = nlohmann::json::parse(temp_env::read(env.user_file()))["ZA2401-0001"]["devices"]["0"];
    EXPECT_EQ(saved["xml_cfg"]["1"]["CameraAndIlluminationControl"]["DeviceExposureTime"], 3000.0) << saved.dump();
    EXPECT_FALSE(saved["xml_cfg"]["1"].contains("device")) << saved.dump();
    EXPECT_FALSE(saved["xml_cfg"]["1"].contains("camera")) << saved.dump();
    EXPECT_EQ(saved["camera"]["1"]["ImageFormatControl"]["Width"], 256) << saved.dump();
    EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
    ifaces[0] = nullptr;
    std::filesystem::remove(env.user_file());
  }
}

TEST_F(Device, ReconnectsAfterConnectionConfig) {
  start_file(three_cards);
  DEV_HANDLE dev = open_device(0);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(lib().DevGetPort(dev, &remote), 0);
  EXPECT_EQ(feature_string(remote, "CxpLinkConfiguration"), "CXP6_X4");
  // The write goes to a reconnection; the camera then runs one link.
  ASSERT_EQ(lib().zt_genapi_set_string(remote, "CxpLinkConfiguration", "CXP6_X1"), 0);
  uint32_t code = 0;
  size_t size = sizeof code;
  ASSERT_EQ(lib().GCReadPort(remote, 0x4014, &code, &size), 0);
  EXPECT_EQ(__builtin_bswap32(code), 0x10048u);
  EXPECT_EQ(feature_int(remote, "Width"), 4096);
  // Writing the configuration in force does not reconnect; back to four links.
  code = __builtin_bswap32(0x40048u);
  size = sizeof code;
  ASSERT_EQ(lib().GCWritePort(remote, 0x4014, &code, &size), 0);
  size = sizeof code;
  ASSERT_EQ(lib().GCReadPort(remote, 0x4014, &code, &size), 0);
  EXPECT_EQ(__builtin_bswap32(code), 0x40048u);
}

TEST_F(Device, CameraWhoseXmlReadFails) {
  start(R"({"cards": [{"type": 385, "serial": "ZF-1", "cameras": [
    {"kind": "cxp", "link": 0, "links": 1, "width": 64, "height": 16, "fps": 0,
     "faults": {"crc_error_above": 8}}]}]})");
  DEV_HANDLE dev = open_device(0);
  ASSERT_NE(dev, nullptr);
  PORT_HANDLE remote = reinterpret_cast<PORT_HANDLE>(1);
  EXPECT_NE(lib().DevGetPort(dev, &remote), 0);
  EXPECT_EQ(remote, nullptr);
}

TEST_F(Device, SimulatorHandlesGoWithTheirDevice) {
  start_file(three_cards);
  DEV_HANDLE dev = open_device(0);
  void* sim = nullptr;
  ASSERT_EQ(lib().zt_sim_register_handle(dev, &sim), 0);
  void* again = nullptr;
  EXPECT_EQ(lib().zt_sim_register_handle(dev, &again), GC_ERR_INVALID_ADDRESS);
  EXPECT_EQ(again, sim);
  size_t size = 0;
  EXPECT_EQ(lib().zt_sim_get_xml(sim, 2, nullptr, &size), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(lib().zt_sim_get_xml(sim, 0, nullptr, &size), 0);
  EXPECT_GT(size, 0u);
  ASSERT_EQ(lib().DevClose(dev), 0);
  // The handle died with the device.
  EXPECT_EQ(lib().zt_sim_get_xml(sim, 0, nullptr, &size), GC_ERR_INVALID_ADDRESS);
  EXPECT_EQ(lib().zt_sim_unregister_handle(sim), GC_ERR_INVALID_HANDLE);
}

TEST_F(Device, CameraXmlCopyInAPrivateFolder) {
  const auto tmp = env.root() / "tmp";
  std::filesystem::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);
  const auto folder = tmp / ("zt_camera_xml-" + std::to_string(geteuid()));
  // A folder planted as a link to somewhere else is not used.
  const auto elsewhere = env.root() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, folder);
  start_file(three_cards);
  DEV_HANDLE dev = open_device(0);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(lib().DevGetPort(dev, &remote), 0);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
  ASSERT_EQ(lib().DevClose(dev), 0);
  // Without the planted link the copy lands in a folder only the user enters.
  std::filesystem::remove(folder);
  dev = nullptr;
  ASSERT_EQ(lib().IFOpenDevice(ifaces[0], "device0", DEVICE_ACCESS_CONTROL, &dev), 0);
  ASSERT_EQ(lib().DevGetPort(dev, &remote), 0);
  const auto copy = folder / "camera_xml_zt_cxp_camera.zip";
  ASSERT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(temp_env::read(copy).substr(0, 2), "PK");
  unsetenv("TMPDIR");
}

}  // namespace

namespace {

// Another program with the producer loaded: a child process on card 0 that answers one line for
// each line it is given ("init <scenario>", "status", "open R|C|E", "set|get <float feature>
// [value]", "save", "load", "start" (the device's first stream with four buffers), "frames <n>
// [ms]" (waits up to ms, 20 s by default, for each of n more frames; answers how many came),
// "stop", "close").
class program {
 public:
  program() {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to[1]);
      ::close(from[0]);
      serve(to[0], from[1]);
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~program() {
    if (pid_ <= 0) return;
    ask("quit");
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(to_);
    ::close(from_);
  }
  program(const program&) = delete;
  program& operator=(const program&) = delete;

  std::string ask(const std::string& line) {
    const std::string out = line + "\n";
    if (::write(to_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) return "<no program>";
    return read_line(from_);
  }

 private:
  static std::string read_line(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  static std::string last_error() {
    GC_ERROR code = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    if (lib().GCGetLastError(&code, text, &size) != GC_ERR_SUCCESS) return "<no text>";
    return text;
  }

  static std::string answer(const std::string& line) {
    static TL_HANDLE tl = nullptr;
    static IF_HANDLE iface = nullptr;
    static DEV_HANDLE dev = nullptr;
    static DS_HANDLE stream = nullptr;
    static EVENT_HANDLE event = nullptr;
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "init") {
      setenv("PCIE_DMA_EMULATION", rest.c_str(), 1);
      bool8_t changed = 0;
      char id[256] = {};
      size_t size = sizeof id;
      if (lib().GCInitLib() != GC_ERR_SUCCESS || lib().TLOpen(&tl) != GC_ERR_SUCCESS ||
          lib().TLUpdateInterfaceList(tl, &changed, 100) != GC_ERR_SUCCESS ||
          lib().TLGetInterfaceID(tl, 0, id, &size) != GC_ERR_SUCCESS ||
          lib().TLOpenInterface(tl, id, &iface) != GC_ERR_SUCCESS ||
          lib().IFUpdateDeviceList(iface, &changed, 100) != GC_ERR_SUCCESS)
        return "fail";
      return "ok";
    }
    if (word == "status") {
      int32_t status = -1;
      size_t size = sizeof status;
      INFO_DATATYPE type = 0;
      const GC_ERROR rc = lib().IFGetDeviceInfo(iface, "device0", DEVICE_INFO_ACCESS_STATUS, &type, &status, &size);
      return rc == GC_ERR_SUCCESS ? std::to_string(status) : "error " + std::to_string(rc);
    }
    if (word == "open") {
      const DEVICE_ACCESS_FLAGS flags = rest == "E"   ? DEVICE_ACCESS_EXCLUSIVE
                                        : rest == "R" ? DEVICE_ACCESS_READONLY
                                                      : DEVICE_ACCESS_CONTROL;
      const GC_ERROR rc = lib().IFOpenDevice(iface, "device0", flags, &dev);
      return rc == GC_ERR_SUCCESS ? "0" : std::to_string(rc) + " " + last_error();
    }
    if (word == "set" || word == "get") {
      const auto blank = rest.find(' ');
      const std::string name = rest.substr(0, blank);
      double value = 0;
      if (word == "set")
        return std::to_string(lib().zt_genapi_set_float(dev, name.c_str(), std::stod(rest.substr(blank + 1))));
      if (lib().zt_genapi_get_float(dev, name.c_str(), &value) != GC_ERR_SUCCESS) return "error";
      return std::to_string(static_cast<long long>(value));
    }
    if (word == "save" || word == "load") {
      uint32_t one = 1;
      size_t size = sizeof one;
      if (lib().GCWritePort(dev, 0x3d0000fffe0000ull, &one, &size) != GC_ERR_SUCCESS) return "select failed";
      size = sizeof one;
      return std::to_string(
          lib().GCWritePort(dev, word == "save" ? 0x3d0000fffe0008ull : 0x3d0000fffe0004ull, &one, &size));
    }
    if (word == "start") {
      if (!stream) {
        char id[64] = {};
        size_t size = sizeof id;
        PORT_HANDLE camera = nullptr;  // the camera's node map, where the payload comes from
        if (lib().DevGetPort(dev, &camera) != GC_ERR_SUCCESS ||
            lib().DevGetDataStreamID(dev, 0, id, &size) != GC_ERR_SUCCESS ||
            lib().DevOpenDataStream(dev, id, &stream) != GC_ERR_SUCCESS ||
            lib().GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event) != GC_ERR_SUCCESS)
          return "no stream: " + last_error();
        size_t payload = 0;
        INFO_DATATYPE type = 0;
        size = sizeof payload;
        if (lib().DSGetInfo(stream, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size) != GC_ERR_SUCCESS)
          return "no payload: " + last_error();
        for (int i = 0; i < 4; ++i) {
          BUFFER_HANDLE b = nullptr;
          if (lib().DSAllocAndAnnounceBuffer(stream, payload, nullptr, &b) != GC_ERR_SUCCESS ||
              lib().DSQueueBuffer(stream, b) != GC_ERR_SUCCESS)
            return "no buffers: " + last_error();
        }
      }
      const GC_ERROR rc = lib().DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
      return rc == GC_ERR_SUCCESS ? "0" : std::to_string(rc) + " " + last_error();
    }
    if (word == "frames") {
      const auto blank = rest.find(' ');
      const uint64_t wait_ms = blank == std::string::npos ? 20000 : std::stoull(rest.substr(blank + 1));
      int got = 0;
      for (int i = 0; i < std::stoi(rest.substr(0, blank)); ++i) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        if (lib().EventGetData(event, &data, &size, wait_ms) != GC_ERR_SUCCESS) break;
        ++got;
        lib().DSQueueBuffer(stream, data.BufferHandle);
      }
      return std::to_string(got);
    }
    if (word == "stop") return std::to_string(lib().DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT));
    if (word == "close") {
      if (stream) lib().DSClose(stream);
      stream = nullptr;
      event = nullptr;
      const GC_ERROR rc = lib().DevClose(dev);
      dev = nullptr;
      return std::to_string(rc);
    }
    return "?";
  }

  static void serve(int in, int out) {
    for (;;) {
      const std::string line = read_line(in);
      const bool quit = line == "quit" || line.empty();
      if (quit) lib().GCCloseLib();
      const std::string reply = (quit ? std::string("bye") : answer(line)) + "\n";
      if (::write(out, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()) || quit) return;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// default.json with its cards' areas in a store of the test's folder: one machine for every
// process on it.
std::filesystem::path stored_scenario(const temp_env& env) {
  std::string text = temp_env::read(three_cards);
  text.insert(text.find('{') + 1, "\"store\": \"" + (env.root() / "store").string() + "\",");
  const auto path = env.root() / "stored.json";
  temp_env::write(path, text);
  return path;
}

}  // namespace

// Two programs open one device: exclusive access keeps every other program out, and is refused
// while another program has the device open; each pair runs in both orders. The refused program
// is told in words, sees the device busy beforehand where another holds it alone, and the one
// that holds the device keeps using it; once that one closes, the refused access is granted.
TEST_F(Device, ExclusiveAccessAcrossPrograms) {
  const auto scenario = stored_scenario(env);
  setenv(cardlock::folder_variable, env.root().c_str(), 1);
  struct row {
    const char* first;    // the first program's access
    const char* second;   // the second program's
    int32_t status_seen;  // DEVICE_ACCESS_STATUS the second sees before it opens
    const char* refusal;  // the second's refusal, "" when it is let in
  };
  const row rows[] = {
      {"E", "E", DEVICE_ACCESS_STATUS_BUSY, "is open in another program; exclusive access refused"},
      {"E", "C", DEVICE_ACCESS_STATUS_BUSY, "is open for exclusive access in another program"},
      {"E", "R", DEVICE_ACCESS_STATUS_BUSY, "is open for exclusive access in another program"},
      {"C", "E", DEVICE_ACCESS_STATUS_READWRITE, "is open in another program; exclusive access refused"},
      {"C", "C", DEVICE_ACCESS_STATUS_READWRITE, ""},
  };
  program programs[2];
  for (program& p : programs) ASSERT_EQ(p.ask("init " + scenario.string()), "ok");
  for (const row& r : rows)
    for (int order : {0, 1}) {
      SCOPED_TRACE(std::string(r.first) + r.second + " order " + std::to_string(order));
      program& first = programs[order];
      program& second = programs[1 - order];
      ASSERT_EQ(first.ask(std::string("open ") + r.first), "0");
      EXPECT_EQ(second.ask("status"), std::to_string(r.status_seen));
      const std::string answer = second.ask(std::string("open ") + r.second);
      if (*r.refusal) {
        EXPECT_EQ(answer.rfind("-1005 device0 of card ", 0), 0u) << answer;
        EXPECT_NE(answer.find(r.refusal), std::string::npos) << answer;
        // The holder's device works on; once it closes, the access refused is granted.
        EXPECT_EQ(first.ask("set DeviceExposureTime 1500"), "0");
        EXPECT_EQ(first.ask("get DeviceExposureTime"), "1500");
        EXPECT_EQ(first.ask("close"), "0");
        EXPECT_EQ(second.ask("status"), std::to_string(DEVICE_ACCESS_STATUS_READWRITE));
        EXPECT_EQ(second.ask(std::string("open ") + r.second), "0");
        EXPECT_EQ(second.ask("close"), "0");
      } else {
        EXPECT_EQ(answer, "0");
        EXPECT_EQ(second.ask("close"), "0");
        EXPECT_EQ(first.ask("close"), "0");
      }
    }
}

// Two programs on one device, each with access that lets it in beside the other: only one acquires
// on the device's DMA channel. The second's start is refused in words and touches nothing of the
// first's acquisition, whose frames go on; once the first stops, the second starts. Each pair runs
// in both orders; an acquisition that ends with its program (closed without a stop) frees the
// channel as well.
TEST_F(Device, OneProgramAcquiresOnAChannel) {
  const auto scenario = stored_scenario(env);
  setenv(cardlock::folder_variable, env.root().c_str(), 1);
  const std::pair<const char*, const char*> pairs[] = {{"C", "C"}, {"C", "R"}, {"R", "C"}};
  program programs[2];
  for (program& p : programs) ASSERT_EQ(p.ask("init " + scenario.string()), "ok");
  for (const auto& [first_access, second_access] : pairs)
    for (int order : {0, 1}) {
      SCOPED_TRACE(std::string(first_access) + second_access + " order " + std::to_string(order));
      program& first = programs[order];
      program& second = programs[1 - order];
      ASSERT_EQ(first.ask(std::string("open ") + first_access), "0");
      ASSERT_EQ(first.ask("start"), "0");
      ASSERT_EQ(first.ask("frames 2"), "2");
      ASSERT_EQ(second.ask(std::string("open ") + second_access), "0");
      const std::string refused = second.ask("start");
      EXPECT_EQ(refused.rfind("-1004 device0 of card ", 0), 0u) << refused;
      EXPECT_NE(refused.find("another program is acquiring on its DMA channel 0; acquisition not started"),
                std::string::npos)
          << refused;
      EXPECT_EQ(second.ask("frames 1 300"), "0");  // nothing is delivered to the refused one
      EXPECT_EQ(first.ask("frames 5"), "5");
      EXPECT_EQ(first.ask("stop"), "0");
      EXPECT_EQ(second.ask("start"), "0");
      EXPECT_EQ(second.ask("frames 3"), "3");
      EXPECT_EQ(first.ask("start").rfind("-1004 ", 0), 0u);
      EXPECT_EQ(second.ask("close"), "0");  // acquiring still: closing ends it
      EXPECT_EQ(first.ask("start"), "0");
      EXPECT_EQ(first.ask("frames 2"), "2");
      EXPECT_EQ(first.ask("close"), "0");
    }
}

// A lock that cannot be had is a refusal in words, never an open without it.
TEST_F(Device, NoLockForTheLinksIsARefusalInWords) {
  const auto scenario = stored_scenario(env);
  setenv(cardlock::folder_variable, (env.root() / "no_such_folder").c_str(), 1);
  program p;
  ASSERT_EQ(p.ask("init " + scenario.string()), "ok");
  for (const char* access : {"C", "E"}) {
    const std::string answer = p.ask(std::string("open ") + access);
    EXPECT_EQ(answer.rfind("-1005 device0 of card ", 0), 0u) << answer;
    EXPECT_NE(answer.find("cannot be opened: the lock folder " + (env.root() / "no_such_folder").string() +
                          " does not exist"),
              std::string::npos)
        << answer;
  }
}

// A user set saved by one program is what another program, open since before the save, loads;
// in both orders.
TEST_F(Device, SetSavedByOneProgramIsLoadedByAnotherAlreadyOpen) {
  const auto scenario = env.root() / "one.json";
  temp_env::write(scenario, temp_env::read(three_cards));
  program programs[2];
  for (program& p : programs) {
    ASSERT_EQ(p.ask("init " + scenario.string()), "ok");
    ASSERT_EQ(p.ask("open C"), "0");
  }
  for (int order : {0, 1}) {
    SCOPED_TRACE(order);
    program& saver = programs[order];
    program& loader = programs[1 - order];
    const std::string value = std::to_string(2100 + 100 * order);
    ASSERT_EQ(saver.ask("set DeviceExposureTime " + value), "0");
    ASSERT_EQ(saver.ask("save"), "0");
    ASSERT_EQ(loader.ask("set DeviceExposureTime 1234"), "0");
    EXPECT_EQ(loader.ask("load"), "0");
    EXPECT_EQ(loader.ask("get DeviceExposureTime"), value);
  }
}
