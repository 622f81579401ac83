// The built cxp_producer.cti loaded with dlopen and driven through its
// exports only, on an emulator scenario written into the test's folder.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "zt_gentl_api.h"

namespace ztp {

// Loads a GenTL producer at run time and gives tests its exports as function pointers, with a
// fixture to drive them. The library type binds the standard functions and the zt_ extensions by
// name, and lib() keeps one loaded copy that the fixture works through. A test calls start()
// first, which writes the scenario, points the emulator at it and opens the system. The helpers
// for interfaces, registers and features then work on handles opened from there.
struct feature_record {
  const char* name;
  int32_t interface_type;
  int32_t access_mode;
};
#pragma pack(push, 1)
// Byte packing makes this 13 bytes with 8-byte pointers (8 + 4 + 1), where natural alignment would
// give 16. zt_get_nodes takes an array of these, so the library must use the same stride.
struct node_record {
  const char* name;
  int32_t interface_type;
  uint8_t flag;
};
#pragma pack(pop)

// Each member bears the name of its export, because the binding macros pass that name to dlsym as
// text. An export the library lacks leaves its pointer null, so an optional one has to be tested
// before the call.
struct library {
  void* handle = nullptr;
#define ZT_SLOT(name, args) P##name name = nullptr;
  ZT_GENTL_FUNCTIONS(ZT_SLOT)
#undef ZT_SLOT
  GC_ERROR (*zt_genapi_get_integer)(void*, const char*, int64_t*) = nullptr;
  GC_ERROR (*zt_genapi_set_integer)(void*, const char*, int64_t) = nullptr;
  GC_ERROR (*zt_genapi_get_float)(void*, const char*, double*) = nullptr;
  GC_ERROR (*zt_genapi_set_float)(void*, const char*, double) = nullptr;
  GC_ERROR (*zt_genapi_get_string)(void*, const char*, char*, size_t*) = nullptr;
  GC_ERROR (*zt_genapi_set_string)(void*, const char*, const char*) = nullptr;
  GC_ERROR (*zt_genapi_call_command)(void*, const char*) = nullptr;
  GC_ERROR (*zt_get_features)(void*, feature_record*, uint32_t*) = nullptr;
  GC_ERROR (*zt_get_nodes)(void*, const char*, node_record*, uint32_t*) = nullptr;
  GC_ERROR (*zt_get_access)(void*, const char*, int32_t*) = nullptr;
  GC_ERROR (*zt_genapi_save_cfg)(void*, const char*) = nullptr;
  GC_ERROR (*zt_genapi_load_cfg)(void*, const char*) = nullptr;
  GC_ERROR (*zt_genapi_get_register)(void*, const char*, void*, size_t*) = nullptr;
  GC_ERROR (*zt_genapi_set_register)(void*, const char*, const void*, size_t*) = nullptr;
  GC_ERROR (*zt_get_xml)(void*, uint32_t, void*, size_t*) = nullptr;
  GC_ERROR (*zt_sim_register_handle)(void*, void**) = nullptr;
  GC_ERROR (*zt_sim_unregister_handle)(void*) = nullptr;
  GC_ERROR (*zt_sim_get_xml)(void*, int32_t, void*, size_t*) = nullptr;

  library() : library(ZT_PRODUCER_PATH) {}
  explicit library(const char* path) {
    // RTLD_NOW brings an unresolved symbol to light here instead of in the middle of a test.
    // RTLD_LOCAL keeps producers that export the same names apart when several are loaded in one
    // process.
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return;
#define ZT_BIND(name, args) name = reinterpret_cast<P##name>(dlsym(handle, #name));
    ZT_GENTL_FUNCTIONS(ZT_BIND)
#undef ZT_BIND
#define ZT_BIND_X(name) name = reinterpret_cast<decltype(name)>(dlsym(handle, #name));
    ZT_BIND_X(zt_genapi_get_integer)
    ZT_BIND_X(zt_genapi_set_integer)
    ZT_BIND_X(zt_genapi_get_float)
    ZT_BIND_X(zt_genapi_set_float)
    ZT_BIND_X(zt_genapi_get_string)
    ZT_BIND_X(zt_genapi_set_string)
    ZT_BIND_X(zt_genapi_call_command)
    ZT_BIND_X(zt_get_features)
    ZT_BIND_X(zt_get_nodes)
    ZT_BIND_X(zt_get_access)
    ZT_BIND_X(zt_genapi_save_cfg)
    ZT_BIND_X(zt_genapi_load_cfg)
    ZT_BIND_X(zt_genapi_get_register)
    ZT_BIND_X(zt_genapi_set_register)
    ZT_BIND_X(zt_get_xml)
    ZT_BIND_X(zt_sim_register_handle)
    ZT_BIND_X(zt_sim_unregister_handle)
    ZT_BIND_X(zt_sim_get_xml)
#undef ZT_BIND_X
  }
};

// Loaded on first use and shared by the tests of the process, so state inside the library lasts
// from one test to the next until TearDown closes it.
inline library& lib() {
  static library l;
  return l;
}

// A test with its own HOME, configuration folder (the module XML files) and
// scenario file.
class producer_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(lib().handle, nullptr) << dlerror();
    // The env member is built before SetUp runs, so its folder already exists; the files must be
    // there before start() initialises the producer.
    for (const auto& e : std::filesystem::directory_iterator(ZT_MODULE_CFG_DIR))
      std::filesystem::copy_file(e.path(), env.cfg() / e.path().filename());
  }
  void TearDown() override {
    // Repeats until the library answers an error, which covers both a test that never started it
    // and one that initialised it more than once.
    while (lib().GCCloseLib() == 0) {
    }
    unsetenv("PCIE_DMA_EMULATION");
  }
  // Writes a scenario (a new file name each time, so the emulator rereads it)
  // and starts the producer with an open system.
  void start(const std::string& scenario) {
    // Static and not a member, so the number goes on rising from test to test: scenario1.json,
    // then scenario2.json.
    static int n = 0;
    const auto path = env.root() / ("scenario" + std::to_string(++n) + ".json");
    temp_env::write(path, scenario);
    setenv("PCIE_DMA_EMULATION", path.c_str(), 1);
    // The variable has to be set before this call. A failed ASSERT returns from start() alone, so
    // the calling test body still goes on.
    ASSERT_EQ(lib().GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(lib().TLOpen(&tl), GC_ERR_SUCCESS);
  }
  void start_file(const std::filesystem::path& scenario_file) { start(temp_env::read(scenario_file)); }
  std::vector<std::string> interface_ids() {
    bool8_t changed = 0;
    // The count and the indexes below refer to the list as last updated, so the update comes
    // first.
    EXPECT_EQ(lib().TLUpdateInterfaceList(tl, &changed, 100), GC_ERR_SUCCESS);
    uint32_t count = 0;
    EXPECT_EQ(lib().TLGetNumInterfaces(tl, &count), GC_ERR_SUCCESS);
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < count; ++i) {
      char id[256] = {};
      size_t size = sizeof id;
      EXPECT_EQ(lib().TLGetInterfaceID(tl, i, id, &size), GC_ERR_SUCCESS);
      ids.emplace_back(id);
    }
    return ids;
  }
  IF_HANDLE open_interface(const std::string& id) {
    IF_HANDLE h = nullptr;
    EXPECT_EQ(lib().TLOpenInterface(tl, id.c_str(), &h), GC_ERR_SUCCESS);
    return h;
  }
  // Without rc a failed read fails the test; with rc the code goes to the caller instead, for
  // reads that are expected to be refused.
  uint32_t read_u32(void* port, uint64_t address, GC_ERROR* rc = nullptr) {
    uint32_t v = 0;
    size_t size = sizeof v;
    const GC_ERROR r = lib().GCReadPort(port, address, &v, &size);
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, GC_ERR_SUCCESS) << std::hex << address;
    return v;
  }
  GC_ERROR write_u32(void* port, uint64_t address, uint32_t v) {
    size_t size = sizeof v;
    return lib().GCWritePort(port, address, &v, &size);
  }
  std::string read_text(void* port, uint64_t address, size_t length) {
    // The extra zero byte ends the text even when the field is filled to its full length.
    std::vector<char> text(length + 1, 0);
    size_t size = length;
    EXPECT_EQ(lib().GCReadPort(port, address, text.data(), &size), GC_ERR_SUCCESS) << std::hex << address;
    return std::string(text.data());
  }
  std::string feature_string(void* h, const char* name, GC_ERROR* rc = nullptr) {
    char text[512] = {};
    size_t size = sizeof text;
    const GC_ERROR r = lib().zt_genapi_get_string(h, name, text, &size);
    if (rc)
      *rc = r;
    else
      EXPECT_EQ(r, GC_ERR_SUCCESS) << name;
    return text;
  }
  int64_t feature_int(void* h, const char* name) {
    int64_t v = -1;
    EXPECT_EQ(lib().zt_genapi_get_integer(h, name, &v), GC_ERR_SUCCESS) << name;
    return v;
  }

  // Destroyed only after TearDown, so the library is closed before its folder goes away.
  temp_env env;
  TL_HANDLE tl = nullptr;
};

}  // namespace ztp
