// The producer used as a careless or hostile consumer would: closes from the
// wrong side, broken files and parameters out of range, through the exports
// of the built producer on the card emulator.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <dlfcn.h>

#include <nlohmann/json.hpp>

#include "producer_fixture.h"

using namespace ztp;

namespace {

const char* three_cards = ZT_SCENARIO_DIR "/default.json";

class Misuse : public producer_test {
 protected:
  struct opened {
    IF_HANDLE iface = nullptr;
    DEV_HANDLE dev = nullptr;
    DS_HANDLE stream = nullptr;
    EVENT_HANDLE event = nullptr;
  };
  opened open_stream(int card) {
    opened o;
    const auto ids = interface_ids();
    o.iface = open_interface(ids.at(static_cast<size_t>(card)));
    EXPECT_EQ(lib().IFOpenDevice(o.iface, "device0", DEVICE_ACCESS_CONTROL, &o.dev), GC_ERR_SUCCESS);
    char id[64] = {};
    size_t size = sizeof id;
    EXPECT_EQ(lib().DevGetDataStreamID(o.dev, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(lib().DevOpenDataStream(o.dev, id, &o.stream), GC_ERR_SUCCESS);
    EXPECT_EQ(lib().GCRegisterEvent(o.stream, EVENT_NEW_BUFFER, &o.event), GC_ERR_SUCCESS);
    return o;
  }
  std::string last_error_text(GC_ERROR* code = nullptr) {
    GC_ERROR c = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    EXPECT_EQ(lib().GCGetLastError(&c, text, &size), GC_ERR_SUCCESS);
    if (code) *code = c;
    return text;
  }
};

// A stream freed by its parent's close while a consumer thread waits on its
// event: the waiter is woken with -1012 and the event is unknown afterwards.
// Under ASan this is where a freed stream would be reached.
TEST_F(Misuse, ParentCloseWithAWaiterInEventGetData) {
  enum parent {
    device,
    interface,
    system
  };
  for (parent closing : {device, interface, system}) {
    SCOPED_TRACE(closing);
    start_file(three_cards);
    opened o = open_stream(0);
    ASSERT_NE(o.event, nullptr);
    std::atomic<GC_ERROR> waited{1};
    std::thread waiter([&] {
      char data[64];
      size_t size = sizeof data;
      waited = lib().EventGetData(o.event, data, &size, GENTL_INFINITE);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    switch (closing) {
      case device: EXPECT_EQ(lib().DevClose(o.dev), GC_ERR_SUCCESS); break;
      case interface: EXPECT_EQ(lib().IFClose(o.iface), GC_ERR_SUCCESS); break;
      case system: EXPECT_EQ(lib().TLClose(tl), GC_ERR_SUCCESS); break;
    }
    waiter.join();
    EXPECT_EQ(waited.load(), GC_ERR_ABORT);
    EXPECT_EQ(lib().EventKill(o.event), GC_ERR_INVALID_HANDLE);
    char data[64];
    size_t size = sizeof data;
    EXPECT_EQ(lib().EventGetData(o.event, data, &size, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
  }
}

// Broken user configurations: a user-set load says what is wrong with the
// file; a save keeps the broken file aside (never over an older one kept
// aside) and stores the set; a save that cannot be written is an I/O error.
TEST_F(Misuse, BrokenUserConfiguration) {
  namespace fs = std::filesystem;
  struct row {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* words;
  };
  const row rows[] = {
      {"not an object", [](const fs::path& p) { temp_env::write(p, "[1, 2]"); }, "is not a JSON object"},
      {"not JSON", [](const fs::path& p) { temp_env::write(p, "{\"a\": "); }, "cannot be read"},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, "is a folder"},
      {"a dangling link",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         fs::create_symlink(p.parent_path() / "gone" / "nothing.cfg", p);
       },
       "is a link to nothing"},
  };
  const fs::path user = env.user_file();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::error_code ec;
    fs::remove_all(user.parent_path(), ec);
    r.make(user);
    start_file(three_cards);
    IF_HANDLE iface = open_interface(interface_ids()[0]);
    ASSERT_NE(iface, nullptr);
    ASSERT_EQ(write_u32(iface, 0x2d0000fffe0000ull, 1), GC_ERR_SUCCESS);
    // Loading set 1 from a file that could not be read is an error with words.
    EXPECT_EQ(write_u32(iface, 0x2d0000fffe0004ull, 1), GC_ERR_IO);
    GC_ERROR code = 0;
    const std::string words = last_error_text(&code);
    EXPECT_EQ(code, GC_ERR_IO);
    EXPECT_NE(words.find(user.string()), std::string::npos) << words;
    EXPECT_NE(words.find(r.words), std::string::npos) << words;
    // Saving keeps the broken file aside and stores the set.
    ASSERT_EQ(write_u32(iface, 0x2d0000fffe0008ull, 1), GC_ERR_SUCCESS) << last_error_text();
    ASSERT_TRUE(fs::is_regular_file(user));
    const auto cfg = nlohmann::json::parse(temp_env::read(user));
    EXPECT_TRUE(cfg["ZA2401-0001"]["xml_cfg"].contains("1")) << cfg.dump();
    fs::path kept = user;
    kept += ".unreadable";
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
    EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
    fs::remove_all(kept, ec);
  }

  // A second broken file goes beside the first one kept aside.
  std::error_code ec;
  fs::remove_all(user.parent_path(), ec);
  fs::path kept = user;
  kept += ".unreadable";
  temp_env::write(kept, "first");
  temp_env::write(user, "second");
  start_file(three_cards);
  IF_HANDLE iface = open_interface(interface_ids()[0]);
  ASSERT_EQ(write_u32(iface, 0x2d0000fffe0000ull, 1), GC_ERR_SUCCESS);
  ASSERT_EQ(write_u32(iface, 0x2d0000fffe0008ull, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(temp_env::read(kept), "first");
  fs::path second = user;
  second += ".unreadable.1";
  EXPECT_EQ(temp_env::read(second), "second");
  EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);

  // No folder can hold the file: the save is an I/O error that says why.
  fs::remove_all(user.parent_path(), ec);
  temp_env::write(user.parent_path(), "a file where the folder belongs");
  start_file(three_cards);
  iface = open_interface(interface_ids()[0]);
  ASSERT_EQ(write_u32(iface, 0x2d0000fffe0000ull, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(write_u32(iface, 0x2d0000fffe0008ull, 1), GC_ERR_IO);
  GC_ERROR code = 0;
  const std::string words = last_error_text(&code);
  EXPECT_EQ(code, GC_ERR_IO);
  EXPECT_NE(words.find("cannot be written"), std::string::npos) << words;
  // The same through the feature: the register's I/O answer, not the generic
  // feature exception.
  EXPECT_EQ(lib().zt_genapi_call_command(iface, "IfUserSetSave"), GC_ERR_IO);
  fs::remove(user.parent_path(), ec);
}

// Module descriptions that cannot be used: the last error names the file and
// the cause; an interface without its description does not open (-1014).
TEST_F(Misuse, BrokenModuleDescriptions) {
  namespace fs = std::filesystem;
  struct row {
    const char* name;
    const char* file;
    std::function<void(const fs::path&)> make;
    const char* words;
  };
  const char* system_xml = "CXP_PRODUCERlink_TLSystem_1_0_1.xml";
  const char* interface_xml = "CXP_PRODUCERlink_TLInterface_1_0_1.xml";
  const std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE lol [<!ENTITY lol "lol">)"
                             R"(<!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">]>)"
                             R"(<RegisterDescription>&lol2;</RegisterDescription>)";
  const std::string whole = temp_env::read(env.cfg() / interface_xml);
  const row rows[] = {
      {"absent", interface_xml, [](const fs::path& p) { fs::remove(p); }, "is missing"},
      {"empty", interface_xml, [](const fs::path& p) { temp_env::write(p, ""); }, "is empty"},
      {"truncated", interface_xml, [&](const fs::path& p) { temp_env::write(p, whole.substr(0, whole.size() / 2)); },
       "is not a valid description"},
      {"a folder", interface_xml,
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directories(p);
       },
       "is a folder"},
      {"a link to nothing", interface_xml,
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink(p.parent_path() / "gone.xml", p);
       },
       "is a link to nothing"},
      {"entity expansion", interface_xml, [&](const fs::path& p) { temp_env::write(p, laughs); },
       "is not a valid description"},
      {"system absent", system_xml, [](const fs::path& p) { fs::remove(p); }, "is missing"},
      {"no configuration folder", system_xml, [](const fs::path& p) { fs::remove_all(p.parent_path()); },
       "does not exist"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path file = env.cfg() / r.file;
    const std::string original = temp_env::read(ZT_MODULE_CFG_DIR / fs::path(r.file));
    r.make(file);
    static int n = 0;
    const auto scenario = env.root() / ("broken" + std::to_string(++n) + ".json");
    temp_env::write(scenario, temp_env::read(three_cards));
    setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
    ASSERT_EQ(lib().GCInitLib(), GC_ERR_SUCCESS);
    // The system opens without its description (its lists need none); the
    // interface does not.
    ASSERT_EQ(lib().TLOpen(&tl), GC_ERR_SUCCESS);
    if (std::string(r.file) == interface_xml) {
      const auto ids = interface_ids();
      IF_HANDLE iface = nullptr;
      EXPECT_EQ(lib().TLOpenInterface(tl, ids.at(0).c_str(), &iface), GC_ERR_NOT_AVAILABLE);
      EXPECT_EQ(iface, nullptr);
    } else {
      size_t size = 0;
      EXPECT_EQ(lib().GCGetPortURL(tl, nullptr, &size), GC_ERR_NOT_AVAILABLE);
    }
    GC_ERROR code = 0;
    const std::string words = last_error_text(&code);
    EXPECT_EQ(code, GC_ERR_NOT_AVAILABLE);
    EXPECT_NE(words.find(r.file), std::string::npos) << words;
    EXPECT_NE(words.find(r.words), std::string::npos) << words;
    EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
    tl = nullptr;
    // Put the file back for the next row.
    std::error_code ec;
    fs::create_directories(env.cfg());
    if (fs::is_directory(fs::symlink_status(file)) || fs::is_symlink(fs::symlink_status(file)))
      fs::remove_all(file, ec);
    for (const auto& e : fs::directory_iterator(ZT_MODULE_CFG_DIR))
      fs::copy_file(e.path(), env.cfg() / e.path().filename(), fs::copy_options::overwrite_existing);
  }
}

// Parameter checks of the GenTL calls.
TEST_F(Misuse, ParameterChecks) {
  start_file(three_cards);
  const auto ids = interface_ids();
  // An ID buffer too small: -1016 with the size needed.
  char small[2];
  size_t size = sizeof small;
  EXPECT_EQ(lib().TLGetInterfaceID(tl, 0, small, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, ids[0].size() + 1);
  IF_HANDLE iface = open_interface(ids[0]);
  bool8_t changed = 0;
  ASSERT_EQ(lib().IFUpdateDeviceList(iface, &changed, 100), GC_ERR_SUCCESS);
  size = sizeof small;
  EXPECT_EQ(lib().IFGetDeviceID(iface, 0, small, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, std::strlen("device0") + 1);
  // A URL index past the count.
  uint32_t urls = 0;
  ASSERT_EQ(lib().GCGetNumPortURLs(tl, &urls), GC_ERR_SUCCESS);
  char text[512];
  size = sizeof text;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(lib().GCGetPortURLInfo(tl, urls, URL_INFO_URL, &type, text, &size), GC_ERR_INVALID_INDEX);
  size = sizeof text;
  EXPECT_EQ(lib().GCGetPortURLInfo(iface, 7, URL_INFO_URL, &type, text, &size), GC_ERR_INVALID_INDEX);
  // Access flags: unknown ones are refused; read-only takes no writes.
  DEV_HANDLE dev = nullptr;
  for (DEVICE_ACCESS_FLAGS flags : std::initializer_list<DEVICE_ACCESS_FLAGS>{0, 1, 5, 1000, -1})
    EXPECT_EQ(lib().IFOpenDevice(iface, "device0", flags, &dev), GC_ERR_INVALID_PARAMETER) << flags;
  ASSERT_EQ(lib().IFOpenDevice(iface, "device0", DEVICE_ACCESS_READONLY, &dev), GC_ERR_SUCCESS);
  int32_t access = 0;
  size = sizeof access;
  ASSERT_EQ(lib().DevGetInfo(dev, DEVICE_INFO_ACCESS_STATUS, &type, &access, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(access, DEVICE_ACCESS_STATUS_OPEN_READONLY);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(lib().DevGetPort(dev, &remote), GC_ERR_SUCCESS);
  EXPECT_EQ(write_u32(remote, 0x6004, __builtin_bswap32(600u)), GC_ERR_ACCESS_DENIED);
  EXPECT_EQ(write_u32(dev, 0x3d0000fffe0000ull, 1), GC_ERR_ACCESS_DENIED);
  size = sizeof text;
  ASSERT_EQ(lib().DevGetDataStreamID(dev, 0, text, &size), GC_ERR_SUCCESS);
  size = 2;
  EXPECT_EQ(lib().DevGetDataStreamID(dev, 0, small, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, std::strlen(text) + 1);
  DS_HANDLE stream = nullptr;
  ASSERT_EQ(lib().DevOpenDataStream(dev, text, &stream), GC_ERR_SUCCESS);
  // The stream port takes no writes.
  EXPECT_EQ(write_u32(stream, 0x2021, 1), GC_ERR_NOT_AVAILABLE);
  // Unknown stop flags and queue operations.
  EXPECT_EQ(lib().DSStopAcquisition(stream, 7), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(lib().DSFlushQueue(stream, 99), GC_ERR_INVALID_PARAMETER);
  // A second unregistration finds nothing registered.
  EVENT_HANDLE event = nullptr;
  ASSERT_EQ(lib().GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().GCUnregisterEvent(stream, EVENT_NEW_BUFFER), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(lib().DevClose(dev), GC_ERR_SUCCESS);
}

// Calls that used to answer 0 without writing anything.
TEST_F(Misuse, AnswersCarryTheirOutputs) {
  start_file(three_cards);
  // Each module names its own description file.
  struct xml_info {
    const char* xml_file;
    const char* vendor;
  };
  auto xml_info_of = reinterpret_cast<GC_ERROR (*)(void*, xml_info*)>(dlsym(lib().handle, "zt_get_xml_info"));
  ASSERT_NE(xml_info_of, nullptr);
  xml_info info{};
  ASSERT_EQ(xml_info_of(tl, &info), GC_ERR_SUCCESS);
  EXPECT_STREQ(info.xml_file, "CXP_PRODUCERlink_TLSystem_1_0_1.xml");
  EXPECT_STRNE(info.vendor, "");
  opened o = open_stream(0);
  ASSERT_EQ(xml_info_of(o.iface, &info), GC_ERR_SUCCESS);
  EXPECT_STREQ(info.xml_file, "CXP_PRODUCERlink_TLInterface_1_0_1.xml");
  ASSERT_EQ(xml_info_of(o.stream, &info), GC_ERR_SUCCESS);
  EXPECT_STREQ(info.xml_file, "CXP_PRODUCERlink_TLDataStream_1_0_1.xml");

  // The stream port's buffer counts, through the port and the stream's node map
  // (the payload comes from the camera's node map).
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(lib().DevGetPort(o.dev, &remote), GC_ERR_SUCCESS);
  size_t payload = 0, size = sizeof payload;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(lib().DSGetInfo(o.stream, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), GC_ERR_SUCCESS);
  for (int i = 0; i < 3; ++i) {
    BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(lib().DSAllocAndAnnounceBuffer(o.stream, payload, nullptr, &b), GC_ERR_SUCCESS);
  }
  uint64_t count = 0;
  size = sizeof count;
  ASSERT_EQ(lib().GCReadPort(o.stream, 0x4e0002ffff0001ull, &count, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 3u);
  size = sizeof count;
  ASSERT_EQ(lib().GCReadPort(o.stream, 0x4e0003ffff0001ull, &count, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(feature_int(o.stream, "StreamAnnouncedBufferCount"), 3);
  EXPECT_EQ(feature_int(o.stream, "StreamAnnounceBufferMinimum"), 2);
  size_t minimum = 0;
  size = sizeof minimum;
  ASSERT_EQ(lib().DSGetInfo(o.stream, STREAM_INFO_BUF_ANNOUNCE_MIN, &type, &minimum, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(minimum, 2u);

  // The transport type of the stream and its buffers.
  char text[64] = {};
  size = sizeof text;
  ASSERT_EQ(lib().DSGetInfo(o.stream, STREAM_INFO_TLTYPE, &type, text, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(text, "CXP");
  BUFFER_HANDLE first = nullptr;
  ASSERT_EQ(lib().DSGetBufferID(o.stream, 0, &first), GC_ERR_SUCCESS);
  size = sizeof text;
  ASSERT_EQ(lib().DSGetBufferInfo(o.stream, first, BUFFER_INFO_TLTYPE, &type, text, &size), GC_ERR_SUCCESS);
  EXPECT_STREQ(text, "CXP");
  EXPECT_EQ(lib().DevClose(o.dev), GC_ERR_SUCCESS);
}

// A camera geometry written while the stream acquires, through the camera's
// feature and straight to its Width register, is refused: the payload and the
// delivered buffers keep the geometry the card was started with (what it
// fills). Stopped, the same write goes through and sets the next payload.
TEST_F(Misuse, GeometryIsLockedWhileAcquiring) {
  struct row {
    const char* how;
    bool by_feature;
  };
  for (const row& r : {row{"feature", true}, row{"register", false}}) {
    SCOPED_TRACE(r.how);
    start(R"({"cards": [{"type": 385, "serial": "ZT-GEOMETRY",
        "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 64, "height": 16, "pixel_format": "Mono8",
                     "fps": 200}]}]})");
    opened o = open_stream(0);
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(lib().DevGetPort(o.dev, &remote), GC_ERR_SUCCESS);
    auto payload_now = [&] {
      size_t payload = 0, size = sizeof payload;
      INFO_DATATYPE type = 0;
      EXPECT_EQ(lib().DSGetInfo(o.stream, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), GC_ERR_SUCCESS);
      return payload;
    };
    const size_t started = payload_now();
    ASSERT_EQ(started, 64u * 16u);
    for (int i = 0; i < 3; ++i) {
      BUFFER_HANDLE b = nullptr;
      ASSERT_EQ(lib().DSAllocAndAnnounceBuffer(o.stream, started, nullptr, &b), GC_ERR_SUCCESS);
      ASSERT_EQ(lib().DSQueueBuffer(o.stream, b), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(lib().DSStartAcquisition(o.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
    auto write_width = [&](int64_t w) {
      return r.by_feature ? lib().zt_genapi_set_integer(remote, "Width", w)
                          : write_u32(remote, 0x6000, __builtin_bswap32(static_cast<uint32_t>(w)));
    };
    EXPECT_NE(write_width(32), GC_ERR_SUCCESS);
    if (!r.by_feature) {
      GC_ERROR code = 0;
      const std::string words = last_error_text(&code);
      EXPECT_EQ(code, GC_ERR_BUSY);
      EXPECT_NE(words.find("while the stream acquires"), std::string::npos) << words;
    }
    EXPECT_EQ(feature_int(remote, "Width"), 64);
    // A write that leaves the geometry alone still goes through (AcquisitionMode,
    // named by the bootstrap at 0x3008, written with its own value).
    uint32_t mode_reg = 0, mode = 0;
    size_t n = sizeof mode_reg;
    ASSERT_EQ(lib().GCReadPort(remote, 0x3008, &mode_reg, &n), GC_ERR_SUCCESS);
    n = sizeof mode;
    ASSERT_EQ(lib().GCReadPort(remote, __builtin_bswap32(mode_reg), &mode, &n), GC_ERR_SUCCESS);
    EXPECT_EQ(write_u32(remote, __builtin_bswap32(mode_reg), mode), GC_ERR_SUCCESS);
    EXPECT_EQ(payload_now(), started);
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    ASSERT_EQ(lib().EventGetData(o.event, &data, &size, 10000), GC_ERR_SUCCESS);
    INFO_DATATYPE type = 0;
    size_t width = 0, filled = 0;
    size = sizeof width;
    ASSERT_EQ(lib().DSGetBufferInfo(o.stream, data.BufferHandle, BUFFER_INFO_WIDTH, &type, &width, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(width, 64u);
    size = sizeof filled;
    ASSERT_EQ(lib().DSGetBufferInfo(o.stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(filled, started);
    ASSERT_EQ(lib().DSStopAcquisition(o.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
    EXPECT_EQ(write_width(32), GC_ERR_SUCCESS);
    EXPECT_EQ(payload_now(), 32u * 16u);
    EXPECT_EQ(lib().DevClose(o.dev), GC_ERR_SUCCESS);
    EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
  }
}

}  // namespace

// A camera the card cannot talk to answers an I/O error whose words say why:
// acknowledges failing their CRC check, or the master link down (a generic
// discovery error would not do).
TEST_F(Misuse, ConnectionFailuresSayCrcOrLink) {
  struct row {
    const char* faults;
    const char* word;
  };
  for (const row& r :
       {row{R"({"crc_errors": 100000})", "CRC"}, row{R"({"link_drop": {"link": 0}})", "master link down"}}) {
    SCOPED_TRACE(r.faults);
    start(std::string(R"({"cards": [{"type": 385, "serial": "ZT-FAULTY",
        "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 64, "height": 16, "pixel_format": "Mono8",
                     "fps": 0, "faults": )") +
          r.faults + "}]}]}");
    IF_HANDLE iface = open_interface(interface_ids()[0]);
    ASSERT_NE(iface, nullptr);
    DEV_HANDLE dev = nullptr;
    const GC_ERROR rc = lib().IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &dev);
    GC_ERROR code = 0;
    const std::string words = last_error_text(&code);
    EXPECT_EQ(rc, GC_ERR_IO) << words;
    EXPECT_EQ(dev, nullptr);
    EXPECT_EQ(code, GC_ERR_IO);
    EXPECT_NE(words.find(r.word), std::string::npos) << words;
    EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
  }
}
