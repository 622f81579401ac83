// stream_page_bench: the stream page's display keeping up with its capture. The viewer's stream
// delegate (operations bar, display, statistics row) shows the first emulated CoaXPress camera of
// the default scenario, set to 1920x1080 Mono8 at its 30 fps, for a fixed time under Xvfb with
// Mesa's software OpenGL; in the same run it counts the frames the capture received and the
// distinct frames the window drew (read back from the screen after every rendering: the emulator's
// ramp moves by one level per frame, so a frame drawn again leaves the pixels as they were).
// Ratio drawn / captured, aim >= 0.9; beside it the page's own play and capture rates, and the
// frames the player posted per frame captured (at most 1: a frame is posted once).
// Starts itself under `xvfb-run -a`; arguments it does not know (the bench script's) are ignored.
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../under_xvfb.h"
#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/ds_info.h"
#include "gentl_datastream/ds_quickitem.h"
#include "gentl_datastream/gentl_datastream.h"
#include "stream_session.h"
#include "vv_log/viewer_log.hpp"
#include "vv_qml/viewer_qml.h"
#include "vv_utils/log_util.h"
#include "vv_utils/vv_util.h"

using namespace std::chrono;

namespace {

constexpr int k_width = 1920, k_height = 1080;
constexpr seconds k_warm_up(3), k_span(10);

// The page as the main window holds it: the delegate of one stream, filling the window.
const char* const k_page = R"(
import QtQuick
import QtQuick.Controls
import VantixViewer
ApplicationWindow {
    width: 1280
    height: 800
    visible: true
    readonly property alias delegate: sds
    TLDataStreamViewDelegate {
        id: sds
        anchors.fill: parent
        capture: benchCapture
    }
}
)";

// Pixels of a strip inside the display, read on the render thread after each rendering; a strip
// unlike the one before is a distinct frame drawn.
class strip_reader {
 public:
  void aim(const QRect& strip_in_gl) {
    std::lock_guard lock(m_mutex);
    m_strip = strip_in_gl;
    m_last.clear();
  }
  void after_rendering() {
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    std::lock_guard lock(m_mutex);
    if (!ctx || m_strip.isEmpty()) return;
    std::vector<uint8_t> px(size_t(m_strip.width()) * size_t(m_strip.height()) * 4);
    ctx->functions()->glReadPixels(m_strip.x(), m_strip.y(), m_strip.width(), m_strip.height(), GL_RGBA,
                                   GL_UNSIGNED_BYTE, px.data());
    ++m_renderings;
    if (px != m_last) ++m_distinct;
    m_last = std::move(px);
  }
  uint64_t distinct() const { return m_distinct.load(); }
  uint64_t renderings() const { return m_renderings.load(); }

 private:
  std::mutex m_mutex;
  QRect m_strip;
  std::vector<uint8_t> m_last;
  std::atomic<uint64_t> m_distinct{0}, m_renderings{0};
};

void pump(milliseconds d) {
  ds_tools::run_events_until([end = steady_clock::now() + d] { return steady_clock::now() >= end; },
                             duration_cast<seconds>(d) + seconds(1));
}

int run(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  zentrova::log_init({}, {zentrova::log_file_path("stream_page_bench", "stream_page_bench.log")});
  ds_tools::stream_session session;
  if (!session.open(STREAM_PAGE_BENCH_CTI)) {
    std::fprintf(stderr, "stream_page_bench: %s\n", session.error().c_str());
    return 1;
  }
  if (!zentrova::set_integer(session.remote_map(), "Width", k_width) ||
      !zentrova::set_integer(session.remote_map(), "Height", k_height)) {
    std::fprintf(stderr, "stream_page_bench: the camera refused %dx%d\n", k_width, k_height);
    return 1;
  }
  std::unique_ptr<zentrova::ds_capture> capture = session.make_capture();
  if (!capture->prepare()) {
    std::fprintf(stderr, "stream_page_bench: the capture cannot bind its node maps\n");
    return 1;
  }

  zentrova::setup_viewer_style();
  zentrova::gentl_datastream::register_qml_types();
  zentrova::LogUtil log_util;
  zentrova::VvUtil vv_util;
  QQmlEngine engine;
  zentrova::setup_viewer_engine(engine);
  engine.rootContext()->setContextProperty("logUtil", &log_util);
  engine.rootContext()->setContextProperty("vvUtil", &vv_util);
  engine.rootContext()->setContextProperty("benchCapture", capture.get());
  QQmlComponent component(&engine);
  component.setData(k_page, QUrl(QStringLiteral("qrc:/stream_page_bench/Page.qml")));
  std::unique_ptr<QObject> root(component.create());
  auto* win = qobject_cast<QQuickWindow*>(root.get());
  if (!win) {
    std::fprintf(stderr, "stream_page_bench: the page did not load: %s\n", qPrintable(component.errorString()));
    return 1;
  }
  QObject* page = root->property("delegate").value<QObject*>();
  QObject* view = page->property("display").value<QObject*>();
  auto* display = qobject_cast<zentrova::DsQuickItem*>(view->property("viewer").value<QObject*>());
  QObject* live = page->property("players").value<QObject*>()->property("live").value<QObject*>();
  QObject* status = page->property("statistics").value<QObject*>();
  strip_reader reader;
  QObject::connect(
      win, &QQuickWindow::afterRendering, win, [&] { reader.after_rendering(); }, Qt::DirectConnection);

  capture->start();
  if (!ds_tools::run_events_until([&] { return capture->capturing() && display->frameCount() > 0; }, seconds(60))) {
    std::fprintf(stderr, "stream_page_bench: no frame drawn within 60 s\n");
    return 1;
  }
  pump(k_warm_up);  // the zoom has fitted, the first seconds' statistics are in
  // A strip across the middle of the picture, clear of the notes on its left.
  const QRectF shown = display->mapRectToScene(QRectF(0, 0, display->width(), display->height()));
  const qreal dpr = win->effectiveDevicePixelRatio();
  const int y = int((shown.center().y()) * dpr);
  reader.aim(QRect(int((shown.left() + shown.width() * 0.5) * dpr), int(win->height() * dpr) - 1 - y, 64, 1));
  pump(milliseconds(200));

  const uint64_t captured0 = capture->frameCount(), distinct0 = reader.distinct(), painted0 = display->frameCount(),
                 posted0 = live->property("frameCount").toULongLong();
  double play_sum = 0, capture_sum = 0;
  int samples = 0;
  const auto t0 = steady_clock::now();
  for (seconds s(1); s <= k_span; ++s) {
    pump(duration_cast<milliseconds>(t0 + s - steady_clock::now()));
    play_sum += status->property("playRate").toDouble();
    capture_sum += status->property("captureRate").toDouble();
    ++samples;
  }
  const double secs = duration<double>(steady_clock::now() - t0).count();
  const uint64_t captured = capture->frameCount() - captured0, distinct = reader.distinct() - distinct0,
                 painted = display->frameCount() - painted0,
                 posted = live->property("frameCount").toULongLong() - posted0;
  capture->stop();

  std::printf(
      "stream_page_bench: %dx%d Mono8 at 30 fps for %.1f s: %llu captured, %llu distinct frames drawn "
      "(%llu renderings, %llu paints of the display), %llu posted by the player\n",
      k_width, k_height, secs, static_cast<unsigned long long>(captured), static_cast<unsigned long long>(distinct),
      static_cast<unsigned long long>(reader.renderings()), static_cast<unsigned long long>(painted),
      static_cast<unsigned long long>(posted));
  if (captured == 0) {
    std::fprintf(stderr, "stream_page_bench: nothing captured\n");
    return 1;
  }
  std::printf("stream_page_bench: distinct frames drawn %.1f/s against captured %.1f/s: ratio %.3f (aim >= 0.9)\n",
              distinct / secs, captured / secs, double(distinct) / double(captured));
  std::printf(
      "stream_page_bench: the page's play rate %.1f fps against its capture rate %.1f fps: ratio %.3f "
      "(aim >= 0.9)\n",
      play_sum / samples, capture_sum / samples, capture_sum > 0 ? play_sum / capture_sum : 0.0);
  std::printf("stream_page_bench: frames posted by the player per frame captured: ratio %.3f (at most 1)\n",
              double(posted) / double(captured));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto rc = bench_support::under_xvfb("stream_page_bench", argc, argv)) return *rc;
  // The emulated cards of the default scenario and the producer's configuration from the build;
  // the viewer's settings and log in a folder of the run's own.
  QTemporaryDir home;
  ::setenv("PCIE_DMA_EMULATION", STREAM_PAGE_BENCH_SCENARIO, 1);
  ::setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", STREAM_PAGE_BENCH_CFG, 1);
  ::setenv("HOME", qPrintable(home.path()), 1);
  ::setenv("XDG_CONFIG_HOME", qPrintable(home.path() + "/.config"), 1);
  ::setenv("XDG_STATE_HOME", qPrintable(home.path() + "/.local/state"), 1);
  const int rc = run(argc, argv);
  zentrova::log_shutdown();
  return rc;
}
