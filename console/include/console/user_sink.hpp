// The consoles' logging: one logger "root" whose lines an in-memory sink holds
// for the log window, and the refresh thread that wakes the screen.
#pragma once

#include <ztlog/log.hpp>

#include <chrono>
#include <future>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace ftxui {
class ScreenInteractive;
}

// Holds every formatted log line, oldest first, until the UI fetches them.
// Written by the logging backend thread, read by the UI thread.
class UserSink : public ztlog::sink {
 public:
  UserSink() = default;
  ~UserSink() override = default;
  // Stores the line without its one final newline (nothing else is trimmed).
  void write(const ztlog::record& record, std::string_view line) override;
  void flush() override {}
  // Moves every held line to the end of `out` (a list splice: no copy).
  void fetch(std::list<std::string>& out);

 private:
  std::mutex mutex_;
  std::list<std::string> lines_;
};

// Set once by init_logger; null before.
extern UserSink* g_user_sink;
extern ztlog::logger* g_logger;

// Starts the backend ("QuillBackend") and creates the sink "sink_id_1" and the logger "root".
void init_logger();
// Moves the sink's lines to the end of `out`; does nothing before init_logger.
void fetch_log_lines(std::list<std::string>& out);
// Posts Event::Custom to the screen every 300 ms until `stop` is ready.
void refresh_thread(ftxui::ScreenInteractive* screen, std::future<void> stop);
// The same with another period; `stop` ends the wait at once, not at the period's end.
void refresh_thread_every(ftxui::ScreenInteractive* screen, std::future<void> stop, std::chrono::milliseconds period);

// The refresh thread of a screen for the life of the object: stopped and joined when the object
// goes, also when an error unwinds past it.
class refresher {
 public:
  explicit refresher(ftxui::ScreenInteractive& screen);
  ~refresher() { stop(); }
  refresher(const refresher&) = delete;
  refresher& operator=(const refresher&) = delete;
  // Ends the ticks and waits for the thread (once).
  void stop();

 private:
  std::promise<void> stop_;
  std::thread thread_;
};
