// A GenTL consumer for the tests: loads a .cti by path (as any consumer does),
// binds its exports by name, and gives each test a producer folder of its own
// (the .cti and its descriptions linked into a temporary folder, the GenTL
// path, USERPROFILE and the current folder pointing there).
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "emu_core_hooks.hpp"
#include "zt_gentl_api.h"

namespace clw_test {

namespace fs = std::filesystem;

// The 99 C exports of this producer.
const std::vector<std::string>& core_export_names();

struct cti {
#define CLW_SLOT(name, args) P##name name = nullptr;
  ZT_GENTL_FUNCTIONS(CLW_SLOT)
#undef CLW_SLOT
  GC_ERROR (*GCReadRemotePortPri)(void*, void*, uint64_t, uint64_t, void*) = nullptr;
  GC_ERROR (*vp_fifo_free_start)(DS_HANDLE, uint32_t) = nullptr;
  GC_ERROR (*vp_fifo_free_cancel)(DS_HANDLE, uint32_t) = nullptr;
  GC_ERROR (*zt_init_log)(const char*, uint32_t) = nullptr;
  GC_ERROR (*zt_uninit_log)() = nullptr;
  GC_ERROR (*zt_set_language)(int32_t) = nullptr;

  HMODULE module = nullptr;
  bool load(const fs::path& file);
  void unload();
  void* symbol(const char* name) const { return reinterpret_cast<void*>(GetProcAddress(module, name)); }
};

// The build's producer files and their description folder.
fs::path build_lib_dir();
fs::path emu_cti();
fs::path real_cti();

// A producer folder of the test's own: `file` and the xml\cl\ descriptions (modules and simulator)
// (all but those named in `leave_out`) linked into a fresh temporary folder whose name starts
// with `stem` (any Unicode name); GENICAM_GENTL64_PATH, USERPROFILE and the current folder point at it.
struct producer_folder {
  fs::path dir;
  fs::path cti_file;
  explicit producer_folder(const fs::path& file, const std::vector<std::string>& leave_out = {},
                           const std::u8string& stem = u8"clw_core");
  ~producer_folder();
  void write_settings(const std::string& text) const;
};

// Sets (or with an empty value, removes) an environment variable through the wide call, as a
// program started in a folder of any name would have it.
void set_env(const wchar_t* name, const fs::path& value);

// Uses an emulator scenario for the next card scan.
void use_scenario(const std::string& path);

}  // namespace clw_test
