// Listeners and subjects: registration codes, fetches, kills and a storm.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "cl_producer/listeners.hpp"

using namespace clwin;
using namespace std::chrono_literals;

namespace {
// What EventGetData does with a listener.
int event_get_data(CGentlListenner* l, void* out, unsigned timeout_ms) {
  if (!l->begin_wait()) return -1012;
  const int r = l->get_data(out, timeout_ms);
  l->end_wait();
  return r;
}
}  // namespace

TEST(BufNotifyEvent, RegistrationCodes) {
  CBufNotifyEvent subject;
  CGentlListenner* l = nullptr;
  EXPECT_EQ(subject.register_listener(1, &l), -1002);  // not created
  CGentlListenner* none = nullptr;
  EXPECT_EQ(subject.unregister_listener(1, &none), -1001);
  ASSERT_TRUE(subject.create());
  EXPECT_EQ(subject.register_listener(2, &l), -1003);
  ASSERT_EQ(subject.register_listener(1, &l), 0);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->get_type(), 1);
  CGentlListenner* second = nullptr;
  EXPECT_EQ(subject.register_listener(1, &second), -1004);
  CGentlListenner* back = nullptr;
  EXPECT_EQ(subject.unregister_listener(1, &back), 0);
  EXPECT_EQ(back, l);
  EXPECT_TRUE(l->is_killed());
  EXPECT_EQ(event_get_data(l, nullptr, 0), -1012);
  // Reused: the same listener again, alive.
  ASSERT_EQ(subject.register_listener(1, &second), 0);
  EXPECT_EQ(second, l);
  EXPECT_FALSE(l->is_killed());
}

TEST(BufNotifyEvent, FetchesFromTheBoundRing) {
  CBufNotifyEvent subject;
  ASSERT_TRUE(subject.create());
  CGentlListenner* l = nullptr;
  ASSERT_EQ(subject.register_listener(1, &l), 0);
  new_buffer_datum datum{};
  EXPECT_EQ(event_get_data(l, &datum, 0), -1011);  // nothing bound, nothing queued
  CIoVector ring;
  ASSERT_TRUE(ring.create());
  int user = 0;
  buffer_entry e;
  e.user_pointer = &user;
  ring.push_back(&e);
  subject.notify(1, &ring, false);
  EXPECT_EQ(event_get_data(l, &datum, 0), -1011);  // bound, queue empty
  ring.complete(&e, 0);
  subject.notify(1, &ring, false);
  ASSERT_EQ(event_get_data(l, &datum, 0), 0);
  EXPECT_EQ(datum.buffer, reinterpret_cast<std::uintptr_t>(&e));
  EXPECT_EQ(datum.user_pointer, reinterpret_cast<std::uintptr_t>(&user));
  EXPECT_EQ(event_get_data(l, &datum, 0), -1011);
  // A waiter gets a buffer completed while it waits.
  ring.push_back(&e);
  auto waiter = std::async(std::launch::async, [&] {
    new_buffer_datum d{};
    return event_get_data(l, &d, 10000) == 0 ? d.buffer : 0;
  });
  std::this_thread::sleep_for(20ms);
  ring.complete(&e, 0);
  subject.notify(1, &ring, false);
  EXPECT_EQ(waiter.get(), reinterpret_cast<std::uintptr_t>(&e));
  EXPECT_EQ(static_cast<CNewBufListenner*>(l)->delivered(), 2u);
}

TEST(BufNotifyEvent, UnregisterWakesABlockedWaiterWithinFiveSeconds) {
  CBufNotifyEvent subject;
  ASSERT_TRUE(subject.create());
  CGentlListenner* l = nullptr;
  ASSERT_EQ(subject.register_listener(1, &l), 0);
  std::atomic<bool> started{false};
  auto waiter = std::async(std::launch::async, [&] {
    started = true;
    new_buffer_datum d{};
    return event_get_data(l, &d, kInfinite);
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(30ms);
  const auto t0 = std::chrono::steady_clock::now();
  CGentlListenner* back = nullptr;
  EXPECT_EQ(subject.unregister_listener(1, &back), 0);
  // The waiter waits without limit: the bound only tells an end from a hang, on any load.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), -1012);
}

// EventKill's abort: the blocked fetch, or else the next one, ends with -1012
// once; queued data stays for the fetch after it; a new registration starts clean.
TEST(Listener, AbortEndsOneFetch) {
  CBufNotifyEvent subject;
  ASSERT_TRUE(subject.create());
  CGentlListenner* l = nullptr;
  ASSERT_EQ(subject.register_listener(1, &l), 0);
  auto waiter = std::async(std::launch::async, [&] {
    new_buffer_datum d{};
    return event_get_data(l, &d, kInfinite);
  });
  std::this_thread::sleep_for(20ms);
  l->abort_wait();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), -1012);
  new_buffer_datum d{};
  EXPECT_EQ(event_get_data(l, &d, 0), -1011);  // answered once
  CIoVector ring;
  ASSERT_TRUE(ring.create());
  buffer_entry e;
  ring.push_back(&e);
  ring.complete(&e, 0);
  subject.notify(1, &ring, false);
  l->abort_wait();
  EXPECT_EQ(event_get_data(l, &d, 10000), -1012);
  ASSERT_EQ(event_get_data(l, &d, 0), 0);  // the buffer was not taken by the aborted fetch
  EXPECT_EQ(d.buffer, reinterpret_cast<std::uintptr_t>(&e));
  EXPECT_EQ(event_get_data(l, &d, 0), -1011);
  l->abort_wait();
  CGentlListenner* back = nullptr;
  ASSERT_EQ(subject.unregister_listener(1, &back), 0);
  ASSERT_EQ(subject.register_listener(1, &l), 0);
  EXPECT_EQ(event_get_data(l, &d, 0), -1011);
}

// A second waiter is let in and waits its turn; idle means no waiter at all.
TEST(Listener, WaitersTakeTurnsAndWaitIdleWaitsForAll) {
  CBufNotifyEvent subject;
  ASSERT_TRUE(subject.create());
  CGentlListenner* l = nullptr;
  ASSERT_EQ(subject.register_listener(1, &l), 0);
  EXPECT_TRUE(l->wait_idle(0));
  ASSERT_TRUE(l->begin_wait());
  ASSERT_TRUE(l->begin_wait());
  auto ender = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(30ms);
    l->end_wait();
    std::this_thread::sleep_for(30ms);
    l->end_wait();
  });
  EXPECT_TRUE(l->wait_idle(5000));  // ends when both fetches do, not at its time-out
  ender.get();
  EXPECT_TRUE(l->wait_idle(0));
  // Two threads fetching at once: each answer is one buffer or one time-out, never an abort.
  CIoVector ring;
  ASSERT_TRUE(ring.create());
  buffer_entry e;
  ring.push_back(&e);
  ring.complete(&e, 0);
  subject.notify(1, &ring, false);
  auto second = std::async(std::launch::async, [&] {
    new_buffer_datum d{};
    return event_get_data(l, &d, 200);
  });
  new_buffer_datum d{};
  const int first = event_get_data(l, &d, 200);
  const int other = second.get();
  EXPECT_EQ(std::min(first, other), -1011);
  EXPECT_EQ(std::max(first, other), 0);
}

TEST(DevLinkSubject, RegistrationCodesAsOneTable) {
  CDevLinkSubject subject;
  ASSERT_TRUE(subject.init());
  EXPECT_FALSE(subject.init());
  struct row {
    int kind;
    int expected;
  };
  const row rows[] = {{4000, -1003}, {4006, -1003}, {1, -1003}, {4002, -1004}, {4003, 0},
                      {4003, -1004}, {4001, 0},     {4004, 0},  {4005, 0},     {4001, -1004}};
  for (const row& r : rows) {
    CGentlListenner* l = nullptr;
    EXPECT_EQ(subject.register_listener(r.kind, &l), r.expected) << r.kind;
    if (r.expected == 0) {
      EXPECT_EQ(l->get_type(), r.kind);
    }
  }
  CGentlListenner* back = nullptr;
  EXPECT_EQ(subject.unregister_listener(4003, &back), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->get_type(), 4003);
  CGentlListenner* again = nullptr;
  EXPECT_EQ(subject.register_listener(4003, &again), 0);
  EXPECT_EQ(again, back);
}

TEST(DevLinkSubject, LinkEventRecordsAndKinds) {
  CDevLinkSubject subject;
  ASSERT_TRUE(subject.init());
  CGentlListenner *link = nullptr, *other = nullptr;
  ASSERT_EQ(subject.register_listener(4003, &link), 0);
  ASSERT_EQ(subject.register_listener(4005, &other), 0);
  CEventVector records;
  ASSERT_TRUE(records.create(84));
  char slots[4][84];
  for (auto& s : slots) records.recycle(s);
  char record[84];
  std::memset(record, 0x5A, sizeof record);
  ASSERT_EQ(records.put(record, 0), 0);
  subject.notify(4003, &records, false);
  char out[84] = {};
  ASSERT_EQ(event_get_data(link, out, 0), 0);
  EXPECT_EQ(std::memcmp(out, record, sizeof out), 0);
  EXPECT_EQ(event_get_data(link, out, 0), -1011);
  // 4005 carries no records: a bound ring never signals and a fetch is refused.
  subject.notify(4005, &records, false);
  EXPECT_EQ(event_get_data(other, out, 0), -1011);
  // A device unregister kills its listener at once (no wait for a fetch).
  auto waiter = std::async(std::launch::async, [&] { return event_get_data(link, out, kInfinite); });
  std::this_thread::sleep_for(20ms);
  CGentlListenner* back = nullptr;
  EXPECT_EQ(subject.unregister_listener(4003, &back), 0);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), -1012);
}

// Producers queue and notify, consumers fetch, a third thread registers and
// unregisters: every buffer delivered at most once, no waiter left behind.
TEST(ListenerStorm, BoundedAndConsistent) {
  CBufNotifyEvent subject;
  ASSERT_TRUE(subject.create());
  CIoVector ring;
  ASSERT_TRUE(ring.create());
  std::vector<buffer_entry> entries(16);
  CGentlListenner* l = nullptr;
  ASSERT_EQ(subject.register_listener(1, &l), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> delivered{0};
  std::thread producer([&] {
    for (int round = 0; round < 300 && !stop; ++round)
      for (auto& e : entries) {
        // Only an entry in neither list is queued again, as DSQueueBuffer's callers do.
        if (ring.in_use(&e) == 0 && ring.push_back(&e) == 0) ring.complete(&e, 0);
        subject.notify(1, &ring, false);
      }
  });
  std::thread consumer([&] {
    while (!stop) {
      new_buffer_datum d{};
      const int r = event_get_data(l, &d, 5);
      if (r == 0)
        ++delivered;
      else if (r != -1011 && r != -1012)
        ADD_FAILURE() << r;
    }
  });
  std::thread churn([&] {
    for (int i = 0; i < 50; ++i) {
      CGentlListenner* back = nullptr;
      subject.unregister_listener(1, &back);
      CGentlListenner* again = nullptr;
      EXPECT_EQ(subject.register_listener(1, &again), 0);
      std::this_thread::sleep_for(1ms);
    }
  });
  churn.join();
  producer.join();
  stop = true;
  consumer.join();
  EXPECT_GT(delivered.load(), 0);
  EXPECT_LE(static_cast<std::size_t>(delivered.load()), 300u * entries.size());
}
