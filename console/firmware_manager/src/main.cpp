// fwflash: the firmware manager console.  Lists the cards, shows their
// information and firmware catalogue, and programs the boot image or the
// stage-two block.  No options; Ctrl-C ends it, but never in the middle of a
// programming job.
#include "ui_components.hpp"

#include <console/layout.hpp>
#include <console/stderr_to_log.hpp>
#include <console/user_sink.hpp>

#include <ftxui/component/screen_interactive.hpp>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <future>
#include <list>
#include <string>
#include <thread>

int main() {
  // A terminal that cannot show the screen is refused in words before anything is drawn.
  if (const std::string why = ftxui::ScreenInteractive::Refusal(); !why.empty()) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    return 1;
  }
  init_logger();
  auto screen = ftxui::ScreenInteractive::Fullscreen();
  screen.SetMinimumSize(ftxui::kConsoleMinWidth, ftxui::kConsoleMinHeight);
  std::promise<void> stop;
  std::thread refresher(refresh_thread, &screen, stop.get_future());
  bool job_left = false;
  {
    std::unique_ptr<ui_components> ui;
    {
      stderr_to_log redirect;
      ui = std::make_unique<ui_components>();
      screen.SetSuspendCheck([&ui] {
        if (!ui->busy.load()) return true;
        LOG_WARNING(g_logger, "Ctrl-Z refused: a programming job is running; it must not be stopped half-way");
        return false;
      });
      auto app = ftxui::CatchEvent(ui->main_comp, [&ui](ftxui::Event event) {
        if (event != ftxui::Event::Custom) return false;
        const bool logged = ui->refresh_log();
        return ui->join_finished_job() || logged;
      });
      screen.Loop(app);
      // A programming job is never cut: from here on interrupts are ignored until it has ended.
      if (ui->job_exists()) {
        job_left = true;
        std::signal(SIGINT, SIG_IGN);
        std::signal(SIGTERM, SIG_IGN);
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
      }
    }
    stop.set_value();
    refresher.join();
    if (job_left) {
      std::printf("waiting for the programming job to finish...\n");
      std::fflush(stdout);
    }
    ui.reset();
  }
  if (job_left) {
    // What the job said since the last refresh: the user never saw it on the screen.
    g_logger->flush();
    std::list<std::string> lines;
    fetch_log_lines(lines);
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  return 0;
}
