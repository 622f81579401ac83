// fwflash's screen at 200x60 on emulator/scenarios/fwflash.json and the fixture firmware tree:
// idle output (screen_bench.hpp).
#include "screen_bench.hpp"
#include "ui_components.hpp"

#include <console/user_sink.hpp>

#include <cstdlib>

using namespace screen_bench;

int main() {
  ::setenv("PCIE_DMA_EMULATION", (std::string(EMU_SCENARIOS) + "/fwflash.json").c_str(), 1);
  ::setenv("FWFLASH_FIRMWARE_ROOT", FWFLASH_FIXTURES, 1);
  init_logger();
  {
    ui_components ui;
    report_idle(
        "fwflash",
        [&] {
          ui.refresh_log();
          ui.join_finished_job();
        },
        ui.main_comp);
  }
  report_program("fwflash", CONSOLE_BIN, 5.0);
  return 0;
}
