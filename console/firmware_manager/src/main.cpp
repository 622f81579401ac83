// fwflash: the firmware manager console.  Lists the cards, shows their
// information and firmware catalogue, and programs the boot image or the
// stage-two block.  No options; Ctrl-C ends it, but never in the middle of a
// programming job.
#include "ui_components.hpp"

#include <console/layout.hpp>
#include <console/stderr_to_log.hpp>
#include <console/startup.hpp>
#include <console/user_sink.hpp>

#include <ftxui/component/screen_interactive.hpp>
#include <jobguard/jobguard.hpp>

#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <list>
#include <string>
#include <thread>

#include <pthread.h>

namespace {

// The signals the program answers, on the main thread only: helper threads started while they are
// blocked (logging, refresh, the card library's) never see them.
sigset_t answered_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : jobguard::terminating_signals()) sigaddset(&set, sig);
  for (int sig : {SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE}) sigaddset(&set, sig);
  return set;
}

int run() {
  // From the start to the end of the program no terminating signal takes the default action: the
  // screen's loop turns them into its end, and around it they are only noted. A programming job is
  // therefore never cut: the program ends after it.
  jobguard::install(jobguard::mode::note_only);
  const sigset_t answered = answered_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &answered, &before);
  init_logger();
  auto screen = ftxui::ScreenInteractive::Fullscreen();
  screen.SetMinimumSize(ftxui::kConsoleMinWidth, ftxui::kConsoleMinHeight);
  refresher ticks(screen);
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
      auto app = ftxui::CatchEvent(ui->main_comp, [&](ftxui::Event event) {
        if (ui->drops_input(event)) return true;
        if (event != ftxui::Event::Custom) return false;
        // A signal noted before the loop took its own handlers ends it now.
        if (jobguard::noted() != 0) screen.Exit();
        const bool logged = ui->refresh_log();
        return ui->join_finished_job() || logged;
      });
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      screen.Loop(app);
      pthread_sigmask(SIG_BLOCK, &answered, nullptr);
      if (ui->job_exists()) {
        job_left = true;
        // The terminal is the shell's again: Ctrl-Z there would stop the job half-way.
        std::signal(SIGTSTP, SIG_IGN);
      }
    }
    ticks.stop();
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

}  // namespace

int main() { return console_main(run); }
