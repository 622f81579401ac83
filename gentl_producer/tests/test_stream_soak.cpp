// Soak: many frames through one stream with random stops, starts, flushes and
// held buffers. No buffer may be lost or handed out twice. The frame count
// comes from ZT_SOAK_FRAMES (default 3000; the long form is 100000) and the
// run ends after ZT_SOAK_SECONDS (default 120) whatever the count.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <random>
#include <set>

#include "stream_fixture.h"

namespace {

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  return std::strtoull(v, nullptr, 10);
}

TEST(stream_soak, random_stop_start_and_flush_lose_nothing) {
  const uint64_t frames = env_number("ZT_SOAK_FRAMES", 3000);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(env_number("ZT_SOAK_SECONDS", 120));
  card_link ctx;
  ASSERT_TRUE(ctx.open_card(0));
  scripted_device device;
  device.ctx = &ctx;
  stream_descriptor desc;
  {
    CGentlDataStream stream;
    ASSERT_TRUE(stream.open("stream0", &ctx, &desc, &device));
    ASSERT_TRUE(stream.calc_payloadsize());
    constexpr size_t buffers = 16;
    std::set<void*> all;
    for (size_t i = 0; i < buffers; ++i) {
      BUFFER_HANDLE b = nullptr;
      ASSERT_EQ(stream.DSAllocAndAnnounceBuffer(stream.payload_size(), nullptr, &b), 0);
      ASSERT_EQ(stream.DSQueueBuffer(b), 0);
      all.insert(b);
    }
    EVENT_HANDLE e = nullptr;
    ASSERT_EQ(stream.register_new_buffer(&e), 0);
    auto listener = stream.find_listener(e);
    std::mt19937 rng(12345);
    std::set<void*> held;  // with the consumer
    std::deque<void*> held_order;
    ASSERT_EQ(stream.DSStartAcquisition(0, GENTL_INFINITE), 0);
    bool running = true;
    uint64_t got = 0, restarts = 0, last_frame = 0;
    bool have_last = false;
    while (got < frames && std::chrono::steady_clock::now() < deadline) {
      const uint32_t action = rng() % 1000;
      if (action < 3 && running) {
        // Stop, hand everything back and start again.
        ASSERT_EQ(stream.DSStopAcquisition(), 0);
        running = false;
        if (rng() % 2) {
          ASSERT_EQ(stream.DSFlushQueue(ACQ_QUEUE_ALL_TO_INPUT), 0);
          held.clear();
          held_order.clear();
        } else {
          ASSERT_EQ(stream.DSFlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
          for (void* b : all) ASSERT_EQ(stream.DSQueueBuffer(b), 0);
          held.clear();
          held_order.clear();
        }
        have_last = false;
      } else if (!running) {
        ASSERT_EQ(stream.DSStartAcquisition(0, GENTL_INFINITE), 0);
        running = true;
        ++restarts;
      } else if (action < 10) {
        // Output discard while running: those buffers come back to the consumer side.
        size_t waiting = 0, size = sizeof waiting;
        ASSERT_EQ(stream.DSGetInfo(STREAM_INFO_NUM_AWAIT_DELIVERY, nullptr, &waiting, &size), 0);
        ASSERT_EQ(stream.DSFlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT), 0);
        held.clear();
        held_order.clear();
        have_last = false;
      } else {
        new_buffer_data d{};
        const GC_ERROR rc = listener->get_new_buf(&d, 5000);
        ASSERT_EQ(rc, 0) << "after " << got << " frames";
        ASSERT_TRUE(all.count(d.buffer)) << "unknown buffer";
        ASSERT_FALSE(held.count(d.buffer)) << "buffer handed out twice";
        uint64_t frame = 0;
        std::memcpy(&frame, static_cast<ds_buf_rec_t*>(d.buffer)->base, 8);
        if (have_last) {
          ASSERT_GT(frame, last_frame);
        }
        last_frame = frame;
        have_last = true;
        ++got;
        held.insert(d.buffer);
        held_order.push_back(d.buffer);
        // Keep up to three buffers a while, then give the oldest back.
        while (held_order.size() > rng() % 4) {
          void* b = held_order.front();
          held_order.pop_front();
          held.erase(b);
          ASSERT_EQ(stream.DSQueueBuffer(b), 0);
        }
      }
    }
    if (running) {
      ASSERT_EQ(stream.DSStopAcquisition(), 0);
    }
    // Every buffer is accounted for: the queues plus the consumer's share.
    size_t queued = 0, waiting = 0, size = sizeof queued;
    ASSERT_EQ(stream.DSGetInfo(STREAM_INFO_NUM_QUEUED, nullptr, &queued, &size), 0);
    ASSERT_EQ(stream.DSGetInfo(STREAM_INFO_NUM_AWAIT_DELIVERY, nullptr, &waiting, &size), 0);
    EXPECT_EQ(queued + waiting + held.size(), buffers);
    ASSERT_EQ(stream.DSFlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
    for (void* b : all) EXPECT_EQ(stream.DSRevokeBuffer(b, nullptr, nullptr), 0);
    std::printf("soak: %llu frames, %llu restarts\n", static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(restarts));
    EXPECT_GT(got, 0u);
  }
  ctx.release();
}

}  // namespace
