// A seeded, bounded soak on the emulated card: start and stop cycles with a
// consumer blocked in its fetch, flushes at random, the lost-camera watch
// registered and unregistered while the link flaps. Every frame is accounted
// for, no thread is left, and a watchdog ends a hang.
//   ZT_ACQ_SOAK_ROUNDS (default 12) and ZT_ACQ_SOAK_SEED (default 36) for the long form.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "cl_producer/link_events.hpp"
#include "cl_one.hpp"
#include "emu_card.hpp"
#include "fake_stream.hpp"
#include "soak_support.hpp"
#include "vantix_cl/cl_emu_test.hpp"

using namespace acqtest;
using clwin::stream_acquisition;

namespace {

class card_device : public clwin::link_event_device {
 public:
  explicit card_device(emu_card& card) : card_(card) {}
  void* handle() override { return this; }
  std::string serial() override { return "ZJ2403-0003"; }
  int link_status() override { return card_.link_status(); }
  std::uint64_t now_ns() override { return 1; }
  int put_lost_record(const clwin::lost_camera_record&, unsigned) override { return ++records_ > 4 ? -1004 : 0; }
  void notify_lost() override {}
  bool online_queue_exists() override { return true; }
  void recycle_online_records() override {}
  void log(unsigned, const char*, int, const char*) override {}

 private:
  emu_card& card_;
  std::atomic<int> records_{0};
};

}  // namespace

TEST(AcquisitionSoak, StartStopFlushWithABlockedConsumer) {
  const unsigned long rounds = env_number("ZT_ACQ_SOAK_ROUNDS", 12);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(env_number("ZT_ACQ_SOAK_SEED", 36)));
  watchdog dog(std::chrono::seconds(60 + 10 * rounds));
  use_cl_one();
  {
    emu_card card;
    ASSERT_TRUE(card.ready());
    vcl::test::camera_feed(0, 0, true);
    card_device device(card);
    clwin::device_link_events events(device);
    fake_stream stream;
    stream.announce(6, 64 * 64);
    stream_acquisition acq(stream, card, stream.stream_lock);

    std::atomic<bool> consuming{true};
    std::atomic<std::size_t> fetched{0};
    std::thread consumer([&] {
      while (consuming) {
        const auto got = stream.fetch(20ms);
        if (!got) continue;
        ++fetched;
        stream.queue(*got, &acq);
      }
    });
    std::size_t delivered = 0, lost = 0;
    for (unsigned long round = 0; round < rounds; ++round) {
      SCOPED_TRACE(round);
      for (std::size_t n = 0; n < stream.entries.size(); ++n) stream.queue(n);
      if (rng() % 2) events.register_event(gentl::kind_device, 4003);
      events.set_camera_online(true);
      ASSERT_EQ(acq.start(0, 0), 0);
      const int steps = 2 + int(rng() % 4);
      for (int s = 0; s < steps; ++s) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 40));
        switch (rng() % 4) {
          case 0:
            EXPECT_EQ(acq.flush_all_discard(), 0);
            for (std::size_t n = 0; n < stream.entries.size(); ++n) stream.queue(n, &acq);
            break;
          case 1: vcl::test::drop_link(0, 0, rng() % 2 == 0); break;
          case 2: events.unregister_event(gentl::kind_device, 4003); break;
          default: break;
        }
      }
      vcl::test::drop_link(0, 0, false);
      ASSERT_EQ(acq.stop(0), 0);
      delivered += acq.delivered_frames();
      lost += acq.lost_frames();
    }
    consuming = false;
    consumer.join();
    events.close();
    EXPECT_FALSE(acq.thread_running(stream_acquisition::kDeliveryThread));
    EXPECT_FALSE(acq.thread_running(stream_acquisition::kStatusThread));
    EXPECT_FALSE(events.watching(4003));
    // Every delivered frame was fetched, is still waiting, was flushed from the queue, or counted lost.
    EXPECT_GT(delivered, 0u);
    EXPECT_EQ(delivered, stream.notified() + lost);
    EXPECT_EQ(stream.notified(), fetched + stream.out_size() + stream.discarded());
  }
  vcl::test::reset();
}
