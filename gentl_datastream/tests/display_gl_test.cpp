// The display on the OpenGL scene graph under Xvfb: frames uploaded by the render node and read
// back from the window, the level and crop of very wide frames, the players fed by the fake
// producer, and every frame given back when the display is cleared or the capture goes away.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <memory>
#include <optional>
#include <random>
#include <string>

#include "ds_render.h"
#include "fake_stream.h"
#include "frame_fixture.h"
#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/ds_quickitem.h"
#include "gentl_datastream/playback_player.h"
#include "gentl_datastream/realtime_player.h"
#include "log_capture.h"
#include "test_producer_control.h"
#include "test_support.h"

using namespace zentrova;
using ds_test::wait_for;

namespace {

void save_screen(const QImage& img, const std::string& name) {
  const QString dir = QString::fromUtf8(ZT_SCREENS_DIR);
  QDir().mkpath(dir);
  img.save(dir + "/" + QString::fromStdString(name));
}

// A window with one display item sized as the views size it: implicit size x zoom, four corners.
struct gl_window : ::testing::Test {
  std::unique_ptr<QQuickWindow> win;
  DsQuickItem* item = nullptr;
  release_counter rl;

  void SetUp() override { open(200, 100); }
  void TearDown() override { close(); }
  void open(int w, int h) {
    win = std::make_unique<QQuickWindow>();
    win->setColor(QColor(0, 0, 255));
    win->resize(w, h);
    item = new DsQuickItem(win->contentItem());
    item->setContainerWidth(w);
    item->setContainerHeight(h);
    follow();
    QObject::connect(item, &DsQuickItem::zoomChanged, item, [this] { follow(); });
    QObject::connect(item, &QQuickItem::implicitWidthChanged, item, [this] { follow(); });
    QObject::connect(item, &QQuickItem::implicitHeightChanged, item, [this] { follow(); });
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
  }
  void close() {
    if (!item) return;
    item->clearForDestruct();
    delete item;
    item = nullptr;
    win.reset();
  }
  void follow() {
    const double w = item->implicitWidth() * item->zoom(), h = item->implicitHeight() * item->zoom();
    item->setSize(QSizeF(w, h));
    item->setVertices({{float(w), float(h)}, {float(w), 0}, {0, float(h)}, {0, 0}});
  }
  QImage grab() { return win->grabWindow().convertToFormat(QImage::Format_RGB32); }
  // Posts a frame, waits until it is staged and drawn, and reads the window back.
  QImage show(test_frame& f) {
    const auto before = item->frameCount();
    item->post(&f.buf, &release_counter::cb, &rl);
    QImage img;
    EXPECT_TRUE(wait_for([&] {
      img = grab();
      return item->frameCount() > before && item->heldBuffers() >= 1;
    }));
    return grab();
  }
};

}  // namespace

// The frames are drawn by the OpenGL node from a GL texture, not from a converted copy.
TEST_F(gl_window, Mono8FromTheGlTexturePixelExact) {
  item->setAutoZoom(false);
  test_frame f(0x01080001, 200, 100, 1, 13);  // odd row padding: the upload's row length
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x) f.row(y)[x] = static_cast<uint8_t>(x + 3 * y);
  test_log::clear();
  const QImage img = show(f);
  save_screen(img, "gl_mono8.png");
  ASSERT_EQ(img.size(), QSize(200, 100));
  for (int y = 0; y < 100; y += 7)
    for (int x = 0; x < 200; x += 3) {
      const int v = (x + 3 * y) & 0xFF;
      ASSERT_EQ(img.pixelColor(x, y), QColor(v, v, v)) << x << "," << y;
    }
  EXPECT_EQ(DSRenderNode::live_textures(), 1);
  EXPECT_EQ(DSRenderNode::gl_errors(), 0);
  EXPECT_EQ(test_log::count("WARNING", "converted copy"), 0);
  // Uploaded means copied: the shown buffer stays with the item, the source frame with the worker.
  EXPECT_EQ(item->heldBuffers(), 1u);

  item->clearFrame();
  EXPECT_EQ(rl.of(f), 1);
  EXPECT_EQ(item->heldBuffers(), 0u);
  const QImage cleared = grab();
  EXPECT_EQ(cleared.pixelColor(100, 50), QColor(0, 0, 255));
  EXPECT_EQ(DSRenderNode::live_textures(), 0);  // the node went with the frame
}

TEST_F(gl_window, ColourFramesInTheirColours) {
  item->setAutoZoom(false);
  test_frame bayer(0x01080009, 200, 100, 1);  // BayerRG8: R G / G B
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x)
      bayer.row(y)[x] = y % 2 == 0 ? (x % 2 == 0 ? 200 : 100) : (x % 2 == 0 ? 100 : 50);
  QImage img = show(bayer);
  save_screen(img, "gl_bayerrg8.png");
  EXPECT_EQ(img.pixelColor(100, 50), QColor(200, 100, 50));

  test_frame bgr(0x02180015, 200, 100, 3, 5);
  for (uint32_t y = 0; y < 100; ++y)
    for (uint32_t x = 0; x < 200; ++x) {
      uint8_t* p = bgr.row(y) + 3 * x;
      p[0] = 10, p[1] = 20, p[2] = x < 100 ? 250 : 30;
    }
  img = show(bgr);
  save_screen(img, "gl_bgr8.png");
  EXPECT_EQ(img.pixelColor(20, 50), QColor(250, 20, 10));
  EXPECT_EQ(img.pixelColor(180, 50), QColor(30, 20, 10));
  EXPECT_EQ(rl.of(bayer), 1);
  EXPECT_EQ(DSRenderNode::live_textures(), 1);  // RGBA8 replaced R8: one texture at a time
}

// 20000 x 1000 is wider than the GL limit here (llvmpipe: 16384): zoomed in, the visible crop of
// the full-size level is uploaded; zoomed out, the half-size level whole.
TEST_F(gl_window, WideFrameCroppedFromTheRightLevel) {
  close();
  open(400, 100);
  item->setAutoZoom(false);
  test_frame f(0x01080001, 20000, 1000, 1);
  for (uint32_t y = 0; y < 1000; ++y)
    for (uint32_t x = 0; x < 20000; ++x) f.row(y)[x] = static_cast<uint8_t>((x / 300) % 2 ? 250 : (x * 7 + y) & 0x7F);
  // The right end of the frame at zoom 1: the item moved left so its last 400 columns show.
  QObject::connect(item, &QQuickItem::widthChanged, item, [this] { item->setX(400 - item->width()); });
  QImage img = show(f);
  save_screen(img, "gl_wide_right_end.png");
  ASSERT_DOUBLE_EQ(item->width(), 20000);
  for (int y = 0; y < 100; y += 9)
    for (int x = 0; x < 400; x += 11) {
      const int fx = 19600 + x;
      const int v = (fx / 300) % 2 ? 250 : (fx * 7 + y) & 0x7F;
      ASSERT_EQ(img.pixelColor(x, y), QColor(v, v, v)) << x << "," << y;
    }

  // Whole frame in 400 px: 300-column bands of 6 px, alternating dark ramp and 250.
  item->setX(0);
  QObject::disconnect(item, &QQuickItem::widthChanged, item, nullptr);
  const auto before = item->frameCount();
  item->setZoom(0.02);
  ASSERT_TRUE(wait_for([&] {
    img = grab();
    return item->frameCount() > before;
  }));
  img = grab();
  save_screen(img, "gl_wide_zoomed_out.png");
  for (int band = 0; band < 66; ++band) {
    const QColor c = img.pixelColor(band * 6 + 3, 10);
    if (band % 2)
      EXPECT_EQ(c, QColor(250, 250, 250)) << band;
    else
      EXPECT_LT(c.red(), 128) << band;
  }
  EXPECT_EQ(img.pixelColor(200, 50), QColor(0, 0, 255));  // below the 20 px high image
  EXPECT_EQ(DSRenderNode::gl_errors(), 0);
}

TEST_F(gl_window, BackgroundBeforeTheFirstFrame) {
  item->setAutoZoom(false);
  item->setImplicitWidth(200);
  item->setImplicitHeight(100);
  follow();
  item->setFillBackground(true);
  QImage img;
  ASSERT_TRUE(wait_for([&] {
    img = grab();
    return item->frameCount() > 0;
  }));
  EXPECT_EQ(img.pixelColor(100, 50), QColor(0, 0, 0));
  EXPECT_EQ(item->heldBuffers(), 0u);
}

namespace {

struct format_case {
  const char* name;
  uint32_t pfnc;
  uint32_t width, height;
};

// The fake producer's first stream with a camera of the given format; its frames count bytes on
// from the frame number: byte k of frame n is (n + k) mod 256.
struct fake_stream : gl_window, ds_test::fake_stream_handles {
  test_producer::control ctl{TEST_PRODUCER_CTI};
  std::unique_ptr<ds_capture> capture;

  void SetUp() override {
    gl_window::SetUp();
    ctl.reset();
    ctl.set("frame_interval_us", 20000);
  }
  void TearDown() override {
    gl_window::TearDown();
    capture.reset();
    close_stream();
  }
  void make(const format_case& c) {
    ctl.set("width", c.width);
    ctl.set("height", c.height);
    ctl.set("pixel_format", c.pfnc);
    open_stream(TEST_PRODUCER_CTI);
    ASSERT_FALSE(HasFatalFailure());
    genapi::CNodeMapRef empty("Device"), cam = ds_test::camera_map(c.width, c.height, c.name, c.pfnc);
    capture = std::make_unique<ds_capture>(
        cti, ds, node_map_providers{[=] { return empty; }, [=] { return empty; }, [=] { return cam; }});
    ASSERT_TRUE(capture->prepare());
  }
  // A stopped capture that kept frames for playback.
  void keep_frames() {
    capture->setAnnounceBufferCount(10);
    capture->setKeepBufferCount(6);
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 12; }));
    capture->stop();
  }
  // Starts the capture and its real-time player; frames must keep coming.
  void restart(RealtimePlayer& live) {
    const auto frames = capture->frameCount();
    ASSERT_TRUE(capture->start());
    live.start();
    ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= frames + 3; }));
  }
  // Frames drawn by the item since `before`, with the window read back after.
  QImage drawn_after(quint64 before, quint64 more = 2) {
    QImage img;
    EXPECT_TRUE(wait_for([&] {
      img = grab();
      return item->frameCount() >= before + more;
    }));
    return grab();
  }
};

// The counting frame n as the display must show it: the raw bytes converted with OpenCV's own
// codes for the format (the conversion table is checked on its own; here the path to the screen).
cv::Mat expected_frame(const format_case& c, uint64_t n) {
  const bool wide = c.pfnc == 0x01100005;
  const int bpp = c.pfnc == 0x02180014 ? 3 : wide ? 2 : 1;
  cv::Mat raw(int(c.height), int(c.width) * bpp, CV_8UC1);
  for (int k = 0; k < raw.rows * raw.cols; ++k) raw.data[k] = uint8_t((n + uint64_t(k)) & 0xFF);
  cv::Mat rgb;
  if (c.pfnc == 0x02180014) {
    rgb = raw.reshape(3);
  } else if (c.pfnc == 0x01080009) {
    cv::cvtColor(raw, rgb, cv::COLOR_BayerBG2RGB);
  } else {
    cv::Mat m = raw;
    if (wide) cv::Mat(int(c.height), int(c.width), CV_16UC1, raw.data).convertTo(m, CV_8U, 1.0 / 16);
    cv::cvtColor(m, rgb, cv::COLOR_GRAY2RGB);
  }
  return rgb;
}

// Which frame of the counting stream the window shows, if one matches every sampled pixel.
std::optional<uint64_t> shown_frame(const QImage& img, const format_case& c) {
  for (uint64_t n = 0; n < 256; ++n) {
    const cv::Mat e = expected_frame(c, n);
    bool all = true;
    for (int y = 1; y < int(c.height) - 1 && all; y += 5)
      for (int x = 1; x < int(c.width) - 1 && all; x += 3) {
        const cv::Vec3b p = e.at<cv::Vec3b>(y, x);
        const QColor q = img.pixelColor(x, y);
        all = std::abs(q.red() - p[0]) <= 1 && std::abs(q.green() - p[1]) <= 1 && std::abs(q.blue() - p[2]) <= 1;
      }
    if (all) return n;
  }
  return std::nullopt;
}

// The window shows exactly this Mono8 frame at zoom 1.
bool shows(const QImage& img, const ds_buf& b) {
  for (uint32_t y = 0; y < b.height; y += 5)
    for (uint32_t x = 0; x < b.width; x += 3) {
      const int v = b.base[uint64_t(y) * b.stride + x];
      if (img.pixelColor(int(x), int(y)) != QColor(v, v, v)) return false;
    }
  return true;
}

class RealtimeFormats : public fake_stream, public ::testing::WithParamInterface<format_case> {};

}  // namespace

TEST_P(RealtimeFormats, LiveFramesOnScreenAndAllBackAtStop) {
  const format_case& c = GetParam();
  item->setAutoZoom(false);
  make(c);
  RealtimePlayer player;
  player.setCapture(capture.get());
  player.setViewer(item);
  ASSERT_TRUE(capture->start());
  player.start();
  const QImage img = drawn_after(0, 3);
  save_screen(img, std::string("gl_player_") + c.name + ".png");
  EXPECT_TRUE(shown_frame(img, c).has_value()) << "the window shows none of the stream's frames";
  EXPECT_GT(player.frameCount(), 0u);
  EXPECT_EQ(img.pixelColor(150, 80), QColor(0, 0, 255));  // beside the 64 x 48 image

  // The stop asks the player to let go: the display is cleared and every frame is back.
  capture->stop();
  EXPECT_FALSE(player.isActive());
  EXPECT_EQ(player.frameCount(), 0u);
  EXPECT_EQ(item->heldBuffers(), 0u);
  EXPECT_EQ(capture->heldBuffers(), 0);
  EXPECT_EQ(DSRenderNode::gl_errors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, RealtimeFormats,
                         ::testing::Values(format_case{"Mono8", 0x01080001, 64, 48},
                                           format_case{"RGB8", 0x02180014, 64, 48},
                                           format_case{"BayerRG8", 0x01080009, 64, 48},
                                           format_case{"Mono12", 0x01100005, 64, 48}),
                         [](const auto& info) { return std::string(info.param.name); });

// 1920 x 1080 fitted into 800 x 600: zoom 800 / 1920, the image 450 px high on the background.
TEST_F(fake_stream, ZoomFitsTheContainer) {
  close();
  open(800, 600);
  make({"Mono8", 0x01080001, 1920, 1080});
  RealtimePlayer player;
  player.setCapture(capture.get());
  player.setViewer(item);
  ASSERT_TRUE(capture->start());
  player.start();
  const QImage img = drawn_after(0, 2);
  save_screen(img, "gl_zoom_fit.png");
  EXPECT_NEAR(item->zoom(), 800.0 / 1920.0, 1e-9);
  EXPECT_DOUBLE_EQ(item->width(), 800);
  EXPECT_DOUBLE_EQ(item->height(), 450);
  EXPECT_EQ(img.pixelColor(400, 500), QColor(0, 0, 255));
  const QColor in = img.pixelColor(400, 200);
  EXPECT_TRUE(in.red() == in.green() && in.green() == in.blue()) << "grey inside the image";
  capture->stop();
  EXPECT_EQ(capture->heldBuffers(), 0);
}

// A capture destroyed on the GUI thread while its frame is shown: it asks the player to let go,
// so its destruction returns, and nothing of it stays in the display.
TEST_F(fake_stream, CaptureDestroyedWhileShown) {
  item->setAutoZoom(false);
  make({"Mono8", 0x01080001, 64, 48});
  RealtimePlayer player;
  player.setCapture(capture.get());
  player.setViewer(item);
  ASSERT_TRUE(capture->start());
  player.start();
  drawn_after(0, 2);
  capture.reset();
  EXPECT_EQ(player.capture(), nullptr);
  EXPECT_FALSE(player.isActive());
  EXPECT_EQ(item->heldBuffers(), 0u);
  player.start();  // a tick without a capture does nothing
  QTest::qWait(50);
  EXPECT_EQ(item->heldBuffers(), 0u);
}

TEST_F(fake_stream, PlaybackByIndexAtPaceToTheEndAndRewound) {
  item->setAutoZoom(false);
  make({"Mono8", 0x01080001, 64, 48});
  keep_frames();

  PlaybackPlayer player;
  QSignalSpy running(&player, &PlaybackPlayer::runningChanged), info(&player, &PlaybackPlayer::playbackInfoChanged);
  player.setViewer(item);
  player.setCapture(capture.get());
  ASSERT_TRUE(player.canPlayback());
  const int count = player.frameCount();
  ASSERT_GE(count, 3);
  EXPECT_EQ(info.size(), 1);
  EXPECT_EQ(player.currentFrameSeq(), 0);

  // By index: the shown frame is the kept one at that position.
  player.setCurrentFrameSeq(2);
  QImage img = drawn_after(item->frameCount(), 1);
  const ds_buf* kept = capture->playback_retain(2);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(shows(img, *kept));
  capture->playback_release(kept->seq);
  EXPECT_GT(player.currentFrameTime(), 0u);
  const auto before = player.currentFrameSeq();
  player.setCurrentFrameSeq(count);  // beyond the end: nothing changes
  EXPECT_EQ(player.currentFrameSeq(), before);

  // At pace to the end: it stops by itself and says so.
  player.setCurrentFrameSeq(0);
  std::vector<int> seen;
  QObject::connect(&player, &PlaybackPlayer::currentFrameChanged, [&] { seen.push_back(player.currentFrameSeq()); });
  player.start();
  EXPECT_TRUE(player.running());
  ASSERT_TRUE(wait_for([&] { return !player.running(); }));
  EXPECT_EQ(player.currentFrameSeq(), count - 1);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(running.size(), 2);

  // Started on the last frame, it begins again from the oldest.
  seen.clear();
  player.start();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  player.stop();
  EXPECT_FALSE(player.running());

  item->clearFrame();
  EXPECT_EQ(item->heldBuffers(), 0u);
}

// The capture starts again during a playback: the playback ends (running false, signalled) and
// its frames go back, so the capture's start is not kept waiting for them.
TEST_F(fake_stream, PlaybackEndsWhenTheCaptureRunsAgain) {
  item->setAutoZoom(false);
  make({"Mono8", 0x01080001, 64, 48});
  keep_frames();
  PlaybackPlayer player;
  player.setViewer(item);
  player.setCapture(capture.get());
  ASSERT_TRUE(player.canPlayback());
  player.start(1000);  // slow ticks: still running when the capture starts
  drawn_after(item->frameCount(), 1);
  QSignalSpy running(&player, &PlaybackPlayer::runningChanged);
  const auto frames = capture->frameCount();
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return !player.running(); }));
  EXPECT_EQ(running.size(), 1);
  EXPECT_FALSE(player.isActive());
  EXPECT_FALSE(player.canPlayback());
  EXPECT_EQ(player.frameCount(), 0);
  ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= frames + 5; }));
  capture->stop();
  EXPECT_EQ(item->heldBuffers(), 0u);
}

// Bounded soak on a free-running stream: random zoom, viewport, clears, capture stops and starts,
// playback starts and stops. Every frame comes back (the capture restarts, which waits for all kept
// frames), the pool never runs dry, no GL error, no texture left behind.
TEST_F(fake_stream, SoakRandomDisplayAndCaptureChanges) {
  ctl.set("frame_interval_us", 2000);
  make({"Mono8", 0x01080001, 320, 240});
  capture->setAnnounceBufferCount(8);
  capture->setKeepBufferCount(4);
  RealtimePlayer live;
  PlaybackPlayer replay;
  live.setCapture(capture.get());
  live.setViewer(item);
  replay.setViewer(item);
  replay.setCapture(capture.get());
  ASSERT_TRUE(capture->start());
  live.start();
  std::mt19937 rng(20261214);
  const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE(step);
    switch (pick(6)) {
      case 0:
        item->setAutoZoom(pick(2) == 0);
        item->setZoom(0.05 + 0.05 * pick(60));
        break;
      case 1:
        item->setX(-pick(300));
        item->setY(-pick(200));
        break;
      case 2: item->clearFrame(); break;
      case 3:
        if (capture->running()) {
          capture->stop();
          EXPECT_EQ(capture->heldBuffers(), 0);
          EXPECT_FALSE(live.isActive());
        } else {
          replay.stop();
          restart(live);  // not starved: frames keep coming after every restart
          ASSERT_FALSE(HasFatalFailure());
        }
        break;
      case 4:
        if (replay.canPlayback()) {
          if (replay.running())
            replay.stop();
          else
            replay.start(pick(2) ? 16 : 5);
        }
        break;
      default: break;
    }
    QTest::qWait(pick(20));
  }
  if (!capture->running()) restart(live);
  capture->stop();
  EXPECT_EQ(capture->heldBuffers(), 0);
  item->clearFrame();
  EXPECT_EQ(item->heldBuffers(), 0u);
  grab();
  EXPECT_TRUE(wait_for([] { return DSRenderNode::live_textures() == 0; }));
  EXPECT_EQ(DSRenderNode::gl_errors(), 0);
}
