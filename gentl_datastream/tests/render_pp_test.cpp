// The display's conversion worker: every format's pixels against hand-computed values, the level
// chain, newest-wins slots, and each source frame given back exactly once.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <opencv2/core.hpp>

#include <functional>
#include <string>
#include <vector>

#include "ds_render_pp.h"
#include "frame_fixture.h"
#include "gentl_datastream/pf_info.h"
#include "log_capture.h"

using zentrova::ds_buf;
using zentrova::ds_pp_buffer;
using zentrova::ds_pp_task;
using zentrova::DsRenderPP;

namespace {

// One row of the conversion table. A sample stands for one channel value, so an RGB8 image of 2 x
// 1 has six, and expected holds the result without line padding.
struct px_case {
  std::string name;
  uint32_t fmt;
  uint32_t bpp;  // bytes per pixel of the source
  int width, height;
  // Held as 16 bits for every depth; make_frame narrows them for formats of one byte per sample.
  std::vector<uint16_t> samples;  // row-major, per channel
  int channels;                   // of the result
  std::vector<uint8_t> expected;  // row-major, per channel
};

// Nine fixed rows plus four filter layouts at five depths make the 29 formats that the tests
// count. The fixed values divide by 2^(bits - 8) with rounding, as in Mono12: 17/16 = 1.06 gives 1
// and 4095/16 = 255.9 saturates at 255.
std::vector<px_case> conversion_cases() {
  std::vector<px_case> v = {
      {"Mono8", 0x01080001, 1, 2, 2, {0, 17, 128, 255}, 1, {0, 17, 128, 255}},
      // 1023/4 = 255.75 saturates, 515/4 = 128.75 rounds up, 3/4 = 0.75 rounds up
      {"Mono10", 0x01100003, 2, 2, 2, {1023, 512, 515, 3}, 1, {255, 128, 129, 1}},
      {"Mono12", 0x01100005, 2, 2, 2, {4095, 2048, 17, 0}, 1, {255, 128, 1, 0}},
      {"Mono14", 0x01100025, 2, 2, 2, {16383, 8192, 100, 0}, 1, {255, 128, 2, 0}},
      {"Mono16", 0x01100007, 2, 2, 2, {65535, 32768, 200, 0}, 1, {255, 128, 1, 0}},
      {"RGB8", 0x02180014, 3, 2, 1, {10, 20, 30, 200, 100, 50}, 4, {10, 20, 30, 255, 200, 100, 50, 255}},
      {"BGR8", 0x02180015, 3, 2, 1, {30, 20, 10, 50, 100, 200}, 4, {10, 20, 30, 255, 200, 100, 50, 255}},
      {"RGBa8", 0x02200016, 4, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8}, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
      // shown as RGBA: red and blue change places
      {"BGRa8", 0x02200017, 4, 2, 1, {3, 2, 1, 4, 7, 6, 5, 8}, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  // A uniform scene R 200, G 100, B 50 seen through each filter layout: every demosaiced pixel
  // is that colour, and a wrong layout gives a different one.
  struct layout {
    const char* name;
    // Colours of the repeating 2 x 2 cell: top left, top right, bottom left, bottom right.
    char tl, tr, bl, br;
    uint32_t fmt[5];  // 8, 10, 12, 14, 16 bits
  };
  const layout layouts[] = {
      {"BayerRG", 'R', 'G', 'G', 'B', {0x01080009, 0x0110000D, 0x01100011, 0x0110010A, 0x0110002F}},
      {"BayerGR", 'G', 'R', 'B', 'G', {0x01080008, 0x0110000C, 0x01100010, 0x01100109, 0x0110002E}},
      {"BayerBG", 'B', 'G', 'G', 'R', {0x0108000B, 0x0110000F, 0x01100013, 0x0110010C, 0x01100031}},
      {"BayerGB", 'G', 'B', 'R', 'G', {0x0108000A, 0x0110000E, 0x01100012, 0x0110010B, 0x01100030}},
  };
  // Runs parallel to layout::fmt, so index d picks both the depth and its format code; keep the
  // two in the same order.
  const int bits[] = {8, 10, 12, 14, 16};
  for (const layout& l : layouts) {
    for (int d = 0; d < 5; ++d) {
      px_case c{std::string(l.name) + std::to_string(bits[d]), l.fmt[d], bits[d] == 8 ? 1u : 2u, 6, 6, {}, 4, {}};
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          // The parity of y picks the cell's row and that of x its column. In BayerGB, x = 0, y =
          // 1 lands on bl, which is R, so the sample is 200.
          const char ch = y % 2 == 0 ? (x % 2 == 0 ? l.tl : l.tr) : (x % 2 == 0 ? l.bl : l.br);
          const uint16_t v = ch == 'R' ? 200 : ch == 'G' ? 100 : 50;
          // Scales the 8-bit colour to the full depth so that the conversion divides it back
          // without a remainder: at 12 bits 200 becomes 3200, and 3200/16 is 200 again. The
          // largest, 200 << 8 = 51200, still fits 16 bits.
          c.samples.push_back(static_cast<uint16_t>(v << (bits[d] - 8)));
          // The border pixels are expected to have the scene's colour too, so a demosaic that
          // leaves a dark edge fails.
          c.expected.insert(c.expected.end(), {200, 100, 50, 255});
        }
      }
      v.push_back(std::move(c));
    }
  }
  return v;
}

// A frame of the case's samples with four bytes of padding per line.
test_frame make_frame(const px_case& c) {
  test_frame f(c.fmt, c.width, c.height, c.bpp, 4);
  // Samples in a line, channels included: 6 for two RGB8 pixels, 2 for two Mono12 pixels.
  const size_t per_line = c.samples.size() / c.height;
  for (int y = 0; y < c.height; ++y) {
    std::memset(f.row(y) + c.width * c.bpp, 0xAB, 4);  // padding must never show
    for (size_t i = 0; i < per_line; ++i) {
      const uint16_t s = c.samples[y * per_line + i];
      if (c.bpp == 2)
        f.row16(y)[i] = s;
      else
        f.row(y)[i] = static_cast<uint8_t>(s);
    }
  }
  return f;
}

// Copies line by line, taking only cols * elemSize bytes of each, because a level that shares the
// frame's memory also has its padded line pitch. One copy of the whole block would bring in the
// 0xAB bytes.
std::vector<uint8_t> bytes_of(const cv::Mat& m) {
  std::vector<uint8_t> out;
  for (int y = 0; y < m.rows; ++y) out.insert(out.end(), m.ptr<uint8_t>(y), m.ptr<uint8_t>(y) + m.cols * m.elemSize());
  return out;
}

}  // namespace

TEST(RenderPP, TableHasTheAcquisitionFormatsInOrder) {
  const auto pp = DsRenderPP::table();
  const auto acq = zentrova::pf_infos();
  ASSERT_EQ(pp.size(), 29u);
  ASSERT_EQ(acq.size(), pp.size());
  // Compared index by index, so a format added to one table must go into the other at the same
  // place.
  for (size_t i = 0; i < pp.size(); ++i) EXPECT_EQ(pp[i].fmt, acq[i].fmt) << i;
}

TEST(RenderPP, ConvertsEveryFormatToHandComputedPixels) {
  const auto cases = conversion_cases();
  ASSERT_EQ(cases.size(), 29u);
  for (const px_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_frame f = make_frame(c);
    release_counter rl;
    ds_pp_task t(&f.buf, &release_counter::cb, &rl);
    ds_pp_buffer b;
    const DsRenderPP::ppinfo* cache = nullptr;
    // A successful conversion moves the task into the buffer: t ends up empty and b holds the
    // frame until give_back. The limit of 16384 is far above these sizes, so one level is enough.
    ASSERT_TRUE(DsRenderPP::pp_image(t, &b, cache, 16384));
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->fmt, c.fmt);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(b.task.buf, &f.buf);
    ASSERT_EQ(b.mipmaps.size(), 1u);
    const cv::Mat& m = b.mipmaps[0];
    EXPECT_EQ(m.depth(), CV_8U);
    EXPECT_EQ(m.channels(), c.channels);
    EXPECT_EQ(b.width(), c.width);
    EXPECT_EQ(b.height(), c.height);
    EXPECT_EQ(bytes_of(m), c.expected);
    // Only this call may run the release callback; a count of 2 would mean that the conversion had
    // already returned the frame.
    b.task.give_back();
    EXPECT_EQ(rl.of(f), 1);
  }
}

TEST(RenderPP, CachedRowIsReplacedWhenTheFormatChanges) {
  const DsRenderPP::ppinfo* cache = nullptr;
  ASSERT_NE(DsRenderPP::find(0x01080001, cache), nullptr);
  EXPECT_EQ(cache->fmt, 0x01080001u);
  // The cache still holds the Mono8 row here. Returning it without comparing formats would convert
  // Mono12 data by the wrong rule.
  ASSERT_NE(DsRenderPP::find(0x01100005, cache), nullptr);
  EXPECT_EQ(cache->fmt, 0x01100005u);
  // A failed lookup returns null but keeps the last good row in the cache, so callers must test
  // the returned pointer and not the cache.
  EXPECT_EQ(DsRenderPP::find(0x12345678, cache), nullptr);
  EXPECT_EQ(cache->fmt, 0x01100005u);
}

// Levels are added until the longer side fits the limit. With 4096, a width of 20000 goes 10000,
// 5000, 2500, which is four levels counting the full size; 4096 itself fits, while 4097 needs a
// second level.
TEST(RenderPP, LevelCounts) {
  struct row {
    int cols, rows, limit, levels;
  } rows[] = {
      {20000, 1000, 16384, 2},
      {4000, 3000, 16384, 1},
      {20000, 1000, 4096, 4},
      {4096, 4096, 4096, 1},
      {4097, 1, 4096, 2},
      {1, 9000, 4096, 3},
      // limit not known yet: 4096 until the display tells the real one
      {20000, 1000, 0, 4},
      {20000, 1000, -1, 4},
  };
  for (const row& r : rows)
    EXPECT_EQ(DsRenderPP::level_count(r.cols, r.rows, r.limit), r.levels) << r.cols << "x" << r.rows << " @" << r.limit;
}

TEST(RenderPP, LevelsHalveWithNearestNeighbourAndLevelZeroSharesTheFrame) {
  test_frame f(0x01080001, 20000, 1000, 1);
  // Neighbouring lines differ by one, so averaging them would not reproduce a source pixel in
  // place of picking one.
  for (uint32_t y = 0; y < 1000; ++y)
    for (uint32_t x = 0; x < 20000; ++x) f.row(y)[x] = static_cast<uint8_t>((x / 8 + y) & 0xFF);
  release_counter rl;
  struct lim_case {
    int limit;
    std::vector<cv::Size> sizes;
  } cases[] = {
      {16384, {{20000, 1000}, {10000, 500}}},
      {4096, {{20000, 1000}, {10000, 500}, {5000, 250}, {2500, 125}}},
      {0, {{20000, 1000}, {10000, 500}, {5000, 250}, {2500, 125}}},
  };
  ds_pp_buffer b;  // reused, as the worker reuses its buffers
  for (const lim_case& c : cases) {
    SCOPED_TRACE(c.limit);
    ds_pp_task t(&f.buf, &release_counter::cb, &rl);
    const DsRenderPP::ppinfo* cache = nullptr;
    ASSERT_TRUE(DsRenderPP::pp_image(t, &b, cache, c.limit));
    ASSERT_EQ(b.mipmaps.size(), c.sizes.size());
    for (size_t k = 0; k < c.sizes.size(); ++k) EXPECT_EQ(b.mipmaps[k].size(), c.sizes[k]) << k;
    // The same address shows that Mono8 is wrapped and not copied, so level zero is valid only
    // while the frame is held.
    EXPECT_EQ(b.mipmaps[0].data, f.buf.base);
    const cv::Mat& last = b.mipmaps.back();
    // Source pixels per pixel of the last level. With four levels it is 8, so x = 13, y = 7 must
    // equal the source at 104, 56, which is 104/8 + 56 = 69.
    const int step = 1 << (c.sizes.size() - 1);
    for (int y : {0, 7, last.rows - 1})
      for (int x : {0, 13, last.cols - 1})
        EXPECT_EQ(last.at<uint8_t>(y, x), f.row(y * step)[x * step]) << x << "," << y;
    // Level zero points into the frame's memory, so it is dropped before the frame goes back to
    // its owner.
    b.mipmaps[0] = cv::Mat();
    b.task.give_back();
  }
  // One release for each of the three rounds, although the same buffer was reused.
  EXPECT_EQ(rl.of(f), 3);
}

TEST(RenderPP, UnknownFormatAndBadLinePitchLeaveTheFrameWithTheCaller) {
  release_counter rl;
  test_frame unknown(0x12345678, 4, 4, 1);
  ds_pp_task t(&unknown.buf, &release_counter::cb, &rl);
  ds_pp_buffer b;
  const DsRenderPP::ppinfo* cache = nullptr;
  EXPECT_FALSE(DsRenderPP::pp_image(t, &b, cache, 4096));
  EXPECT_EQ(t.buf, &unknown.buf);
  EXPECT_TRUE(b.task.empty());

  test_frame narrow(0x02180014, 8, 2, 3);
  narrow.buf.stride = 8;  // less than a line of RGB8
  ds_pp_task t2(&narrow.buf, &release_counter::cb, &rl);
  // Eight RGB8 pixels need 24 bytes but the pitch is 8. The exception has to come before the task
  // moves, otherwise the caller would no longer own the frame it must give back.
  EXPECT_THROW(DsRenderPP::pp_image(t2, &b, cache, 4096), cv::Exception);
  EXPECT_EQ(t2.buf, &narrow.buf);
  EXPECT_TRUE(b.task.empty());
  EXPECT_EQ(rl.of(unknown), 0);
  EXPECT_EQ(rl.of(narrow), 0);
}

// ---- the worker on its thread ----

namespace {

// rl is declared before pp and so is destroyed after it; a release made while pp is being
// destroyed still finds its counter.
struct worker_fixture : ::testing::Test {
  release_counter rl;
  DsRenderPP pp;

  void post(test_frame& f) { pp.post(&f.buf, &release_counter::cb, &rl); }
  static void fill_mono(test_frame& f, uint8_t v) { std::fill(f.memory.begin(), f.memory.end(), v); }
  // Runs the event loop until the count is exactly n, for at most ten seconds. A count that has
  // passed n also ends as a failure.
  bool released(test_frame& f, int n) {
    return QTest::qWaitFor([&] { return rl.of(f) == n; }, 10000);
  }
  // Runs after a failed ASSERT as well, and after tests that have already stopped the worker, so
  // stop must bear being called twice.
  void TearDown() override { pp.stop(); }
};

}  // namespace

// Posting before start keeps the worker from taking a frame in between, so which frames are
// displaced is certain. A displaced frame is released inside the post that replaces it.
TEST_F(worker_fixture, ThreeQuickPostsConvertOnlyTheNewest) {
  test_frame a(0x01080001, 8, 8, 1), b(0x01080001, 8, 8, 1), c(0x01080001, 8, 8, 1);
  fill_mono(c, 77);
  post(a);
  post(b);
  EXPECT_EQ(rl.of(a), 1);
  post(c);
  EXPECT_EQ(rl.of(b), 1);
  EXPECT_EQ(rl.of(c), 0);

  // The spy is connected before start, so the first ppdone cannot be missed.
  QSignalSpy done(&pp, &DsRenderPP::ppdone);
  pp.start();
  ASSERT_TRUE(done.wait(10000));
  ds_pp_buffer* got = pp.take_ready();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->task.buf, &c.buf);
  EXPECT_EQ(got->mipmaps[0].at<uint8_t>(3, 3), 77);
  EXPECT_EQ(pp.using_count(), 1u);
  EXPECT_EQ(rl.of(c), 0);  // held while the display holds the buffer
  pp.release(got);
  EXPECT_EQ(rl.of(c), 1);
  EXPECT_EQ(pp.using_count(), 0u);
  // Three posts gave a single result, so nothing is left to take.
  EXPECT_EQ(pp.take_ready(), nullptr);
  EXPECT_EQ(rl.of(a), 1);
  EXPECT_EQ(rl.of(b), 1);
}

TEST_F(worker_fixture, AnUntakenResultIsReplacedAndItsFrameReleased) {
  test_frame a(0x01100005, 4, 4, 2), b(0x01100005, 4, 4, 2);
  b.row16(0)[0] = 2048;
  QSignalSpy done(&pp, &DsRenderPP::ppdone);
  pp.start();
  post(a);
  // Waiting for the first result makes sure that a was converted; posted too early, b would
  // replace it while it was still waiting.
  ASSERT_TRUE(done.wait(10000));
  post(b);
  // Looks at the total, since the second signal may have arrived before a call to wait could begin
  // listening for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.size() >= 2; }, 10000));
  EXPECT_EQ(rl.of(a), 1);
  EXPECT_EQ(rl.of(b), 0);
  ds_pp_buffer* got = pp.take_ready();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->task.buf, &b.buf);
  // 2048 is half of the 12-bit range: 2048/16 = 128.
  EXPECT_EQ(got->mipmaps[0].at<uint8_t>(0, 0), 128);
  pp.release(got);
  EXPECT_EQ(rl.of(b), 1);
}

TEST_F(worker_fixture, StopLeavesTakenBuffersWithTheDisplayUntilReturned) {
  test_frame a(0x01080001, 16, 16, 1), b(0x01080001, 16, 16, 1), w(0x01080001, 16, 16, 1);
  QSignalSpy done(&pp, &DsRenderPP::ppdone);
  pp.start();
  post(a);
  ASSERT_TRUE(done.wait(10000));
  ds_pp_buffer* ga = pp.take_ready();
  post(b);
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.size() >= 2; }, 10000));
  ds_pp_buffer* gb = pp.take_ready();
  ASSERT_NE(ga, nullptr);
  ASSERT_NE(gb, nullptr);
  EXPECT_EQ(pp.using_count(), 2u);
  // Stopping must not take back what the display is still drawing: both buffers stay counted and
  // their frames unreleased until release is called, which also works with no worker running.
  pp.stop();
  post(w);  // waiting when the worker is restarted below, or dropped by the stop
  EXPECT_EQ(pp.using_count(), 2u);
  EXPECT_EQ(rl.of(a), 0);
  EXPECT_EQ(rl.of(b), 0);
  pp.release(ga);
  pp.release(gb);
  EXPECT_EQ(pp.using_count(), 0u);
  EXPECT_EQ(rl.of(a), 1);
  EXPECT_EQ(rl.of(b), 1);
  // A restart converts the frame that waited across the stop.
  pp.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done.size() >= 3; }, 10000));
  pp.stop();  // the ready buffer nobody took goes back with its frame
  EXPECT_EQ(rl.of(w), 1);
}

TEST_F(worker_fixture, FramesWithoutConversionGoBackAndTheWorkerStaysUp) {
  test_log::clear();
  test_frame u1(0x12345678, 4, 4, 1), u2(0x12345678, 4, 4, 1), bad(0x02180014, 8, 2, 3), good(0x01080001, 4, 4, 1);
  bad.buf.stride = 8;
  QSignalSpy done(&pp, &DsRenderPP::ppdone);
  pp.start();
  post(u1);
  // Each frame is awaited before the next post. Otherwise it could come back because a newer one
  // displaced it, without its conversion ever being tried.
  ASSERT_TRUE(released(u1, 1));
  post(u2);
  ASSERT_TRUE(released(u2, 1));
  post(bad);
  ASSERT_TRUE(released(bad, 1));
  post(good);
  ASSERT_TRUE(done.wait(10000));
  // Only the good frame signals; the three failures are released without a ppdone.
  EXPECT_EQ(done.size(), 1);
  ds_pp_buffer* got = pp.take_ready();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->task.buf, &good.buf);
  pp.release(got);
  // Two frames of the same unknown format log one warning, so a stream of them does not flood the
  // log.
  EXPECT_EQ(test_log::count("WARNING", "no conversion for pixel format 0x12345678"), 1);
  EXPECT_EQ(test_log::count("WARNING", "conversion failed"), 1);
  EXPECT_EQ(rl.of(u1), 1);
  EXPECT_EQ(rl.of(u2), 1);
  EXPECT_EQ(rl.of(bad), 1);
  EXPECT_EQ(rl.of(good), 1);
}

TEST(RenderPPWorker, EveryFrameIsReleasedOnceUnderAStream) {
  release_counter rl;
  std::vector<test_frame> frames;
  // Every third frame is BayerRG8, so results alternate between four channels and one. The vector
  // is filled before any address is posted, because growth would move the frames.
  for (int i = 0; i < 200; ++i) frames.emplace_back(i % 3 == 0 ? 0x01080009u : 0x01080001u, 64, 48, 1);
  {
    // The inner block destroys pp before the counts are read, while the frames and the counter
    // outlive it.
    DsRenderPP pp;
    QObject::connect(&pp, &DsRenderPP::ppdone, &pp, [&pp] {
      // Several signals can be queued for one remaining result, since newer results replace
      // untaken ones. The first call takes it and the later ones get null.
      if (ds_pp_buffer* b = pp.take_ready()) pp.release(b);
    });
    pp.start();
    for (auto& f : frames) {
      pp.post(&f.buf, &release_counter::cb, &rl);
      QCoreApplication::processEvents();
    }
    pp.stop();
    // Signals still queued at the stop are delivered here and must find either a valid buffer or
    // null.
    QCoreApplication::processEvents();
  }
  // Whether a frame was displaced, converted or still held at the stop, its count is 1: zero would
  // be a lost frame, two a double release.
  for (auto& f : frames) EXPECT_EQ(rl.of(f), 1);
}
