// The DMA engine through libbusmaster: fill order, bounds, waits, cancels and
// several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "busmaster/pcie_dma.h"
#include "emu/pattern_source.hpp"
#include "test_util.hpp"

namespace {

// One 64x16 Mono8 free-running camera on channel 0 unless the test says otherwise.
struct stream_fixture : testing::Test {
  // Null whenever no card is open. A test that destroys the handle itself must set this back to
  // null, or TearDown destroys it a second time.
  pdd_hdl h = nullptr;
  // Matches the default camera: 16 lines of 64 bytes, so a full frame takes the 1024 bytes that
  // most tests announce.
  pio_buf_fmt fmt{64, 16, 64, 64, 0};

  // The text is spliced into the "cameras" array as it stands, so a caller can pass several
  // objects separated by commas. A failed ASSERT in here returns only from this helper; the test
  // body would carry on with a null handle.
  void open(const char* camera = R"({"kind": "cxp", "width": 64, "height": 16})") {
    use_scenario(write_scenario(std::string(R"({"cards": [{"type": 384, "cameras": [)") + camera + "]}]}"));
    ASSERT_TRUE(pcie_dma_create_with_index(&h, 0, true));
  }
  // Runs after a failed ASSERT as well, so a test that ends early still gives the card back before
  // the next one opens it.
  void TearDown() override {
    if (h != nullptr) pcie_dma_destroy(h);
  }
};

// Reads the first eight bytes of a frame as a little-endian number, whatever the host's byte
// order: bytes 1, 2, 0, 0, 0, 0, 0, 0 give 513.
std::uint64_t frame_number(const std::uint8_t* p) {
  std::uint64_t n = 0;
  for (int b = 0; b < 8; ++b) n |= std::uint64_t(p[b]) << (8 * b);
  return n;
}

using Dma = stream_fixture;

TEST_F(Dma, BuffersAreFilledInQueueOrderWithTheFrameNumber) {
  open();
  std::vector<std::vector<std::uint8_t>> bufs(4, std::vector<std::uint8_t>(1024));
  std::vector<std::uint32_t> idx(4);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pio_announce_buf2(h, 0, &fmt, bufs[i].data(), 1024, &idx[i]));
  EXPECT_EQ(idx, (std::vector<std::uint32_t>{0, 1, 2, 3}));
  ASSERT_TRUE(pcie_dma_start(h, 0));
  pcie_clear_cancel_stream(h, 0);
  // An order that differs from the index order, so an engine that filled by index instead of by
  // queue position would fail the comparison at the end.
  for (std::uint32_t i : {2u, 0u, 3u, 1u}) ASSERT_TRUE(pcie_dma_add_buf(h, 0, i));
  std::vector<std::uint32_t> got;
  std::uint64_t last = 0;
  for (int n = 0; n < 4; ++n) {
    // Not an index announced above, so a call that succeeds without storing an index would show up
    // in the final comparison.
    std::uint32_t i = 99;
    ASSERT_EQ(pcie_dma_get_buf(h, 0, &i, 10000), 0);
    got.push_back(i);
    const std::uint8_t* p = bufs[i].data();
    const std::uint64_t f = frame_number(p);
    // The numbers only have to rise; a gap between two frames is allowed here.
    if (n > 0) {
      EXPECT_GT(f, last);
    }
    last = f;
    // The frame number covers bytes 0 to 7, so the ramp is checked from byte 8. Levels wrap at
    // 256: x = 10 in frame 250 gives 260, stored as 4. The last row starts at byte 960 and carries
    // no number, so it is checked whole.
    for (int x = 8; x < 64; ++x) ASSERT_EQ(p[x], std::uint8_t(x + f)) << x;            // ramp, row 0
    for (int x = 0; x < 64; ++x) ASSERT_EQ(p[15 * 64 + x], std::uint8_t(x + f)) << x;  // last row
  }
  EXPECT_EQ(got, (std::vector<std::uint32_t>{2, 0, 3, 1}));
  EXPECT_TRUE(pcie_dma_stop(h, 0));
  for (std::uint32_t i : idx) EXPECT_TRUE(pio_revoke_buf(h, 0, i));
}

TEST_F(Dma, SmallBufferIsNeverOverrun) {
  open();
  // 100 bytes hold row 0 and the first 36 bytes of row 1, so the frame is cut in the middle of a
  // line. The 64 bytes behind them keep 0xA5 unless the engine writes past the announced size.
  constexpr std::size_t kSize = 100, kGuard = 64;
  std::vector<std::uint8_t> mem(kSize + kGuard, 0xA5);
  std::uint32_t i = 0;
  ASSERT_TRUE(pio_announce_buf2(h, 0, &fmt, mem.data(), kSize, &i));
  ASSERT_TRUE(pcie_dma_start(h, 0));
  ASSERT_TRUE(pcie_dma_add_buf(h, 0, i));
  ASSERT_EQ(pcie_dma_get_buf(h, 0, &i, 10000), 0);
  for (std::size_t b = kSize; b < mem.size(); ++b) ASSERT_EQ(mem[b], 0xA5) << b;
  const std::uint64_t f = frame_number(mem.data());
  for (std::size_t x = 8; x < 64; ++x) EXPECT_EQ(mem[x], std::uint8_t(x + f));
  // Row 1 starts at byte 64, so its ramp begins again at 0 there: byte 70 holds level 6 plus the
  // frame number.
  for (std::size_t x = 64; x < kSize; ++x) EXPECT_EQ(mem[x], std::uint8_t(x - 64 + f));
  pcie_dma_stop(h, 0);
  pio_revoke_buf(h, 0, i);
}

TEST_F(Dma, LinesLandAtTheAnnouncedStride) {
  open(R"({"kind": "cxp", "width": 1001, "height": 10})");
  // Row y starts at y * 1004 and not at y * 1001: row 1 begins at byte 1004, and bytes 1001 to
  // 1003 are padding that keeps the 0xA5 fill.
  const pio_buf_fmt strided{1001, 10, 1004, 1004, 0};  // lines aligned to 4 bytes
  constexpr std::size_t kSize = 10 * 1004;
  std::vector<std::uint8_t> mem(kSize + 32, 0xA5);
  std::uint32_t i = 0;
  ASSERT_TRUE(pio_announce_buf2(h, 0, &strided, mem.data(), kSize, &i));
  ASSERT_TRUE(pcie_dma_start(h, 0));
  ASSERT_TRUE(pcie_dma_add_buf(h, 0, i));
  ASSERT_EQ(pcie_dma_get_buf(h, 0, &i, 10000), 0);
  const std::uint64_t f = frame_number(mem.data());
  for (std::size_t y = 0; y < 10; ++y) {
    for (std::size_t x = (y == 0 ? 8 : 0); x < 1001; ++x) ASSERT_EQ(mem[y * 1004 + x], std::uint8_t(x + f)) << y;
    for (std::size_t x = 1001; x < 1004; ++x) ASSERT_EQ(mem[y * 1004 + x], 0xA5) << y;  // padding untouched
  }
  for (std::size_t b = kSize; b < mem.size(); ++b) ASSERT_EQ(mem[b], 0xA5);
  pcie_dma_stop(h, 0);
}

TEST_F(Dma, CancelWakesABlockedWaitAndStaysUntilCleared) {
  open();
  ASSERT_TRUE(pcie_dma_start(h, 0));
  pcie_clear_cancel_stream(h, 0);
  // A value no call here would store, to prove that a cancelled or timed-out wait leaves the
  // caller's index alone.
  std::uint32_t index = 42;
  // The wait's own limit of 60 s is longer than the 30 s allowed below, so a wake-up within that
  // time must come from the cancel and not from the time-out.
  auto waiter = std::async(std::launch::async, [&] { return pcie_dma_get_buf(h, 0, &index, 60000); });
  EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);  // blocked: nothing queued
  pcie_cancel_stream(h, 0);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The two waits report differently: pcie_dma_get_buf returns the negative error code itself,
  // while pcie_wait_stream returns -1 and leaves the code in errno.
  EXPECT_EQ(waiter.get(), -EINTR);
  EXPECT_EQ(index, 42u);
  EXPECT_EQ(pcie_dma_get_buf(h, 0, &index, 60000), -EINTR);  // still cancelled
  EXPECT_EQ(pcie_wait_stream(h, 0, 60000), -1);
  EXPECT_EQ(errno, EINTR);
  pcie_clear_cancel_stream(h, 0);
  // With the cancel cleared the wait blocks again and, as no buffer was ever queued, ends by its
  // time-out.
  EXPECT_EQ(pcie_dma_get_buf(h, 0, &index, 20), -ETIMEDOUT);
  EXPECT_EQ(index, 42u);
  pcie_dma_stop(h, 0);
}

TEST_F(Dma, CancelOfAnotherChannelDoesNotWake) {
  // A camera on link 1 is served by channel 1, so the cancel below falls on a channel other than
  // the one waited on.
  open(R"({"kind": "cxp", "width": 64, "height": 16, "link": 1, "links": 1})");
  pcie_cancel_stream(h, 0);
  std::uint32_t index = 0;
  EXPECT_EQ(pcie_dma_get_buf(h, 1, &index, 20), -ETIMEDOUT);
  pcie_clear_cancel_stream(h, 0);
}

TEST_F(Dma, StreamWaitSeesACompletedFrame) {
  open();
  std::vector<std::uint8_t> mem(1024);
  std::uint32_t i = 0;
  ASSERT_TRUE(pio_announce_buf2(h, 0, &fmt, mem.data(), mem.size(), &i));
  ASSERT_TRUE(pcie_dma_start(h, 0));
  // The channel runs but has no buffer to fill, so no frame can complete yet.
  EXPECT_EQ(pcie_wait_stream(h, 0, 10), -1);  // nothing yet
  EXPECT_EQ(errno, ETIMEDOUT);
  ASSERT_TRUE(pcie_dma_add_buf(h, 0, i));
  EXPECT_EQ(pcie_wait_stream(h, 0, 10000), 0);
  // The stream wait only reports the completed frame and does not take it: the buffer is still
  // there to be collected.
  ASSERT_EQ(pcie_dma_get_buf(h, 0, &i, 10000), 0);
  pcie_dma_stop(h, 0);
}

// Through the driver front-end an interrupt wait answers 0 on time-out (not an
// error) and -1 with EINTR when cancelled.
TEST_F(Dma, InterruptWaitAnswersZeroOnTimeOut) {
  open();
  ASSERT_GE(pcie_dma_enable_extint(h, 1), 0);
  pcie_clear_cancel_extint(h, 1);
  errno = 0;
  EXPECT_EQ(pcie_wait_extint(h, 1, 10), 0);
  // The cancel comes before the wait and is remembered, so the next wait ends with EINTR although
  // nobody was blocked when it was issued.
  pcie_cancel_extint(h, 1);
  EXPECT_EQ(pcie_wait_extint(h, 1, 10), -1);
  EXPECT_EQ(errno, EINTR);
  pcie_clear_cancel_extint(h, 1);
  pcie_dma_disable_extint(h, 1);
}

TEST_F(Dma, BufferBookkeepingErrors) {
  open();
  std::vector<std::uint8_t> mem(1024);
  std::uint32_t i = 0;
  // The refused calls below also print a message. Capturing stderr keeps the test log quiet and
  // lets the end of the test check that each kind of refusal named its operation.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(pio_announce_buf(h, 0, &fmt, mem.data(), 0, 3));  // no size
  // pio_announce_buf takes the index from the caller, here 3, whereas pio_announce_buf2 picks one
  // and returns it.
  EXPECT_TRUE(pio_announce_buf(h, 0, &fmt, mem.data(), 1024, 3));
  EXPECT_FALSE(pio_announce_buf(h, 0, &fmt, mem.data(), 1024, 3));  // index in use
  ASSERT_TRUE(pio_announce_buf2(h, 0, &fmt, mem.data(), 1024, &i));
  EXPECT_EQ(i, 0u);                         // lowest free index
  EXPECT_FALSE(pcie_dma_add_buf(h, 0, 7));  // never announced
  EXPECT_TRUE(pcie_dma_add_buf(h, 0, 3));
  EXPECT_FALSE(pcie_dma_add_buf(h, 0, 3));  // queued already
  EXPECT_FALSE(pio_revoke_buf(h, 0, 9));
  // Buffer 3 is still queued at this point: on a channel that is not running, a queued buffer can
  // be revoked.
  EXPECT_TRUE(pio_revoke_buf(h, 0, 3));
  EXPECT_FALSE(pcie_dma_start(h, 40));  // no such channel
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("announce buf"), std::string::npos);
  EXPECT_NE(err.find("add buf"), std::string::npos);
  EXPECT_NE(err.find("revoke buf"), std::string::npos);
  EXPECT_NE(err.find("start failed"), std::string::npos);
}

// drop_every n: one frame is dropped after every n; the channel's lost-frame counter (bits 23..0
// of card register 0x2020 in the channel's window) counts the dropped frames.
TEST_F(Dma, DroppedFramesSkipNumbersAndCountAsLost) {
  struct row {
    const char* camera;
    std::uint32_t channel;
    std::vector<std::uint64_t> frames;
  };
  // With drop_every 3, frames 0, 1 and 2 arrive, 3 is dropped, then 4, 5 and 6 arrive. The six
  // frames listed end at number 6, so seven were produced and one was lost. With drop_every 1 the
  // list ends at 10: eleven produced, five lost.
  const row rows[] = {
      {R"({"kind": "cxp", "width": 64, "height": 16, "faults": {"drop_every": 1}})", 0, {0, 2, 4, 6, 8, 10}},
      {R"({"kind": "cxp", "width": 64, "height": 16, "faults": {"drop_every": 3}})", 0, {0, 1, 2, 4, 5, 6}},
      {R"({"kind": "cxp", "link": 2, "width": 64, "height": 16, "faults": {"drop_every": 2}})", 2, {0, 1, 3, 4, 6, 7}},
      {R"({"kind": "cxp", "width": 64, "height": 16})", 0, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& r : rows) {
    open(r.camera);
    std::vector<std::uint8_t> mem(1024);
    std::uint32_t i = 0;
    ASSERT_TRUE(pio_announce_buf2(h, r.channel, &fmt, mem.data(), mem.size(), &i));
    // Each channel's window is 256 registers wide, so channel 2 has its counter at 0x2220. The 7
    // in the low bits must be gone after the start, while 0x5A in the top byte must survive it.
    pcie_dma_mcb_write(h, 0x2020 + 256 * r.channel, 0x5A000007);  // the start clears the count
    ASSERT_TRUE(pcie_dma_start(h, r.channel));
    std::vector<std::uint64_t> frames;
    for (std::size_t n = 0; n < r.frames.size(); ++n) {
      // The single buffer goes back to the queue only after its frame number was read, since a
      // queued buffer may be overwritten at once.
      ASSERT_TRUE(pcie_dma_add_buf(h, r.channel, i));
      ASSERT_EQ(pcie_dma_get_buf(h, r.channel, &i, 10000), 0);
      frames.push_back(frame_number(mem.data()));
    }
    EXPECT_EQ(frames, r.frames) << r.camera;
    const std::uint64_t lost = r.frames.back() + 1 - r.frames.size();
    // Bit 31 tells that the channel runs; bits 30..24 are what was written.
    EXPECT_EQ(pcie_dma_mcb_read(h, 0x2020 + 256 * r.channel), 0x80000000u | 0x5A000000u | lost) << r.camera;
    pcie_dma_stop(h, r.channel);
    // Stopping clears bit 31, so the top byte reads 0x5A again; while the channel ran it read
    // 0xDA.
    EXPECT_EQ(pcie_dma_mcb_read(h, 0x2020 + 256 * r.channel) >> 24, 0x5Au) << r.camera;
    pcie_dma_destroy(h);
    // The next row opens the card anew, and TearDown must not destroy this handle again after the
    // last one.
    h = nullptr;
  }
}

TEST_F(Dma, ClosingWithBuffersQueuedStopsTheEngine) {
  open(R"({"kind": "cxp", "width": 256, "height": 256})");
  // Held through a pointer so the test can free the memory while it goes on running; an engine
  // still writing would then hit freed memory.
  auto mem = std::make_unique<std::vector<std::uint8_t>>(256 * 256 * 4);
  for (int n = 0; n < 4; ++n) {
    std::uint32_t i = 0;
    ASSERT_TRUE(pio_announce_buf2(h, 0, &fmt, mem->data() + n * 65536, 65536, &i));
    ASSERT_TRUE(pcie_dma_add_buf(h, 0, i));
  }
  ASSERT_TRUE(pcie_dma_start(h, 0));
  pcie_dma_destroy(h);  // last reference: the driver drops the buffers
  h = nullptr;
  mem.reset();  // the engine must not touch this memory any more
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(pcie_dma_create_with_index(&h, 0, true));
  std::uint32_t i = 0;
  // The reopened card starts with an empty queue: none of the four buffers queued before the close
  // comes back.
  EXPECT_EQ(pcie_dma_get_buf(h, 0, &i, 10), -ETIMEDOUT);
  EXPECT_TRUE(pcie_dma_start(h, 0));
  EXPECT_TRUE(pcie_dma_start(h, 0));  // started already
  EXPECT_TRUE(pcie_dma_stop(h, 0));
  EXPECT_TRUE(pcie_dma_stop(h, 0));  // stopped already
}

TEST_F(Dma, PacedCameraWaitsForItsFrames) {
  open(R"({"kind": "cxp", "width": 64, "height": 16, "fps": 200})");
  std::vector<std::uint8_t> mem(1024);
  std::uint32_t i = 0;
  ASSERT_TRUE(pio_announce_buf2(h, 0, &fmt, mem.data(), mem.size(), &i));
  ASSERT_TRUE(pcie_dma_start(h, 0));
  std::uint64_t last = 0;
  // At 200 frames a second one falls due every 5 ms. The test asks only for rising numbers and
  // sets no timing bound, so a slow machine does not fail it.
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(pcie_dma_add_buf(h, 0, i));
    ASSERT_EQ(pcie_dma_get_buf(h, 0, &i, 10000), 0);
    const std::uint64_t f = frame_number(mem.data());
    if (n > 0) {
      EXPECT_GT(f, last);
    }
    last = f;
  }
  pcie_dma_stop(h, 0);
}

// Several threads on one card: collectors, register writers and readers, fan
// and information reads, ended by a cancel.
TEST_F(Dma, SeveralThreadsAtOnce) {
  open(
      R"({"kind": "cxp", "width": 64, "height": 16, "link": 0, "links": 1}, {"kind": "cxp", "width": 32, "height": 8, "link": 1, "links": 1})");
  constexpr int kBufs = 3;
  // Buffer n of channel ch sits at ch * 3 + n, so channel 1 owns entries 3 to 5 and the two
  // collectors share no memory.
  std::vector<std::vector<std::uint8_t>> mem(2 * kBufs, std::vector<std::uint8_t>(1024));
  for (std::uint32_t ch = 0; ch < 2; ++ch) {
    for (int n = 0; n < kBufs; ++n) {
      std::uint32_t i = 0;
      ASSERT_TRUE(pio_announce_buf2(h, ch, &fmt, mem[ch * kBufs + n].data(), 1024, &i));
    }
    ASSERT_TRUE(pcie_dma_start(h, ch));
    pcie_clear_cancel_stream(h, ch);
    // Relies on each channel numbering its own buffers from 0, so both channels queue indices 0 to
    // 2.
    for (std::uint32_t i = 0; i < kBufs; ++i) ASSERT_TRUE(pcie_dma_add_buf(h, ch, i));
  }
  std::atomic<int> frames[2] = {0, 0};
  std::vector<std::thread> threads;
  for (std::uint32_t ch = 0; ch < 2; ++ch)
    threads.emplace_back([&, ch] {
      // A collector leaves cleanly only on -EINTR, which the cancel at the end provides; a
      // time-out counts as a failure. Each collected buffer is queued again at once so that the
      // stream never runs dry for good.
      for (;;) {
        std::uint32_t i = 0;
        const int rc = pcie_dma_get_buf(h, ch, &i, 10000);
        if (rc == -EINTR) return;
        ASSERT_EQ(rc, 0);
        ++frames[ch];
        ASSERT_TRUE(pcie_dma_add_buf(h, ch, i));
      }
    });
  // Set by the register and information threads on any failed or wrong answer, and checked once
  // after all threads have been joined.
  std::atomic<bool> bad{false};
  for (std::uint32_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (std::uint32_t n = 0; n < 300; ++n) {
        // Each thread has 16 registers to itself, thread 3 using 0x4030 to 0x403F. No other thread
        // writes them, so a read must return exactly what was just written; the thread number in
        // the top byte would expose a mix-up.
        const std::uint32_t addr = 0x4000 + t * 16 + n % 16;
        if (!pcie_dma_mcb_write(h, addr, t << 24 | n) || pcie_dma_mcb_read(h, addr) != (t << 24 | n)) bad = true;
      }
    });
  threads.emplace_back([&] {
    for (int n = 0; n < 100; ++n) {
      bool manual;
      std::uint32_t duty;
      float speed, temp;
      pdd_channel_info_t ch{};
      if (!pcie_get_fan_manage_state(h, &manual, &duty, &speed, &temp) || !pcie_get_channel_info(h, &ch)) bad = true;
    }
  });
  // Threads 0 and 1 are the collectors, which run until cancelled. Only the threads with a fixed
  // number of rounds can be joined here, so the collectors must stay first in the vector.
  for (std::size_t t = 2; t < threads.size(); ++t) threads[t].join();
  while (frames[0] < 10 || frames[1] < 10) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pcie_dma_stop(h, 0);
  pcie_dma_stop(h, 1);
  // Stopping does not end a collector's wait with -EINTR; the cancel does, so it has to come
  // before the joins. A collector caught between get and add still queues its buffer on the
  // stopped channel, and that must succeed.
  pcie_cancel_stream(h, 0);
  pcie_cancel_stream(h, 1);
  threads[0].join();
  threads[1].join();
  EXPECT_FALSE(bad);
  for (std::uint32_t ch = 0; ch < 2; ++ch)
    for (std::uint32_t i = 0; i < kBufs; ++i) EXPECT_TRUE(pio_revoke_buf(h, ch, i));
}

TEST(PatternSource, FormatsAndSizes) {
  EXPECT_EQ(emu::pixel_format_bytes("Mono8"), 1u);
  EXPECT_EQ(emu::pixel_format_bytes("Mono12"), 2u);
  EXPECT_EQ(emu::pixel_format_bytes("RGB8"), 3u);
  // An unknown format name is answered with 0 bytes and no exception.
  EXPECT_EQ(emu::pixel_format_bytes("Mono9"), 0u);
  for (const char* pattern : {"ramp", "diagonal", "bars", "checker", "flat"}) {
    emu::pattern_source src(300, 7, "RGB8", pattern, 0);
    EXPECT_EQ(src.frame_bytes(), 300u * 7 * 3);
    std::vector<std::uint8_t> mem(src.frame_bytes() + 16, 0xA5);
    emu::frame_info info;
    EXPECT_EQ(src.fill(mem.data(), src.frame_bytes(), info), src.frame_bytes());
    for (std::size_t b = src.frame_bytes(); b < mem.size(); ++b) ASSERT_EQ(mem[b], 0xA5) << pattern;
    // The return value is the number of bytes written, here the five that fit and not the 6300 of
    // a full frame.
    EXPECT_EQ(src.fill(mem.data(), 5, info), 5u);
    EXPECT_EQ(mem[0], 1u);  // the second frame's number, cut to the size
  }
}

TEST(PatternSource, GeometryChangesWithTheNextFrame) {
  emu::pattern_source src(16, 4, "Mono8", "flat", 0);
  std::vector<std::uint8_t> mem(64 * 8 * 2, 0xA5);
  emu::frame_info info;
  // The buffer is larger than the frame, so the result is the frame's 16 * 4 = 64 bytes.
  EXPECT_EQ(src.fill(mem.data(), mem.size(), info), 64u);
  src.set_geometry(64, 8, "Mono16");
  EXPECT_EQ(src.frame_bytes(), 64u * 8 * 2);
  EXPECT_EQ(src.fill(mem.data(), mem.size(), info), mem.size());
  // Changing the geometry does not restart the numbering: the first frame of the new size is
  // number 1.
  EXPECT_EQ(info.frame_number, 1u);
  // The last byte of the new, larger frame holds the flat level and no longer 0xA5, so the fill
  // reached the end.
  EXPECT_EQ(mem[mem.size() - 1], 128);
  // Only the unknown name is ignored; the new width and height still apply, giving 8 * 8 * 2 = 128
  // bytes.
  src.set_geometry(8, 8, "NoSuchFormat");  // keeps Mono16
  EXPECT_EQ(src.frame_bytes(), 8u * 8 * 2);
  src.set_running(false);
  EXPECT_FALSE(src.running());
}

TEST(PatternSource, LargeFrameAtAnyAlignmentAndSize) {
  // Large frames take the streaming path; odd destinations and sizes test its
  // head and tail.
  emu::pattern_source src(2000, 700, "Mono8", "diagonal", 0);
  const std::size_t frame = src.frame_bytes();
  std::vector<std::uint8_t> mem(frame + 64, 0xA5);
  emu::frame_info info;
  for (std::size_t offset : {0u, 1u, 7u}) {
    // Each round shifts the frame, so the bytes of the round before must be wiped or they would
    // look like writes outside the bounds.
    std::fill(mem.begin(), mem.end(), 0xA5);
    // The cut removes the last 13 bytes of row 699, which leaves its columns 0 to 1986. The size
    // bound in the loop below stops the check there.
    const std::size_t size = frame - 13;
    ASSERT_EQ(src.fill(mem.data() + offset, size, info), size);
    const std::uint8_t* p = mem.data() + offset;
    for (std::size_t b = 0; b < offset; ++b) ASSERT_EQ(mem[b], 0xA5);
    for (std::size_t b = offset + size; b < mem.size(); ++b) ASSERT_EQ(mem[b], 0xA5) << b;
    // Every fill advances the frame number and with it the levels, so the expected value takes the
    // number from info: 0, 1 and 2 over the three rounds.
    const auto f = std::uint8_t(info.frame_number);
    for (std::size_t y : {0u, 1u, 299u, 699u})
      for (std::size_t x = (y == 0 ? 8 : 0); x < 2000 && y * 2000 + x < size; ++x)
        ASSERT_EQ(p[y * 2000 + x], std::uint8_t(x + y + f)) << x << "," << y;
  }
}

TEST(PatternSource, DiagonalRowsShift) {
  emu::pattern_source src(40, 300, "Mono16", "diagonal", 0);
  std::vector<std::uint8_t> mem(src.frame_bytes());
  emu::frame_info info;
  src.fill(mem.data(), mem.size(), info);
  // Rows 255 and 256 lie on either side of the wrap at 256 levels: row 255 starts at level 255 and
  // row 256 at 0 again. Row 0 is left out because the frame number covers its first bytes.
  for (std::size_t y : {1u, 255u, 256u, 299u})
    for (std::size_t x = 0; x < 40; ++x) {
      // This is the source's first frame, number 0, so the level needs no frame term. In Mono16
      // both bytes of a pixel carry the same level.
      const std::uint8_t level = std::uint8_t(x + y);
      EXPECT_EQ(mem[(y * 40 + x) * 2], level);
      EXPECT_EQ(mem[(y * 40 + x) * 2 + 1], level);
    }
}

}  // namespace
