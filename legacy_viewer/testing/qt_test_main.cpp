// One QCoreApplication for the whole test program (built with LEGACY_TEST_GUI: a
// QGuiApplication on the X server of xvfb-run with the OpenGL scene graph); the program logger writes
// to a record list (a sink registered under the logger's sink name before the
// logger starts, so start_logger() takes it in place of standard output).
#include <QCoreApplication>
#ifdef LEGACY_TEST_GUI
#include <QGuiApplication>
#include <QQuickWindow>
#endif

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "legacy_log/viewer_logger.h"
#include "qt_test_support.h"

namespace legacy_testing {
namespace {
std::mutex g_mutex;
std::vector<std::pair<std::string, std::string>> g_records;
}  // namespace

std::vector<std::pair<std::string, std::string>> log_records() {
  ztlog::flush();
  std::lock_guard lock(g_mutex);
  return g_records;
}

std::size_t count_logged(const std::string& level, const std::string& message) {
  std::size_t n = 0;
  for (const auto& [l, m] : log_records()) n += l == level && m == message;
  return n;
}

bool logged(const std::string& level, const std::string& message) { return count_logged(level, message) > 0; }

void clear_log() {
  ztlog::flush();
  std::lock_guard lock(g_mutex);
  g_records.clear();
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void spin(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace legacy_testing

int main(int argc, char** argv) {
#ifdef LEGACY_TEST_GUI
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
#else
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QCoreApplication app(argc, argv);
#endif
  ztlog::callback_sink(
      [](const ztlog::record& r, std::string_view) {
        std::lock_guard lock(legacy_testing::g_mutex);
        legacy_testing::g_records.emplace_back(std::string(ztlog::level_name(r.lvl)), std::string(r.message));
      },
      zentrova::viewer_sink_name);
  zentrova::start_logger();
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  ztlog::flush();
  return rc;
}
