// System and interface modules, the extension calls and the JSON feature
// files, through the exports of the built producer on the card emulator.
#include <filesystem>
#include <fstream>
#include <set>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "producer_fixture.h"

using namespace ztp;

namespace {

std::string fmt_serial(int i) { return std::string("ZT-MANY-") + (i < 10 ? "0" : "") + std::to_string(i); }

const std::string three_cards = std::string(ZT_SCENARIO_DIR) + "/default.json";
const std::string one_card = std::string(ZT_SCENARIO_DIR) + "/one_cxp.json";

class Modules : public producer_test {};

// `count` CoaXPress cards of type 384 with serials "ZT-MANY-01", ...
std::string many_cards(int count) {
  nlohmann::json cards = nlohmann::json::array();
  for (int i = 1; i <= count; ++i) cards.push_back({{"type", 384}, {"serial", fmt_serial(i)}, {"link_count", 4}});
  return nlohmann::json{{"cards", cards}}.dump();
}

std::vector<std::string> many_ids(int count) {
  std::vector<std::string> ids;
  for (int i = 1; i <= count; ++i) ids.push_back("Arden(" + fmt_serial(i) + ")");
  return ids;
}

// The Camera Link card of a scenario is the Camera Link producer's: this one
// lists CoaXPress cards only, every one of them.
TEST_F(Modules, InterfaceListFollowsTheCards) {
  struct row {
    std::string scenario;
    std::vector<std::string> ids;
  };
  const row rows[] = {
      {R"({"cards": []})", {}},
      {temp_env::read(one_card), {"Birch(ZT-ONE-CXP)"}},
      {temp_env::read(three_cards), {"Arden(ZA2401-0001)", "Cedar(ZC2402-0002)"}},
      {temp_env::read(std::string(ZT_SCENARIO_DIR) + "/mixed.json"), {"Dogwood(ZT-MIX-CXP)"}},
      {R"({"cards": [{"type": 400, "serial": "ZT-ONLY-CL"}]})", {}},
      {many_cards(8), many_ids(8)},
      {many_cards(10), many_ids(10)},
      {many_cards(40), many_ids(40)},
  };
  for (const row& r : rows) {
    start(r.scenario);
    uint32_t count = 99;
    // The list stays empty until the first update.
    EXPECT_EQ(lib().TLGetNumInterfaces(tl, &count), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(interface_ids(), r.ids);
    bool8_t changed = 1;
    EXPECT_EQ(lib().TLUpdateInterfaceList(tl, &changed, 100), 0);
    EXPECT_EQ(changed, 0);
    // The interface count register agrees with the list.
    uint16_t n = 0;
    size_t size = sizeof n;
    EXPECT_EQ(lib().GCReadPort(tl, 0x1e0005ffff0001ull, &n, &size), 0);
    EXPECT_EQ(n, r.ids.size());
    EXPECT_EQ(lib().GCCloseLib(), 0);
  }
}

// Cards past the eighth are whole interfaces: listed, opened, their device described and
// its camera reached, and nothing in the log says a card was left out.
TEST_F(Modules, CardsPastTheEighthAreServed) {
  namespace fs = std::filesystem;
  const fs::path state = env.root() / "state";
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  nlohmann::json scenario = nlohmann::json::parse(many_cards(11));
  scenario["cards"][10]["cameras"] = nlohmann::json::array(
      {{{"kind", "cxp"}, {"link", 0}, {"links", 1}, {"width", 96}, {"height", 8}, {"pixel_format", "Mono8"}}});
  start(scenario.dump());
  const auto ids = interface_ids();
  ASSERT_EQ(ids, many_ids(11));
  IF_HANDLE iface = open_interface(ids[10]);
  ASSERT_NE(iface, nullptr);
  bool8_t changed = 0;
  ASSERT_EQ(lib().IFUpdateDeviceList(iface, &changed, 1000), GC_ERR_SUCCESS);
  char model[128] = {};
  size_t size = sizeof model;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(lib().IFGetDeviceInfo(iface, "device0", DEVICE_INFO_MODEL, &type, model, &size), GC_ERR_SUCCESS);
  DEV_HANDLE dev = nullptr;
  ASSERT_EQ(lib().IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(lib().DevGetPort(dev, &remote), GC_ERR_SUCCESS);
  EXPECT_EQ(feature_int(remote, "Width"), 96);
  EXPECT_EQ(lib().DevClose(dev), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().IFClose(iface), GC_ERR_SUCCESS);
  EXPECT_EQ(lib().GCCloseLib(), 0);
  unsetenv("XDG_STATE_HOME");
  if (::access("/var/log/nonbrand", W_OK) == 0) return;  // the log is the installation's, shared with others
  const std::string log = temp_env::read(state / "nonbrand" / "gentl_cti.log");
  EXPECT_EQ(log.find("left out"), std::string::npos) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

TEST_F(Modules, InterfaceInformation) {
  start_file(three_cards);
  const auto ids = interface_ids();
  ASSERT_EQ(ids.size(), 2u);
  char text[128] = {};
  size_t size = sizeof text;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(lib().TLGetInterfaceInfo(tl, ids[0].c_str(), INTERFACE_INFO_DISPLAYNAME, &type, text, &size), 0);
  EXPECT_STREQ(text, "Arden(ZA2401-0001)[4d4s]");
  EXPECT_EQ(type, INFO_DATATYPE_STRING);
  size = 0;
  EXPECT_EQ(lib().TLGetInterfaceInfo(tl, ids[1].c_str(), INTERFACE_INFO_DISPLAYNAME, &type, nullptr, &size), 0);
  EXPECT_EQ(size, std::string("Cedar(ZC2402-0002)[4d4s]").size() + 1);
  size = 4;
  EXPECT_EQ(lib().TLGetInterfaceInfo(tl, ids[0].c_str(), INTERFACE_INFO_ID, &type, text, &size),
            GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, ids[0].size() + 1);
  size = sizeof text;
  EXPECT_EQ(lib().TLGetInterfaceInfo(tl, "nope", INTERFACE_INFO_ID, &type, text, &size), GC_ERR_INVALID_ID);
  EXPECT_EQ(lib().TLGetInterfaceInfo(tl, ids[0].c_str(), 7, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);

  IF_HANDLE iface = open_interface(ids[1]);
  ASSERT_NE(iface, nullptr);
  IF_HANDLE again = nullptr;
  EXPECT_EQ(lib().TLOpenInterface(tl, ids[1].c_str(), &again), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(lib().TLOpenInterface(tl, "nope", &again), GC_ERR_INVALID_ID);
  size = sizeof text;
  ASSERT_EQ(lib().IFGetInfo(iface, INTERFACE_INFO_ID, &type, text, &size), 0);
  EXPECT_EQ(text, ids[1]);
  size = sizeof text;
  ASSERT_EQ(lib().IFGetInfo(iface, INTERFACE_INFO_TLTYPE, &type, text, &size), 0);
  EXPECT_STREQ(text, "CXP");
  EXPECT_EQ(lib().IFGetInfo(iface, 9, &type, text, &size), GC_ERR_NOT_IMPLEMENTED);
  TL_HANDLE parent = nullptr;
  EXPECT_EQ(lib().IFGetParentTL(iface, &parent), 0);
  EXPECT_EQ(parent, tl);
  // Port information: known commands answer, an unknown one does not succeed.
  size = sizeof text;
  ASSERT_EQ(lib().GCGetPortInfo(iface, PORT_INFO_MODULE, &type, text, &size), 0);
  EXPECT_STREQ(text, "TLInterface");
  size = sizeof text;
  ASSERT_EQ(lib().GCGetPortInfo(iface, PORT_INFO_PORTNAME, &type, text, &size), 0);
  EXPECT_STREQ(text, "InterfacePort");
  size = sizeof text;
  EXPECT_EQ(lib().GCGetPortInfo(iface, 13, &type, text, &size), GC_ERR_NOT_AVAILABLE);
  size = sizeof text;
  ASSERT_EQ(lib().GCGetPortURL(iface, text, &size), 0);
  EXPECT_EQ(std::string(text).rfind("local:CXP_PRODUCERlink_TLInterface_1_0_1.xml;2e0000ffff0001;", 0), 0u) << text;

  // IFClose frees the interface; the card can be opened again at once.
  EXPECT_EQ(lib().IFClose(iface), 0);
  EXPECT_EQ(lib().IFGetInfo(iface, INTERFACE_INFO_ID, &type, text, &size), GC_ERR_INVALID_HANDLE);
  IF_HANDLE reopened = open_interface(ids[1]);
  EXPECT_NE(reopened, nullptr);
}

TEST_F(Modules, SystemRegisterMapThroughPortAndNodeMap) {
  start_file(three_cards);
  interface_ids();
  // address -> the feature of the system description that sits there, and the value
  struct row {
    uint64_t address;
    const char* feature;
    std::string text;
    int64_t value;
  };
  const row rows[] = {
      {0x1e000bffff0001ull, "TLID", "CxpProducer", 0},
      {0x1e0009ffff0001ull, "TLVendorName", "Frame Grabber", 0},
      {0x1e000affff0001ull, "TLModelName", "CxpProducer", 0},
      {0x1e0008ffff0001ull, "TLVersion", "1.1.4.9", 0},
      {0x1e0006ffff0001ull, "InterfaceID", "Arden(ZA2401-0001)", 0},
      {0x1e0001ffff0001ull, "GenTLVersionMajor", "", 1},
      {0x1e0002ffff0001ull, "GenTLVersionMinor", "", 5},
      {0x1e0005ffff0001ull, "InterfaceCount", "", 2},
      {0x1e0007ffff0001ull, "InterfaceSelector", "", 0},
  };
  for (const row& r : rows) {
    if (!r.text.empty()) {
      EXPECT_EQ(read_text(tl, r.address, r.text.size() + 1), r.text);
      EXPECT_EQ(read_u32(tl, r.address + 0x200), r.text.size() + 1);
      EXPECT_EQ(feature_string(tl, r.feature), r.text);
    } else {
      uint64_t v = 0;
      size_t size = r.address == 0x1e0007ffff0001ull ? 4 : 2;
      EXPECT_EQ(lib().GCReadPort(tl, r.address, &v, &size), 0);
      EXPECT_EQ(static_cast<int64_t>(v), r.value) << std::hex << r.address;
      EXPECT_EQ(feature_int(tl, r.feature), r.value);
    }
  }
  // Selecting the second interface moves the ID register with it.
  ASSERT_EQ(lib().zt_genapi_set_integer(tl, "InterfaceSelector", 1), 0);
  EXPECT_EQ(feature_string(tl, "InterfaceID"), "Cedar(ZC2402-0002)");
  EXPECT_EQ(read_text(tl, 0x1e0006ffff0001ull + 1 * 4096, 64), "Cedar(ZC2402-0002)");
  EXPECT_EQ(write_u32(tl, 0x1e0007ffff0001ull, 2), GC_ERR_INVALID_PARAMETER);
  GC_ERROR rc = 0;
  read_u32(tl, 0x1e0004ffff0001ull, &rc);
  EXPECT_EQ(rc, GC_ERR_NOT_AVAILABLE);
  read_u32(tl, 0x1e00ffffff0001ull, &rc);
  EXPECT_EQ(rc, GC_ERR_INVALID_ADDRESS);
}

TEST_F(Modules, InterfaceRegisterMapThroughPortAndNodeMap) {
  start_file(three_cards);
  IF_HANDLE iface = open_interface(interface_ids()[0]);
  ASSERT_NE(iface, nullptr);
  bool8_t changed = 0;
  ASSERT_EQ(lib().IFUpdateDeviceList(iface, &changed, 100), 0);
  EXPECT_EQ(changed, 1);
  struct text_row {
    uint64_t address;
    const char* feature;
    const char* value;
  };
  const text_row texts[] = {
      {0x2e0009ffff0001ull, "InterfaceID", "Arden(ZA2401-0001)"},
      {0x2e0006ffff0001ull, "CardType", "384"},
      {0x2e0007ffff0001ull, "CardSerialNumber", "ZA2401-0001"},
      {0x2e000bffff0001ull, "CardFirmwareVersion", "2.5"},
      {0x2e000effff0001ull, "InterfaceVendorName", "Zentrova"},
      {0x2e000fffff0001ull, "InterfaceModelName", "Arden"},
      {0x2e000affff0001ull, "DeviceID", "device0"},
  };
  for (const text_row& r : texts) {
    EXPECT_EQ(read_text(iface, r.address, std::strlen(r.value) + 1), r.value);
    EXPECT_EQ(feature_string(iface, r.feature), r.value);
  }
  struct value_row {
    uint64_t address;
    uint32_t value;
  };
  const value_row values[] = {
      {0x2e0000fffe0020ull, 4},                            // link count
      {0x2e0000fffe0030ull, 0},                            // link mode
      {0x2e0000fffe0010ull, 1},                            // link configuration of device 0: automatic
      {0x2e0000fffd0001ull, 0},                            // not an over-fibre card
      {0x2e0000fffd0011ull, 1},                            // FEC switch
      {0x2d0000fffe0010ull, 0},                            // user set 1 never saved: not available
      {0x2d0000fffe0014ull, 0}, {0x2d0000fffeffffull, 1},  // user sets enabled
  };
  for (const value_row& r : values) EXPECT_EQ(read_u32(iface, r.address), r.value) << std::hex << r.address;
  EXPECT_EQ(feature_int(iface, "CardLinkCount"), 4);
  EXPECT_EQ(feature_int(iface, "IfUserSetEnable"), 1);
  // Card registers below 2^32 pass through.
  ASSERT_EQ(write_u32(iface, 0x300, 0xAA), 0);
  EXPECT_EQ(read_u32(iface, 0x300), 0xAAu);
  GC_ERROR rc = 0;
  read_u32(iface, 0x1ffffffffull, &rc);
  EXPECT_EQ(rc, GC_ERR_INVALID_ADDRESS);
  // Selecting a second user set that does not exist is refused.
  EXPECT_EQ(write_u32(iface, 0x2d0000fffe0000ull, 2), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(write_u32(iface, 0x2d0000fffe0000ull, 1), 0);
  // A device selector out of range reads device 0's configuration and is reset.
  EXPECT_EQ(write_u32(iface, 0x2e000dffff0001ull, 5), 0);
  EXPECT_EQ(read_u32(iface, 0x2e0000fffe0010ull), 1u);
  uint16_t selector = 9;
  size_t size = sizeof selector;
  EXPECT_EQ(lib().GCReadPort(iface, 0x2e000dffff0001ull, &selector, &size), 0);
  EXPECT_EQ(selector, 0);
}

TEST_F(Modules, LinkModesDivideTheLinks) {
  start_file(three_cards);
  const auto ids = interface_ids();
  struct row {
    int iface;
    uint32_t mode;
    std::vector<std::string> devices;
  };
  const row rows[] = {
      {0, 0, {"device0"}},
      {0, 1, {"device0", "device1"}},
      {0, 2, {"device0", "device1", "device2"}},
      {0, 3, {"device0", "device1", "device2", "device3"}},
      {0, 5, {"device0", "device1"}},
      {0, 6, {"device0"}},
      {0, 9, {"device0"}},
      {1, 1, {"device0", "device1"}},
  };
  for (const row& r : rows) {
    IF_HANDLE iface = open_interface(ids[r.iface]);
    ASSERT_EQ(write_u32(iface, 0x2e0000fffe0030ull, r.mode), 0);
    uint16_t count = 0;
    size_t size = sizeof count;
    ASSERT_EQ(lib().GCReadPort(iface, 0x2e0002ffff0001ull, &count, &size), 0);
    EXPECT_EQ(count, r.devices.size()) << "mode " << r.mode;
    ASSERT_EQ(lib().IFUpdateDeviceList(iface, nullptr, 100), 0);
    uint32_t n = 0;
    ASSERT_EQ(lib().IFGetNumDevices(iface, &n), 0);
    std::vector<std::string> devices;
    for (uint32_t i = 0; i < n; ++i) {
      char id[64] = {};
      size = sizeof id;
      ASSERT_EQ(lib().IFGetDeviceID(iface, i, id, &size), 0);
      devices.emplace_back(id);
    }
    EXPECT_EQ(devices, r.devices) << "mode " << r.mode;
    EXPECT_EQ(lib().IFClose(iface), 0);
  }
}

TEST_F(Modules, FeatureCallsOnSystemAndInterface) {
  start_file(three_cards);
  IF_HANDLE iface = open_interface(interface_ids()[0]);
  for (void* h : {static_cast<void*>(tl), iface}) {
    uint32_t count = 0;
    ASSERT_EQ(lib().zt_get_features(h, nullptr, &count), 0);
    ASSERT_GT(count, 1u);
    std::vector<feature_record> list(count);
    uint32_t fewer = count - 1;
    EXPECT_EQ(lib().zt_get_features(h, list.data(), &fewer), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(fewer, count);
    ASSERT_EQ(lib().zt_get_features(h, list.data(), &count), 0);
    uint32_t n = 0;
    ASSERT_EQ(lib().zt_get_nodes(h, list[0].name, nullptr, &n), 0);
    EXPECT_GT(n, 0u);
    EXPECT_EQ(lib().zt_get_nodes(h, "NoSuchCategory", nullptr, &n), ZT_ERR_NOT_FOUND);
    int64_t v = 0;
    EXPECT_NE(lib().zt_genapi_get_integer(h, "NoSuchFeature", &v), 0);
  }
  // Enumerations by symbolic name.
  EXPECT_EQ(feature_string(iface, "IfUserSetSelector"), "Default");
  ASSERT_EQ(lib().zt_genapi_set_string(iface, "IfUserSetSelector", "UserSet1"), 0);
  EXPECT_EQ(feature_string(iface, "IfUserSetSelector"), "UserSet1");
  EXPECT_NE(lib().zt_genapi_set_string(iface, "IfUserSetSelector", "UserSet7"), 0);
  int32_t access = -1;
  ASSERT_EQ(lib().zt_get_access(iface, "CardLinkCount", &access), 0);
  EXPECT_EQ(access, 3);  // read-only
  // Errors: a null handle is "not initialised" and is recorded.
  int64_t v = 0;
  EXPECT_EQ(lib().zt_genapi_get_integer(nullptr, "CardLinkCount", &v), GC_ERR_NOT_INITIALIZED);
  GC_ERROR last = 0;
  char text[256];
  size_t size = sizeof text;
  lib().GCGetLastError(&last, text, &size);
  EXPECT_EQ(last, GC_ERR_NOT_INITIALIZED);
  int other = 0;
  EXPECT_EQ(lib().zt_genapi_get_integer(&other, "CardLinkCount", &v), GC_ERR_NOT_AVAILABLE);
}

TEST_F(Modules, JsonFeatureFilesRoundTrip) {
  start_file(three_cards);
  IF_HANDLE iface = open_interface(interface_ids()[0]);
  const std::string file = (env.home() / "iface.json").string();
  ASSERT_EQ(write_u32(iface, 0x2e0000fffe0030ull, 1), 0);
  ASSERT_EQ(lib().zt_genapi_save_cfg(iface, file.c_str()), 0);
  const auto saved = nlohmann::json::parse(temp_env::read(file));
  ASSERT_TRUE(saved.is_object());
  EXPECT_TRUE(saved.contains("DeviceEnumeration")) << saved.dump();
  // Read-only features are not stored.
  EXPECT_FALSE(saved["InterfaceInformation"].contains("CardLinkCount")) << saved.dump();
  ASSERT_EQ(write_u32(iface, 0x2e0000fffe0030ull, 3), 0);
  ASSERT_EQ(lib().zt_genapi_load_cfg(iface, file.c_str()), 0);
  EXPECT_EQ(read_u32(iface, 0x2e0000fffe0030ull), 1u);
  // A file that sets a feature that does not exist, or gives a value its feature does not take,
  // reports the failure with a GenTL code and words that name the file.
  for (const char* bad :
       {R"({"DeviceEnumeration": {"NoSuchFeature": 3}})", R"({"DeviceEnumeration": {"DeviceSelector": "three"}})"}) {
    SCOPED_TRACE(bad);
    temp_env::write(env.home() / "bad.json", bad);
    EXPECT_EQ(lib().zt_genapi_load_cfg(iface, (env.home() / "bad.json").c_str()), GC_ERR_INVALID_VALUE);
    GC_ERROR code = 0;
    char words[1024] = {};
    size_t size = sizeof words;
    ASSERT_EQ(lib().GCGetLastError(&code, words, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(code, GC_ERR_INVALID_VALUE);
    EXPECT_NE(std::string(words).find("bad.json was not applied"), std::string::npos) << words;
  }
  // A file that is not JSON is a bad argument; a file that cannot be written an I/O error.
  temp_env::write(env.home() / "broken.json", "{");
  EXPECT_EQ(lib().zt_genapi_load_cfg(iface, (env.home() / "broken.json").c_str()), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(lib().zt_genapi_save_cfg(iface, (env.home() / "no" / "dir.json").c_str()), GC_ERR_IO);

  // The interface user set: never saved, it is not offered and its load fails
  // with words; save stores the features in the configuration file and
  // offers it; load brings them back.
  ASSERT_EQ(write_u32(iface, 0x2d0000fffe0000ull, 1), 0);
  EXPECT_EQ(read_u32(iface, 0x2d0000fffe0010ull), 0u);
  EXPECT_EQ(write_u32(iface, 0x2d0000fffe0004ull, 1), GC_ERR_NOT_AVAILABLE);
  GC_ERROR code = 0;
  char words[256] = {};
  size_t words_size = sizeof words;
  ASSERT_EQ(lib().GCGetLastError(&code, words, &words_size), GC_ERR_SUCCESS);
  EXPECT_EQ(code, GC_ERR_NOT_AVAILABLE);
  EXPECT_STREQ(words, "user set 1 of interface Arden(ZA2401-0001) was never saved");
  ASSERT_EQ(write_u32(iface, 0x2d0000fffe0008ull, 1), 0);
  EXPECT_EQ(read_u32(iface, 0x2d0000fffe0010ull), 1u);
  const auto cfg = nlohmann::json::parse(temp_env::read(env.user_file()));
  EXPECT_TRUE(cfg["ZA2401-0001"]["xml_cfg"]["1"].contains("DeviceEnumeration")) << cfg.dump();
  ASSERT_EQ(write_u32(iface, 0x2e0000fffe0030ull, 3), 0);
  EXPECT_EQ(write_u32(iface, 0x2d0000fffe0004ull, 1), 0);
  EXPECT_EQ(read_u32(iface, 0x2e0000fffe0030ull), 1u);
}

// Cards that share a serial number, or have none, still get one interface ID each (the first
// keeps the plain one): every card can be opened and reaches its own camera.
TEST_F(Modules, CardsWithTheSameSerialGetTheirOwnInterfaces) {
  start(R"({"cards": [
      {"type": 385, "serial": "ZT-TWIN",
       "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 64, "height": 16, "pixel_format": "Mono8", "fps": 0}]},
      {"type": 385, "serial": "ZT-TWIN",
       "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 32, "height": 16, "pixel_format": "Mono8", "fps": 0}]},
      {"type": 385, "serial": "",
       "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 48, "height": 16, "pixel_format": "Mono8", "fps": 0}]},
      {"type": 385, "serial": "",
       "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 80, "height": 16, "pixel_format": "Mono8", "fps": 0}]}]})");
  const std::vector<std::string> ids = interface_ids();
  ASSERT_EQ(ids.size(), 4u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 4u);
  EXPECT_NE(ids[0].find("(ZT-TWIN)"), std::string::npos) << ids[0];
  EXPECT_EQ(ids[1], ids[0] + "#1");
  EXPECT_EQ(ids[3], ids[2] + "#3");
  const int64_t widths[] = {64, 32, 48, 80};
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    IF_HANDLE iface = open_interface(ids[i]);
    ASSERT_NE(iface, nullptr);
    char text[256] = {};
    size_t size = sizeof text;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(lib().IFGetInfo(iface, INTERFACE_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(text, ids[i]);
    DEV_HANDLE dev = nullptr;
    ASSERT_EQ(lib().IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &dev), GC_ERR_SUCCESS);
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(lib().DevGetPort(dev, &remote), GC_ERR_SUCCESS);
    EXPECT_EQ(feature_int(remote, "Width"), widths[i]);
    EXPECT_EQ(lib().DevClose(dev), GC_ERR_SUCCESS);
    EXPECT_EQ(lib().IFClose(iface), GC_ERR_SUCCESS);
  }
}

// Members apply in document order: the selector first, then the feature it
// selects, from a feature file, a stored user set and the default set that
// the interface applies as it opens.
TEST_F(Modules, SelectorBeforeTheFeaturesItSelects) {
  // Four devices on the card (ABCD), then device 2's connection.
  const std::string members = R"({"InterfaceInformation": {"FirmwareMode": "ABCD"},
      "DeviceEnumeration": {"DeviceSelector": 2, "ZarEvarConfiguration": "CXP3_X1"}})";
  enum source {
    feature_file,
    user_set,
    default_set
  };
  for (source from : {feature_file, user_set, default_set}) {
    SCOPED_TRACE(from);
    if (from != feature_file) {
      nlohmann::ordered_json cfg;
      cfg["ZA2401-0001"]["xml_cfg"]["1"] = nlohmann::ordered_json::parse(members);
      if (from == default_set) cfg["ZA2401-0001"]["UserSetDefault"] = 1;
      temp_env::write(env.user_file(), cfg.dump());
    }
    start_file(three_cards);
    IF_HANDLE iface = open_interface(interface_ids()[0]);
    ASSERT_NE(iface, nullptr);
    if (from == feature_file) {
      const auto file = env.home() / "selector.json";
      temp_env::write(file, members);
      ASSERT_EQ(lib().zt_genapi_load_cfg(iface, file.c_str()), GC_ERR_SUCCESS);
    } else if (from == user_set) {
      ASSERT_EQ(write_u32(iface, 0x2d0000fffe0000ull, 1), GC_ERR_SUCCESS);
      ASSERT_EQ(write_u32(iface, 0x2d0000fffe0004ull, 1), GC_ERR_SUCCESS);
    }
    ASSERT_EQ(feature_int(iface, "DeviceCount"), 4);
    ASSERT_EQ(lib().zt_genapi_set_integer(iface, "DeviceSelector", 2), GC_ERR_SUCCESS);
    EXPECT_EQ(feature_string(iface, "ZarEvarConfiguration"), "CXP3_X1");
    ASSERT_EQ(lib().zt_genapi_set_integer(iface, "DeviceSelector", 0), GC_ERR_SUCCESS);
    EXPECT_NE(feature_string(iface, "ZarEvarConfiguration"), "CXP3_X1");
    EXPECT_EQ(lib().GCCloseLib(), GC_ERR_SUCCESS);
    std::filesystem::remove(env.user_file());
  }
}

TEST_F(Modules, InterfaceWithoutItsDescriptionDoesNotOpen) {
  const auto file = env.cfg() / "CXP_PRODUCERlink_TLInterface_1_0_1.xml";
  const std::string text = temp_env::read(file);
  std::filesystem::remove(file);
  start_file(one_card);
  const auto ids = interface_ids();
  IF_HANDLE iface = nullptr;
  EXPECT_EQ(lib().TLOpenInterface(tl, ids[0].c_str(), &iface), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(iface, nullptr);
  // Nothing was left holding the card: with the description back it opens.
  temp_env::write(file, text);
  iface = open_interface(ids[0]);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(feature_int(iface, "CardLinkCount"), 4);
}

TEST_F(Modules, CorruptCardInformationBlockGivesDefaults) {
  start(R"({"cards": [
    {"type": 395, "serial": "ZK 9", "flash": {"info_block": "bad_checksum", "vendor": "Evil", "model": "X"},
     "cameras": []},
    {"type": 384, "serial": "ZA-2", "flash": {"info_block": "valid", "vendor": "Acme", "model": "Rocket"},
     "cameras": []}]})");
  const auto ids = interface_ids();
  ASSERT_EQ(ids.size(), 2u);
  // The serial number is used up to its first blank.
  EXPECT_EQ(ids[0].substr(ids[0].find('(')), "(ZK)");
  IF_HANDLE bad = open_interface(ids[0]);
  EXPECT_EQ(feature_string(bad, "InterfaceVendorName"), "Frame Grabber");
  EXPECT_EQ(feature_string(bad, "InterfaceModelName"), "Kapok");
  IF_HANDLE good = open_interface(ids[1]);
  EXPECT_EQ(feature_string(good, "InterfaceVendorName"), "Acme");
  EXPECT_EQ(feature_string(good, "InterfaceModelName"), "Rocket");
}

// A block stating a length below the smallest block (12 bytes) sums no word, so a zero
// checksum "matches"; the card library refuses it and so does the producer.
TEST_F(Modules, CardInformationBlockStatingTooShortALengthGivesDefaults) {
  // The card's flash as the emulator keeps it in its store: the 216-byte block at offset 0
  // (little-endian magic, offset, length, vendor at 12, model at 76, checksum at 208).
  std::string block(216, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + i] = static_cast<char>(v >> (8 * i));
  };
  put32(0, 0xFF000165u);
  put32(8, 8);
  block.replace(12, 5, "Short");
  block.replace(76, 5, "Block");
  temp_env::write(env.root() / "store" / "pcie_dma0" / "flash.bin", block);
  start(R"({"store": "store", "cards": [{"type": 384, "serial": "ZS-1", "cameras": []}]})");
  const auto ids = interface_ids();
  ASSERT_EQ(ids.size(), 1u);
  IF_HANDLE iface = open_interface(ids[0]);
  EXPECT_EQ(feature_string(iface, "InterfaceVendorName"), "Frame Grabber");
  EXPECT_EQ(feature_string(iface, "InterfaceModelName"), "Arden");
}

}  // namespace
