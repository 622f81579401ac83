// The producer used as a careless or hostile consumer would: closes from the
// wrong side, broken files and parameters out of range, through the exports
// of the built producer on the card emulator.
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "producer_fixture.h"

using namespace ztp;

namespace {

const std::string three_cards = std::string(ZT_SCENARIO_DIR) + "/default.json";

// Two cards with one small free-running camera each.
const char* two_small_cards = R"({"cards": [
    {"type": 385, "serial": "ZT-HOSTILE-0",
     "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 64, "height": 16, "pixel_format": "Mono8", "fps": 0}]},
    {"type": 385, "serial": "ZT-HOSTILE-1",
     "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 64, "height": 16, "pixel_format": "Mono8", "fps": 0}]}]})";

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
  // One card with a 64x16 Mono8 camera at `fps` (and the camera keys in `more`), its first
  // stream open, and its camera port in `remote`.
  opened open_small_camera(const std::string& fps, const std::string& more, PORT_HANDLE& remote) {
    start(R"({"cards": [{"type": 385, "serial": "ZT-SMALL", "cameras": [{"kind": "cxp", "link": 0, "links": 1,
        "width": 64, "height": 16, "pixel_format": "Mono8", "fps": )" +
          fps + more + "}]}]}");
    opened o = open_stream(0);
    EXPECT_EQ(lib().DevGetPort(o.dev, &remote), GC_ERR_SUCCESS);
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
      {"not JSON", [](const fs::path& p) { temp_env::write(p, "{\"a\": "); }, "is not JSON: "},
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
  EXPECT_NE(words.find(user.parent_path().string() + " is not a folder"), std::string::npos) << words;
  // The same through the feature: the register's I/O answer, not the generic
  // feature exception.
  EXPECT_EQ(lib().zt_genapi_call_command(iface, "IfUserSetSave"), GC_ERR_IO);
  EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
  fs::remove(user.parent_path(), ec);

  // A home where no folder can be made (read-only, or below a file): the folder is named, not
  // the lock file beside the configuration file.
  const fs::path blocked = user.parent_path().parent_path() / "not_a_folder";
  temp_env::write(blocked, "a file");
  const fs::path home = blocked / "home";
  const char* old_home = std::getenv("HOME");
  const std::string kept_home = old_home ? old_home : "";
  setenv("HOME", home.c_str(), 1);
  start_file(three_cards);
  iface = open_interface(interface_ids()[0]);
  ASSERT_EQ(write_u32(iface, 0x2d0000fffe0000ull, 1), GC_ERR_SUCCESS);
  EXPECT_EQ(write_u32(iface, 0x2d0000fffe0008ull, 1), GC_ERR_IO);
  const std::string made = last_error_text(&code);
  EXPECT_NE(made.find("its folder " + (home / ".config").string() + " cannot be made"), std::string::npos) << made;
  EXPECT_EQ(made.find("lock file"), std::string::npos) << made;
  setenv("HOME", kept_home.c_str(), 1);
  fs::remove(blocked, ec);
}

// User configurations with members of the wrong type: the card still opens with its factory
// values (its interface stays the first one, device 0 its camera), and one warning names the file,
// the member and the type wanted, once however often the card opens.
TEST_F(Misuse, HostileUserConfigurations) {
  struct row {
    const char* config;
    const char* member;
    const char* wanted;
  };
  const row rows[] = {
      {R"({"ZT-HOSTILE-0": {"UserSetDefault": "x"}})", "/ZT-HOSTILE-0/UserSetDefault", "an integer"},
      {R"({"ZT-HOSTILE-0": {"PocxpDefault": "on", "CXP_Mode_Enhanced": 0}})", "/ZT-HOSTILE-0/PocxpDefault",
       "an integer"},
      {R"({"ZT-HOSTILE-0": {"CXP_Mode_Enhanced": 1.5}})", "/ZT-HOSTILE-0/CXP_Mode_Enhanced", "an integer"},
      {R"({"ZT-HOSTILE-0": {"ZarEvarConfiguration": [1, "fast"]}})", "/ZT-HOSTILE-0/ZarEvarConfiguration",
       "an array of integers"},
      {R"({"ZT-HOSTILE-0": {"OpenUserSet": "yes"}})", "/ZT-HOSTILE-0/OpenUserSet", "true or false"},
      {R"({"ZT-HOSTILE-0": ["not", "a", "section"]})", "/ZT-HOSTILE-0", "an object"},
      {R"({"ZT-HOSTILE-0": {"xml_cfg": 5}})", "/ZT-HOSTILE-0/xml_cfg", "an object"},
      {R"({"ZT-HOSTILE-0": {"devices": {"0": {"UserSetDefault": [1]}}}})", "/ZT-HOSTILE-0/devices/0/UserSetDefault",
       "an integer"},
      {R"({"log": {"file_size": "big"}})", "/log/file_size", "a number"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.config);
    temp_env::write(env.user_file(), r.config);
    testing::internal::CaptureStderr();
    start(two_small_cards);
    const std::vector<std::string> ids = interface_ids();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0].find("(ZT-HOSTILE-0)"), std::string::npos) << ids[0];
    // The first row opens the card twice: still one warning.
    const int rounds = &r == &rows[0] ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
      IF_HANDLE iface = open_interface(ids[0]);
      ASSERT_NE(iface, nullptr) << last_error_text();
      EXPECT_EQ(feature_string(iface, "IfUserSetDefault"), "Default");
      EXPECT_EQ(read_u32(iface, 0x2e0000fffe0010ull), 1u);  // link configuration of device 0: automatic
      // The camera opens on the first row and where the device's own section is hostile.
      if (round == 0 && (&r == &rows[0] || std::strstr(r.member, "/devices/"))) {
        DEV_HANDLE dev = nullptr;
        ASSERT_EQ(lib().IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS)
            << last_error_text();
        EXPECT_EQ(feature_string(dev, "DevUserSetDefault"), "Default");
        EXPECT_EQ(lib().DevClose(dev), GC_ERR_SUCCESS);
      }
      EXPECT_EQ(lib().IFClose(iface), GC_ERR_SUCCESS);
    }
    EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string warning = "GenTL producer: configuration file " + env.user_file().string() + ": \"" + r.member +
                                "\" is not " + r.wanted + "; ignored, the factory value is used\n";
    size_t count = 0;
    for (size_t at = said.find(warning); at != std::string::npos; at = said.find(warning, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << said;
  }
}

// Feature files a careless or hostile caller hands over: each refused with a code and words that
// name it; nothing at the path changes, no file hangs the call or exhausts the stack.
TEST_F(Misuse, HostileFeatureFiles) {
  namespace fs = std::filesystem;
  start_file(three_cards);
  IF_HANDLE iface = open_interface(interface_ids()[0]);
  ASSERT_NE(iface, nullptr);
  const fs::path dir = env.root() / "files";
  fs::create_directories(dir);
  auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; };
  // A socket stands in for a device node, which only root may make.
  std::vector<int> sockets;
  auto socket_at = [&](const fs::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, p.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << p;
    sockets.push_back(fd);
  };
  auto kind_of = [](const fs::path& p) { return fs::symlink_status(p).type(); };
  struct row {
    const char* name;
    bool save;
    std::function<void(const fs::path&)> make;
    GC_ERROR code;
    const char* words;
    // What must still be at the path afterwards.
    std::function<void(const fs::path&)> check;
  };
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "{\"a\": ";
  deep += "1" + std::string(100000, '}');
  const row rows[] = {
      {"nested 100,000 deep", false, [&](const fs::path& p) { temp_env::write(p, deep); }, GC_ERR_INVALID_PARAMETER,
       "is not JSON: nesting deeper than 1000 levels", nullptr},
      {"a FIFO to load", false, fifo, GC_ERR_INVALID_PARAMETER, "is a FIFO, not a regular file",
       [&](const fs::path& p) { EXPECT_EQ(kind_of(p), fs::file_type::fifo); }},
      {"a socket to load", false, socket_at, GC_ERR_INVALID_PARAMETER, "is a socket, not a regular file", nullptr},
      {"a folder to load", false, [](const fs::path& p) { fs::create_directories(p); }, GC_ERR_INVALID_PARAMETER,
       "is a folder, not a regular file", nullptr},
      {"missing", false, [](const fs::path&) {}, GC_ERR_IO, "cannot be opened (No such file or directory)", nullptr},
      {"not JSON", false, [](const fs::path& p) { temp_env::write(p, "{\"a\": "); }, GC_ERR_INVALID_PARAMETER,
       "is not JSON", nullptr},
      {"not an object", false, [](const fs::path& p) { temp_env::write(p, "[1, 2]"); }, GC_ERR_INVALID_PARAMETER,
       "is not a JSON object", nullptr},
      {"values of the wrong types", false,
       [](const fs::path& p) {
         temp_env::write(p, R"({"DeviceEnumeration": {"DeviceSelector": "zero", "ZarEvarConfiguration": 5}})");
       },
       GC_ERR_INVALID_VALUE, "was not applied: feature DeviceSelector takes an integer, not \"zero\"", nullptr},
      {"a FIFO to save", true, fifo, GC_ERR_INVALID_PARAMETER, "is a FIFO, not a regular file: not replaced",
       [&](const fs::path& p) { EXPECT_EQ(kind_of(p), fs::file_type::fifo); }},
      {"a socket to save", true, socket_at, GC_ERR_INVALID_PARAMETER, "is a socket, not a regular file: not replaced",
       [&](const fs::path& p) { EXPECT_EQ(kind_of(p), fs::file_type::socket); }},
      {"a link to save", true,
       [&](const fs::path& p) {
         temp_env::write(dir / "target.json", "kept");
         fs::create_symlink(dir / "target.json", p);
       },
       GC_ERR_INVALID_PARAMETER, "is a symbolic link, not a regular file: not replaced",
       [&](const fs::path& p) {
         EXPECT_EQ(kind_of(p), fs::file_type::symlink);
         EXPECT_EQ(temp_env::read(dir / "target.json"), "kept");
       }},
      {"a read-only file to save", true,
       [](const fs::path& p) {
         temp_env::write(p, "kept");
         fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       GC_ERR_ACCESS_DENIED, "is read-only: not replaced",
       [](const fs::path& p) { EXPECT_EQ(temp_env::read(p), "kept"); }},
      {"a folder to save", true, [](const fs::path& p) { fs::create_directories(p / "inside"); },
       GC_ERR_INVALID_PARAMETER, "is a folder, not a regular file: not replaced",
       [](const fs::path& p) { EXPECT_TRUE(fs::is_directory(p / "inside")); }},
      {"a missing folder to save", true, [](const fs::path&) {}, GC_ERR_IO, "cannot be written", nullptr},
      {"a file to replace", true,
       [](const fs::path& p) {
         temp_env::write(p, "old");
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
       },
       GC_ERR_SUCCESS, nullptr,
       [](const fs::path& p) {
         EXPECT_EQ(fs::status(p).permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
         EXPECT_TRUE(nlohmann::json::parse(temp_env::read(p)).contains("DeviceEnumeration"));
       }},
  };
  int n = 0;
  // The producer says nothing on the consumer's standard output, whatever the file holds.
  testing::internal::CaptureStdout();
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path path = std::string(r.name) == "a missing folder to save" ? dir / "no" / "such.json"
                                                                            : dir / ("file" + std::to_string(++n));
    r.make(path);
    // A load that blocks is released by a writer opening the FIFO, and fails the row.
    auto call = std::async(std::launch::async, [&] {
      return r.save ? lib().zt_genapi_save_cfg(iface, path.c_str()) : lib().zt_genapi_load_cfg(iface, path.c_str());
    });
    if (call.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not return";
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
    }
    EXPECT_EQ(call.get(), r.code);
    if (r.words) {
      GC_ERROR code = 0;
      const std::string words = last_error_text(&code);
      EXPECT_EQ(code, r.code);
      EXPECT_EQ(words.rfind("feature file " + path.string() + " " + r.words, 0), 0u) << words;
    }
    if (r.check) r.check(path);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Nothing but what the rows made: no temporary file is left behind.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  for (int fd : sockets) ::close(fd);
  EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
}

// Module descriptions that cannot be used: the last error names the file and
// the cause; an interface or a device without its description does not open (-1014).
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
  const char* device_xml = "CXP_PRODUCERlink_TLDevice_1_1_0.xml";  // the first card's family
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
      {"device absent", device_xml, [](const fs::path& p) { fs::remove(p); }, "is missing"},
      {"device truncated", device_xml,
       [](const fs::path& p) {
         const std::string text = temp_env::read(p);
         temp_env::write(p, text.substr(0, text.size() / 2));
       },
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
    } else if (std::string(r.file) == device_xml) {
      IF_HANDLE iface = open_interface(interface_ids().at(0));
      DEV_HANDLE dev = nullptr;
      EXPECT_EQ(lib().IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_NOT_AVAILABLE);
      EXPECT_EQ(dev, nullptr);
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

// The payload size asked before the camera's port was opened is the camera's frame, the same the
// stream answers once the port is open; frames of that size arrive. A camera the card cannot take
// (a pixel format it has no set-up for) is refused with words, not a register-write code's text.
TEST_F(Misuse, PayloadSizeBeforeTheCameraPort) {
  struct payload_case {
    const char* pixel_format;
    GC_ERROR answer;
    size_t payload;
  };
  const payload_case cases[] = {{"Mono8", GC_ERR_SUCCESS, 64u * 16u}, {"Mono16", GC_ERR_SUCCESS, 64u * 16u * 2u}};
  for (const payload_case& c : cases) {
    SCOPED_TRACE(c.pixel_format);
    start(std::string(R"({"cards": [{"type": 385, "serial": "ZT-EARLY", "cameras": [{"kind": "cxp", "link": 0,
        "links": 1, "width": 64, "height": 16, "fps": 0, "pixel_format": ")") +
          c.pixel_format + "\"}]}]}");
    opened o = open_stream(0);
    size_t payload = 0, size = sizeof payload;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(lib().DSGetInfo(o.stream, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), c.answer)
        << last_error_text();
    EXPECT_EQ(payload, c.payload);
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(lib().DevGetPort(o.dev, &remote), GC_ERR_SUCCESS);
    size_t again = 0;
    size = sizeof again;
    ASSERT_EQ(lib().DSGetInfo(o.stream, STREAM_INFO_PAYLOAD_SIZE, &type, &again, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(again, payload);
    BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(lib().DSAllocAndAnnounceBuffer(o.stream, payload, nullptr, &b), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().DSQueueBuffer(o.stream, b), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().DSStartAcquisition(o.stream, ACQ_START_FLAGS_DEFAULT, 1), GC_ERR_SUCCESS);
    EVENT_NEW_BUFFER_DATA data{};
    size = sizeof data;
    ASSERT_EQ(lib().EventGetData(o.event, &data, &size, 5000), GC_ERR_SUCCESS);
    size_t filled = 0;
    size = sizeof filled;
    ASSERT_EQ(lib().DSGetBufferInfo(o.stream, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(filled, payload);
    lib().DSStopAcquisition(o.stream, ACQ_STOP_FLAGS_DEFAULT);
    EXPECT_EQ(lib().DevClose(o.dev), GC_ERR_SUCCESS);
    EXPECT_EQ(lib().IFClose(o.iface), GC_ERR_SUCCESS);
    EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
    tl = nullptr;
  }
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
    PORT_HANDLE remote = nullptr;
    opened o = open_small_camera("200", "", remote);
    ASSERT_NE(remote, nullptr);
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

// A start with no buffer answers that the consumer announced too few (-1013), not that a buffer
// is too small; a buffer the producer cannot allocate answers out of memory (-1021), not busy.
// Both with words.
TEST_F(Misuse, StartWithoutBuffersAndAFailedAllocationSayWhy) {
  PORT_HANDLE remote = nullptr;
  opened o = open_small_camera("0", "", remote);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(lib().DSStartAcquisition(o.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_INVALID_BUFFER);
  GC_ERROR code = 0;
  std::string words = last_error_text(&code);
  EXPECT_EQ(code, GC_ERR_INVALID_BUFFER);
  EXPECT_NE(words.find("no buffer is announced"), std::string::npos) << words;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit does not mix with the sanitizer's shadow memory";
#else
  // In a child whose address space has no room for the buffer (nothing else runs in the stream).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = 2048ull << 20;
    setrlimit(RLIMIT_AS, &limit);
    BUFFER_HANDLE b = nullptr;
    const GC_ERROR rc = lib().DSAllocAndAnnounceBuffer(o.stream, size_t{8} << 30, nullptr, &b);
    GC_ERROR last = 0;
    char text[512] = {};
    size_t size = sizeof text;
    lib().GCGetLastError(&last, text, &size);
    const bool said = std::strstr(text, "no memory for a buffer of 8589934592 bytes") != nullptr;
    _exit(rc == GC_ERR_OUT_OF_MEMORY && last == GC_ERR_OUT_OF_MEMORY && said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's allocation was not refused in words";
#endif
}

// A start whose buffers no longer hold the payload (the image grew since they were announced)
// answers "buffer too small" with words, not "busy"; the engine never writes past a buffer.
TEST_F(Misuse, StartWithBuffersSmallerThanThePayload) {
  PORT_HANDLE remote = nullptr;
  opened o = open_small_camera("0", R"(, "width_max": 128)", remote);
  ASSERT_NE(remote, nullptr);
  std::vector<BUFFER_HANDLE> buffers(2);
  for (BUFFER_HANDLE& b : buffers) {
    ASSERT_EQ(lib().DSAllocAndAnnounceBuffer(o.stream, 64 * 16, nullptr, &b), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().DSQueueBuffer(o.stream, b), GC_ERR_SUCCESS);
  }
  ASSERT_EQ(lib().zt_genapi_set_integer(remote, "Width", 128), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().DSStartAcquisition(o.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_BUFFER_TOO_SMALL);
  GC_ERROR code = 0;
  const std::string words = last_error_text(&code);
  EXPECT_EQ(code, GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_NE(words.find("holds 1024 bytes, the payload is 2048"), std::string::npos) << words;
  // Narrower than announced, the buffers hold the payload but were announced for another
  // geometry: announce them again.
  ASSERT_EQ(lib().zt_genapi_set_integer(remote, "Width", 32), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().DSStartAcquisition(o.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_BUSY);
  EXPECT_NE(last_error_text().find("announce them again"), std::string::npos);
  ASSERT_EQ(lib().DSFlushQueue(o.stream, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
  for (BUFFER_HANDLE b : buffers) ASSERT_EQ(lib().DSRevokeBuffer(o.stream, b, nullptr, nullptr), GC_ERR_SUCCESS);
  for (BUFFER_HANDLE& b : buffers) {
    ASSERT_EQ(lib().DSAllocAndAnnounceBuffer(o.stream, 32 * 16, nullptr, &b), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().DSQueueBuffer(o.stream, b), GC_ERR_SUCCESS);
  }
  EXPECT_EQ(lib().DSStartAcquisition(o.stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().DSStopAcquisition(o.stream, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
}

// A stream holds at most 4096 buffers: the 4097th, announced or allocated, is refused as a
// resource exhausted, in words and with nothing on standard error; revoking one makes room.
TEST_F(Misuse, TheBufferAfterTheLastTheStreamHoldsIsRefusedWithItsLimit) {
  PORT_HANDLE remote = nullptr;
  opened o = open_small_camera("0", "", remote);
  ASSERT_NE(remote, nullptr);
  const size_t size = 64 * 16;
  std::vector<uint8_t> memory((4096 + 1) * size);
  std::vector<BUFFER_HANDLE> buffers(4096);
  for (size_t i = 0; i < buffers.size(); ++i)
    ASSERT_EQ(lib().DSAnnounceBuffer(o.stream, memory.data() + i * size, size, nullptr, &buffers[i]), GC_ERR_SUCCESS)
        << i;
  testing::internal::CaptureStderr();
  BUFFER_HANDLE extra = nullptr;
  const GC_ERROR announced = lib().DSAnnounceBuffer(o.stream, memory.data() + 4096 * size, size, nullptr, &extra);
  GC_ERROR code = 0;
  const std::string words = last_error_text(&code);
  const GC_ERROR allocated = lib().DSAllocAndAnnounceBuffer(o.stream, size, nullptr, &extra);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(announced, GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(code, GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_NE(words.find("at most 4096 buffers"), std::string::npos) << words;
  EXPECT_EQ(allocated, GC_ERR_RESOURCE_EXHAUSTED);
  EXPECT_EQ(extra, nullptr);
  ASSERT_EQ(lib().DSRevokeBuffer(o.stream, buffers.back(), nullptr, nullptr), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().DSAnnounceBuffer(o.stream, memory.data() + 4096 * size, size, nullptr, &extra), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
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
