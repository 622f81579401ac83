// display_bench: the display pipeline on the OpenGL scene graph under Xvfb, each figure against a
// baseline taken in the same run:
// - the render node's upload (glTexSubImage2D) of 4096x3072 Mono8 and RGBa8 against memcpy of the
//   same bytes (aim: ratio >= 0.3);
// - frames shown per second at 4096x3072 (Mono8, RGB8, BayerRG8) against 64x64 Mono8;
// - swaps from a post to the swap that shows it (aim <= 2);
// - the fallback (converted copy on the software scene graph) against the OpenGL node.
// Starts itself under `xvfb-run -a` (never the developer's display); arguments it does not know
// (the bench script's --benchmark_* ones) are ignored.
#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../under_xvfb.h"
#include "ds_render.h"
#include "gentl_datastream/ds_buf.h"
#include "gentl_datastream/ds_quickitem.h"

using namespace std::chrono;
using zentrova::ds_buf;
using zentrova::DsQuickItem;
using zentrova::DSRenderNode;

namespace {

struct frame {
  std::vector<uint8_t> memory;
  ds_buf buf;
  frame(uint32_t fmt, uint32_t w, uint32_t h, uint32_t bpp) {
    buf.pixel_fmt = fmt, buf.width = w, buf.height = h, buf.stride = w * bpp;
    buf.plsize = uint64_t(buf.stride) * h;
    memory.resize(buf.plsize);
    for (size_t k = 0; k < memory.size(); ++k) memory[k] = uint8_t(k * 7 + k / buf.stride);
    buf.base = memory.data();
  }
};

std::atomic<uint64_t> g_released{0};
void release(void*, const ds_buf*) { g_released.fetch_add(1); }

void pump(milliseconds d) {
  const auto end = steady_clock::now() + d;
  while (steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(microseconds(200));
  }
}

template <class P>
bool pump_until(P p, milliseconds limit = seconds(30)) {
  const auto end = steady_clock::now() + limit;
  while (!p()) {
    if (steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(microseconds(100));
  }
  return true;
}

struct display {
  QQuickWindow win;
  DsQuickItem* item;
  std::atomic<uint64_t> swaps{0};

  display() {
    win.resize(800, 600);
    win.setColor(Qt::darkGray);
    item = new DsQuickItem(win.contentItem());
    item->setContainerWidth(800);
    item->setContainerHeight(600);
    auto follow = [this] {
      const double w = item->implicitWidth() * item->zoom(), h = item->implicitHeight() * item->zoom();
      item->setSize(QSizeF(w, h));
      item->setVertices({{float(w), float(h)}, {float(w), 0}, {0, float(h)}, {0, 0}});
    };
    QObject::connect(item, &DsQuickItem::zoomChanged, item, follow);
    QObject::connect(item, &QQuickItem::implicitWidthChanged, item, follow);
    QObject::connect(
        &win, &QQuickWindow::frameSwapped, &win, [this] { swaps.fetch_add(1); }, Qt::DirectConnection);
    win.show();
    pump(milliseconds(300));
  }
  ~display() {
    item->clearForDestruct();
    delete item;
  }

  // Frames drawn per second while a feeder posts `f` as fast as the worker takes it.
  double shown_per_second(frame& f, milliseconds span) {
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] { item->post(&f.buf, &release, nullptr); });
    feeder.start(1);
    pump(milliseconds(300));  // first conversion, texture made
    const auto f0 = item->frameCount();
    const auto t0 = steady_clock::now();
    pump(span);
    const double secs = duration<double>(steady_clock::now() - t0).count();
    const auto n = item->frameCount() - f0;
    feeder.stop();
    item->clearFrame();
    return double(n) / secs;
  }

  // Mean number of swaps from a post until the swap after the paint that took it.
  double post_to_swap(frame& f, int rounds) {
    double total = 0;
    for (int i = 0; i < rounds; ++i) {
      const auto s0 = swaps.load();
      const auto f0 = item->frameCount();
      item->post(&f.buf, &release, nullptr);
      if (!pump_until([&] { return item->frameCount() > f0; })) return -1;
      const auto painted = swaps.load();
      if (!pump_until([&] { return swaps.load() > painted; })) return -1;
      total += double(swaps.load() - s0);
      pump(milliseconds(30));
    }
    item->clearFrame();
    return total / rounds;
  }

  // Mean glTexSubImage2D time of `f`'s uploads (ns).
  double upload_ns(frame& f) {
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] { item->post(&f.buf, &release, nullptr); });
    feeder.start(1);
    pump(milliseconds(300));
    const auto n0 = DSRenderNode::uploads(), t0 = DSRenderNode::upload_ns();
    pump_until([&] { return DSRenderNode::uploads() >= n0 + 20; }, seconds(60));
    feeder.stop();
    const auto n = DSRenderNode::uploads() - n0, t = DSRenderNode::upload_ns() - t0;
    item->clearFrame();
    return n ? double(t) / double(n) : -1;
  }
};

double memcpy_ns(size_t bytes) {
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  std::memcpy(b.data(), a.data(), bytes);  // pages touched before timing
  const int rounds = 20;
  const auto t0 = steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    a[size_t(i)] = uint8_t(i);
    std::memcpy(b.data(), a.data(), bytes);
  }
  const double ns = double(duration_cast<nanoseconds>(steady_clock::now() - t0).count()) / rounds;
  if (b[0] == 42) std::puts("");  // keeps the copies
  return ns;
}

}  // namespace

int main(int argc, char** argv) {
  bool software = false;
  for (int i = 1; i < argc; ++i) software = software || std::strcmp(argv[i], "--software") == 0;
  if (const auto rc = bench_support::under_xvfb("display_bench", argc, argv)) return *rc;
  QQuickWindow::setGraphicsApi(software ? QSGRendererInterface::Software : QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
  const milliseconds span(1500);

  frame big(0x01080001, 4096, 3072, 1);
  if (software) {
    display d;
    std::printf("software shown per second: %.2f\n", d.shown_per_second(big, span));
    return 0;
  }
  frame small(0x01080001, 64, 64, 1), rgb(0x02180014, 4096, 3072, 3), bayer(0x01080009, 4096, 3072, 1);
  display d;

  const double up_mono = d.upload_ns(big), up_rgba = d.upload_ns(rgb);
  const double mc_mono = memcpy_ns(4096u * 3072u), mc_rgba = memcpy_ns(4096u * 3072u * 4u);
  if (up_mono <= 0 || up_rgba <= 0 || DSRenderNode::gl_errors() != 0) {
    std::fprintf(stderr, "display_bench: the OpenGL render node uploaded nothing\n");
    return 1;
  }
  std::printf(
      "display_bench: 4096x3072 Mono8 upload: memcpy %.2f ms, glTexSubImage2D %.2f ms, ratio %.3f (aim >= 0.3)\n",
      mc_mono / 1e6, up_mono / 1e6, mc_mono / up_mono);
  std::printf(
      "display_bench: 4096x3072 RGBa8 upload: memcpy %.2f ms, glTexSubImage2D %.2f ms, ratio %.3f (aim >= 0.3)\n",
      mc_rgba / 1e6, up_rgba / 1e6, mc_rgba / up_rgba);

  const double fps_small = d.shown_per_second(small, span);
  struct {
    const char* name;
    frame* f;
  } cases[] = {{"Mono8", &big}, {"RGB8", &rgb}, {"BayerRG8", &bayer}};
  double fps_big_mono = 0;
  for (auto& c : cases) {
    const double fps = d.shown_per_second(*c.f, span);
    if (c.f == &big) fps_big_mono = fps;
    std::printf("display_bench: shown per second, 4096x3072 %s %.1f against 64x64 Mono8 %.1f: ratio %.3f\n", c.name,
                fps, fps_small, fps / fps_small);
  }
  const double lat_small = d.post_to_swap(small, 20), lat_big = d.post_to_swap(big, 10);
  std::printf(
      "display_bench: swaps from post to shown (aim <= 2): 64x64 Mono8 %.2f, 4096x3072 Mono8 %.2f, ratio %.3f\n",
      lat_small, lat_big, lat_big / lat_small);

  // The fallback in a process of its own: the scene graph is chosen once per process.
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--software")});
  double fps_soft = -1;
  if (child.waitForFinished(120000)) {
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const int at = out.indexOf(QStringLiteral("software shown per second: "));
    if (at >= 0) fps_soft = out.mid(at + 27).split('\n').front().toDouble();
  }
  std::printf(
      "display_bench: fallback (converted copy, software scene graph) 4096x3072 Mono8 %.2f shown per second "
      "against the OpenGL node's %.1f: ratio %.3f\n",
      fps_soft, fps_big_mono, fps_soft / fps_big_mono);
  std::printf("display_bench: frames given back: %llu\n", static_cast<unsigned long long>(g_released.load()));
  return fps_soft > 0 ? 0 : 1;
}
