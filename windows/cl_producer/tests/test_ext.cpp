// The zt_* extension exports of the producer file on the emulated card (default scenario).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "capture_stdout.hpp"
#include "cl_features/userset.hpp"
#include "consumer_open.hpp"
#include "cti_consumer.hpp"

using namespace clw_test;

namespace {

using get_float_fn = GC_ERROR (*)(void*, const char*, double*);
using set_string_fn = GC_ERROR (*)(void*, const char*, const char*);
using get_string_fn = GC_ERROR (*)(void*, const char*, char*, size_t*);
using save_ini_fn = GC_ERROR (*)(void*, const wchar_t*);
using load_ini_fn = GC_ERROR (*)(void*, const wchar_t*, clwin::userset_entry**, uint32_t*);

// Loads the producer for each test, looks up its zt_* exports by name and opens the first
// interface, so the tests can drive features, user set files and the simulator description through
// plain function pointers beside the GenTL calls. SetUp asks the virtual scenario() for the
// emulated setup before it loads anything, which is how a derived fixture changes the card.
// TearDown then undoes this in order: system, library, module, folder. A test that closes the
// system itself must set tl to null, or it would be closed twice.
class Ext : public ::testing::Test {
 protected:
  virtual std::string scenario() { return CLW_DEFAULT_SCENARIO; }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(load_producer(scenario(), folder, p));
    get_float = reinterpret_cast<get_float_fn>(p.symbol("zt_genapi_get_float"));
    set_string = reinterpret_cast<set_string_fn>(p.symbol("zt_genapi_set_string"));
    get_string = reinterpret_cast<get_string_fn>(p.symbol("zt_genapi_get_string"));
    save = reinterpret_cast<save_ini_fn>(p.symbol("zt_genapi_save_ini"));
    load = reinterpret_cast<load_ini_fn>(p.symbol("zt_genapi_load_ini"));
    // The tests call these pointers without a check. A missing export stops SetUp here; gtest then
    // skips the test body but still runs TearDown.
    ASSERT_TRUE(get_float && set_string && get_string && save && load);
    ASSERT_NO_FATAL_FAILURE(open_interface0(p, tl, iface));
  }
  void TearDown() override {
    // Null when SetUp stopped before the system was opened, or when the test has closed it
    // already.
    if (tl) p.TLClose(tl);
    p.GCCloseLib();
    p.unload();
    // Released after the unload, since Windows does not let the file of a loaded module be
    // deleted.
    folder.reset();
  }
  // Reads a feature as text. A failed read returns its code in angle brackets, for example
  // "<-1004>", so a comparison with the expected value fails and shows why.
  std::string text_of(void* h, const char* feature) {
    char text[256] = {};
    size_t size = sizeof text;
    const GC_ERROR r = get_string(h, feature, text, &size);
    return r == 0 ? std::string(text) : "<" + std::to_string(r) + ">";
  }

  cti p;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  std::unique_ptr<producer_folder> folder;
  get_float_fn get_float = nullptr;
  set_string_fn set_string = nullptr;
  get_string_fn get_string = nullptr;
  save_ini_fn save = nullptr;
  load_ini_fn load = nullptr;
};

// The emulated Camera Link card reads its scenario temperature + 4 degrees
// (its fan runs at duty 0: (40 - 0) / 10 above the scenario's value).
void expect_card_temperature(cti& p, IF_HANDLE iface, get_float_fn get_float, double expected) {
  // The driver measures once a second: the first value may still be 0.
  double temperature = 0;
  // An exact 0.0 counts as "not measured yet": up to 100 tries, 100 ms apart, give the driver
  // about 10 s. If it stays 0, the comparison below fails.
  for (int i = 0; i < 100 && temperature == 0.0; ++i) {
    ASSERT_EQ(get_float(iface, "CardTemperature", &temperature), 0);
    if (temperature == 0.0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NEAR(temperature, expected, 0.3);
  float register_value = 0;
  size_t size = sizeof register_value;
  // The same temperature read as a float register through the interface's port must agree with the
  // feature.
  ASSERT_EQ(p.GCReadPort(iface, 0x2E0000FFFE0040, &register_value, &size), 0);
  EXPECT_NEAR(temperature, register_value, 0.3);
  double other = 0;
  EXPECT_NE(get_float(iface, "NoSuchFeature", &other), 0);
}

// 41.0 in the scenario plus the 4 degrees gives 45.0.
TEST_F(Ext, CardTemperatureFollowsTheEmulatedCard) { expect_card_temperature(p, iface, get_float, 45.0); }

// The same card 20 degrees warmer.
class ExtWarmCard : public Ext {
 protected:
  // Writes a changed copy of the default scenario and returns its path. If the expected text is
  // not found, it returns the unchanged default and leaves `written` empty, which the test checks
  // first.
  std::string scenario() override {
    std::ifstream in(CLW_DEFAULT_SCENARIO, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string from = "\"serial\": \"ZJ2403-0003\"";
    const auto at = text.find(from);
    // The search starts at the serial number, so an earlier card with the same temperature is not
    // changed instead.
    const auto temp = text.find("\"temperature\": 41.0", at);
    if (at == std::string::npos || temp == std::string::npos) return CLW_DEFAULT_SCENARIO;
    // 19 is the length of the text replaced, quotes included; it must change if the searched text
    // does.
    text.replace(temp, 19, "\"temperature\": 61.0");
    const auto file =
        std::filesystem::temp_directory_path() / ("clw_warm_" + std::to_string(GetCurrentProcessId()) + ".json");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // producer is given its path.
    std::ofstream(file, std::ios::binary) << text;
    written = file;
    return file.string();
  }
  void TearDown() override {
    // The producer is unloaded before its scenario file is removed. The error_code overload keeps
    // a failed removal from throwing.
    Ext::TearDown();
    std::error_code ignored;
    if (!written.empty()) std::filesystem::remove(written, ignored);
  }
  std::filesystem::path written;
};

TEST_F(ExtWarmCard, CardTemperatureFollowsTheEmulatedCard) {
  ASSERT_FALSE(written.empty()) << "the default scenario has no card ZJ2403-0003 at 41.0 degrees";
  expect_card_temperature(p, iface, get_float, 65.0);
}

// Saves the interface's features, changes one, then loads the file and expects the saved value
// back.
TEST_F(Ext, UserSetRoundTripOnTheInterface) {
  const std::wstring file = (folder->dir / "if0.txt").wstring();
  ASSERT_EQ(text_of(iface, "DeviceLinkMode"), "NoProtocol");
  ASSERT_EQ(save(iface, file.c_str()), 0);
  ASSERT_EQ(set_string(iface, "DeviceLinkMode", "GenCP"), 0);
  // Shows that the change took effect; without it, the final check would pass even if the load
  // wrote nothing.
  ASSERT_EQ(text_of(iface, "DeviceLinkMode"), "GenCP");
  clwin::userset_entry* entries = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(load(iface, file.c_str(), &entries, &count), 0);
  ASSERT_NE(entries, nullptr);
  ASSERT_GE(count, 1u);
  bool seen = false;
  for (uint32_t i = 0; i < count; ++i) {
    // Besides the call's own result, each entry carries the result for its feature, so one failed
    // feature is reported by name.
    EXPECT_EQ(entries[i].result, 0) << entries[i].name;
    if (std::string(entries[i].name) == "DeviceLinkMode") seen = true;
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(text_of(iface, "DeviceLinkMode"), "NoProtocol");
  // A file that is not there: an error, the interface unchanged.
  EXPECT_NE(load(iface, (folder->dir / "none.txt").wstring().c_str(), &entries, &count), 0);
}

TEST_F(Ext, BuffersAreReleasedAtIFCloseAndGCCloseLib) {
  const std::wstring file = (folder->dir / "if0.txt").wstring();
  const std::wstring system_file = (folder->dir / "tl.txt").wstring();
  ASSERT_EQ(save(iface, file.c_str()), 0);
  ASSERT_EQ(save(tl, system_file.c_str()), 0);
  clwin::userset_entry* entries = nullptr;
  uint32_t count = 0;
  // One buffer under the interface, one under the system.
  ASSERT_EQ(load(iface, file.c_str(), &entries, &count), 0);
  // Overwrites the pointer from the first load without freeing it: the buffers belong to the
  // producer, which is what this test checks.
  ASSERT_EQ(load(tl, system_file.c_str(), &entries, &count), 0);
  ASSERT_EQ(p.IFClose(iface), 0);
  // The handle is closed, so it is cleared; the same is done for tl below, which TearDown would
  // otherwise close again.
  iface = nullptr;
  ASSERT_EQ(p.TLClose(tl), 0);
  tl = nullptr;
  const std::string out = stdout_of([&] { EXPECT_EQ(p.GCCloseLib(), 0); });
  // The interface's buffer went at its close; the system's at the library close.
  EXPECT_NE(out.find("g_p_map_ini_buf start size:1 "), std::string::npos) << out;
}

}  // namespace

namespace {

using sim_register_fn = GC_ERROR (*)(void*, void**);
using sim_get_xml_fn = GC_ERROR (*)(void*, int, void*, size_t*);

TEST_F(Ext, SimulatorDescriptionOfADeviceFromTheProducerFolder) {
  auto sim_register = reinterpret_cast<sim_register_fn>(p.symbol("zt_sim_register_handle"));
  auto sim_get_xml = reinterpret_cast<sim_get_xml_fn>(p.symbol("zt_sim_get_xml"));
  ASSERT_TRUE(sim_register && sim_get_xml);
  bool8_t changed = 0;
  // The device list is filled before an ID is asked for by index.
  ASSERT_EQ(p.IFUpdateDeviceList(iface, &changed, 1000), 0);
  char id[256] = {};
  size_t id_size = sizeof id;
  ASSERT_EQ(p.IFGetDeviceID(iface, 0, id, &id_size), 0);
  DEV_HANDLE dev = nullptr;
  ASSERT_EQ(p.IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev), 0);
  void* sim = nullptr;
  ASSERT_EQ(sim_register(dev, &sim), 0);
  ASSERT_NE(sim, nullptr);
  // The emulated Camera Link card is not of kind 1 (area scan only): the area and line scan
  // description, installed beside the module descriptions.
  const auto installed = std::filesystem::file_size(folder->dir / "xml" / "cl" / "Vantix_Zarevarl_TLSim_2_1_0.zip");
  size_t size = 0;
  // A null buffer asks for the size alone; the second call passes that size with a buffer of
  // exactly that length.
  ASSERT_EQ(sim_get_xml(sim, 0, nullptr, &size), 0);
  EXPECT_EQ(size, installed);
  std::string data(size, '\0');
  ASSERT_EQ(sim_get_xml(sim, 0, data.data(), &size), 0);
  // A zip archive begins with the letters PK, so the data is the packed file and not extracted
  // XML.
  EXPECT_EQ(data.substr(0, 2), "PK");
  // A buffer one byte short: refused with the size needed.
  size_t short_size = installed - 1;
  EXPECT_EQ(sim_get_xml(sim, 0, data.data(), &short_size), -1016);
  EXPECT_EQ(short_size, installed);
  EXPECT_EQ(p.DevClose(dev), 0);
}

}  // namespace
