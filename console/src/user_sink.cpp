/*
 * Keeps formatted log lines in memory until the screen's side fetches them, and wakes the screen
 * periodically from a thread of its own. One mutex guards the list between writer and fetcher.
 * init_logger must run before g_logger is used.
 */
#include <console/user_sink.hpp>

#include <ftxui/component/screen_interactive.hpp>

#include <chrono>

UserSink* g_user_sink = nullptr;
ztlog::logger* g_logger = nullptr;

void UserSink::write(const ztlog::record&, std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // Copied before locking, to keep the locked part short.
  std::string text(line);
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(text));
}

void UserSink::fetch(std::list<std::string>& out) {
  std::lock_guard lock(mutex_);
  // splice moves the nodes without copying and leaves lines_ empty.
  out.splice(out.end(), lines_);
}

void init_logger() {
  ztlog::start_backend(ztlog::backend_options{"QuillBackend"});
  auto sink = ztlog::create_or_get_sink<UserSink>("sink_id_1");
  g_user_sink = sink.get();
  ztlog::pattern_options options;
  options.pattern = "%(time) [%(thread_id)] %(short_source_location:<28) LOG_%(log_level:<9) %(logger:<12) %(message)";
  options.time_format = "%H:%M:%S.%Qns";
  g_logger = ztlog::create_or_get_logger("root", {sink}, options);
}

void fetch_log_lines(std::list<std::string>& out) {
  if (g_user_sink) g_user_sink->fetch(out);
}

void refresh_thread(ftxui::ScreenInteractive* screen, std::future<void> stop) {
  refresh_thread_every(screen, std::move(stop), std::chrono::milliseconds(300));
}

void refresh_thread_every(ftxui::ScreenInteractive* screen, std::future<void> stop, std::chrono::milliseconds period) {
  // The wait is also the timer: a timeout posts an event, a fulfilled promise ends the loop at
  // once.
  while (stop.wait_for(period) != std::future_status::ready) {
    screen->PostEvent(ftxui::Event::Custom);
  }
}

// stop_ must be declared before thread_, whose start takes its future.
refresher::refresher(ftxui::ScreenInteractive& screen) : thread_(refresh_thread, &screen, stop_.get_future()) {}

void refresher::stop() {
  // Makes a repeated call harmless: a second set_value would throw.
  if (!thread_.joinable()) return;
  stop_.set_value();
  thread_.join();
}
