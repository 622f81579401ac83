// fwflash: the firmware manager console.  Lists the cards, shows their
// information and firmware catalogue, and programs the boot image or the
// stage-two block.  No options; Ctrl-C ends it, but never in the middle of a
// programming job.
#include "ui_components.hpp"

#include <console/user_sink.hpp>

#include <ftxui/component/screen_interactive.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <future>
#include <list>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// The card library reports failures on standard error; on a full screen those lines would be
// drawn over the UI, so while it runs they go to the log window instead.
class stderr_to_log {
public:
    stderr_to_log() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        saved_ = ::dup(STDERR_FILENO);
        if (saved_ < 0 || ::dup2(fds[1], STDERR_FILENO) < 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        ::close(fds[1]);
        reader_ = std::thread([fd = fds[0]] {
            std::string pending;
            char buf[512];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
                if (n < 0) {
                    if (errno == EINTR) continue;
                    break;
                }
                pending.append(buf, std::size_t(n));
                for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                    LOG_WARNING(g_logger, "card library: {}", pending.substr(0, nl));
            }
            if (!pending.empty()) LOG_WARNING(g_logger, "card library: {}", pending);
            ::close(fd);
        });
    }
    ~stderr_to_log() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);  // the pipe's last writer goes: the reader sees its end
        ::close(saved_);
        if (reader_.joinable()) reader_.join();
    }

private:
    int saved_ = -1;
    std::thread reader_;
};

}  // namespace

int main() {
    init_logger();
    auto screen = ftxui::ScreenInteractive::Fullscreen();
    std::promise<void> stop;
    std::thread refresher(refresh_thread, &screen, stop.get_future());
    bool job_left = false;
    {
        std::unique_ptr<ui_components> ui;
        {
            stderr_to_log redirect;
            ui = std::make_unique<ui_components>();
            auto app = ftxui::CatchEvent(ui->main_comp, [&ui](ftxui::Event event) {
                if (event != ftxui::Event::Custom) return false;
                ui->refresh_log();
                ui->join_finished_job();
                return true;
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
