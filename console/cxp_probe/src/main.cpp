// cxp_probe: the CoaXPress diagnostic console. One screen, no options; Ctrl-C ends it.
#include "ui_components.hpp"

#include <console/layout.hpp>
#include <console/startup.hpp>
#include <console/stderr_to_log.hpp>
#include <console/user_sink.hpp>
#include <linkstack/log.hpp>

#include <ftxui/component/screen_interactive.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <thread>

using namespace ftxui;

namespace {

int run() {
  init_logger();
  linkstack::set_logger(g_logger);  // the link library's lines reach the log window too
  auto screen = ScreenInteractive::Fullscreen();
  screen.SetMinimumSize(kConsoleMinWidth, kConsoleMinHeight);
  refresher ticks(screen);
  std::unique_ptr<ui_components> ui;
  // A discovery thread still running is waited for on every way out, an error's included.
  struct discoveries_joined {
    std::unique_ptr<ui_components>& ui;
    ~discoveries_joined() {
      if (ui) join_all_discoveries(ui->devices);
    }
  } joined{ui};
  bool fan_written = true;
  {
    stderr_to_log redirect;
    ui = std::make_unique<ui_components>();
    screen.SetSuspendCheck([&ui] {
      for (auto& d : ui->devices) {
        if (!discovery_busy(d)) continue;
        LOG_WARNING(g_logger, "Ctrl-Z refused: CoaXPress discovery on card {} is running", d.index);
        return false;
      }
      return true;
    });
    auto app = CatchEvent(ui->main_comp, [&](Event event) {
      if (event != Event::Custom) return false;
      ui->refresh();
      return true;
    });
    screen.Loop(app);
    // The box as the user left it is what the card keeps, or the user is told it is not.
    fan_written = ui->flush_fan_box();
  }
  ticks.stop();
  if (!fan_written)  // a refusal: on standard error, where a script looks for it
    std::fprintf(stderr,
                 "cxp_probe: the last change of the fan's 自动 box was not written: another program is writing the "
                 "card; the card keeps its fan setting\n");
  // The screen is gone by now: say why the program has not ended yet.
  for (auto& d : ui->devices) {
    if (discovery_busy(d)) {
      std::printf("waiting for CoaXPress discovery on card %u to finish...\n", d.index);
      std::fflush(stdout);
    }
  }
  join_all_discoveries(ui->devices);
  release_link_devices(ui->devices);
  ui.reset();
  return fan_written ? 0 : 1;
}

}  // namespace

int main() { return console_main(run); }
