#include "cl_producer/base.hpp"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "busmaster/card_flash_info.h"
#include "gentl_common/status_texts.h"
#include "logkit/logkit.h"
#include "tapwire/cl_log.hpp"
#include "ztlog/log.hpp"
#include "zt_gentl_api.h"

namespace clwin {

namespace {

// Appends `text` to a 1024-byte folder text; false when it does not fit.
bool append_bounded(char* folder, const char* text) {
  const std::size_t have = std::strlen(folder), add = std::strlen(text);
  if (have + add >= 1024) return false;
  std::memcpy(folder + have, text, add + 1);
  return true;
}

}  // namespace

void route_tapwire_log() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto sink = ztlog::callback_sink(
        [](const ztlog::record& r, std::string_view) {
          unsigned level = kInfo;
          if (r.lvl <= ztlog::level::debug)
            level = kDebug;
          else if (r.lvl == ztlog::level::warning)
            level = kWarn;
          else if (r.lvl >= ztlog::level::error)
            level = kError;
          std::string text(r.message);
          if (text.empty() || text.back() != '\n') text += '\n';
          log_print(level, kLangAll, nullptr, 0, "%s", text.c_str());
        },
        "cl_producer.log_print");
    ztlog::logger* logger = ztlog::create_or_get_logger("tapwire", {sink});
    logger->set_level(ztlog::level::debug);
    tapwire_set_logger(logger);
    ztlog::start_backend();
  });
}

std::string loaded_module_path() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&loaded_module_path), &self))
    return {};
  char path[1024];
  const DWORD n = GetModuleFileNameA(self, path, sizeof path);
  return n == 0 || n >= sizeof path ? std::string() : std::string(path, n);
}

namespace {
// The file name the producer was loaded under (a consumer may have renamed it); the built
// name when the loader cannot tell.
std::string loaded_module_name() {
  HMODULE self = nullptr;
  const bool in_program =
      !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&loaded_module_name), &self) ||
      self == GetModuleHandleA(nullptr);
  if (in_program) return producer_file_name();  // linked into a program: there is no producer file
  const std::string path = loaded_module_path();
  const std::size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string(producer_file_name()) : name;
}
}  // namespace

int search_producer_folder(char* folder, std::string* last_tried) {
  const char* path = std::getenv("GENICAM_GENTL64_PATH");
  if (!path) {
    CLW_LOG(kError, kLangAll, "GENICAM_GENTL64_PATH Get NULL\n");
    path = std::getenv("GENICAM_GENTL64_PATH_2ND");
    if (!path) return -1;
  }
  std::vector<std::string> entries;
  if (split_text(path, ";", entries) != 0) return -1;
  const std::string name = loaded_module_name();
  for (const std::string& entry : entries) {
    const std::string dir = entry + "\\";
    const std::string file = dir + name;
    if (last_tried) *last_tried = dir;
    // An entry that cannot be kept in the 1024-byte folder text is passed over.
    if (dir.size() >= 1024) {
      func_trace_printf(" skip over-long entry (%u characters)\n", unsigned(dir.size()));
      continue;
    }
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
      std::fclose(f);
      std::memcpy(folder, dir.c_str(), dir.size() + 1);
      return 0;
    }
    func_trace_printf(" fopen %s error\n", file.c_str());
  }
  return -1;
}

int find_producer_folder() {
  if (g_log().folder_found) return 0;
  std::string last;
  char folder[1024] = {};
  if (search_producer_folder(folder, &last) == 0) {
    std::memcpy(g_log().settings_folder, folder, sizeof folder);
    CLW_LOG(kInfo, kLangAll, "Gentl config path is %s\n", g_log().settings_folder);
    g_log().folder_found = true;
    return 0;
  }
  CLW_LOG(kError, kLangAll, "Gentl config path is %s\n", last.c_str());
  g_log().folder_found = false;
  return -1;
}

int read_settings_file() {
  if (g_log().settings_folder[0] == 0) return 0;
  const std::string file = std::string(g_log().settings_folder) + "zarevar_gentl_ini.dll";
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) {
    CLW_LOG(kError, kLangAll, "[Set Log]open %s error\n", file.c_str());
    return 0;
  }
  std::fclose(f);
  const char* s = "SystemInfo";
  const int open_printf = static_cast<int>(GetPrivateProfileIntA(s, "OpenPrintf", 1, file.c_str()));
  const int open_log = static_cast<int>(GetPrivateProfileIntA(s, "OpenLog", 0, file.c_str()));
  const int buf = static_cast<int>(GetPrivateProfileIntA(s, "OpenBufIndexLog", 0, file.c_str()));
  const int func = static_cast<int>(GetPrivateProfileIntA(s, "OpenFuncLog", 0, file.c_str()));
  const int port = static_cast<int>(GetPrivateProfileIntA(s, "OpenPortLog", 0, file.c_str()));
  g_log().open_log = open_log;
  g_log().console = open_printf != 0;
  if (open_log == 1) {
    CLW_LOG(kInfo, kLangAll, "[Set Log]open %s OK\n", file.c_str());
    g_log().buf_trace = buf == 1;
    CLW_LOG(kInfo, kLangAll, buf == 1 ? "LOG DEBUG: Open Buf check\n" : "LOG DEBUG: Close Buf check\n");
    g_log().func_trace = func == 1;
    CLW_LOG(kInfo, kLangAll, func == 1 ? "LOG DEBUG: Open functions check\n" : "LOG DEBUG: Close functions check\n");
    g_log().port_trace = port == 1;
    CLW_LOG(kInfo, kLangAll, port == 1 ? "LOG: Open GenApi Port check\n" : "LOG: Close GenApi Port check\n");
  } else {
    CLW_LOG(kInfo, kLangAll, "[Set Log]Close LOG\n");
  }
  return open_log;
}

int get_exe_name(char* out) {
  if (!out) return -1;
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (n == 0) return -1;
  const char* slash = std::strrchr(path, '\\');
  std::strcpy(out, slash ? slash + 1 : path);
  if (char* dot = std::strrchr(out, '.'); dot && std::strcmp(dot, ".exe") == 0) *dot = 0;
  return 0;
}

std::string get_log_folder() {
  const char* profile = std::getenv("USERPROFILE");
  char name[MAX_PATH + 1] = {};
  get_exe_name(name);
  char folder[1024] = {};
  if (!profile || !append_bounded(folder, profile) || !append_bounded(folder, "\\CXP\\") ||
      !append_bounded(folder, name) || !append_bounded(folder, "\\gentl_cxp_log")) {
    std::printf(profile ? "log folder longer than 1023 characters: no log file\n"
                        : "USERPROFILE is not set: no log file\n");
    return {};
  }
  return folder;
}

const char* gc_error_text(std::int32_t status) { return gentl::status_text(status, gentl::text_charset::cp936); }

int split_text(const std::string& text, const std::string& separator, std::vector<std::string>& out) {
  try {
    if (separator.empty()) {
      if (!text.empty()) out.push_back(text);
      return 0;
    }
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = text.find(separator, from);
      if (at == std::string::npos) break;
      out.push_back(text.substr(from, at - from));
      from = at + separator.size();
    }
    if (from < text.size()) out.push_back(text.substr(from));
    return 0;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// The block as the firmware tools write it: 216 bytes, the texts at bytes 12 and 76.
static_assert(sizeof(card_flash_info) == CARD_FLASH_INFO_SIZE && offsetof(card_flash_info, vendor) == 12 &&
              offsetof(card_flash_info, model) == 76 && offsetof(card_flash_info, checksum) == 208);

bool check_flash_info(const void* block) {
  if (!block) return false;
  // The block may sit anywhere in a byte buffer: checked on an aligned copy.
  card_flash_info info;
  std::memcpy(&info, block, sizeof info);
  return card_flash_info_valid(&info);
}

}  // namespace clwin
