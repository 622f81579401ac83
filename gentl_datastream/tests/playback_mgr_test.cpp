// The playback store: retain by position and by time, the summary, waiting clears.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "gentl_datastream/ds_playback_mgr.h"

using namespace zentrova;
using namespace std::chrono_literals;

namespace {

// Drives playback_mgr with synthetic frames stamped at a fixed step. The frames helper owns the
// buffers and load receives pointers to them, which the tests compare with what retain returns. A
// frame is retained by position, or by time with a hint that is overwritten with the position
// found. A successful retain raises using_count until release is called for that position, and
// clear waits for such holds to end.
constexpr uint64_t ms = 1'000'000;

struct frames {
  std::vector<ds_buf> bufs;
  frames(size_t n, uint64_t step_ns, uint64_t first_seq = 100) : bufs(n) {
    for (size_t i = 0; i < n; ++i) {
      // Stamps start at 0, and a step of 0 makes them all equal.
      bufs[i].ts = i * step_ns;
      bufs[i].seq = first_seq + i;
    }
  }
  std::vector<const ds_buf*> ptrs() const {
    std::vector<const ds_buf*> out;
    // Bound by reference, so the addresses are those of the stored elements and not of a loop
    // copy.
    for (auto& b : bufs) out.push_back(&b);
    return out;
  }
};

}  // namespace

TEST(PlaybackMgr, RetainByPosition) {
  playback_mgr m;
  EXPECT_EQ(m.retain(0), nullptr);
  frames f(5, 40 * ms);
  m.load(f.ptrs());
  // Five frames have positions 0 to 4. A failed retain must leave the count alone, since no
  // release will follow it.
  EXPECT_EQ(m.retain(5), nullptr);
  EXPECT_EQ(m.using_count(), 0u);
  EXPECT_EQ(m.retain(4), &f.bufs[4]);
  EXPECT_EQ(m.using_count(), 1u);
  m.release(4);
  EXPECT_THROW(m.release(4), std::logic_error);
}

struct time_case {
  const char* name;
  size_t n;
  uint64_t time;
  uint64_t hint;
  bool found;
  uint64_t pos;
};

class PlaybackByTime : public ::testing::TestWithParam<time_case> {};

TEST_P(PlaybackByTime, FindsTheFrameForATime) {
  const auto& c = GetParam();
  frames f(c.n, 40 * ms);
  playback_mgr m;
  m.load(f.ptrs());
  uint64_t seq = c.hint;
  // seq goes in as the hint and comes out as the position, which release needs below.
  const ds_buf* b = m.retain(c.time, seq);
  ASSERT_EQ(b != nullptr, c.found);
  if (!b) return;
  EXPECT_EQ(seq, c.pos);
  EXPECT_EQ(b, &f.bufs[c.pos]);
  m.release(seq);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlaybackByTime,
                         ::testing::Values(time_case{"short_forward_scan_takes_at_or_before", 10, 100 * ms, 0, true, 2},
                                           time_case{"long_jump_binary_search_takes_at_or_after", 200, 5010 * ms, 0,
                                                     true, 126},
                                           time_case{"after_last_takes_last", 10, 10'000 * ms, 3, true, 9},
                                           time_case{"exact_stamp", 10, 200 * ms, 0, true, 5},
                                           time_case{"short_backward_scan", 10, 130 * ms, 8, true, 3},
                                           time_case{"long_backward_binary_search", 200, 1010 * ms, 150, true, 26},
                                           time_case{"hint_out_of_range", 10, 100 * ms, 10, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlaybackMgr, TimeBeforeTheFirstFrameIsNothing) {
  frames f(10, 40 * ms);
  // Moves the first stamp from 0 to 1000, so that a time before it, 999, exists.
  for (auto& b : f.bufs) b.ts += 1000;
  playback_mgr m;
  m.load(f.ptrs());
  uint64_t seq = 0;
  EXPECT_EQ(m.retain(999, seq), nullptr);
  EXPECT_EQ(m.using_count(), 0u);
}

TEST(PlaybackMgr, InfoSummarisesTheKeptFrames) {
  playback_mgr m;
  EXPECT_EQ(m.info().count, 0u);
  EXPECT_EQ(m.info().fps, 0u);

  frames one(1, 0);
  m.load(one.ptrs());
  auto i1 = m.info();
  EXPECT_EQ(i1.count, 1u);
  EXPECT_EQ(i1.fps, 0u);
  EXPECT_EQ(i1.duration, 0u);

  // 10 frames 40 ms apart are 9 intervals over 360 ms: 25 frames per second.
  frames ten(10, 40 * ms, 7);
  m.load(ten.ptrs());
  auto i = m.info();
  EXPECT_EQ(i.duration, 360 * ms);
  EXPECT_EQ(i.fps, 25u);
  EXPECT_EQ(i.first_seq, 7u);
  // Ten frames counted from 7 end at 7 + 9 = 16.
  EXPECT_EQ(i.last_seq, 16u);
  EXPECT_EQ(i.count, 10u);

  // Equal stamps have no rate (and do not divide by zero).
  frames same(4, 0);
  m.load(same.ptrs());
  EXPECT_EQ(m.info().fps, 0u);
}

TEST(PlaybackMgr, ClearWaitsUntilTheHeldFrameIsReleased) {
  frames f(3, 40 * ms);
  playback_mgr m;
  m.load(f.ptrs());
  ASSERT_NE(m.retain(1), nullptr);
  auto clearing = std::async(std::launch::async, [&] { m.clear(); });
  // A timeout here means clear is still blocked by the hold on position 1; after the release, get
  // returns once clear has finished.
  EXPECT_EQ(clearing.wait_for(50ms), std::future_status::timeout);
  m.release(1);
  clearing.get();
  EXPECT_EQ(m.info().count, 0u);
}
