// flash_console.exe (the drivers' device interfaces) and flash_console_emu (the emulated cards
// of PCIE_DMA_EMULATION through vantix_cl_emu).
#include <cstdio>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  Port port;
  StdOutput out;
  return flash_console::run(args, port, out);
}
