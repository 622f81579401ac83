// The older viewer's display under Xvfb (Mesa's software OpenGL): frames shown by DsQuickItem
// against frames its source produced in the same time, 1920x1080 Mono8 at 30 frames/s, over 10 s
// each (aim: ratio >= 0.9). Two sources, one after the other in the same run: the display tests'
// fake frame manager fed from a timer, then the capture (ds_capture) on the CoaXPress producer and
// the emulated card of emulator/scenarios/full_hd_30.json.
//
// Starts itself under `xvfb-run -a`; `--seconds N` shortens or lengthens each part.
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../under_xvfb.h"
#include "ds_quickitem.h"
#include "fake_frames.h"
#include "legacy_log/viewer_logger.h"
#ifdef LEGACY_BENCH_CTI
#include "../legacy_modules.h"
#include "ds_capture.h"
#endif

namespace {

constexpr uint32_t k_width = 1920, k_height = 1080;

struct counts {
  uint64_t produced = 0;
  uint64_t shown = 0;
};

// A display item over the whole window, showing `source`.
zentrova::DsQuickItem* make_display(QQuickWindow& win, QObject* source) {
  auto* item = new zentrova::DsQuickItem(win.contentItem());
  item->setSize(QSizeF(960, 540));
  item->setVertices({{960, 540}, {960, 0}, {0, 540}, {0, 0}});
  item->setCapture(source);
  return item;
}

// Runs the event loop until `ready` holds (checked every 10 ms, at most 20 s), then for `seconds`;
// what `produced` and the item's shown count grew by in that time.
counts measure(zentrova::DsQuickItem* item, int seconds, const std::function<bool()>& ready,
               const std::function<uint64_t()>& produced) {
  counts at_start, at_end;
  bool measured = false;
  QEventLoop loop;  // not the application's: its quit would close the window
  QTimer poll;
  int waited = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!ready() && ++waited < 2000) return;
    poll.stop();
    at_start = {produced(), item->frameCount()};
    QTimer::singleShot(seconds * 1000, [&] {
      at_end = {produced(), item->frameCount()};
      measured = true;
      loop.quit();
    });
  });
  poll.start(10);
  loop.exec();
  if (!measured) return {};
  return {at_end.produced - at_start.produced, at_end.shown - at_start.shown};
}

void report(const char* source, const char* produced, int seconds, const counts& c) {
  std::printf(
      "legacy_display_bench: %s, 1920x1080 Mono8 at 30 fps over %d s: %s %llu, shown %llu, ratio %.3f "
      "(aim >= 0.9)\n",
      source, seconds, produced, static_cast<unsigned long long>(c.produced), static_cast<unsigned long long>(c.shown),
      c.produced ? double(c.shown) / double(c.produced) : 0.0);
  std::fflush(stdout);
}

counts fake_source(QQuickWindow& win, int seconds) {
  legacy_testing::fake_frames src;
  zentrova::DsQuickItem* item = make_display(win, &src);
  std::vector<uint8_t> bytes(size_t(k_width) * k_height);
  uint64_t delivered = 0;
  QTimer feed;
  feed.setTimerType(Qt::PreciseTimer);
  QObject::connect(&feed, &QTimer::timeout, [&] {
    bytes[delivered % bytes.size()] = uint8_t(delivered);
    src.deliver("Mono8", k_width, k_height, bytes);
    ++delivered;
  });
  src.begin();
  feed.start(1000 / 30);
  const counts c = measure(
      item, seconds, [&] { return item->frameCount() > 0; }, [&] { return delivered; });
  feed.stop();
  delete item;
  src.stop();
  return c;
}

#ifdef LEGACY_BENCH_CTI
bool capture_source(QQuickWindow& win, int seconds, counts* out) {
  QTemporaryDir home;
  ::setenv("HOME", qPrintable(home.path()), 1);
  ::setenv("PCIE_DMA_EMULATION", LEGACY_BENCH_SCENARIO, 1);
  ::setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", LEGACY_BENCH_CFG, 1);
  const std::string cti = LEGACY_BENCH_CTI;
  const size_t slash = cti.rfind('/');
  ::setenv("GENICAM_GENTL64_PATH_CTI", cti.substr(0, slash + 1).c_str(), 1);
  if (!zt_cti::load_cti(cti.substr(slash + 1).c_str()) || zt_cti::GCInitLib() < 0) return false;
  bool ok = false;
  {
    bench_support::legacy_modules s;
    if (s.open()) {
      zentrova::ds_capture capture(s.dev, s.camera, s.ds);
      zentrova::DsQuickItem* item = make_display(win, &capture);
      capture.prepare(8);
      if (capture.start()) {
        *out = measure(
            item, seconds, [&] { return item->frameCount() > 0 || !capture.running(); },
            [&] { return capture.frameCount(); });
        ok = capture.capturing() && capture.width() == int(k_width) && capture.height() == int(k_height);
      }
      delete item;
      capture.stop();  // waits for the frame the display may still hold
    }
  }
  zt_cti::GCCloseLib();
  zt_cti::unload_cti();
  return ok;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (const auto rc = bench_support::under_xvfb("legacy_display_bench", argc, argv)) return *rc;
  int seconds = 10;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
  zentrova::start_logger();

  QQuickWindow win;
  win.resize(960, 540);
  win.show();
  report("fake source", "delivered", seconds, fake_source(win, seconds));
#ifdef LEGACY_BENCH_CTI
  counts c;
  if (!capture_source(win, seconds, &c)) {
    std::fprintf(stderr, "legacy_display_bench: no 1920x1080 capture on the emulated card\n");
    return 1;
  }
  report("capture on the emulated card", "captured", seconds, c);
#endif
  return 0;
}
