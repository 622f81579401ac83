// One QCoreApplication for the whole test program, and the viewer logger
// feeding a record list that tests read.
#include <QCoreApplication>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "test_support.h"
#include "vv_log/viewer_log.hpp"

namespace test {
namespace {
// Guards g_log: the callback given to log_init in main() appends under it, and log_records()
// copies under it.
std::mutex g_log_mutex;
std::vector<std::pair<std::string, std::string>> g_log;
std::mutex g_qt_mutex;
std::vector<std::string> g_qt_warnings;

// Drops debug and info messages, so g_qt_warnings keeps warnings and anything more severe.
// checked_model turns each kept entry into a test failure.
void qt_handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard l(g_qt_mutex);
  g_qt_warnings.push_back(text.toStdString());
}
}  // namespace

std::vector<std::pair<std::string, std::string>> log_records() {
  // Flush before locking: the log callback takes g_log_mutex too, so a flush that waited for it
  // with the lock held would deadlock.
  ztlog::flush();
  std::lock_guard l(g_log_mutex);
  return g_log;
}

bool logged(const std::string& level, const std::string& message) {
  for (const auto& [l, m] : log_records())
    if (l == level && m == message) return true;
  return false;
}

std::vector<std::string> qt_warnings() {
  std::lock_guard l(g_qt_mutex);
  return g_qt_warnings;
}

void clear_qt_warnings() {
  std::lock_guard l(g_qt_mutex);
  g_qt_warnings.clear();
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// limit. Must run on the GUI thread, whose queued events it delivers between tests.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The kernel cuts thread names to 15 characters, so longer names read back shortened;
// "/a_setValue" has 11 and fits.
std::string own_thread_name() {
  std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end between being listed and being read; its name is then added as an empty
    // string.
    std::ifstream in(task.path() / "comm");
    std::string n;
    std::getline(in, n);
    names.push_back(n);
  }
  return names;
}

}  // namespace test

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QCoreApplication app(argc, argv);
  qInstallMessageHandler(&test::qt_handler);
  // A writable array, since mkdtemp replaces the X's in place.
  char folder[] = "/tmp/async_model_test_XXXXXX";
  if (!::mkdtemp(folder)) return 2;
  const std::string log_file = std::string(folder) + "/vantixviewer.log";
  zentrova::log_init(
      [](std::uint64_t, std::string_view, std::string_view level, std::string_view message) {
        std::lock_guard l(test::g_log_mutex);
        test::g_log.emplace_back(std::string(level), std::string(message));
      },
      {log_file});
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  // Shut the logger down before its folder, which holds the log file, is deleted.
  zentrova::log_shutdown();
  std::filesystem::remove_all(folder);
  return rc;
}
