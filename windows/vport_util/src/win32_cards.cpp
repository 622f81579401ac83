/*
 * Windows side of the utility: UTF-8 and UTF-16 conversion, device requests passed on to clser,
 * the program's folder and a message box for system errors.
 */
#include <windows.h>

#include "card_access.hpp"
#include "vport/win32.hpp"
#include "text/text.hpp"

namespace vport {

std::string utf8(const std::wstring& w) { return txt::wide_to_utf8_lossy(w); }

std::wstring wide(const std::string& s) { return txt::utf8_to_wide_lossy(s); }

void* win32_device_io::open(uint32_t n) {
  HANDLE h = clser::open_device_interface(n);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool win32_device_io::request(void* handle, uint32_t code, const void* in, uint32_t in_len, void* out,
                              uint32_t out_len) {
  return clser::device_request(handle, code, in, in_len, out, out_len);
}

uint32_t win32_device_io::last_error() { return GetLastError(); }

void win32_device_io::close(void* handle) { clser::close_device(handle); }

std::wstring program_folder() {
  std::wstring path(1024, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
  // A path that does not fit is cut and n is then the buffer size, so that case gives an empty
  // result like a failed call.
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

void show_error_box(DWORD code) {
  // FormatMessageW allocates the text and stores its address here, hence the cast below. It stays
  // null if the code has no message, and LocalFree has to release it.
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  MessageBoxW(nullptr, text ? text : L"Unknown error", L"Error", MB_OK | MB_ICONERROR);
  if (text) LocalFree(text);
}

}  // namespace vport
