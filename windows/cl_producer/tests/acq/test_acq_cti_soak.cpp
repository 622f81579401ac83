// A seeded, bounded soak through the producer's exports on the emulated card:
// start and stop cycles with a consumer blocked in EventGetData, its event
// unregistered while it waits, all-discard flushes at random, the lost-camera
// watch registered while the link flaps, and rounds that end with DSClose or
// DevClose while acquiring. Every completion the card handed out is accounted
// for, no thread is left, and a watchdog ends a hang.
//   ZT_ACQ_SOAK_ROUNDS (default 6) and ZT_ACQ_SOAK_SEED (default 36) for the long form.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "acq_cti_fixture.hpp"
#include "soak_support.hpp"

using namespace clw_test;
using acqtest::env_number;
using acqtest::watchdog;

namespace {

enum class ending {
  stop,
  close_stream,
  close_device
};

// What one acquisition's frames became. The card's completions of the round
// (get-buffer answers of the seam) are each delivered to the consumer, flushed
// from the output queue, still waiting there at the end, or lost.
struct round_count {
  ending end = ending::stop;
  std::uint64_t completed = 0, fetched = 0, flushed = 0, waiting = 0;
};

std::uint64_t completions() {
  std::uint64_t n = 0;
  for (const auto& r : acq_hooks::dma_log()) n += r.kind == acq_hooks::dma_kind::get && r.ok;
  return n;
}

class AcqCtiSoak : public AcqCtiFixture {
 protected:
  static constexpr int kBuffers = 4;

  // The consumer: blocked in EventGetData without a time limit until its
  // event is unregistered or the stream closed.
  void consume(EVENT_HANDLE ev) {
    for (;;) {
      EVENT_NEW_BUFFER_DATA data{};
      size_t size = sizeof data;
      const GC_ERROR rc = p.EventGetData(ev, &data, &size, GENTL_INFINITE);
      std::lock_guard lock(m);
      if (rc != 0) {
        if (rc != GC_ERR_ABORT && rc != GC_ERR_INVALID_HANDLE)
          odd_results.push_back("EventGetData " + std::to_string(rc));
        return;
      }
      ++now.fetched;
      if (closing) return;  // the stream is going, and the buffer with it
      // Nobody stamps a buffer the consumer holds: this is the frame it fetched.
      BUFFER_HANDLE b = data.BufferHandle;
      seen[b] = buffer_info(ds, b, BUFFER_INFO_TIMESTAMP_NS);
      if (const GC_ERROR q = p.DSQueueBuffer(ds, b); q != 0)
        odd_results.push_back("DSQueueBuffer " + std::to_string(q));
    }
  }
  void start_consumer() {
    ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
    consumer = std::thread([this, e = ev] { consume(e); });
  }
  void end_consumer() {
    if (ev) p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
    if (consumer.joinable()) consumer.join();
    ev = nullptr;
  }
  // Frames stamped since they were last counted (under the lock).
  std::uint64_t newly_stamped() {
    std::uint64_t n = 0;
    for (BUFFER_HANDLE b : bufs) {
      const std::uint64_t stamp = buffer_info(ds, b, BUFFER_INFO_TIMESTAMP_NS);
      if (seen[b] != stamp) ++n;
      seen[b] = stamp;
    }
    return n;
  }
  // With no consumer running: discards both lists, counts what was discarded, queues every buffer.
  void flush_and_queue_all() {
    ASSERT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), 0);
    std::lock_guard lock(m);
    now.flushed += newly_stamped();
    for (BUFFER_HANDLE b : bufs) ASSERT_EQ(p.DSQueueBuffer(ds, b), 0);
  }
  void open_stream_with_buffers() {
    ds = open_stream();
    ASSERT_NE(ds, nullptr);
    bufs = announce(ds, kBuffers);
    seen.clear();
  }

  std::mutex m;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  std::vector<BUFFER_HANDLE> bufs;
  std::map<BUFFER_HANDLE, std::uint64_t> seen;  // each buffer's time stamp when it was last counted
  std::thread consumer;
  round_count now;
  bool closing = false;
  std::vector<std::string> odd_results;  // the consumer's unexpected results
};

}  // namespace

TEST_F(AcqCtiSoak, StartStopFlushAndCloseWithABlockedConsumer) {
  const unsigned long rounds = env_number("ZT_ACQ_SOAK_ROUNDS", 6);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(env_number("ZT_ACQ_SOAK_SEED", 36)));
  watchdog dog(std::chrono::seconds(120 + 20 * rounds));
  const std::set<DWORD> threads_before = process_threads();
  std::vector<round_count> counts;
  bool lost_watch = false;

  for (unsigned long round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    if (!dev) {
      ASSERT_NO_FATAL_FAILURE(open_device0(p, iface, dev));
    }
    if (!ds) {
      ASSERT_NO_FATAL_FAILURE(open_stream_with_buffers());
    }
    if (!lost_watch && rng() % 2) {
      PORT_HANDLE remote = nullptr;
      ASSERT_EQ(p.DevGetPort(dev, &remote), 0);  // the camera counts as online from here
      EVENT_HANDLE lost = nullptr;
      ASSERT_EQ(p.GCRegisterEvent(dev, kLostCamera, &lost), 0);
      lost_watch = true;
    }
    // What the last round left in the output queue goes; every buffer is queued.
    ASSERT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), 0);
    for (BUFFER_HANDLE b : bufs) {
      seen[b] = buffer_info(ds, b, BUFFER_INFO_TIMESTAMP_NS);
      ASSERT_EQ(p.DSQueueBuffer(ds, b), 0);
    }
    now = round_count{};
    closing = false;
    const int pick = static_cast<int>(rng() % 8);
    now.end = pick == 6 ? ending::close_stream : pick == 7 ? ending::close_device : ending::stop;
    ASSERT_NO_FATAL_FAILURE(start_consumer());
    const std::uint64_t completed_before = completions();
    ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);

    const int steps = 3 + static_cast<int>(rng() % 5);
    for (int s = 0; s < steps; ++s) {
      Sleep(10 + rng() % 60);
      switch (rng() % 5) {
        case 0:
          // Flushed under the blocked consumer. Once it is gone (having counted
          // what it took), the frames that pile up with nobody fetching are
          // flushed as well.
          ASSERT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), 0);
          end_consumer();
          ASSERT_NO_FATAL_FAILURE(flush_and_queue_all());
          Sleep(rng() % 200);
          ASSERT_NO_FATAL_FAILURE(flush_and_queue_all());
          ASSERT_NO_FATAL_FAILURE(start_consumer());
          break;
        case 1:
          end_consumer();  // unregistered while it waits; frames wait for the next one
          Sleep(rng() % 200);
          ASSERT_NO_FATAL_FAILURE(start_consumer());
          break;
        case 2: acq_hooks::drop_link(0, 0, rng() % 2 == 0); break;
        default: break;
      }
    }
    acq_hooks::drop_link(0, 0, false);

    if (now.end == ending::stop) {
      ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
      // The consumer takes what is still waiting, unless its event went unbound.
      for (int n = 0; n < 40 && stream_info(ds, STREAM_INFO_NUM_AWAIT_DELIVERY) != 0; ++n) Sleep(50);
      end_consumer();
      std::lock_guard lock(m);
      now.waiting = newly_stamped();
      EXPECT_EQ(now.waiting, stream_info(ds, STREAM_INFO_NUM_AWAIT_DELIVERY));
    } else {
      {
        std::lock_guard lock(m);
        closing = true;
        if (now.end == ending::close_stream) {
          EXPECT_EQ(p.DSClose(ds), 0);
        } else {
          EXPECT_EQ(p.DevClose(dev), 0);
          dev = nullptr;
          lost_watch = false;
        }
      }
      if (consumer.joinable()) consumer.join();
      ev = nullptr;
      ds = nullptr;
    }
    now.completed = completions() - completed_before;
    counts.push_back(now);
  }
  if (ds) {
    EXPECT_EQ(p.DSClose(ds), 0);
    ds = nullptr;
  }
  if (lost_watch) {
    EXPECT_EQ(p.GCUnregisterEvent(dev, kLostCamera), 0);
  }
  const auto left = new_threads(threads_before, process_threads());
  EXPECT_TRUE(left.empty()) << left.size() << " threads left running";
  for (const std::string& r : odd_results) ADD_FAILURE() << "consumer: " << r;

  // The lost frames of each acquisition, from its part of the log file.
  close_lib();
  // The status thread's end line gives the frames it saw delivered; a frame
  // completing while the stop ends the status thread may come after it.
  std::vector<std::uint64_t> lost, end_frames;
  const std::string end_mark = "][End] FrameNumber: [";
  for (const std::string& line : log_lines()) {
    if (line.find("DSStartAcquisition flags=") != std::string::npos) {
      lost.push_back(0);
      end_frames.push_back(~0ull);
    } else if (lost.empty()) {
      continue;
    } else if (line.find("not found(res:") != std::string::npos) {
      ++lost.back();
    } else if (const auto at = line.find(end_mark); at != std::string::npos) {
      EXPECT_EQ(end_frames.back(), ~0ull) << "two end lines";
      end_frames.back() = std::stoull(line.substr(at + end_mark.size()));
    }
  }
  ASSERT_EQ(lost.size(), counts.size());
  std::uint64_t completed = 0, fetched = 0, flushed = 0, waiting = 0, lost_total = 0, closes = 0;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    const round_count& c = counts[k];
    SCOPED_TRACE(k);
    completed += c.completed;
    fetched += c.fetched;
    flushed += c.flushed;
    waiting += c.waiting;
    lost_total += lost[k];
    closes += c.end != ending::stop;
    const std::uint64_t counted = c.fetched + c.flushed + c.waiting + lost[k];
    EXPECT_LE(end_frames[k], c.completed);
    EXPECT_GE(end_frames[k] + 1, c.completed);
    if (c.end == ending::stop) {
      EXPECT_EQ(c.completed, counted) << "fetched " << c.fetched << ", flushed " << c.flushed << ", waiting "
                                      << c.waiting << ", lost " << lost[k];
    } else {
      // A close discards what waits in the output queue: at most every buffer.
      EXPECT_GE(c.completed, counted);
      EXPECT_LE(c.completed, counted + kBuffers);
    }
  }
  EXPECT_GT(fetched, 0u);
  std::printf(
      "soak: %zu rounds (%llu closed while acquiring), %llu completions: %llu fetched, %llu flushed, "
      "%llu waiting at a stop, %llu lost\n",
      counts.size(), static_cast<unsigned long long>(closes), static_cast<unsigned long long>(completed),
      static_cast<unsigned long long>(fetched), static_cast<unsigned long long>(flushed),
      static_cast<unsigned long long>(waiting), static_cast<unsigned long long>(lost_total));
}
