// stream_view: a window showing a producer's first data stream live, through the viewer's display
// item and real-time player.
//
//   stream_view <producer.cti> [--frames N] [--screenshot FILE]
//
// With --screenshot the window is saved as a PNG once N frames (default 30) have been drawn, then
// the program exits; with --frames alone it exits after N frames; otherwise it runs until the window
// is closed. Prints the stream and the saved file. Exit status 0 on success, 1 on failure, 2 for a
// bad command line. Ctrl-C or SIGTERM closes the window and stops the stream first; stream_view
// then ends by that signal. What the loaded libraries print goes to stream_view.log.
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "gentl_datastream/ds_quickitem.h"
#include "gentl_datastream/gentl_datastream.h"
#include "gentl_datastream/realtime_player.h"
#include "interrupt.h"
#include "library_output.h"
#include "stream_session.h"
#include "tool_options.h"
#include "vv_log/viewer_log.hpp"

namespace {

const char* usage =
    "usage: stream_view <producer.cti> [--frames N] [--screenshot FILE]\n"
    "Shows the producer's first data stream in a window. --screenshot saves the window as a PNG\n"
    "after N frames (default 30) and exits; --frames alone exits after N frames.\n";

struct options {
  std::string producer;
  unsigned long frames = 0;
  std::string screenshot;
};

int parse(int argc, char** argv, options& o) {
  using tools::option_result;
  const int rc = tools::parse_producer_line(
      argc, argv, "stream_view", usage, o.producer, [&](const std::string& a, const char* value) {
        if (!value) return option_result::unknown;
        if (a == "--frames") {
          char* end = nullptr;
          o.frames = std::strtoul(value, &end, 10);
          if (!end || *end != '\0' || value[0] == '-' || o.frames == 0) {
            std::fprintf(stderr, "stream_view: --frames wants a positive number\n%s", usage);
            return option_result::refused;
          }
        } else if (a == "--screenshot") {
          o.screenshot = value;
        } else {
          return option_result::unknown;
        }
        return option_result::taken;
      });
  if (rc >= 0) return rc;
  if (!o.screenshot.empty() && o.frames == 0) o.frames = 30;
  return -1;
}

int view(const options& o) {
  ds_tools::stream_session session;
  if (!session.open(o.producer)) {
    std::fprintf(tools::err(), "stream_view: %s%s\n", session.error().c_str(), tools::see_log().c_str());
    return 1;
  }
  auto capture = session.make_capture();
  if (!capture->prepare() || !capture->start()) {
    std::fprintf(tools::err(), "stream_view: the capture cannot start%s\n", tools::see_log().c_str());
    return 1;
  }
  std::fprintf(tools::out(), "stream: %s\n", session.path().c_str());
  std::fflush(tools::out());  // the window may run for long: the line is seen now

  zentrova::gentl_datastream::register_qml_types();
  QQmlApplicationEngine engine;
  engine.load(QUrl(QStringLiteral("qrc:/stream_view/StreamView.qml")));
  auto* win = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().front());
  auto* item = win ? win->findChild<zentrova::DsQuickItem*>("view") : nullptr;
  auto* player = win ? win->findChild<zentrova::RealtimePlayer*>("player") : nullptr;
  if (!item || !player) {
    capture->stop();
    std::fprintf(tools::err(), "stream_view: the window cannot be built%s\n", tools::see_log().c_str());
    return 1;
  }
  win->setTitle(QStringLiteral("stream_view: %1").arg(QString::fromStdString(session.path())));
  player->setCapture(capture.get());
  player->start();
  win->show();

  int rc = 0;
  const auto stop_asked = [] { return tools::interrupted() != 0; };
  if (o.frames == 0) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (stop_asked()) QGuiApplication::quit();
    });
    poll.start(100);
    QGuiApplication::exec();
  } else if (!ds_tools::run_events_until(
                 [&] { return item->frameCount() >= o.frames || !capture->running() || stop_asked(); },
                 std::chrono::seconds(300)) ||
             item->frameCount() < o.frames) {
    if (!stop_asked())
      std::fprintf(tools::err(), "stream_view: %llu of %lu frames drawn%s\n", item->frameCount(), o.frames,
                   tools::see_log().c_str());
    rc = 1;
  } else if (!o.screenshot.empty()) {
    const QImage shot = win->grabWindow();
    if (shot.isNull() || !shot.save(QString::fromStdString(o.screenshot), "PNG")) {
      std::fprintf(tools::err(), "stream_view: cannot save %s\n", o.screenshot.c_str());
      rc = 1;
    } else {
      std::fprintf(tools::out(), "screenshot: %s\n", o.screenshot.c_str());
    }
  }
  // The player and the display give their frames back before the stream stops.
  capture->stop();
  if (stop_asked()) {
    std::fprintf(tools::err(), "stream_view: interrupted\n");
    rc = 1;
  }
  return rc;
}

int run(int argc, char** argv) {
  options o;
  if (int rc = parse(argc, argv, o); rc >= 0) return rc;
  // Without a display Qt aborts, and its message would only reach the log.
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "stream_view: no display (DISPLAY or WAYLAND_DISPLAY); try xvfb-run -a stream_view ...\n");
    return 1;
  }
  tools::catch_interrupts();
  tools::quiet_libraries("stream_view");
  QGuiApplication app(argc, argv);
  zentrova::log_init({}, {zentrova::log_file_path("stream_view", "stream_view.log")});
  const int rc = view(o);
  zentrova::log_shutdown();
  tools::end_if_interrupted();
  return rc;
}

}  // namespace

// Output that cannot be written (a full disk, a closed pipe) is said and fails the run.
int main(int argc, char** argv) {
  tools::keep_writing_on_closed_output();
  return tools::finish_output("stream_view", run(argc, argv));
}
