// The stream display on the OpenGL scene graph under Xvfb: frames of the fake source uploaded by
// the render node and read back from the window, format by format; the node's frame hand-over,
// release and resources driven step by step on the render thread.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include "ds_quickitem.h"
#include "ds_render.h"
#include "fake_frames.h"
#include "pixel_format.h"
#include "qt_test_support.h"

using namespace zentrova;
using legacy_testing::fake_frames;
using legacy_testing::wait_for;

namespace {

constexpr int k_w = 64, k_h = 32;
constexpr std::chrono::seconds k_limit{20};

// The four corners in the order the views give them.
QList<QVector2D> corners(float l, float t, float r, float b) { return {{r, b}, {r, t}, {l, b}, {l, t}}; }

std::vector<uint8_t> u16le(const std::vector<uint16_t>& v) {
  std::vector<uint8_t> out(v.size() * 2);
  for (size_t i = 0; i < v.size(); ++i) out[2 * i] = uint8_t(v[i] & 0xFF), out[2 * i + 1] = uint8_t(v[i] >> 8);
  return out;
}

// A window with one display item at 1:1 over a blue background.
struct display : ::testing::Test {
  std::unique_ptr<QQuickWindow> win;
  DsQuickItem* item = nullptr;
  std::unique_ptr<fake_frames> src;
  std::atomic<int> frames_ended{0};

  void SetUp() override {
    win = std::make_unique<QQuickWindow>();
    win->setColor(QColor(0, 0, 255));
    win->resize(2 * k_w, 2 * k_h);
    QObject::connect(
        win.get(), &QQuickWindow::afterFrameEnd, win.get(), [this] { ++frames_ended; }, Qt::DirectConnection);
    item = new DsQuickItem(win->contentItem());
    item->setSize(QSizeF(k_w, k_h));
    item->setVertices(corners(0, 0, k_w, k_h));
    src = std::make_unique<fake_frames>();
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    legacy_testing::clear_log();
  }
  void TearDown() override {
    src->stop();
    delete item;
    win.reset();
    src.reset();
  }
  QImage grab() { return win->grabWindow().convertToFormat(QImage::Format_RGB32); }
  // Waits for `n` more scene-graph frames.
  void frames(int n) {
    const int target = frames_ended.load() + n;
    ASSERT_TRUE(wait_for(
        [&] {
          win->update();
          return frames_ended.load() >= target;
        },
        k_limit));
  }
  // Delivers a frame and waits until the item showed it.
  QImage show(const std::string& format, uint32_t w, uint32_t h, const std::vector<uint8_t>& bytes,
              uint64_t plsize = 0) {
    if (!src->running()) {
      item->setCapture(src.get());
      EXPECT_TRUE(src->begin());
    }
    src->deliver(format, w, h, bytes, plsize);
    EXPECT_TRUE(wait_for([&] { return src->lastRetained() == src->lastDelivered(); }, k_limit)) << format;
    frames(1);
    return grab();
  }
};

int grey(const QImage& img, int x, int y) { return qRed(img.pixel(x, y)); }

void save_screen(const QImage& img, const char* name) {
  const QString dir = QString::fromUtf8(ZT_SCREENS_DIR);
  QDir().mkpath(dir);
  img.save(dir + "/" + QString::fromLatin1(name));
}

struct sample_case {
  const char* format;
  int bytes_per_sample;  // 1 or 2
  uint16_t left, right;  // samples of the left and right halves
  int left_grey, right_grey;
};

}  // namespace

// Every grey row of the format table: the sample of each half, stretched by the row's ratio.
TEST_F(display, EveryGreyRowShowsItsSamples) {
  const sample_case cases[] = {
      {"Mono8", 1, 40, 200, 40, 200},     {"Mono10", 2, 1023, 256, 255, 64},  // 1023 / 65535 x 64: nearly white
      {"Mono12", 2, 4095, 1024, 255, 64}, {"Mono14", 2, 16383, 4096, 255, 64}, {"Mono16", 2, 65535, 16384, 255, 64},
  };
  for (const sample_case& c : cases) {
    // The Bayer rows of the same depth show their mosaic the same way.
    const std::string depth = std::string(c.format).substr(4);
    for (const std::string& fmt :
         {std::string(c.format), "BayerBG" + depth, "BayerGB" + depth, "BayerRG" + depth, "BayerGR" + depth}) {
      std::vector<uint16_t> s(size_t(k_w) * k_h);
      for (int y = 0; y < k_h; ++y)
        for (int x = 0; x < k_w; ++x) s[size_t(y) * k_w + x] = x < k_w / 2 ? c.left : c.right;
      std::vector<uint8_t> bytes;
      if (c.bytes_per_sample == 1)
        bytes.assign(s.begin(), s.end());
      else
        bytes = u16le(s);
      const QImage img = show(fmt, k_w, k_h, bytes);
      EXPECT_NEAR(grey(img, 8, 16), c.left_grey, 1) << fmt;
      EXPECT_NEAR(grey(img, k_w - 8, 16), c.right_grey, 1) << fmt;
      EXPECT_EQ(qBlue(img.pixel(8, 16)), qRed(img.pixel(8, 16))) << fmt;
      EXPECT_EQ(img.pixelColor(k_w + 10, 10), QColor(0, 0, 255)) << fmt << ": drawn outside the item";
    }
  }
  EXPECT_TRUE(legacy_testing::logged("INFO", "fmt changed: Mono8 -> BayerBG8"));
}

// Packed 24-bit colour comes from a grey texture three times as wide; every column has its own
// colour, so a texel taken from the wrong pixel shows.
TEST_F(display, PackedAndFourByteColourRowsShowTheirColours) {
  struct colour_case {
    const char* format;
    int bpp;
    std::function<void(uint8_t*, int x)> put;
  };
  // Pixel x: red 4x, green 100, blue 255 - 4x.
  const colour_case cases[] = {
      {"BGR8", 3, [](uint8_t* p, int x) { p[0] = uint8_t(255 - 4 * x), p[1] = 100, p[2] = uint8_t(4 * x); }},
      {"RGB8", 3, [](uint8_t* p, int x) { p[0] = uint8_t(4 * x), p[1] = 100, p[2] = uint8_t(255 - 4 * x); }},
      {"RGBa8", 4, [](uint8_t* p, int x) { p[0] = uint8_t(4 * x), p[1] = 100, p[2] = uint8_t(255 - 4 * x), p[3] = 7; }},
      {"BGRa8", 4, [](uint8_t* p, int x) { p[0] = uint8_t(255 - 4 * x), p[1] = 100, p[2] = uint8_t(4 * x), p[3] = 7; }},
  };
  for (const colour_case& c : cases) {
    std::vector<uint8_t> bytes(size_t(k_w) * k_h * c.bpp);
    for (int y = 0; y < k_h; ++y)
      for (int x = 0; x < k_w; ++x) c.put(&bytes[(size_t(y) * k_w + x) * c.bpp], x);
    const QImage img = show(c.format, k_w, k_h, bytes);
    save_screen(img, (std::string("legacy_display_") + c.format + ".png").c_str());
    for (int x : {0, 1, 13, 31, 32, 50, 63})
      EXPECT_EQ(img.pixelColor(x, 9), QColor(4 * x, 100, 255 - 4 * x)) << c.format << " column " << x;
  }
}

// The display's format table and the stream information rules share one PFNC table: every row
// of the display is found by its number too, and such a frame shows like its name.
TEST_F(display, FormatsGivenAsPfncNumbersShowLikeTheirNames) {
  int rows = 0;
  for (const zentrova::pixel_format& f : zentrova::pixel_formats()) {
    const auto* row = zentrova::DSRenderNode::rowOf(f.name);
    if (!row) continue;  // a format of the saver or of the ISP only
    ++rows;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", f.value);
    EXPECT_EQ(zentrova::DSRenderNode::rowOf(hex), row) << f.name;
    EXPECT_EQ(zentrova::DSRenderNode::rowOf(std::to_string(f.value)), row) << f.name;
  }
  EXPECT_EQ(rows, 29);
  const QImage img = show("0x1080001", k_w, k_h, std::vector<uint8_t>(size_t(k_w) * k_h, 150));
  EXPECT_EQ(grey(img, 10, 10), 150);
  EXPECT_EQ(item->frameCount(), 1u);
  EXPECT_FALSE(legacy_testing::logged("ERROR", "unkown datastream format"));
}

// A format outside the table shows black, says so, and gives every frame back at once.
TEST_F(display, UnknownFormatShowsBlackAndReleasesAtOnce) {
  const QImage img = show("Mono8", k_w, k_h, std::vector<uint8_t>(size_t(k_w) * k_h, 200));
  EXPECT_EQ(grey(img, 10, 10), 200);
  src->deliver("YUV422_8", k_w, k_h, std::vector<uint8_t>(size_t(k_w) * k_h * 2, 0x80));
  ASSERT_TRUE(wait_for([&] { return legacy_testing::logged("ERROR", "unkown datastream format YUV422_8"); }, k_limit));
  frames(3);
  const QImage black = grab();
  EXPECT_EQ(black.pixelColor(10, 10), QColor(0, 0, 0));
  EXPECT_EQ(item->frameCount(), 0u);
  EXPECT_EQ(legacy_testing::count_logged("ERROR", "unkown datastream format YUV422_8"), 1u) << "once per node";
  EXPECT_LE(src->held(), 1u);
}

// The node keeps the newest frame until a newer one comes; the count only grows with new frames.
TEST_F(display, SameNewestFrameIsNotUploadedAgain) {
  show("Mono8", k_w, k_h, std::vector<uint8_t>(size_t(k_w) * k_h, 90));
  frames(10);
  EXPECT_EQ(item->frameCount(), 1u);
  EXPECT_LE(src->held(), 1u);
  show("Mono8", k_w, k_h, std::vector<uint8_t>(size_t(k_w) * k_h, 91));
  EXPECT_EQ(item->frameCount(), 2u);
}

// A payload size change alone replaces the node: the count starts again.
TEST_F(display, PayloadOnlyChangeReplacesTheNode) {
  const std::vector<uint8_t> bytes(size_t(k_w) * k_h, 60);
  show("Mono8", k_w, k_h, bytes);
  show("Mono8", k_w, k_h, bytes);
  EXPECT_EQ(item->frameCount(), 2u);
  const QImage img = show("Mono8", k_w, k_h, bytes, bytes.size() + 64);
  EXPECT_EQ(item->frameCount(), 1u);
  EXPECT_TRUE(legacy_testing::logged("INFO", "fmt changed: Mono8 -> Mono8"));
  EXPECT_EQ(grey(img, 10, 10), 60);
}

// When the capture stops the picture turns black and the count returns to 0; nothing stays held.
TEST_F(display, StoppedCaptureShowsBlack) {
  show("Mono8", k_w, k_h, std::vector<uint8_t>(size_t(k_w) * k_h, 150));
  src->stop();  // waits for the node's release
  frames(2);
  EXPECT_EQ(grab().pixelColor(10, 10), QColor(0, 0, 0));
  EXPECT_EQ(item->frameCount(), 0u);
  EXPECT_EQ(src->held(), 0u);
}

// The shown part of the image follows roi; corners beyond the visible viewport are clamped and the
// texture still lines up with the image.
TEST_F(display, RoiAndCornersBeyondTheViewport) {
  std::vector<uint8_t> ramp(size_t(k_w) * k_h);
  for (int y = 0; y < k_h; ++y)
    for (int x = 0; x < k_w; ++x) ramp[size_t(y) * k_w + x] = uint8_t(4 * x);
  QImage img = show("Mono8", k_w, k_h, ramp);
  EXPECT_NEAR(grey(img, 40, 5), 4 * 40 + 2, 2);
  item->setRoi(QRectF(0.5, 0, 0.5, 1));  // the right half stretched over the item
  frames(2);
  img = grab();
  EXPECT_NEAR(grey(img, 0, 5), 128, 3);
  EXPECT_NEAR(grey(img, 40, 5), 128 + 2 * 40, 3);

  // Four times the image, scrolled left by one image width: the window shows image columns 16..
  item->setRoi(QRectF(0, 0, 1, 1));
  item->setPosition(QPointF(-k_w, 0));
  item->setSize(QSizeF(4 * k_w, 4 * k_h));
  item->setVertices(corners(0, 0, 4 * k_w, 4 * k_h));
  frames(2);
  img = grab();
  EXPECT_NEAR(grey(img, 0, 5), 4 * 16, 3);
  EXPECT_NEAR(grey(img, 2 * k_w - 1, 5), 4 * 47, 4);
  save_screen(img, "legacy_display_scrolled.png");
}

// The capture property takes a frame source only; equal vertices are no change, roi always is.
TEST_F(display, PropertySetters) {
  QSignalSpy cap(item, &DsQuickItem::captureChanged), ver(item, &DsQuickItem::verticesChanged),
      roi(item, &DsQuickItem::roiChanged);
  QObject other;
  item->setCapture(&other);
  EXPECT_EQ(item->capture(), nullptr);
  item->setCapture(nullptr);
  EXPECT_EQ(cap.count(), 0);
  item->setCapture(src.get());
  item->setCapture(src.get());
  EXPECT_EQ(cap.count(), 2);
  item->setCapture(nullptr);
  EXPECT_EQ(cap.count(), 3);
  item->setVertices(corners(0, 0, k_w, k_h));
  EXPECT_EQ(ver.count(), 0);
  const float nan = std::nanf("");
  item->setVertices({{nan, 0}});
  item->setVertices({{nan, 0}});
  EXPECT_EQ(ver.count(), 2);
  item->setRoi(item->roi());
  EXPECT_EQ(roi.count(), 1);
}

// Graphics resources given up by the window are made again at the next paint.
struct release_probe : DsQuickItem {
  using DsQuickItem::releaseResources;
};

TEST_F(display, ResourcesMadeAgainAfterRelease) {
  show("Mono8", k_w, k_h, std::vector<uint8_t>(size_t(k_w) * k_h, 77));
  const int live = DSRenderNode::liveTextures();
  static_cast<release_probe*>(item)->releaseResources();
  frames(2);
  EXPECT_EQ(DSRenderNode::liveTextures(), live) << "the texture was made again, the old one freed";
  const QImage img = show("Mono8", k_w, k_h, std::vector<uint8_t>(size_t(k_w) * k_h, 78));
  EXPECT_EQ(grey(img, 10, 10), 78);
}

namespace {

// Runs test steps on the render thread with a node of its own.
class node_probe : public QQuickItem {
 public:
  using step_fn = std::function<DSRenderNode*(DSRenderNode*)>;
  explicit node_probe(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }
  void run(step_fn fn) {
    m_done = false;
    m_step = std::move(fn);
    update();
    ASSERT_TRUE(wait_for([&] { return m_done.load(); }, k_limit));
  }
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override {
    auto* node = static_cast<DSRenderNode*>(old);
    if (m_step) node = m_step(node);
    m_step = nullptr;
    m_done = true;
    return node;
  }

 private:
  step_fn m_step;
  std::atomic<bool> m_done{false};
};

}  // namespace

TEST_F(display, NodeHandOverAndRelease) {
  item->setVisible(false);
  auto* probe = new node_probe(win->contentItem());
  probe->setSize(QSizeF(k_w, k_h));
  ASSERT_TRUE(src->begin());
  const std::vector<uint8_t> bytes(size_t(k_w) * k_h, 120);
  ds_buf* f = src->deliver("Mono8", k_w, k_h, bytes);
  bool matched_empty = true;
  uint64_t uploads_after_release = 99;
  probe->run([&](DSRenderNode*) {
    // A node without a frame never matches a delivered one.
    DSRenderNode empty(win.get(), nullptr);
    matched_empty = empty.match(f);
    auto* node = new DSRenderNode(win.get(), f);
    node->setVertices(corners(0, 0, k_w, k_h), k_w, k_h);
    node->setRoi(QRectF(0, 0, 1, 1));
    ds_buf* a = src->retainLatest(0);
    node->setNewFrame(src.get(), a);
    ds_buf* b = src->retainLatest(0);
    node->setNewFrame(src.get(), b);  // the same frame again, given back at once
    return node;                      // not prepared in this frame
  });
  EXPECT_FALSE(matched_empty);
  frames(1);
  // The node's own end-of-frame slot runs after the counter's, on the render thread.
  EXPECT_TRUE(wait_for([&] { return src->held() == 0; }, k_limit)) << "the frame went back at the frame's end";
  probe->run([&](DSRenderNode* node) {
    EXPECT_FALSE(node->pending()) << "a released frame is no longer pending";
    node->prepare();
    uploads_after_release = node->uploads();
    return node;
  });
  EXPECT_EQ(uploads_after_release, 0u);
  frames(1);
  EXPECT_EQ(grab().pixelColor(10, 10), QColor(0, 0, 0));

  // Handed over and prepared: shown, and held until the frame ends.
  probe->run([&](DSRenderNode* node) {
    node->setNewFrame(src.get(), src->retainLatest(0));
    node->prepare();
    return node;
  });
  frames(1);
  EXPECT_TRUE(wait_for([&] { return src->held() == 0; }, k_limit));
  EXPECT_EQ(grey(grab(), 10, 10), 120);
  delete probe;
}

// A payload shorter than the texture is padded with black and said once; a longer one is read only
// as far as the texture reaches.
TEST_F(display, PayloadOfAnotherSize) {
  std::vector<uint8_t> half(size_t(k_w) * k_h / 2, 210);
  QImage img = show("Mono8", k_w, k_h, half);
  EXPECT_EQ(grey(img, 10, 4), 210);
  EXPECT_EQ(grey(img, 10, k_h - 4), 0);
  show("Mono8", k_w, k_h, half);
  size_t said = 0;
  for (const auto& [level, message] : legacy_testing::log_records())
    said += level == "WARNING" && message.find("is short of the") != std::string::npos;
  EXPECT_EQ(said, 1u);

  std::vector<uint8_t> longer(size_t(k_w) * k_h + 4096, 33);
  img = show("Mono8", k_w, k_h, longer);
  EXPECT_EQ(grey(img, 10, k_h - 4), 33);
}
