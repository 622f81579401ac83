// The buffer manager on real threads: publishing, retaining with a checker, recycling, stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "ds_buf_mgr.h"

using namespace zentrova;
using namespace std::chrono_literals;

namespace {

// A started manager over n records, plus the list of what recycle returned. Nothing queues those
// buffers again by itself: a test that wants one reused has to publish it again.
struct pool {
  buf_mgr<ds_buf> mgr;
  std::vector<ds_buf*> queued;  // what recycle handed back, in order

  explicit pool(size_t n) {
    mgr.prepare(n);
    for (size_t i = 0; i < n; ++i) mgr.at(i).seq = 1000 + i;  // marks which buffer it is
    mgr.start();
  }
  // Stop waits for every retained buffer, so a test must release what it holds before its pool
  // goes out of scope, or the destructor hangs. The running check covers tests that stopped the
  // manager themselves.
  ~pool() {
    if (mgr.running()) mgr.stop();
  }
  // The sequence is written before the buffer is published, since from then on a checker on
  // another thread may read it.
  ds_buf& publish(size_t index, uint64_t seq) {
    ds_buf& b = mgr.at(index);
    b.seq = seq;
    mgr.publish(b);
    return b;
  }
  // The callback captures nothing and gets the pool through the context pointer. Entries pile up
  // in queued over several calls until the caller clears it.
  void recycle(size_t keep) {
    mgr.recycle(
        keep, [](ds_buf& b, void* self) { static_cast<pool*>(self)->queued.push_back(&b); }, this);
  }
};

// Returns the pool size for a pointer that is not one of its records, an index no expected list
// contains.
size_t index_of(buf_mgr<ds_buf>& m, const ds_buf* b) {
  for (size_t i = 0; i < m.size(); ++i)
    if (&m.at(i) == b) return i;
  return m.size();
}

// Follows the checker's convention: 1 takes the frame, 0 passes over it, a negative value ends the
// retain. The comparison is strict, so a consumer passing its last sequence never gets that frame
// twice.
int take_above(uint64_t seq, const ds_buf& b) { return b.seq > seq ? 1 : 0; }

}  // namespace

TEST(BufMgr, PrepareRefusesFewerThanThreeAndQueuesLastFirst) {
  buf_mgr<ds_buf> m;
  EXPECT_THROW(m.prepare(2), std::logic_error);
  EXPECT_THROW(m.prepare(0), std::logic_error);
  m.prepare(3);
  EXPECT_EQ(m.size(), 3u);
  // Start, publish all in queued-list order: the walk of the ready list shows that order.
  m.start();
  for (size_t i = 0; i < 3; ++i) m.publish(m.at(i));
  auto ready = m.ready_list();
  ASSERT_EQ(ready.size(), 3u);
  EXPECT_EQ(ready[0], &m.at(0));
  m.stop();
  EXPECT_EQ(m.ready_count(), 0u);
}

TEST(BufMgr, ContainsOnlyThePoolsRecords) {
  buf_mgr<ds_buf> m;
  ds_buf outside;
  EXPECT_FALSE(m.contains(&outside));
  m.prepare(4);
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(m.contains(&m.at(i)));
  EXPECT_FALSE(m.contains(&outside));
  EXPECT_FALSE(m.contains(nullptr));
  // An address inside record 1 but not at its start: lying within the pool's memory is not enough.
  EXPECT_FALSE(m.contains(reinterpret_cast<const ds_buf*>(reinterpret_cast<const char*>(&m.at(1)) + 8)));
}

TEST(BufMgr, PrepareAndStartRefusedWhileBuffersAreOut) {
  pool p(4);
  p.publish(0, 1);
  EXPECT_THROW(p.mgr.prepare(5), std::logic_error);
  EXPECT_THROW(p.mgr.start(), std::logic_error);
}

TEST(BufMgr, RetainOnStoppedManagerNeverCallsTheChecker) {
  buf_mgr<ds_buf> m;
  m.prepare(3);
  int calls = 0;
  EXPECT_EQ(m.retain(nullptr,
                     [&](const ds_buf&) {
                       ++calls;
                       return 1;
                     }),
            nullptr);
  EXPECT_EQ(calls, 0);
  // An empty checker throws even on a stopped manager, where a valid one would just get null.
  EXPECT_THROW(m.retain(nullptr, {}), std::logic_error);
}

TEST(BufMgr, RetainOnEmptyReadyListReturnsAtOnce) {
  pool p(4);
  // A checker answering 0 would make retain wait if a frame were ready; with none ready it returns
  // null without waiting. Callers therefore have to treat null as possibly "nothing yet".
  EXPECT_EQ(p.mgr.retain(nullptr, [](const ds_buf&) { return 0; }), nullptr);
  EXPECT_EQ(p.mgr.retain_latest(), nullptr);
}

TEST(BufMgr, RetainWalksThenWaitsForANewerFrame) {
  pool p(8);
  p.publish(0, 5);
  p.publish(1, 6);
  p.publish(2, 7);
  // The walk goes from the oldest: 5 is not above 5, 6 is taken, and 7 stays ready.
  const ds_buf* b = p.mgr.retain(nullptr, [](const ds_buf& x) { return take_above(5, x); });
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->seq, 6u);
  p.mgr.release(b);

  // Frames 5, 6 and 7 are still ready but none is above 7, so this call blocks instead of
  // returning null, until 8 is published.
  auto waiting = std::async(std::launch::async,
                            [&] { return p.mgr.retain(nullptr, [](const ds_buf& x) { return take_above(7, x); }); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  p.publish(3, 8);
  const ds_buf* got = waiting.get();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->seq, 8u);
  p.mgr.release(got);
}

TEST(BufMgr, WaitingRetainEndsOnStopAndOnNegativeChecker) {
  pool p(8);
  // One ready frame that the checkers reject is needed here; on an empty list both retains would
  // return at once and nothing would wait.
  p.publish(0, 1);
  std::atomic<bool> cancel{false};
  auto cancelled = std::async(std::launch::async, [&] {
    return p.mgr.retain(nullptr, [&](const ds_buf& x) { return cancel ? -1 : take_above(9, x); });
  });
  std::this_thread::sleep_for(20ms);
  cancel = true;
  // The flag is only looked at inside the checker, so a sleeping retain must be woken to run it
  // again, and the flag must be set first.
  p.mgr.wake_all();
  EXPECT_EQ(cancelled.get(), nullptr);

  auto stopped = std::async(std::launch::async,
                            [&] { return p.mgr.retain(nullptr, [](const ds_buf& x) { return take_above(9, x); }); });
  std::this_thread::sleep_for(20ms);
  p.mgr.stop();
  EXPECT_EQ(stopped.get(), nullptr);
}

TEST(BufMgr, RetainReleasesPreviousEvenWhenItReturnsNull) {
  pool p(8);
  p.publish(0, 1);
  const ds_buf* b = p.mgr.retain(nullptr, [](const ds_buf&) { return 1; });
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(p.mgr.using_count(), 1);
  // The checker refuses every frame, yet the count drops from 1 to 0: the caller gives up b by
  // passing it in, whatever comes back.
  EXPECT_EQ(p.mgr.retain(b, [](const ds_buf&) { return -1; }), nullptr);
  EXPECT_EQ(p.mgr.using_count(), 0);
  EXPECT_THROW(p.mgr.release(b), std::logic_error);  // a double release is caught
}

// Who holds a frame while recycle runs: nobody, a consumer that walks on from it (retain), or one
// that looks at the newest only (retain_latest, the display).
enum class holder {
  none,
  walker_oldest,
  display_newest
};

// Frames 0 to nready-1 are published in a pool of 8. The ready count includes held frames: with 5
// ready and frame 0 held, 1, 2 and 3 go back, leaving 0 and 4, so ready_after is 2.
struct recycle_case {
  const char* name;
  size_t keep;
  size_t nready;
  holder hold;
  std::vector<size_t> requeued;  // pool indices handed back, in order
  uint64_t ready_after;
};

class BufMgrRecycle : public ::testing::TestWithParam<recycle_case> {};

TEST_P(BufMgrRecycle, HandsBackTheOldestFreeReadyBuffers) {
  const auto& c = GetParam();
  pool p(8);
  for (size_t i = 0; i < c.nready; ++i) p.publish(i, i);
  const ds_buf* held = nullptr;
  // Accepting everything yields the oldest frame, because the walk starts there.
  if (c.hold == holder::walker_oldest) held = p.mgr.retain(nullptr, [](const ds_buf&) { return 1; });
  if (c.hold == holder::display_newest) held = p.mgr.retain_latest();
  p.recycle(c.keep);
  std::vector<size_t> indices;
  for (ds_buf* b : p.queued) indices.push_back(index_of(p.mgr, b));
  EXPECT_EQ(indices, c.requeued);
  EXPECT_EQ(p.mgr.ready_count(), c.ready_after);
  if (held) p.mgr.release(held);
}

// Half of the pool is 4. With a walker, 4 ready frames all stay, while a fifth sends the free
// older ones back. Without one, all but the newest max(keep, 1) go back: keep 2 of 5 ready returns
// 0, 1 and 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BufMgrRecycle,
    ::testing::Values(recycle_case{"keep0_oldest_held_newest_stays", 0, 5, holder::walker_oldest, {1, 2, 3}, 2},
                      recycle_case{"keep0_all_free", 0, 5, holder::none, {0, 1, 2, 3}, 1},
                      recycle_case{"keep2_examines_three_oldest", 2, 5, holder::none, {0, 1, 2}, 2},
                      recycle_case{"keep2_oldest_held", 2, 5, holder::walker_oldest, {1, 2}, 3},
                      recycle_case{"walker_keeps_the_newest_half", 0, 4, holder::walker_oldest, {}, 4},
                      recycle_case{"nobody_holds_all_but_newest_go_back", 0, 2, holder::none, {0}, 1},
                      recycle_case{"nobody_holds_half_ready", 0, 4, holder::none, {0, 1, 2}, 1},
                      recycle_case{"display_holds_newest_the_rest_go_back", 0, 3, holder::display_newest, {0, 1}, 1},
                      recycle_case{"keep2_nobody_holds_below_half", 2, 3, holder::none, {0}, 2},
                      recycle_case{"keep_not_below_ready", 6, 5, holder::none, {}, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A walker that moves on keeps its window; once it lets go of its last frame, the pool hands back
// all but the newest at the next recycle.
TEST(BufMgr, WalkerWindowEndsWithItsLastRelease) {
  pool p(8);
  for (size_t i = 0; i < 3; ++i) p.publish(i, i);
  const ds_buf* b = p.mgr.retain(nullptr, [](const ds_buf&) { return 1; });
  b = p.mgr.retain(b, [](const ds_buf&) { return 1; });  // frame 0 released, frame 1 taken
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->seq, 1u);
  p.recycle(0);
  EXPECT_TRUE(p.queued.empty());  // frame 0 is free, but the walker may want what follows frame 1
  // The display takes the newest beside the walker, which then ends with a plain release.
  const ds_buf* shown = p.mgr.retain_latest();
  p.mgr.release(b);
  p.recycle(0);
  // Frames 0 and 1 go back; frame 2 stays as the newest, and the display's hold on it opens no
  // window.
  EXPECT_EQ(p.queued.size(), 2u);
  EXPECT_EQ(p.mgr.ready_count(), 1u);
  p.mgr.release(shown);
}

// A display and a walker on one frame: the display's release leaves the walker's window open.
TEST(BufMgr, DisplayReleaseOnAWalkersFrameKeepsTheWindow) {
  pool p(8);
  for (size_t i = 0; i < 3; ++i) p.publish(i, i);
  // The checker passes over 0 and 1 to take the newest, so that both consumers hold the same
  // record.
  const ds_buf* walked = p.mgr.retain(nullptr, [](const ds_buf& x) { return x.seq == 2 ? 1 : 0; });
  const ds_buf* shown = p.mgr.retain_latest();
  ASSERT_EQ(walked, shown);
  p.mgr.release(shown);
  p.recycle(0);
  EXPECT_TRUE(p.queued.empty());
  p.mgr.release(walked);
  p.recycle(0);
  EXPECT_EQ(p.queued.size(), 2u);
}

TEST(BufMgr, StarvingPoolIsReported) {
  pool p(4);
  uint64_t reported = 0;
  p.mgr.on_starving = [&](uint64_t nready, size_t) { reported = nready; };
  std::vector<const ds_buf*> held;
  // Publishing and retaining in turn makes each frame the newest once, so three different buffers
  // of the four end up held and recycle finds none free.
  for (size_t i = 0; i < 3; ++i) {
    p.publish(i, i);
    held.push_back(p.mgr.retain_latest());
  }
  p.recycle(0);
  EXPECT_TRUE(p.queued.empty());
  EXPECT_EQ(reported, 3u);
  for (auto* b : held) p.mgr.release(b);
}

TEST(BufMgr, StopWaitsForTheLastReleaseAndSaysWhatItAwaits) {
  pool p(8);
  p.publish(0, 1);
  p.publish(1, 2);
  const ds_buf* held = p.mgr.retain_latest();
  ASSERT_NE(held, nullptr);
  std::atomic<int> waits{0};
  p.mgr.stop_wait_log_period = 10ms;
  p.mgr.on_stop_waiting = [&](int32_t n) {
    // Two frames are ready but only the held one is waited for.
    EXPECT_EQ(n, 1);
    ++waits;
  };
  auto stopping = std::async(std::launch::async, [&] { p.mgr.stop(); });
  EXPECT_EQ(stopping.wait_for(60ms), std::future_status::timeout);
  // Stopping: a ticking player gets nothing more, so it cannot hold buffers for ever.
  EXPECT_EQ(p.mgr.retain_latest(), nullptr);
  p.mgr.release(held);
  stopping.get();
  EXPECT_GE(waits.load(), 1);
  EXPECT_EQ(p.mgr.ready_count(), 0u);
  EXPECT_EQ(p.mgr.using_count(), 0);
}

// Many consumers against one producer thread: every buffer comes back, counts never go wrong.
TEST(BufMgr, ConsumersAndProducerOnRealThreads) {
  pool p(6);
  std::atomic<bool> done{false};
  std::vector<std::thread> consumers;
  std::atomic<uint64_t> seen{0};
  for (int k = 0; k < 3; ++k)
    consumers.emplace_back([&, k] {
      const ds_buf* prev = nullptr;
      uint64_t last = 0;
      for (;;) {
        // Passing prev releases the last frame and asks for the next in one call. It is released
        // even when null comes back, hence the reset below, without which it would be released
        // twice.
        const ds_buf* b = p.mgr.retain(prev, [&](const ds_buf& x) {
          if (done) return -1;
          return x.seq > last ? 1 : 0;
        });
        prev = nullptr;
        if (!b) {
          if (done) break;
          std::this_thread::yield();  // nothing ready yet
          continue;
        }
        EXPECT_GT(b->seq, last);
        last = b->seq;
        ++seen;
        // One slow consumer sleeps while holding its frame, so recycling has to work around it.
        if (k == 0) std::this_thread::sleep_for(100us);
        prev = b;
      }
    });
  // Only the producer thread touches this list, so it needs no lock. It is used from the back,
  // starting with buffer 0.
  std::vector<size_t> free_list = {5, 4, 3, 2, 1, 0};
  for (uint64_t seq = 1; seq <= 2000; ++seq) {
    if (free_list.empty()) {
      p.recycle(0);
      for (ds_buf* b : p.queued) free_list.push_back(index_of(p.mgr, b));
      // Without clearing, an index would enter the free list twice and a buffer still in use would
      // be published again.
      p.queued.clear();
      if (free_list.empty()) {
        std::this_thread::yield();
        // Cancels the loop's increment, so the same sequence is tried again and no number is
        // skipped.
        --seq;
        continue;
      }
    }
    const size_t i = free_list.back();
    free_list.pop_back();
    p.publish(i, seq);
    p.recycle(0);
    for (ds_buf* b : p.queued) free_list.push_back(index_of(p.mgr, b));
    p.queued.clear();
  }
  while (seen.load() == 0) std::this_thread::yield();  // frames stay ready until someone takes one
  done = true;
  p.mgr.wake_all();
  // Each consumer leaves its loop with its last frame released, so once all are joined the stop
  // has nothing to wait for.
  for (auto& t : consumers) t.join();
  p.mgr.stop();
  EXPECT_EQ(p.mgr.using_count(), 0);
  EXPECT_GT(seen.load(), 0u);
}
