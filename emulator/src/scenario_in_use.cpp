// The one reading of the variable that names the emulated machine, and the one place that finds
// the scenario file's folder. A file of its own: programs that only name the scenario in a message
// link this and none of the machine.
#ifdef _WIN32
#include <windows.h>

#include <optional>
#include <string_view>

#include "text/text.hpp"
#include "unix_side/unix_side.hpp"
#endif

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "emu/driver.hpp"

namespace emu {

std::filesystem::path path_of(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32

namespace {

std::filesystem::path made_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw std::runtime_error(utf8_of(folder) + ": " + ec.message());
  if (!std::filesystem::is_directory(folder, ec))
    throw std::runtime_error(utf8_of(folder) + ": not a folder; remove it or set XDG_RUNTIME_DIR");
  return folder;
}

// Under wine the user's machine is the one native programs use: the folder they find, by its
// Windows name, so a native and a wine program on one scenario meet one machine and one lock.
std::string unix_runtime_folder() {
  wchar_t runtime[4096] = {};
  const DWORD n = GetEnvironmentVariableW(L"XDG_RUNTIME_DIR", runtime, 4096);
  if (n > 0 && n < 4096 && runtime[0] == L'/') {
    const std::string unix_runtime = txt::wide_to_utf8_lossy(std::wstring_view(runtime, n));
    std::error_code ec;
    if (std::filesystem::is_directory(unixside::dos_name(unix_runtime), ec))
      return utf8_of(made_folder(unixside::dos_name(unix_runtime + "/zt-emulator")));
  }
  const std::optional<unsigned long> uid = unixside::unix_uid();
  if (!uid) throw std::runtime_error("the Unix user wine runs as cannot be read; set XDG_RUNTIME_DIR");
  return utf8_of(made_folder(unixside::dos_name("/tmp/zt-emulator-" + std::to_string(*uid))));
}

}  // namespace

std::string runtime_folder() {
  if (unixside::under_wine()) return unix_runtime_folder();
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec) / "zt-emulator";
  if (ec) throw std::runtime_error("the folder for the user's emulated machine cannot be made: " + ec.message());
  return utf8_of(made_folder(folder));
}

std::string scenario_in_use() {
  std::wstring value(512, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(L"PCIE_DMA_EMULATION", value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return {};  // unset or empty
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);  // too short: n is the size needed
  }
  try {
    return utf8_of(std::filesystem::path(value));
  } catch (const std::exception&) {
    return {};  // not text (an unpaired surrogate): no file has that name
  }
}

// The final path of the opened file (wine answers it through the Unix side, links resolved).
std::string scenario_folder(const std::string& scenario_file) {
  const std::filesystem::path given = path_of(scenario_file);
  const HANDLE h = CreateFileW(given.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return utf8_of(given.parent_path());
  std::wstring final_path(1024, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= final_path.size()) {
    final_path.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  CloseHandle(h);
  if (n == 0 || n >= final_path.size()) return utf8_of(given.parent_path());
  final_path.resize(n);
  // "\\?\C:\..." and "\\?\UNC\server\..." as programs name them.
  if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    final_path.replace(0, 8, L"\\\\");
  else if (final_path.rfind(L"\\\\?\\", 0) == 0)
    final_path.erase(0, 4);
  return utf8_of(std::filesystem::path(final_path).parent_path());
}

#else

std::string runtime_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    const std::string folder = std::string(runtime) + "/zt-emulator";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error(folder + ": " + std::strerror(errno));
    return folder;
  }
  // /tmp is shared by every user: the folder is the user's own, never one planted by another.
  const std::string folder = "/tmp/zt-emulator-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error(folder + ": " + std::strerror(errno));
  if (::lstat(folder.c_str(), &st) != 0) throw std::runtime_error(folder + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    throw std::runtime_error(folder + ": not a folder of this user's own; remove it or set XDG_RUNTIME_DIR");
  return folder;
}

std::string scenario_in_use() {
  const char* named = std::getenv("PCIE_DMA_EMULATION");
  return named != nullptr ? std::string(named) : std::string();
}

std::string scenario_folder(const std::string& scenario_file) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(scenario_file, ec);
  return (ec ? std::filesystem::path(scenario_file) : real).parent_path().string();
}

#endif

}  // namespace emu
