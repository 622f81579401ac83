/*
 * Looks up two kernel32 exports once and keeps the result, which the other calls consult first. A
 * name conversion copies and frees the string the export returns, or re-encodes its argument when
 * there is none. The uid lookup converts a /proc path the same way, then reads and parses that
 * file through Win32 calls.
 */
#include "unix_side/unix_side.hpp"

#include <windows.h>

#include <charconv>
#include <string_view>

#include "text/text.hpp"

namespace unixside {
namespace {

// Wine's own calls between Unix and Windows names (kernel32); null outside wine.
using unix_name_fn = char*(CDECL*)(const WCHAR*);
using dos_name_fn = WCHAR*(CDECL*)(const char*);
struct wine_names {
  unix_name_fn to_unix = nullptr;
  dos_name_fn to_dos = nullptr;
};

const wine_names& wine() {
  // A local static is initialised once even when several threads arrive together, so no lock is
  // needed.
  static const wine_names names = [] {
    wine_names w;
    if (HMODULE k = GetModuleHandleW(L"kernel32.dll")) {
      w.to_unix = reinterpret_cast<unix_name_fn>(reinterpret_cast<void*>(GetProcAddress(k, "wine_get_unix_file_name")));
      w.to_dos = reinterpret_cast<dos_name_fn>(reinterpret_cast<void*>(GetProcAddress(k, "wine_get_dos_file_name")));
    }
    // Both or neither: under_wine() tests to_unix alone, and dos_name() calls to_dos relying on
    // that answer.
    if (!w.to_unix || !w.to_dos) w = {};
    return w;
  }();
  return names;
}

}  // namespace

bool under_wine() { return wine().to_unix != nullptr; }

std::wstring dos_name(const std::string& unix_path) {
  WCHAR* dos = under_wine() ? wine().to_dos(unix_path.c_str()) : nullptr;
  if (!dos) return txt::utf8_to_wide_lossy(unix_path);
  std::wstring out(dos);
  // Wine allocates the string on the process heap, so HeapFree must release it, after the copy.
  HeapFree(GetProcessHeap(), 0, dos);
  return out;
}

std::string unix_path(const std::wstring& dos_name) {
  char* name = under_wine() ? wine().to_unix(dos_name.c_str()) : nullptr;
  if (!name) return txt::wide_to_utf8_lossy(dos_name);
  std::string out(name);
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

std::optional<unsigned long> unix_uid() {
  if (!under_wine()) return std::nullopt;
  // /proc's status of whichever process of the user reads it: wine's, the same Unix user.
  const HANDLE h = CreateFileW(dos_name("/proc/self/status").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  char text[4096];
  DWORD n = 0;
  const BOOL read = ReadFile(h, text, sizeof text - 1, &n, nullptr);
  CloseHandle(h);
  if (!read) return std::nullopt;
  const std::string_view status(text, n);
  const std::size_t at = status.find("\nUid:");
  if (at == std::string_view::npos) return std::nullopt;
  // Skips the five characters of "\nUid:", then blanks: "\nUid:\t1000\t1001" gives 1000, the real
  // uid, as parsing stops at the next tab.
  std::size_t first = status.find_first_not_of(" \t", at + 5);
  if (first == std::string_view::npos) return std::nullopt;
  unsigned long uid = 0;
  const auto [end, ec] = std::from_chars(status.data() + first, status.data() + status.size(), uid);
  if (ec != std::errc() || end == status.data() + first) return std::nullopt;
  return uid;
}

}  // namespace unixside
