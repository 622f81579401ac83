// The acquisition and the link events over a device's link context on the
// emulated card, under wine: the card access layer's DMA requests as the
// driver served them, the context's completion event, the card's link-status
// word, and the threads the process holds (Toolhelp snapshot).
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <set>

#include "acq_emu_hooks.hpp"
#include "cl_producer/acquisition_link.hpp"
#include "cl_producer/base.hpp"
#include "cl_producer/link_events.hpp"
#include "cl_producer/link_status.hpp"
#include "fake_stream.hpp"
#include "process_threads.hpp"

using namespace acqtest;
using namespace clwin;
using acq_hooks::dma_kind;

namespace {

constexpr std::uint64_t kFrame = 64 * 64;  // the cameras of cl_one.json

// A filtered copy of the log in its order, taken at the moment of the call. Requests made later
// don't show up in it, so the tests call it again after queueing another buffer.
std::vector<acq_hooks::dma_record> of_kind(dma_kind kind) {
  std::vector<acq_hooks::dma_record> out;
  for (const auto& r : acq_hooks::dma_log())
    if (r.kind == kind) out.push_back(r);
  return out;
}

// Takes the stream's time from counter_now_ns, the clock the first test also writes to open_time,
// so both come from one time base.
class link_stream : public fake_stream {
 public:
  std::uint64_t now_ns() override { return counter_now_ns(); }
};

// Member order matters: card is built on ctx, and the acquisition refers to both stream and card.
// acq is a pointer because it is made in SetUp, once the context has been created.
struct acq_on_link : ::testing::Test {
  link_stream stream;
  cl_link_ctx ctx;
  link_dma card{ctx};
  std::unique_ptr<stream_acquisition> acq;

  void SetUp() override {
    reset_log_state();
    g_log().console = false;
    acq_hooks::reset();
    // Set before the context is created below, so the scenario is already in the environment by
    // then. _putenv copies the string, so the temporary may go.
    _putenv(("PCIE_DMA_EMULATION=" + std::string(ACQ_SCENARIOS) + "/cl_one.json").c_str());
    ASSERT_EQ(zt_create_cl_dma(&ctx, 0), 0);
    acq = std::make_unique<stream_acquisition>(stream, card, stream.stream_lock);
    acq_hooks::camera_feed(0, 0, true);
    acq_hooks::clear_logs();
    stream.announce(5, kFrame);
    // Queued without an acquisition, so these three wait in the pool for the next start. Buffers 3
    // and 4 stay announced but unqueued, which the tests use later.
    for (std::size_t n = 0; n < 3; ++n) ASSERT_EQ(stream.queue(n), 0);
  }
  void TearDown() override {
    // The acquisition goes first, while the card and context it refers to still exist.
    acq.reset();
    zt_destroy_cl_dma(&ctx);
    acq_hooks::reset();
    reset_log_state();
  }
  // Reads the first eight bytes of the buffer as the frame's number; memcpy avoids any demand on
  // alignment.
  std::uint64_t frame_number(std::uint32_t n) {
    std::uint64_t f = 0;
    std::memcpy(&f, stream.entries[n]->memory.data(), 8);
    return f;
  }
  // Takes count frames one by one and hands each buffer back to the running acquisition, so a few
  // buffers can serve many frames. A failed ASSERT leaves this helper but not the calling test,
  // which goes on with shorter vectors.
  void grab(int count, std::vector<std::uint64_t>* ids = nullptr, std::vector<std::uint64_t>* numbers = nullptr) {
    for (int i = 0; i < count; ++i) {
      const auto got = stream.fetch(30s);
      ASSERT_TRUE(got) << "frame " << i;
      if (ids) ids->push_back(stream.stamp_of(*got).frame_id);
      // Read before the buffer is queued again, since the card may then write the next frame over
      // it.
      if (numbers) numbers->push_back(frame_number(*got));
      ASSERT_EQ(stream.queue(*got, acq.get()), 0);
    }
  }
};

}  // namespace

TEST_F(acq_on_link, TheCardGetsEveryAddressAndTheQueuedIndexes) {
  stream.open_time = counter_now_ns();
  ASSERT_EQ(acq->start(0, 0), 0);
  const auto starts = of_kind(dma_kind::start);
  ASSERT_EQ(starts.size(), 1u);
  ASSERT_EQ(starts[0].addresses.size(), 5u);
  for (std::size_t n = 0; n < 5; ++n) EXPECT_EQ(starts[0].addresses[n], stream.address_of(n));
  auto adds = of_kind(dma_kind::add);
  ASSERT_EQ(adds.size(), 3u);
  for (std::uint32_t n = 0; n < 3; ++n) EXPECT_EQ(adds[n].index, n);
  ASSERT_EQ(stream.queue(3, acq.get()), 0);  // at once while acquiring
  adds = of_kind(dma_kind::add);
  ASSERT_EQ(adds.size(), 4u);
  EXPECT_EQ(adds[3].index, 3u);

  std::vector<std::uint64_t> ids, numbers;
  grab(40, &ids, &numbers);
  // Ids count delivered frames from 1, so the first must be 1 and the fortieth 40. The camera's
  // own numbers below need only rise; a gap in them is accepted.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]);
  EXPECT_GT(stream.stamp_of(0).ns, 0u);
  ASSERT_EQ(acq->stop(0), 0);
  EXPECT_EQ(of_kind(dma_kind::stop).size(), 1u);
}

TEST_F(acq_on_link, ARolledBackStartLeavesNoThread) {
  // A full cycle first, so the emulator's own threads already exist.
  ASSERT_EQ(acq->start(0, 0), 0);
  grab(3);
  ASSERT_EQ(acq->stop(0), 0);
  struct fault {
    const char* what;
    int want;
    std::function<void()> inject;
  };
  // Three points at which a start can fail, each with the result expected from start(). Every
  // round ends with a start that must work, so a fault may not outlast the start it was set for.
  const fault faults[] = {
      {"start refused", -1010, [] { acq_hooks::refuse_dma(dma_kind::start); }},  // the card's -4
      {"delivery thread refused", -1001,
       [] { stream_acquisition::refuse_next_thread_start(stream_acquisition::kDeliveryThread); }},
      {"second add refused", -1002, [] { acq_hooks::refuse_dma(dma_kind::add, 1); }},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.what);
    // Frames delivered after the last grab go back to the pool, so a start always has two adds or more.
    while (const auto got = stream.fetch(0ms)) ASSERT_EQ(stream.queue(*got), 0);
    // The last fault refuses the second add, which is never reached with fewer than two buffers in
    // the pool.
    ASSERT_GE(stream.pool_size(), 2u);
    const std::set<DWORD> before = process_threads();
    f.inject();
    acq_hooks::clear_logs();
    EXPECT_EQ(acq->start(0, 0), f.want);
    EXPECT_FALSE(acq->acquiring());
    const std::set<DWORD> after = process_threads();
    // Compares thread ids one way: a thread that ended meanwhile is fine, a new one is a failure.
    for (DWORD t : after) EXPECT_TRUE(before.count(t)) << "thread " << t << " left running";
    if (f.want != -1010) {  // a refused start never ran the channel
      // The channel was stopped; a last get of the ending delivery thread may follow, nothing else.
      const auto log = acq_hooks::dma_log();
      const auto stop = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.kind == dma_kind::stop; });
      // Must hold before the loop, which steps past stop.
      ASSERT_NE(stop, log.end());
      for (auto it = stop + 1; it != log.end(); ++it) EXPECT_EQ(it->kind, dma_kind::get);
    }
    EXPECT_EQ(stream.params_locked(), 0);
    // A new start delivers.
    ASSERT_EQ(acq->start(0, 0), 0);
    grab(2);
    ASSERT_EQ(acq->stop(0), 0);
  }
}

TEST_F(acq_on_link, AnOutOfRangeIndexIsLostAndDeliveryGoesOn) {
  ASSERT_EQ(acq->start(0, 0), 0);
  // One of the three queued buffers is lost to the false index, so the eight frames below go round
  // on the two that remain.
  acq_hooks::report_index(99);
  grab(8);
  EXPECT_EQ(acq->lost_frames(), 1u);
  EXPECT_EQ(stream.count_lines("PLAYER: index(99) pbuf(0x"), 1u);
  EXPECT_EQ(acq->stop(0), 0);
}

TEST_F(acq_on_link, AFailingStopRequestStillReturns) {
  ASSERT_EQ(acq->start(0, 0), 0);
  grab(3);
  acq_hooks::refuse_dma(dma_kind::stop);
  EXPECT_EQ(acq->stop(0), 0);
  EXPECT_EQ(stream.count_lines("dma stop error:-1\n"), 1u);
  EXPECT_FALSE(acq->thread_running(stream_acquisition::kDeliveryThread));
  // The refused request left the channel running on the card. This second one is served and ends
  // it before TearDown destroys the context.
  dma_stop(&ctx);
}

TEST_F(acq_on_link, FlushFourLeavesTheDmaRunningWithNoneQueued) {
  ASSERT_EQ(acq->start(0, 0), 0);
  grab(3);
  acq_hooks::clear_logs();
  ASSERT_EQ(acq->flush_all_discard(), 0);
  auto log = acq_hooks::dma_log();  // without the delivery thread's gets
  log.erase(std::remove_if(log.begin(), log.end(), [](const auto& r) { return r.kind == dma_kind::get; }), log.end());
  // Exactly a stop and a start, with no add: the card knows all five addresses again but has no
  // buffer to fill, hence the empty fetch below.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, dma_kind::stop);
  EXPECT_EQ(log[1].kind, dma_kind::start);
  EXPECT_EQ(log[1].count, 5u);
  EXPECT_FALSE(stream.fetch(300ms));
  // Buffer 4 was never queued before. It is now the sole one the card has, so all three frames
  // pass through it.
  ASSERT_EQ(stream.queue(4, acq.get()), 0);
  grab(3);
  EXPECT_EQ(acq->stop(0), 0);
}

TEST_F(acq_on_link, StatusLinesOverFiveSeconds) {
  ASSERT_EQ(acq->start(0, 0), 0);
  grab(2);
  std::this_thread::sleep_for(5s);
  ASSERT_EQ(acq->stop(0), 0);
  // Frame number digits are free, the other values fixed. regex_match must cover the whole text,
  // including the final line break.
  const std::regex online(
      R"(\[ZJ2403-0003#CAM1\]\[Online\] FrameNumber: \[\d+\], FrameAbandon: \[0\], CRC0: \[1\], CRC1: \[0\], )"
      R"(CRC2: \[0\], CRC3: \[4\], Temperature: \[41\.500\], FanSpeed: \[3000\.000\]\n)");
  const std::regex end(R"(\[ZJ2403-0003#CAM1\]\[End\] FrameNumber: \[\d+\], FrameAbandon: \[0\], CRC0: \[1\], )"
                       R"(CRC1: \[0\], CRC2: \[0\], CRC3: \[4\], Temperature: \[41\.500\], FanSpeed: \[3000\.000\]\n)");
  int online_lines = 0, end_lines = 0;
  for (const auto& l : stream.lines()) {
    online_lines += std::regex_match(l.text, online);
    end_lines += std::regex_match(l.text, end);
  }
  // A lower bound, as the exact number of lines in five seconds depends on timing; the end line
  // must come exactly once.
  EXPECT_GE(online_lines, 2);
  EXPECT_EQ(end_lines, 1);
}

namespace {

// A device whose link events read the context's link status.
class link_device : public link_event_device {
 public:
  explicit link_device(cl_link_ctx& ctx) : ctx_(ctx) {}
  std::vector<lost_camera_record> records;
  int notified = 0;
  std::vector<std::string> lines;
  // Guards records, notified and lines, which the callbacks write while the test reads them.
  std::mutex m;

  void* handle() override { return &ctx_; }
  std::string serial() override { return "ZJ2403-0003"; }
  int link_status() override { return cl_get_link_status(&ctx_); }
  std::uint64_t now_ns() override { return counter_now_ns(); }
  // Holds at most four records; a fifth is turned away with -1004 and the earlier ones stay.
  int put_lost_record(const lost_camera_record& r, unsigned) override {
    std::lock_guard lock(m);
    if (records.size() >= 4) return -1004;
    records.push_back(r);
    return 0;
  }
  void notify_lost() override {
    std::lock_guard lock(m);
    ++notified;
  }
  bool online_queue_exists() override { return true; }
  void recycle_online_records() override {}
  void log(unsigned, const char*, int, const char* text) override {
    std::lock_guard lock(m);
    lines.push_back(text);
  }

 private:
  cl_link_ctx& ctx_;
};

}  // namespace

TEST_F(acq_on_link, ADroppedLinkGivesOneRecord) {
  // Taken before the link events exist, so a thread they start and leave behind counts as new.
  const std::set<DWORD> before_watch = process_threads();
  link_device device(ctx);
  // Declared after device, so it is destroyed first and its reference stays valid.
  device_link_events events(device);
  ASSERT_EQ(events.register_event(gentl::kind_device, 4003), 0);
  // Starts from online, so that camera_online() being false at the end shows the drop's effect.
  events.set_camera_online(true);
  // Read before the link drops, which makes it a lower bound for the record's time stamp.
  const std::uint64_t before = counter_now_ns();
  ASSERT_TRUE(acq_hooks::drop_link(0, 0, true));
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(device.m);
        return device.notified == 1;
      },
      30s));
  {
    // Held for this block alone: the callbacks need the same mutex, and it must be free again
    // before close().
    std::lock_guard lock(device.m);
    ASSERT_EQ(device.records.size(), 1u);
    EXPECT_GE(device.records[0].stamp_ns, before);
    EXPECT_EQ(device.records[0].device, reinterpret_cast<std::uintptr_t>(&ctx));
    EXPECT_NE(device.records[0].link_status, 0);
    ASSERT_EQ(device.lines.size(), 1u);
    EXPECT_NE(device.lines[0].find("[SN:ZJ2403-0003][offline] HDev:0x"), std::string::npos);
  }
  EXPECT_FALSE(events.camera_online());
  ASSERT_TRUE(acq_hooks::drop_link(0, 0, false));
  EXPECT_EQ(cl_get_link_status(&ctx), 0);
  // Closed before the threads are listed, since the watch may have a thread until then.
  events.close();
  for (DWORD t : process_threads()) EXPECT_TRUE(before_watch.count(t)) << "thread " << t << " left running";
}
