/*
 * Loads a producer module and binds its exports into a table of function pointers, and builds the
 * temporary folder it runs from. A test normally picks a scenario, creates the folder, which also
 * sets the environment and the current folder, and then loads the .cti from there. Environment and
 * current folder belong to the whole process, so the folder created last is the one in effect.
 */
#include "cti_consumer.hpp"

#include <cstdlib>
#include <fstream>

namespace clw_test {

const std::vector<std::string>& core_export_names() {
  // The macro turns the shared function list into strings, so these names follow the same list as
  // the slots and the bindings; the exports outside it are written by hand.
  static const std::vector<std::string> names = {
#define CLW_NAME(name, args) #name,
      ZT_GENTL_FUNCTIONS(CLW_NAME)
#undef CLW_NAME
          "GCReadRemotePortPri",
      "vp_fifo_free_start", "vp_fifo_free_cancel", "zt_init_log", "zt_uninit_log", "zt_set_language",
      // The extension interface and the user-set files.
      "zt_genapi_call_command", "zt_genapi_set_string", "zt_genapi_get_string", "zt_genapi_set_integer",
      "zt_genapi_get_integer", "zt_genapi_set_float", "zt_genapi_get_float", "zt_genapi_set_register",
      "zt_genapi_get_register", "zt_get_xml_info", "zt_get_features", "zt_get_nodes", "zt_get_access",
      "zt_get_integer_info", "zt_get_float_info", "zt_get_string_info", "zt_get_enum_info", "zt_node_register",
      "zt_get_xml", "zt_get_node_info", "zt_get_enum_array", "zt_get_node_state", "zt_register_event_cb",
      "zt_sim_register_handle", "zt_sim_unregister_handle", "zt_sim_get_xml", "zt_sim_find", "zt_genapi_load_ini",
      "zt_genapi_save_ini"};
  return names;
}

bool cti::load(const fs::path& file) {
  // The altered search path looks for dependent modules in the .cti's own folder and needs an
  // absolute path.
  module = LoadLibraryExW(fs::absolute(file).wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return false;
// An export that is not found leaves its slot null and load still returns true, so only a module
// that fails to load is reported.
#define CLW_BIND(name, args) name = reinterpret_cast<P##name>(symbol(#name));
  ZT_GENTL_FUNCTIONS(CLW_BIND)
#undef CLW_BIND
  GCReadRemotePortPri = reinterpret_cast<decltype(GCReadRemotePortPri)>(symbol("GCReadRemotePortPri"));
  vp_fifo_free_start = reinterpret_cast<decltype(vp_fifo_free_start)>(symbol("vp_fifo_free_start"));
  vp_fifo_free_cancel = reinterpret_cast<decltype(vp_fifo_free_cancel)>(symbol("vp_fifo_free_cancel"));
  zt_init_log = reinterpret_cast<decltype(zt_init_log)>(symbol("zt_init_log"));
  zt_uninit_log = reinterpret_cast<decltype(zt_uninit_log)>(symbol("zt_uninit_log"));
  zt_set_language = reinterpret_cast<decltype(zt_set_language)>(symbol("zt_set_language"));
  return true;
}

// The bound pointers keep their old values, so none may be called after this. A second call does
// nothing.
void cti::unload() {
  if (module) FreeLibrary(module);
  module = nullptr;
}

fs::path build_lib_dir() { return fs::path(CLW_BUILD_LIB); }
fs::path emu_cti() { return build_lib_dir() / "cl_producer_win_emu.cti"; }
fs::path real_cti() { return build_lib_dir() / "cl_producer_win.cti"; }

namespace {
// A hard link fails across volumes, for example, and then the file is copied; a failed copy
// throws. A linked file shares its contents with the build's file, so tests must not write to it.
void link_or_copy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}
}  // namespace

producer_folder::producer_folder(const fs::path& file, const std::vector<std::string>& leave_out,
                                 const std::u8string& stem) {
  const std::string unique = "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(GetTickCount64());
  dir = fs::temp_directory_path() / (stem + std::u8string(unique.begin(), unique.end()));
  fs::create_directories(dir / "xml" / "cl");
  cti_file = dir / file.filename();
  link_or_copy(file, cti_file);
  for (const char* name :
       {"CL_TLSystem_1_0_1.zip", "CL_Interface_1_0_1.zip", "Vantix_Zarevarl_TLSim_1_1_0.zip",
        "Vantix_Zarevarl_TLSim_2_1_0.zip", "Vantix_CL_TLDevice_1_0_0.zip", "Vantix_TLDataStream_1_0_1.zip"}) {
    bool skip = false;
    for (const auto& l : leave_out) skip = skip || l == name;
    if (!skip) link_or_copy(build_lib_dir() / "xml" / "cl" / name, dir / "xml" / "cl" / name);
  }
  set_env(L"GENICAM_GENTL64_PATH", dir);
  set_env(L"USERPROFILE", dir);
  SetCurrentDirectoryW(dir.wstring().c_str());
}

// Leaves the folder first, because Windows does not delete a process's current folder. A module
// still loaded from it also blocks removal, and that error is ignored.
producer_folder::~producer_folder() {
  SetCurrentDirectoryW(fs::temp_directory_path().wstring().c_str());
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void producer_folder::write_settings(const std::string& text) const {
  std::ofstream(dir / "zarevar_gentl_ini.dll") << text;
}

// Sets both the C runtime's copy, which getenv reads, and the process's own block. With an empty
// value, "NAME=" removes the first and the null pointer removes the second.
void set_env(const wchar_t* name, const fs::path& value) {
  _wputenv((std::wstring(name) + L"=" + value.wstring()).c_str());
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.wstring().c_str());
}

void use_scenario(const std::string& path) { _putenv(("PCIE_DMA_EMULATION=" + path).c_str()); }

}  // namespace clw_test
