/*
 * Supplies the producer's common ground: UTF-8 wrappers around Windows calls, the search for the
 * producer's folder, the log settings and small text helpers. find_producer_folder stores the
 * folder in g_log(), and read_settings_file builds the settings path from it, so the folder must
 * be found first. Texts are UTF-8 inside and become UTF-16 at the call into Windows, which keeps
 * paths independent of the system code page. Folder texts live in 1024-byte buffers, and longer
 * ones are refused rather than cut.
 */
#include "cl_producer/base.hpp"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "busmaster/card_flash_info.h"
#include "text/text.hpp"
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
  // One byte is kept for the NUL: with 1000 bytes present, 23 more fit and 24 do not. On refusal
  // the folder text is unchanged.
  if (have + add >= 1024) return false;
  std::memcpy(folder + have, text, add + 1);
  return true;
}

}  // namespace

// Sends the tapwire library's messages through log_print, so that they follow the same settings as
// the producer's own. Repeated or concurrent calls are harmless, since call_once runs the setup a
// single time.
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
          // The message is copied because a line end may have to be added; one that already ends
          // in a line break is not given a second.
          std::string text(r.message);
          if (text.empty() || text.back() != '\n') text += '\n';
          // Passed as an argument of "%s" so that percent signs in the message are not read as
          // format directives.
          log_print(level, kLangAll, nullptr, 0, "%s", text.c_str());
        },
        "cl_producer.log_print");
    ztlog::logger* logger = ztlog::create_or_get_logger("tapwire", {sink});
    logger->set_level(ztlog::level::debug);
    tapwire_set_logger(logger);
    ztlog::start_backend();
  });
}

std::wstring to_wide(const std::string& utf8) { return txt::utf8_to_wide_lossy(utf8); }

// `length` counts UTF-16 units, not bytes, and the text needs no terminating NUL.
std::string to_utf8(const wchar_t* wide, std::size_t length) {
  if (!wide || length == 0) return {};
  return txt::wide_to_utf8_lossy(std::wstring_view(wide, length));
}

std::string to_utf8(const std::wstring& wide) { return to_utf8(wide.data(), wide.size()); }

// Returns false, with `value` emptied, when the variable is not set; a variable set to nothing
// gives true and an empty text.
bool env_text(const char* name, std::string& value) {
  const std::wstring wide_name = to_wide(name);
  std::wstring buffer(256, L'\0');
  for (;;) {
    // A return of 0 means either "empty" or "not found", and only the last error tells them apart.
    // It is cleared first so that an older error is not mistaken for this call's.
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      value.clear();
      return GetLastError() != ERROR_ENVVAR_NOT_FOUND;  // set but empty
    }
    if (n < buffer.size()) {
      value = to_utf8(buffer.data(), n);
      return true;
    }
    // A value of 300 characters makes the first call return 301; the second pass then gets 300 and
    // ends. Looping also covers a value that grows between the two calls.
    buffer.assign(n, L'\0');  // n counts the terminating NUL when the buffer was short
  }
}

std::FILE* open_file(const std::string& path, const wchar_t* mode) { return _wfopen(to_wide(path).c_str(), mode); }

// Tests by really opening the file, so a file that exists but may not be read counts as absent.
bool file_readable(const std::string& path) {
  std::FILE* f = open_file(path, L"rb");
  if (!f) return false;
  std::fclose(f);
  return true;
}

int profile_int(const char* section, const char* key, int fallback, const std::string& file) {
  return static_cast<int>(
      GetPrivateProfileIntW(to_wide(section).c_str(), to_wide(key).c_str(), fallback, to_wide(file).c_str()));
}

std::string profile_text(const char* section, const char* key, const std::string& file) {
  // Holds up to 511 characters and the NUL; a longer value is cut by Windows. A missing file,
  // section or key gives an empty text.
  wchar_t value[512] = {};
  const DWORD n = GetPrivateProfileStringW(to_wide(section).c_str(), to_wide(key).c_str(), L"", value,
                                           static_cast<DWORD>(std::size(value)), to_wide(file).c_str());
  return to_utf8(value, n);
}

namespace {

// The full path of `module` (the program for nullptr) in UTF-8; empty when it cannot be told.
std::string module_file_path(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    // A cut path returns the full buffer size, so only a smaller count proves the path complete.
    // The buffer doubles from 260 characters and the attempt ends once one of 33280 is still too
    // short.
    if (n < path.size()) return to_utf8(path.data(), n);
    if (path.size() >= 32768) return {};
    path.resize(path.size() * 2);
  }
}

// The module holding this code; nullptr when the loader cannot tell.
HMODULE this_module() {
  HMODULE self = nullptr;
  // Looks the module up by the address of this very function. The reference count is left alone,
  // so the handle must not be freed.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&this_module), &self))
    return nullptr;
  return self;
}

// True when this code was linked into the program itself: there is no producer file.
bool in_program() {
  const HMODULE self = this_module();
  // When the loader cannot name the module, the code acts as if linked into the program, which
  // sends search_producer_folder to the GenTL path.
  return !self || self == GetModuleHandleW(nullptr);
}

}  // namespace

std::string loaded_module_path() {
  const HMODULE self = this_module();
  return self ? module_file_path(self) : std::string();
}

namespace {
// The file name the producer was loaded under (a consumer may have renamed it); the built
// name when the loader cannot tell.
std::string loaded_module_name() {
  if (in_program()) return producer_file_name();
  const std::string path = loaded_module_path();
  const std::size_t slash = path.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? std::string(producer_file_name()) : name;
}

// Linked into a program: the first entry of the GenTL path holding the producer file.
int search_gentl_path(char* folder, std::string* last_tried) {
  std::string path;
  if (!env_text("GENICAM_GENTL64_PATH", path)) {
    CLW_LOG(kError, kLangAll, "GENICAM_GENTL64_PATH Get NULL\n");
    // The second variable is consulted only when the first is not set at all; a first one that is
    // set but empty does not lead here.
    if (!env_text("GENICAM_GENTL64_PATH_2ND", path)) return -1;
  }
  std::vector<std::string> entries;
  if (split_text(path, ";", entries) != 0) return -1;
  const std::string name = loaded_module_name();
  for (const std::string& entry : entries) {
    const std::string dir = entry + "\\";
    const std::string file = dir + name;
    // Noted before the tests, so that after a failed search the caller can report the last folder
    // looked at.
    if (last_tried) *last_tried = dir;
    // An entry that cannot be kept in the 1024-byte folder text is passed over.
    if (dir.size() >= 1024) {
      func_trace_printf(" skip over-long entry (%u characters)\n", unsigned(dir.size()));
      continue;
    }
    if (file_readable(file)) {
      std::memcpy(folder, dir.c_str(), dir.size() + 1);
      return 0;
    }
    func_trace_printf(" fopen %s error\n", file.c_str());
  }
  return -1;
}
}  // namespace

// Writes the folder with its trailing separator, so callers can append a file name directly.
// `folder` must hold 1024 bytes and is untouched when -1 is returned.
int search_producer_folder(char* folder, std::string* last_tried) {
  if (in_program()) return search_gentl_path(folder, last_tried);
  // The settings and descriptions are the ones beside the file actually loaded: a copy of the
  // producer earlier in the GenTL path (another version, other settings) is not this one.
  const std::string path = loaded_module_path();
  const std::size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    if (last_tried) *last_tried = path;
    CLW_LOG(kError, kLangAll, "the producer file's folder cannot be told (%s)\n", path.c_str());
    return -1;
  }
  // The separator is kept: "C:\gentl\a.cti" gives "C:\gentl\".
  const std::string dir = path.substr(0, slash + 1);
  if (last_tried) *last_tried = dir;
  if (dir.size() >= 1024) {
    CLW_LOG(kError, kLangAll, "the producer folder is longer than 1023 bytes: %s\n", dir.c_str());
    return -1;
  }
  std::memcpy(folder, dir.c_str(), dir.size() + 1);
  return 0;
}

int find_producer_folder() {
  // A found folder is remembered and not searched again, while a failed search is repeated on the
  // next call.
  if (g_log().folder_found) return 0;
  std::string last;
  // The search works on a local buffer so that a failure leaves the stored folder as it was.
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

// Returns the OpenLog value, or 0 when there is no folder or readable file. Call it after
// find_producer_folder, since an empty folder text ends it at once.
int read_settings_file() {
  if (g_log().settings_folder[0] == 0) return 0;
  // Despite its .dll ending, the file is read as INI text by the profile calls.
  const std::string file = std::string(g_log().settings_folder) + "zarevar_gentl_ini.dll";
  if (!file_readable(file)) {
    CLW_LOG(kError, kLangAll, "[Set Log]open %s error\n", file.c_str());
    return 0;
  }
  const char* s = "SystemInfo";
  const int open_printf = profile_int(s, "OpenPrintf", 1, file);
  const int open_log = profile_int(s, "OpenLog", 0, file);
  const int buf = profile_int(s, "OpenBufIndexLog", 0, file);
  const int func = profile_int(s, "OpenFuncLog", 0, file);
  const int port = profile_int(s, "OpenPortLog", 0, file);
  g_log().open_log = open_log;
  // Console output is on by default and any nonzero value enables it. It is applied whether or not
  // logging is open, unlike the three trace switches, which change only when OpenLog is exactly 1.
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

// Writes the program's file name without its folder and ".exe" ending. Returns -1 and leaves `out`
// alone when the path is unknown.
int get_exe_name(char* out) {
  if (!out) return -1;
  const std::string path = module_file_path(nullptr);
  if (path.empty()) return -1;
  const std::size_t slash = path.find_last_of('\\');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The size test keeps a program named just ".exe" from ending up with an empty name.
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0) name.resize(name.size() - 4);
  // `out` holds MAX_PATH + 1 bytes; a longer UTF-8 name is cut at a character's start.
  if (name.size() > MAX_PATH) {
    // The cut may split a character. With the last bytes E4 B8, the loop drops B8 and the next
    // line drops the lead byte E4, leaving 258 bytes.
    name.resize(MAX_PATH);
    while (!name.empty() && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) name.pop_back();
    if (!name.empty() && (static_cast<unsigned char>(name.back()) & 0x80)) name.pop_back();
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  return 0;
}

// Builds the path from the user profile, "\CXP\", the program name and "\gentl_cxp_log". An empty
// result means no log file; the folder itself is not created here.
std::string get_log_folder() {
  std::string profile_text;
  const bool have_profile = env_text("USERPROFILE", profile_text);
  const char* profile = have_profile ? profile_text.c_str() : nullptr;
  char name[MAX_PATH + 1] = {};
  get_exe_name(name);
  char folder[1024] = {};
  // The null test has to come first, because append_bounded measures its text with strlen.
  if (!profile || !append_bounded(folder, profile) || !append_bounded(folder, "\\CXP\\") ||
      !append_bounded(folder, name) || !append_bounded(folder, "\\gentl_cxp_log")) {
    std::printf(profile ? "log folder longer than 1023 characters: no log file\n"
                        : "USERPROFILE is not set: no log file\n");
    return {};
  }
  return folder;
}

// The text comes in code page 936, not in the UTF-8 used elsewhere here.
const char* gc_error_text(std::int32_t status) { return gentl::status_text(status, gentl::text_charset::cp936); }

// Appends to `out` without clearing it. Empty pieces between separators are kept but one at the
// end is dropped: "a;;b;" gives "a", "" and "b". After -1, `out` may hold the first pieces.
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
  // Reads the full 216 bytes, so `block` must be at least that long.
  std::memcpy(&info, block, sizeof info);
  return card_flash_info_valid(&info);
}

}  // namespace clwin
