// cxp_probe's screen at 200x60 on emulator/scenarios/cxp_probe.json (its link 1 makes errors, so
// counts change on every tick): idle output (screen_bench.hpp), and the time of a full frame (the
// refresh, the component tree rendered, laid out and drawn, and the changed cells) against the
// 300 ms tick.
#include "screen_bench.hpp"
#include "ui_components.hpp"

#include <console/user_sink.hpp>

#include <cstdlib>

using namespace screen_bench;

int main() {
  ::setenv("PCIE_DMA_EMULATION", (std::string(EMU_SCENARIOS) + "/cxp_probe.json").c_str(), 1);
  init_logger();
  ui_components ui;
  report_idle(
      "cxp_probe", [&] { ui.refresh(); }, ui.main_comp);

  std::vector<double> render_us, output_us;
  ftxui::Screen shown(kWidth, kHeight);
  for (int i = 0; i < 200; ++i) {
    const auto t0 = clock_type::now();
    ui.refresh();
    ftxui::Screen screen(kWidth, kHeight);
    ftxui::Render(screen, ui.main_comp->Render());
    const auto t1 = clock_type::now();
    const std::string out = screen.ChangesSince(shown);
    const auto t2 = clock_type::now();
    shown = screen;
    render_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    output_us.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double frame = median(render_us) + median(output_us);
  std::printf(
      "cxp_probe frame at %dx%d: %.0f us (refresh and render %.0f us, changed cells %.0f us) per 300 ms tick: "
      "ratio %.4f (aim < 0.01)\n",
      kWidth, kHeight, frame, median(render_us), median(output_us), frame / 300000.0);

  report_program("cxp_probe", CONSOLE_BIN, 5.0);
  return 0;
}
