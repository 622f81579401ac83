/*
 * Implements the environment and profile interfaces with Win32 calls. Callers pass UTF-8 strings,
 * which are widened for each call, and text coming back from the environment is narrowed again.
 * Failures are reported through return values: an empty optional, false or an empty string.
 */
#include "grabcfg/win32_access.hpp"

#include <windows.h>

#include <vector>

#include "text/text.hpp"

namespace grabcfg {

std::wstring widen(const std::string& utf8) { return txt::utf8_to_wide_lossy(utf8); }

std::string narrow(const std::wstring& wide) { return txt::wide_to_utf8_lossy(wide); }

std::optional<std::string> Win32Environment::get(const std::string& name) {
  const std::wstring wname = widen(name);
  // A variable set to an empty value also gives length 0. Clearing the error first keeps an old
  // ERROR_ENVVAR_NOT_FOUND from making it look unset.
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buf(n);
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  // The first call counts the terminating null and the second does not: for a five-character value
  // n is 6 and got is 5. A got of n or more means the value grew between the calls.
  if (got == 0 || got >= n) return std::nullopt;
  return narrow(std::wstring(buf.data(), got));
}

int Win32Profile::read_int(const std::string& file, const std::string& section, const std::string& key, int fallback) {
  return static_cast<int>(
      GetPrivateProfileIntW(widen(section).c_str(), widen(key).c_str(), fallback, widen(file).c_str()));
}

bool Win32Profile::write(const std::string& file, const std::string& section, const std::string& key,
                         const std::string& value) {
  return WritePrivateProfileStringW(widen(section).c_str(), widen(key).c_str(), widen(value).c_str(),
                                    widen(file).c_str()) != 0;
}

std::string Win32Profile::head(const std::string& file, size_t max) {
  HANDLE h = CreateFileW(widen(file).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // OPEN_EXISTING never creates the file, so one that does not exist gives an empty head.
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string data(max, '\0');
  DWORD got = 0;
  if (!ReadFile(h, data.data(), static_cast<DWORD>(max), &got, nullptr)) got = 0;
  CloseHandle(h);
  // Cuts the buffer to the bytes read, since the zeros it was filled with would otherwise count as
  // NUL bytes in the file.
  data.resize(got);
  return data;
}

}  // namespace grabcfg
