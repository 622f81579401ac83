// The frame buffer manager with real consumer threads: retain's scan and
// wait, recycle's rules, stop waiting for the last release, prepare.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ds_buf.h"
#include "ds_buf_mgr.h"

using zentrova::buf_mgr;
using zentrova::ds_buf;

namespace {

using namespace std::chrono_literals;

// A started manager with four records. Frame numbers come from next_seq, not from the record
// index, and TearDown stops the manager unless the test has done so, so frames must be released by
// then: stop waits for them.
struct mgr_fixture : ::testing::Test {
  buf_mgr<ds_buf> m;
  uint64_t next_seq = 0;
  void SetUp() override {
    m.prepare(4);
    for (size_t i = 0; i < m.size(); ++i) m.at(i).hdl = reinterpret_cast<BUFFER_HANDLE>(i + 1);
    m.start();
  }
  void TearDown() override {
    if (running) m.stop();
  }
  // Delivers record i as the next frame.
  ds_buf* deliver(size_t i) {
    ds_buf* b = &m.at(i);
    b->seq = next_seq++;
    m.deliver(b);
    return b;
  }
  std::vector<ds_buf*> recycle() {
    std::vector<ds_buf*> moved;
    m.recycle([](ds_buf& b, std::vector<ds_buf*>* out) { out->push_back(&b); }, &moved);
    return moved;
  }
  bool running = true;
};

// The checker's answer steers retain: positive takes the frame, 0 passes over it, negative ends
// the call with null.
const auto take_all = [](const ds_buf&) { return 1; };

TEST_F(mgr_fixture, retain_before_the_first_delivery_answers_null_at_once) {
  EXPECT_EQ(m.retain(nullptr, take_all), nullptr);
  EXPECT_EQ(m.retainLatest(), nullptr);
}

TEST_F(mgr_fixture, retain_goes_on_after_prev_and_never_offers_older_frames) {
  ds_buf* a = deliver(0);
  ds_buf* b = deliver(1);
  ds_buf* c = deliver(2);
  ds_buf* got = m.retain(nullptr, take_all);
  EXPECT_EQ(got, a);
  got = m.retain(got, take_all);
  EXPECT_EQ(got, b);
  std::vector<uint64_t> seen;
  // Recording each offered frame shows where the scan resumes: only seq 2 comes up, not 0 or 1
  // again.
  got = m.retain(got, [&](const ds_buf& r) {
    seen.push_back(r.seq);
    return r.seq == c->seq ? 1 : 0;
  });
  EXPECT_EQ(got, c);
  EXPECT_EQ(seen, std::vector<uint64_t>{2});
  // Three frames were taken but one is still held, because each retain gave back the prev it was
  // passed.
  EXPECT_EQ(m.nusing(), 1u);
  m.release(got);
  EXPECT_EQ(m.nusing(), 0u);
}

TEST_F(mgr_fixture, a_checker_refusing_everything_waits_and_then_looks_at_the_newest_only) {
  deliver(0);
  deliver(1);
  std::atomic<int> looks_at_new{0};
  std::atomic<ds_buf*> got{nullptr};
  std::thread consumer([&] {
    got = m.retain(nullptr, [&](const ds_buf& r) {
      if (r.seq >= 2) ++looks_at_new;
      return r.seq == 3 ? 1 : 0;
    });
  });
  // Time for the consumer to refuse frames 0 and 1 and start waiting.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(got.load(), nullptr);
  deliver(2);
  deliver(3);
  consumer.join();
  ASSERT_NE(got.load(), nullptr);
  EXPECT_EQ(got.load()->seq, 3u);
  m.release(got.load());
  // Frame 2 is looked at only if it was the newest when the consumer woke.
  EXPECT_LE(looks_at_new.load(), 2);
}

TEST_F(mgr_fixture, a_negative_checker_gives_nothing) {
  deliver(0);
  EXPECT_EQ(m.retain(nullptr, [](const ds_buf&) { return -1; }), nullptr);
  EXPECT_EQ(m.nusing(), 0u);
}

TEST_F(mgr_fixture, recycle_keeps_the_newest_and_every_retained_frame) {
  ds_buf* a = deliver(0);
  ds_buf* b = deliver(1);
  ds_buf* c = deliver(2);
  ds_buf* held = m.retain(nullptr, [&](const ds_buf& r) { return &r == b ? 1 : 0; });
  ASSERT_EQ(held, b);
  // Only frame 0 may move: b is retained and c is the newest. Both still count as ready, a
  // retained frame included.
  EXPECT_EQ(recycle(), std::vector<ds_buf*>{a});
  EXPECT_EQ(m.nready(), 2u);
  // Every old frame retained: nothing moves.
  EXPECT_TRUE(recycle().empty());
  m.release(held);
  EXPECT_EQ(recycle(), std::vector<ds_buf*>{b});
  EXPECT_EQ(m.nready(), 1u);
  EXPECT_EQ(m.retainLatest(), c);
  m.release(c);
}

TEST_F(mgr_fixture, stop_waits_for_the_last_release_and_wakes_waiting_consumers) {
  deliver(0);
  ds_buf* held = m.retainLatest();
  ASSERT_NE(held, nullptr);
  std::atomic<bool> waiter_back{false};
  std::thread waiter([&] {
    // Passing `held` as prev hands over its release, so this test must not release it again.
    m.retain(held, [](const ds_buf&) { return 0; });  // gives back nothing new: waits
    waiter_back = true;
  });
  // The waiter released `held` as its prev; retain one more to hold stop().
  std::this_thread::sleep_for(20ms);
  // Frame 0 is still the newest, so this takes the same record again.
  ds_buf* again = m.retainLatest();
  std::atomic<bool> stopped{false};
  std::thread capture([&] {
    m.stop();
    stopped = true;
  });
  // The waiter's checker refuses every frame, so this join returns only because stop() woke it.
  waiter.join();
  EXPECT_TRUE(waiter_back);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(stopped);
  m.release(again);
  capture.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(m.nready(), 0u);
  // Keeps TearDown from stopping the manager a second time.
  running = false;
  // Stopped: retain answers null at once.
  EXPECT_EQ(m.retain(nullptr, take_all), nullptr);
}

TEST(buf_mgr, prepare_with_an_unchanged_count_keeps_the_records) {
  buf_mgr<ds_buf> m;
  m.prepare(3);
  ds_buf* first = &m.at(0);
  m.at(0).format = "Mono8";
  m.prepare(3);
  EXPECT_EQ(&m.at(0), first);
  EXPECT_EQ(m.at(0).format, "Mono8");
  m.prepare(5);
  EXPECT_EQ(m.size(), 5u);
  m.start();
  m.deliver(&m.at(4));
  m.deliver(&m.at(0));
  // Newest means delivered last, not highest index: record 4 went in first, record 0 after it.
  EXPECT_EQ(m.retainLatest(), &m.at(0));
  m.release(&m.at(0));
  m.stop();
}

// Consumers retaining and releasing while the capture delivers and recycles:
// the counts add up and every frame comes back at stop.
TEST(buf_mgr, soak_with_real_threads) {
  buf_mgr<ds_buf> m;
  m.prepare(8);
  m.start();
  std::atomic<bool> done{false};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c)
    consumers.emplace_back([&, c] {
      ds_buf* prev = nullptr;
      uint64_t last = 0;
      while (!done) {
        // Consumer 0 takes whatever is offered, the others only numbers above their last.
        // Numbering starts at 1, so last = 0 refuses no first frame.
        prev = m.retain(prev, [&](const ds_buf& r) { return r.seq > last || c == 0 ? 1 : 0; });
        // Null comes at once before the first delivery, or after a stop. The old prev has been
        // given back by then, so nothing is left to release.
        if (!prev) break;
        EXPECT_GE(prev->seq + (c == 0 ? 1 : 0), last);
        last = prev->seq;
      }
      // Leaving through `done` still holds a frame; without this release stop() would wait
      // forever.
      if (prev) m.release(prev);
    });
  std::vector<ds_buf*> idle;
  for (size_t i = 0; i < m.size(); ++i) idle.push_back(&m.at(i));
  uint64_t seq = 0;
  // Rounds are attempts: one that finds no idle record and nothing to recycle yields and delivers
  // nothing.
  for (int round = 0; round < 3000; ++round) {
    if (idle.empty()) {
      m.recycle([](ds_buf& b, std::vector<ds_buf*>* out) { out->push_back(&b); }, &idle);
      if (idle.empty()) {
        std::this_thread::yield();
        continue;
      }
    }
    ds_buf* b = idle.back();
    idle.pop_back();
    b->seq = ++seq;
    m.deliver(b);
    // Recycles early once more than half the records are ready: with 8 records, from 5 on (8 <
    // 10).
    if (m.size() < 2 * m.nready()) m.recycle([](ds_buf& b2, std::vector<ds_buf*>* out) { out->push_back(&b2); }, &idle);
  }
  done = true;
  m.wakeWaiters();
  // Stop comes before the joins: it waits while the consumers, still running, release their last
  // frames.
  m.stop();
  for (auto& t : consumers) t.join();
  EXPECT_EQ(m.nusing(), 0u);
  EXPECT_EQ(m.nready(), 0u);
}

}  // namespace
