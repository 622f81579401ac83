// A seeded, bounded soak of the capture on the shared test producer: runs
// with random buffer counts, memory settings, frame rates and injected
// failures, cancelled at random moments (also before the first frame), with a
// saver of random counts and a consumer thread that retains frames for random
// times.  After every run: no frame retained, every buffer revoked, the event
// unregistered, the fields reset; the consumer saw sequence numbers only grow.
// LEGACY_SOAK_SEED picks the seed (the trace names the one used).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "ds_buf.h"
#include "ds_capture.h"
#include "ds_saver.h"
#include "fake_stream.h"

namespace fs = std::filesystem;
using legacy_testing::spin;
using legacy_testing::wait_for;
using zentrova::ds_buf;
using zentrova::ds_capture;
using zentrova::ds_saver;

namespace {

using namespace std::chrono_literals;

// Retains frames until told to stop: newest-frame grabs (as the display) and
// scans after its previous frame (as the saver), holding each for a while.
class consumer {
 public:
  consumer(ds_capture& c, uint32_t seed) : m_thread([this, &c, seed] { loop(c, seed); }) {}
  ~consumer() {
    m_done = true;
    m_thread.join();
  }
  bool ordered() const { return m_ordered; }
  uint64_t seen() const { return m_seen; }

 private:
  void loop(ds_capture& c, uint32_t seed) {
    std::mt19937 rng(seed);
    ds_buf* prev = nullptr;
    uint64_t last = 0;
    bool have = false;
    while (!m_done) {
      ds_buf* f;
      if (rng() % 3 == 0) {
        if (prev) c.release(prev);
        prev = nullptr;
        f = c.retainLatest();
      } else {
        // Gives nothing once stop() is wanted, so a wait here never outlives the test.
        f = c.retain(prev, [&](const ds_buf& r) { return m_done ? -1 : (!have || r.seq > last) ? 1 : 0; });
        if (f && have && f->seq <= last) m_ordered = false;
      }
      prev = f;
      if (!f) {
        have = false;  // a new run numbers its frames from 0 again
        std::this_thread::sleep_for(1ms);
        continue;
      }
      last = f->seq;
      have = true;
      ++m_seen;
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
    }
    if (prev) c.release(prev);
  }

  std::atomic<bool> m_done{false};
  std::atomic<bool> m_ordered{true};
  std::atomic<uint64_t> m_seen{0};
  std::thread m_thread;
};

struct soak : legacy_testing::fake_stream {};

TEST_F(soak, capture_saver_and_consumer_under_random_cancels_and_failures) {
  uint32_t seed = 20261214;
  if (const char* s = std::getenv("LEGACY_SOAK_SEED")) seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 0));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::string t = (fs::temp_directory_path() / "legacy_soak_XXXXXX").string();
  const fs::path dir = ::mkdtemp(t.data());

  ds_capture c(dev, camera, stream);
  auto* saver = new ds_saver(&c);
  saver->setUrl(QUrl::fromLocalFile(QString::fromStdString(dir.string())));
  uint64_t frames = 0, seen = 0;
  for (int run = 0; run < 24; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    ctl.reset();
    ctl.set("frame_interval_us", 200 + rng() % 1500);
    switch (rng() % 6) {
      case 0: ctl.fail_after("DSQueueBuffer", 3 + rng() % 20, GC_ERR_IO); break;  // a recycled buffer stays out
      case 1: ctl.fail_after("DSAnnounceBuffer", rng() % 4, GC_ERR_RESOURCE_EXHAUSTED); break;
      case 2: ctl.fail_after("DSGetBufferInfo", rng() % 30, GC_ERR_ERROR, "", 1 + rng() % 3); break;
      default: break;
    }
    c.setAllocMemory(rng() % 4 != 0);
    c.setKeepMemory(rng() % 2 == 0);
    ASSERT_TRUE(c.prepare(3 + rng() % 5));
    ASSERT_TRUE(c.start());
    {
      consumer user(c, static_cast<uint32_t>(rng()));
      // Some runs are cancelled at once, before the event exists or the first frame came.
      if (rng() % 4 != 0) {
        spin(std::chrono::milliseconds(rng() % 30));
        if (c.frameCount() > 0 && rng() % 2 == 0) {
          saver->setTotalCount(rng() % 4);
          saver->setDropCount(rng() % 3);
          saver->start();
          spin(std::chrono::milliseconds(rng() % 40));
          if (rng() % 2 == 0) saver->cancel();
        }
      }
      c.cancel();
      ASSERT_TRUE(wait_for([&] { return !c.running() && !saver->running(); }));
      EXPECT_TRUE(user.ordered());
      seen += user.seen();
    }
    frames += c.frameCount();
    EXPECT_EQ(c.retainedFrames(), 0u);
    EXPECT_FALSE(c.capturing());
    EXPECT_EQ(c.nbuf(), 0u);
    EXPECT_EQ(c.width(), 0);
    EXPECT_EQ(c.format(), "");
    EXPECT_EQ(stream_state("announced"), 0);
    EXPECT_EQ(stream_state("registered"), 0);
    EXPECT_EQ(stream_state("acquiring"), 0);
  }
  // The soak did exercise frames, consumers and files.
  EXPECT_GT(frames, 0u);
  EXPECT_GT(seen, 0u);
  fs::remove_all(dir);
}

}  // namespace
