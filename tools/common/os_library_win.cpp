#include <windows.h>

#include <string>
#include <vector>

#include "os_library.h"
#include "text/text.hpp"

namespace tools {
namespace {

// Texts are UTF-8 inside the tools.
std::wstring widen(const std::string& utf8) { return txt::utf8_to_wide_lossy(utf8.c_str()); }

std::string narrow(const wchar_t* wide) { return txt::wide_to_utf8_lossy(wide); }

}  // namespace

void* os_load_library(const std::string& path, std::string& error) {
  // A bare or relative name would make the loader search its own folders and
  // miss the DLLs beside the producer (error 126): load by full path.
  const std::wstring wide = widen(path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::vector<wchar_t> full(n ? n : 1, L'\0');
  if (n == 0 || GetFullPathNameW(wide.c_str(), n, full.data(), nullptr) == 0) {
    error = "cannot load " + path + ": no full path (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  HMODULE module = LoadLibraryExW(full.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) error = "cannot load " + path + ": error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* os_symbol(void* library, const char* name) {
  return library ? reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name)) : nullptr;
}

void os_unload_library(void* library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

bool os_file_exists(const std::string& path) {
  return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void os_utf8_arguments(int& argc, char**& argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return;  // the narrow arguments are all there is
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  texts.clear();
  for (int i = 0; i < count; ++i) texts.push_back(narrow(wide[i]));
  LocalFree(wide);
  pointers.clear();
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

}  // namespace tools
