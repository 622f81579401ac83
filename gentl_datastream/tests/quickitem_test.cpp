// The display item: zoom and container rules, staging of converted buffers, frames drawn by the
// software scene graph read back from the window, and every frame given back on clear.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "ds_render.h"
#include "frame_fixture.h"
#include "gentl_datastream/ds_quickitem.h"
#include "log_capture.h"

using zentrova::ds_buf;
using zentrova::DsQuickItem;

namespace {

// Tests the display at three depths: DsQuickItem without a window, the item in a window whose
// picture is grabbed and compared by pixel, and DSRenderNode called directly. Posted frames are
// converted asynchronously, so the tests run the event loop until a size, a release or
// shouldUpdate shows that the result has arrived. A converted frame stays held until a newer one
// replaces it or the item is cleared, and release_counter shows when it comes back. Some grabbed
// pictures are also saved for viewing.
void save_screen(const QImage& img, const char* name) {
  const QString dir = QString::fromUtf8(ZT_SCREENS_DIR);
  QDir().mkpath(dir);
  img.save(dir + "/" + name);
}

}  // namespace

TEST(DsQuickItem, ZoomContainerAndRoiRules) {
  DsQuickItem item;
  QSignalSpy zoom(&item, &DsQuickItem::zoomChanged), update(&item, &DsQuickItem::shouldUpdate),
      roi(&item, &DsQuickItem::roiChanged);
  // A change this small counts as no change, so neither signal fires.
  item.setZoom(1.0 + 1e-13);
  EXPECT_EQ(zoom.size(), 0);
  EXPECT_EQ(update.size(), 0);
  item.setRoi(QRectF(0, 0, 1, 1));
  EXPECT_EQ(roi.size(), 1);
  EXPECT_EQ(update.size(), 1);

  item.setContainerWidth(640);
  // Without a frame, the implicit size follows the container.
  EXPECT_DOUBLE_EQ(item.implicitWidth(), 640);
  item.setContainerHeight(480);
  EXPECT_DOUBLE_EQ(item.implicitHeight(), 480);

  release_counter rl;
  test_frame f(0x01080001, 1920, 1080, 1);
  item.setContainerWidth(800);
  item.setContainerHeight(600);
  item.post(&f.buf, &release_counter::cb, &rl);
  ASSERT_TRUE(QTest::qWaitFor([&] { return item.implicitWidth() == 1920; }, 10000));
  EXPECT_DOUBLE_EQ(item.implicitHeight(), 1080);
  // The smaller ratio wins so that the whole frame fits: 800 / 1920 is about 0.417 and 600 / 1080
  // about 0.556.
  EXPECT_NEAR(item.zoom(), 800.0 / 1920.0, 1e-9);
  EXPECT_EQ(item.heldBuffers(), 1u);

  item.setContainerWidth(0);
  // A width of 0 would give zoom 0; the lower bound keeps it at 0.001.
  EXPECT_DOUBLE_EQ(item.zoom(), 0.001);

  item.setAutoZoom(false);
  item.setContainerWidth(1920);
  EXPECT_DOUBLE_EQ(item.zoom(), 0.001);
  item.setAutoZoom(true);
  // Turning auto zoom back on recomputes at once from the current container: 1920 / 1920 is 1, so
  // the height's 600 / 1080 decides.
  EXPECT_NEAR(item.zoom(), 600.0 / 1080.0, 1e-9);

  item.clearFrame();
  EXPECT_EQ(item.heldBuffers(), 0u);
  EXPECT_EQ(rl.of(f), 1);
  // With the frame gone, the container's 1920 by 600 is the implicit size again.
  EXPECT_DOUBLE_EQ(item.implicitWidth(), 1920);
  EXPECT_DOUBLE_EQ(item.implicitHeight(), 600);
  EXPECT_DOUBLE_EQ(item.zoom(), 1.0);
}

TEST(DsQuickItem, NewerConvertedFrameReplacesTheWaitingOne) {
  DsQuickItem item;
  release_counter rl;
  test_frame a(0x01080001, 32, 32, 1), b(0x01080001, 32, 32, 1);
  item.post(&a.buf, &release_counter::cb, &rl);
  // The new implicit size shows that a has been converted, so b meets a frame already waiting. No
  // window exists to draw it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return item.implicitWidth() == 32; }, 10000));
  item.post(&b.buf, &release_counter::cb, &rl);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rl.of(a) == 1; }, 10000));
  EXPECT_EQ(item.heldBuffers(), 1u);
  EXPECT_EQ(rl.of(b), 0);
  item.clearForDestruct();
  EXPECT_EQ(rl.of(b), 1);
  EXPECT_EQ(item.heldBuffers(), 0u);
}

namespace {

// The window is blue where the item draws nothing, which sets that case apart from a black
// background or a grey frame. Auto zoom is off and the item has the size of the test frames, so
// frame pixels map one to one to window pixels.
struct window_fixture : ::testing::Test {
  std::unique_ptr<QQuickWindow> win;
  DsQuickItem* item = nullptr;
  release_counter rl;

  void SetUp() override {
    win = std::make_unique<QQuickWindow>();
    win->setColor(QColor(0, 0, 255));
    win->resize(200, 100);
    item = new DsQuickItem(win->contentItem());
    item->setAutoZoom(false);
    item->setSize(QSizeF(200, 100));
    // Bottom right, top right, bottom left, top left, in item coordinates.
    item->setVertices({{200, 100}, {200, 0}, {0, 100}, {0, 0}});
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
  }
  void TearDown() override {
    item->clearForDestruct();
    delete item;
    win.reset();
  }
  // Posts a frame, waits until its converted buffer is staged (the item asks for a repaint),
  // and reads the window back.
  QImage show(test_frame& f) {
    // Created before the post, because a spy records only signals emitted after its construction.
    QSignalSpy staged(item, &DsQuickItem::shouldUpdate);
    item->post(&f.buf, &release_counter::cb, &rl);
    EXPECT_TRUE(staged.wait(10000));
    return win->grabWindow().convertToFormat(QImage::Format_RGB32);
  }
};

}  // namespace

TEST_F(window_fixture, Mono8DrawnPixelExactAtZoomOne) {
  // The 8 padding bytes make the stride 208, so reading rows as 200 bytes would skew the picture
  // and fail the pixel checks.
  test_frame f(0x01080001, 200, 100, 1, 8);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x) f.row(y)[x] = static_cast<uint8_t>(x + y);
  const QImage img = show(f);
  save_screen(img, "quickitem_mono8.png");
  ASSERT_EQ(img.size(), QSize(200, 100));
  for (QPoint p : {QPoint(0, 0), QPoint(10, 5), QPoint(150, 90), QPoint(199, 99)}) {
    // The fill wraps at 8 bits, so the expectation does too: 199 + 99 = 298 becomes 42.
    const int v = (p.x() + p.y()) & 0xFF;
    EXPECT_EQ(img.pixelColor(p), QColor(v, v, v)) << p.x() << "," << p.y();
  }
  EXPECT_EQ(item->heldBuffers(), 1u);
  EXPECT_EQ(rl.of(f), 0);  // shown from the frame's own memory until replaced or cleared

  item->clearFrame();
  EXPECT_EQ(rl.of(f), 1);
  EXPECT_EQ(item->heldBuffers(), 0u);
  const QImage cleared = win->grabWindow().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(cleared.pixelColor(50, 50), QColor(0, 0, 255));
}

TEST_F(window_fixture, BayerAndBgrShownInTheirColours) {
  test_frame bayer(0x01080009, 200, 100, 1);  // BayerRG8: R G / G B
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x)
      bayer.row(y)[x] = y % 2 == 0 ? (x % 2 == 0 ? 200 : 100) : (x % 2 == 0 ? 100 : 50);
  QImage img = show(bayer);
  save_screen(img, "quickitem_bayerrg8.png");
  // All red sites hold 200, all green 100 and all blue 50, so interpolating between neighbours
  // yields this one colour inside the picture.
  EXPECT_EQ(img.pixelColor(100, 50), QColor(200, 100, 50));

  test_frame bgr(0x02180015, 200, 100, 3);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x) {
      uint8_t* p = bgr.row(y) + 3 * x;
      // Bytes lie in the order blue, green, red. Red alone differs between the halves, so swapped
      // channels or sides would show.
      p[0] = 10, p[1] = 20, p[2] = x < 100 ? 250 : 30;
    }
  img = show(bgr);
  save_screen(img, "quickitem_bgr8.png");
  EXPECT_EQ(img.pixelColor(20, 50), QColor(250, 20, 10));
  EXPECT_EQ(img.pixelColor(180, 50), QColor(30, 20, 10));
  EXPECT_EQ(rl.of(bayer), 1);  // replaced by the next frame shown
}

TEST_F(window_fixture, BackgroundAndEmptyCorners) {
  item->setFillBackground(true);
  QImage img;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        img = win->grabWindow().convertToFormat(QImage::Format_RGB32);
        return item->frameCount() > 0;
      },
      10000));
  // No frame has been posted: the black comes from the background fill alone.
  EXPECT_EQ(img.pixelColor(100, 50), QColor(0, 0, 0));

  item->setVertices({});
  test_frame f(0x01080001, 200, 100, 1);
  std::fill(f.memory.begin(), f.memory.end(), 90);
  item->post(&f.buf, &release_counter::cb, &rl);
  ASSERT_TRUE(QTest::qWaitFor([&] { return item->heldBuffers() == 1u; }, 10000));
  img = win->grabWindow().convertToFormat(QImage::Format_RGB32);
  // Without corners neither the frame nor the background is drawn, though the frame is held.
  EXPECT_EQ(img.pixelColor(100, 50), QColor(0, 0, 255));
}

// The software scene graph has no GL textures: the item draws from a converted copy.
TEST_F(window_fixture, SoftwareSceneGraphDrawsWithoutGlTextures) {
  test_frame f(0x01080001, 200, 100, 1);
  std::fill(f.memory.begin(), f.memory.end(), 77);
  const QImage img = show(f);
  EXPECT_EQ(img.pixelColor(100, 50), QColor(77, 77, 77));
  EXPECT_EQ(zentrova::DSRenderNode::live_textures(), 0);
}

TEST(DSRenderNode, DisplayFormatTable) {
  using zentrova::DSRenderNode;
  struct row_case {
    const char* name;
    bool found, rgb;
    int bytes;
  };
  for (const row_case& c :
       {row_case{"Mono8", true, false, 1}, row_case{"Mono16", true, false, 2}, row_case{"RGBa8", true, true, 4},
        row_case{"BGRa8", true, true, 4}, row_case{"mono8", false, false, 0}, row_case{"", false, false, 0}}) {
    // The lookup is case-sensitive and gives null for an unknown name, so "mono8" finds nothing
    // while "Mono8" does.
    const DSRenderNode::fmt_row* r = DSRenderNode::dsfmt2rhifmt(c.name);
    ASSERT_EQ(r != nullptr, c.found) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->rgb, c.rgb) << c.name;
    EXPECT_EQ(r->bytes_per_pixel, c.bytes) << c.name;
  }
  EXPECT_TRUE(DSRenderNode::shaders_present());
}

// A matrix of a type the node has no texture for draws nothing; the frame still goes back, once per
// call, and the cause is logged once.
TEST(DSRenderNode, UnknownFormatDrawsNothingAndGivesTheFrameBack) {
  zentrova::DSRenderNode node(nullptr);
  int released = 0;
  const auto cb = [](void* ctx, cv::Mat& m) {
    ++*static_cast<int*>(ctx);
    // Empties the caller's matrix through the reference, which is what the m.empty() check relies
    // on.
    m.release();
  };
  // Drops earlier records, so the count below covers these three calls only.
  test_log::clear();
  for (int i = 0; i < 3; ++i) {
    cv::Mat m(4, 4, CV_16UC1, cv::Scalar(9));
    EXPECT_FALSE(
        node.setNewData({{4, 4}, {4, 0}, {0, 4}, {0, 0}}, QSizeF(4, 4), QRectF(0, 0, 1, 1), m, cb, &released, false));
    EXPECT_TRUE(m.empty());
  }
  EXPECT_EQ(released, 3);
  EXPECT_EQ(test_log::count("ERROR", "unkown datastream format cvtype2"), 1);
  EXPECT_EQ(zentrova::DSRenderNode::live_textures(), 0);
}
