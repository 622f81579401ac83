// flash_console.exe (the drivers' device interfaces) and flash_console_emu (the emulated cards
// of PCIE_DMA_EMULATION through vantix_cl_emu).
#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

#include "flash_console/flash_core.hpp"
#if defined(FLASH_CONSOLE_EMU)
#include "vcl_port.hpp"
using Port = flash_console::VclCardPort;
#else
#include "setupapi_port.hpp"
using Port = flash_console::SetupApiCardPort;
#endif

namespace {

struct StdOutput : flash_console::Output {
  void out(std::string_view t) override {
    std::fwrite(t.data(), 1, t.size(), stdout);
    std::fflush(stdout);  // progress lines show as they come
  }
  void err(std::string_view t) override { std::fwrite(t.data(), 1, t.size(), stderr); }
};

// The words of the command line in UTF-8. On Windows they are taken from the UTF-16 command line:
// the narrow argv holds the ANSI code page's "?" for a name in another language.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
      const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      std::string word(n > 0 ? static_cast<size_t>(n) : 1, '\0');
      if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, word.data(), n, nullptr, nullptr);
      word.resize(word.size() - 1);
      args.push_back(std::move(word));
    }
    LocalFree(wide);
    return args;
  }
#endif
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = arguments(argc, argv);
  Port port;
  StdOutput out;
  return flash_console::run(args, port, out);
}
