// The buffer ring and the event record ring.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "cl_producer/rings.hpp"

using namespace clwin;
using namespace std::chrono_literals;

namespace {
// Waits (without a time limit that a loaded machine could miss) until `count()` reaches `n`: a
// waiter counted is inside its wait, so what follows it wakes that wait rather than racing it.
template <class Count>
bool reaches(Count count, int n) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (count() != n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

struct ring_fixture {
  CIoVector ring;
  buffer_entry e[4];
  ring_fixture() { EXPECT_TRUE(ring.create()); }
};
}  // namespace

TEST(IoVector, EdgeCasesAsOneTable) {
  struct step {
    const char* what;
    int (*run)(ring_fixture&);
    int expected;
  };
  const step steps[] = {
      {"complete on an empty pool, no wait", [](ring_fixture& f) { return f.ring.complete(&f.e[0], 0); }, -1004},
      {"get_out on an empty queue, no wait",
       [](ring_fixture& f) {
         buffer_entry* got = nullptr;
         return f.ring.get_out(&got, 0);
       },
       -1008},
      {"complete of a null entry", [](ring_fixture& f) { return f.ring.complete(nullptr, 0); }, -1009},
      {"push", [](ring_fixture& f) { return f.ring.push_back(&f.e[0]); }, 0},
      {"push twice", [](ring_fixture& f) { return f.ring.push_back(&f.e[0]); }, -1004},
      {"complete of an entry not in the pool", [](ring_fixture& f) { return f.ring.complete(&f.e[3], 0); }, -1008},
      {"in_use of a pooled entry", [](ring_fixture& f) { return f.ring.in_use(&f.e[0]); }, -1004},
      {"in_use of another", [](ring_fixture& f) { return f.ring.in_use(&f.e[1]); }, 0},
  };
  ring_fixture f;
  for (const step& s : steps) EXPECT_EQ(s.run(f), s.expected) << s.what;
  CIoVector never;
  buffer_entry* got = nullptr;
  EXPECT_EQ(never.complete(&f.e[0], 0), -1002);
  EXPECT_EQ(never.get_out(&got, 0), -1002);
}

TEST(IoVector, CompletionOrderAndClearModes) {
  ring_fixture f;
  for (auto& e : f.e) ASSERT_EQ(f.ring.push_back(&e), 0);
  // The second entry completes first: the front stays in place.
  ASSERT_EQ(f.ring.complete(&f.e[1], 0), 0);
  EXPECT_EQ(f.ring.back_at(0), &f.e[0]);
  ASSERT_EQ(f.ring.complete(&f.e[3], 0), 0);
  ASSERT_EQ(f.ring.complete(&f.e[0], 0), 0);
  EXPECT_EQ(f.ring.out_count(), 3u);
  EXPECT_EQ(f.ring.back_count(), 1u);
  EXPECT_EQ(f.ring.total_count(), 4u);
  EXPECT_EQ(f.ring.in_use(&f.e[3]), -1004);
  // Mode 1: the three completed go back to the end of the pool in completion order.
  f.ring.clear(1);
  EXPECT_TRUE(f.ring.out_empty());
  ASSERT_EQ(f.ring.back_count(), 4u);
  EXPECT_EQ(f.ring.back_at(0), &f.e[2]);
  EXPECT_EQ(f.ring.back_at(1), &f.e[1]);
  EXPECT_EQ(f.ring.back_at(2), &f.e[3]);
  EXPECT_EQ(f.ring.back_at(3), &f.e[0]);
  EXPECT_EQ(f.ring.back_at(4), nullptr);
  f.ring.clear(255);
  EXPECT_EQ(f.ring.back_count(), 4u);
  f.ring.clear(0);
  EXPECT_EQ(f.ring.total_count(), 0u);
}

TEST(IoVector, PopOutIsQueueOrder) {
  ring_fixture f;
  for (auto& e : f.e) f.ring.push_back(&e);
  f.ring.complete(&f.e[2], 0);
  f.ring.complete(&f.e[0], 0);
  buffer_entry* got = nullptr;
  ASSERT_EQ(f.ring.get_out(&got, 0), 0);
  EXPECT_EQ(got, &f.e[2]);
  ASSERT_TRUE(f.ring.pop_out(&got));
  EXPECT_EQ(got, &f.e[0]);
  EXPECT_FALSE(f.ring.pop_out(&got));
}

TEST(IoVector, InfiniteWaitsEndOnPushOrClear) {
  ring_fixture f;
  auto waiter = std::async(std::launch::async, [&] { return f.ring.complete(&f.e[0], kInfinite); });
  EXPECT_TRUE(reaches([&] { return f.ring.pool_waiters(); }, 1));
  f.ring.push_back(&f.e[0]);
  ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  // An empty pool: clear wakes the waiter, which finds nothing (-1004).
  auto second = std::async(std::launch::async, [&] { return f.ring.complete(&f.e[1], kInfinite); });
  EXPECT_TRUE(reaches([&] { return f.ring.pool_waiters(); }, 1));
  f.ring.clear(0);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(second.get(), -1004);
  // A consumer waiting for the queue gets the entry a completion moves there
  // (on a fresh ring: the clear above left the queue's event signalled, so a
  // wait there ends at once and finds the queue empty).
  ring_fixture g;
  g.ring.push_back(&g.e[2]);
  auto reader = std::async(std::launch::async, [&] {
    buffer_entry* got = nullptr;
    return g.ring.get_out(&got, 60000) == 0 ? got : nullptr;
  });
  EXPECT_TRUE(reaches([&] { return g.ring.out_waiters(); }, 1));
  g.ring.complete(&g.e[2], 0);
  EXPECT_EQ(reader.get(), &g.e[2]);
}

TEST(EventVector, RecordsGoThroughSlots) {
  CEventVector v;
  EXPECT_FALSE(v.create(0));
  EXPECT_FALSE(v.create(102401));
  const char rec[] = "0123456789";
  char out[11] = {};
  EXPECT_EQ(v.put(rec, 0), -1002);
  EXPECT_EQ(v.get(out, 0), -1002);
  ASSERT_TRUE(v.create(11));
  EXPECT_EQ(v.put(nullptr, 0), -1009);
  EXPECT_EQ(v.put(rec, 0), -1004);  // no slot given yet
  char slots[2][11];
  ASSERT_EQ(v.recycle(slots[0]), 0);
  EXPECT_EQ(v.recycle(slots[0]), -1004);
  ASSERT_EQ(v.recycle(slots[1]), 0);
  ASSERT_EQ(v.put(rec, 0), 0);
  ASSERT_EQ(v.put("abcdefghij", 0), 0);
  EXPECT_EQ(v.put(rec, 0), -1004);  // both slots full
  ASSERT_EQ(v.get(out, 0), 0);
  EXPECT_STREQ(out, "0123456789");
  ASSERT_TRUE(v.take(out));
  EXPECT_STREQ(out, "abcdefghij");
  EXPECT_EQ(v.get(out, 0), -1008);
  EXPECT_EQ(v.back_count(), 2u);  // both slots back in the pool
}
