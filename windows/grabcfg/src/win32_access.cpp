#include "grabcfg/win32_access.hpp"

#include <windows.h>

#include <vector>

namespace grabcfg {

std::wstring widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::optional<std::string> Win32Environment::get(const std::string& name) {
  const std::wstring wname = widen(name);
  SetLastError(0);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buf(n);
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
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
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string data(max, '\0');
  DWORD got = 0;
  if (!ReadFile(h, data.data(), static_cast<DWORD>(max), &got, nullptr)) got = 0;
  CloseHandle(h);
  data.resize(got);
  return data;
}

}  // namespace grabcfg
