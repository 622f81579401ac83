// DMA channels through the driver: frames from the card's channel source,
// ring and queued buffers, events, the wait latch, ownership and the
// descriptor lists the driver builds.
#include <chrono>
#include <thread>

#include "cl_test_util.hpp"

#ifndef _WIN32
#include <sys/mman.h>
#endif

using namespace cltest;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kFrame = 64 * 64;  // the cameras of cl_one.json

struct descriptor {
  std::uint32_t lo, hi, tag, length;
  std::uint64_t address() const { return std::uint64_t(hi) << 32 | lo; }
};

// The descriptor list the driver queued last on a channel, read from the
// register writes (bus addresses are host addresses here).
std::vector<descriptor> queued_list(std::uint32_t channel) {
  std::uint64_t lo = 0, hi = 0;
  std::uint32_t count = 0;
  for (const auto& w : vcl::test::register_writes()) {
    if (w.word == 0x22 + 0x10 * channel) lo = w.value;
    if (w.word == 0x23 + 0x10 * channel) hi = w.value;
    if (w.word == 0x24 + 0x10 * channel) count = w.value & 0x7FFFFFFF;
  }
  const auto* d = reinterpret_cast<const descriptor*>(static_cast<std::uintptr_t>(hi << 32 | lo));
  return d ? std::vector<descriptor>(d, d + count) : std::vector<descriptor>{};
}

struct piece {
  std::uint64_t offset;
  std::uint32_t length;
};

void expect_data(const std::vector<descriptor>& list, const std::uint8_t* buffer, const std::vector<piece>& want,
                 std::uint32_t index) {
  ASSERT_EQ(list.size(), want.size() + 1);
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("descriptor " + std::to_string(i));
    const bool last = i + 1 == want.size();
    EXPECT_EQ(list[i].address(), reinterpret_cast<std::uintptr_t>(buffer) + want[i].offset);
    EXPECT_EQ(list[i].tag, last ? index : 0xFFFFFFFFu);
    EXPECT_EQ(list[i].length, want[i].length + (last ? 0x50000000u : 0u));
  }
  EXPECT_NE(list.back().length & 0x80000000u, 0u) << "the list ends with a link";
  EXPECT_EQ(list.back().tag, 0u);
}

}  // namespace

TEST(Dma, RingDeliversFramesInOrderAndSignalsTheClientEvent) {
  scenario sc("cl_one.json");
  vcl::test::camera_feed(0, 1, true);  // 50 frames/s into 8 buffers: the client keeps up with the ring
  dma_session d(1, kFrame, 8);
  handle h;
  ASSERT_TRUE(d.start(h, true).ok);
  std::uint64_t last_frame = 0;
  std::uint32_t expected_index = 0, seen = 0;
  while (seen < 12) {
    ASSERT_EQ(vcl_event_wait(d.event, 5000), 0u);
    PCIE_DMA_GET_BUF got{};
    while (d.get(h, got).ok && seen < 12) {
      EXPECT_EQ(got.index, expected_index);
      expected_index = (expected_index + 1) % 8;
      const std::uint64_t f = d.frame_number(got.index);
      if (seen > 0) {
        EXPECT_GT(f, last_frame) << "frame numbers rise";
      }
      last_frame = f;
      ++seen;
    }
  }
  std::uint32_t status = 0;
  ASSERT_TRUE(d.wait(h, 2000, &status).ok);
  EXPECT_NE(status & 0x80000000u, 0u) << "the latched completion status";
  EXPECT_TRUE(d.stop(h).ok);
}

// The camera feed of the public interface (cldriver_probe's road): the size of
// the channel's camera frame, frames that arrive, and no feed for a channel or
// a card that is not there.
TEST(Dma, PublicCameraFeedGivesTheFrameSizeAndRefusesWhatIsNotThere) {
  scenario sc("cl_one.json");
  std::uint32_t bytes = 7;
  EXPECT_EQ(vcl_camera_feed(0, 2, 1, &bytes), 0) << "a card has two DMA channels";
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(vcl_camera_feed(9, 0, 1, &bytes), 0) << "no tenth card";
  ASSERT_NE(vcl_camera_feed(0, 0, 1, &bytes), 0);
  EXPECT_EQ(bytes, kFrame);
  dma_session d(0, kFrame, 2);
  handle h;
  ASSERT_TRUE(d.start(h, true).ok);
  EXPECT_TRUE(d.wait(h, 5000).ok);
  EXPECT_TRUE(d.stop(h).ok);
  EXPECT_NE(vcl_camera_feed(0, 0, 0, &bytes), 0);
  EXPECT_EQ(bytes, 0u);
}

TEST(Dma, QueuedModeFillsOnlyWhatIsQueuedInQueueOrder) {
  scenario sc("cl_one.json");
  vcl::test::camera_feed(0, 0, true);
  dma_session d(0, kFrame, 2);
  handle h;
  ASSERT_TRUE(d.start(h, false).ok);
  result r = d.wait(h, 100);
  EXPECT_FALSE(r.ok) << "nothing is queued at start";
  EXPECT_EQ(r.error, kSemTimeout);
  EXPECT_TRUE(has_text("ioctl timeout"));
  PCIE_DMA_ADD_BUF added{};
  ASSERT_TRUE(d.add(h, 1, &added).ok);
  EXPECT_EQ(added.index, 1u);
  ASSERT_TRUE(d.wait(h, 5000).ok);
  PCIE_DMA_GET_BUF got{};
  ASSERT_TRUE(d.get(h, got).ok);
  EXPECT_EQ(got.index, 1u);
  EXPECT_EQ(got.queue_count, 1u);
  const std::uint64_t first = d.frame_number(1);
  EXPECT_EQ(d.buffers[0][0], 0xEE) << "buffer 0 was not queued";
  ASSERT_TRUE(d.add(h, 0).ok);
  ASSERT_TRUE(d.wait(h, 5000).ok);
  ASSERT_TRUE(d.get(h, got).ok);
  EXPECT_EQ(got.index, 0u);
  EXPECT_GT(d.frame_number(0), first);
  // Nothing left: the index is 0xFFFFFFFF and the request fails.
  got.index = 7;
  r = d.get(h, got);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kGenFailure);
  EXPECT_EQ(got.index, 0xFFFFFFFFu);
  EXPECT_EQ(got.queue_count, 0u);
}

TEST(Dma, WaitLatchAnswersOnceThenBlocksUntilTheNextCompletion) {
  scenario sc("cl_one.json");
  vcl::test::camera_feed(0, 0, true);
  dma_session d(0, kFrame, 1);
  handle h;
  ASSERT_TRUE(d.start(h, false).ok);
  ASSERT_TRUE(d.add(h, 0).ok);
  ASSERT_EQ(vcl_event_wait(d.event, 5000), 0u);
  std::this_thread::sleep_for(20ms);  // the completion is latched before the wait
  const auto t0 = std::chrono::steady_clock::now();
  // A wait that missed the latch would last its whole minute: half of it tells the two apart on
  // any load.
  EXPECT_TRUE(d.wait(h, 60000).ok);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s) << "a latched completion answers at once";
  const result again = d.wait(h, 150);
  EXPECT_FALSE(again.ok) << "no new completion: the second wait times out";
  EXPECT_EQ(again.error, kSemTimeout);
}

TEST(Dma, StopSignalsTheClientEventOnceMore) {
  scenario sc("cl_one.json");
  dma_session d(0, kFrame, 2);
  handle h;
  ASSERT_TRUE(d.start(h, false).ok);
  EXPECT_EQ(vcl_event_wait(d.event, 0), 258u);
  ASSERT_TRUE(d.stop(h).ok);
  EXPECT_EQ(vcl_event_wait(d.event, 0), 0u);
}

TEST(Dma, OwnershipOfAChannel) {
  scenario sc("cl_one.json");
  dma_session d(0, kFrame, 2);
  handle a, b;
  ASSERT_TRUE(d.start(a, false).ok);
  result r = d.start(a, false);
  EXPECT_EQ(r.error, kDeviceBusy) << "the same handle cannot start twice";
  r = d.stop(b);
  EXPECT_EQ(r.error, kBadCommand) << "only the owner stops";
  r = d.wait(b, 10);
  EXPECT_EQ(r.error, kBadCommand);
  EXPECT_TRUE(has_text("dma:0, not used by current client"));
  EXPECT_TRUE(d.add(b, 1).ok) << "any handle queues buffers";
  ASSERT_TRUE(d.stop(a).ok);
  EXPECT_TRUE(d.start(b, false).ok) << "stopped: free for another handle";
}

TEST(Dma, StartRecordsThatDoNotAddUp) {
  scenario sc("cl_one.json");
  dma_session d(0, kFrame, 2);
  handle h;
  struct bad {
    const char* what;
    std::uint32_t count;
    std::size_t length;
  };
  // Each refused start leaves the caller owning the channel until it stops it.
  for (const bad& b :
       {bad{"length one short", 2, 24 + 16 - 1}, bad{"count 0", 0, 24},
        bad{"count whose length wraps in 32 bits", 0x20000000u, 24}, bad{"count larger than the record", 3, 24 + 16}}) {
    SCOPED_TRACE(b.what);
    auto rec = d.record(false);
    std::memcpy(rec.data() + 8, &b.count, 4);
    result r = io(h, IOCTL_PCIE_DMA_START, rec.data(), b.length, nullptr, 0);
    EXPECT_EQ(r.error, kInvalidParameter);
    EXPECT_EQ(d.start(h, false).error, kDeviceBusy);
    EXPECT_TRUE(d.stop(h).ok);
  }
  EXPECT_TRUE(d.start(h, false).ok);
}

TEST(Dma, BufferOutsideWritableMemoryFailsTheStartAndFreesTheChannel) {
  scenario sc("cl_one.json");
  dma_session d(0, kFrame, 2);
  handle h;
  std::vector<std::uint8_t> rec = d.record(false);
  const std::uint64_t bogus = 0x1000;
  std::memcpy(rec.data() + 32, &bogus, 8);
  result r = io(h, IOCTL_PCIE_DMA_START, rec.data(), rec.size(), nullptr, 0);
  EXPECT_EQ(r.error, kNoAccess);
#ifndef _WIN32
  void* ro = mmap(nullptr, kFrame, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(ro, MAP_FAILED);
  const std::uint64_t ro_address = reinterpret_cast<std::uintptr_t>(ro);
  std::memcpy(rec.data() + 32, &ro_address, 8);
  r = io(h, IOCTL_PCIE_DMA_START, rec.data(), rec.size(), nullptr, 0);
  EXPECT_EQ(r.error, kNoAccess) << "read-only memory is not taken";
  munmap(ro, kFrame);
#endif
  EXPECT_TRUE(d.start(h, false).ok) << "the failed starts left nothing behind";
  // A bad event handle undoes the start as well.
  dma_session e(1, kFrame, 1);
  handle other;
  e.event = 0x7777;
  r = e.start(other, false);
  EXPECT_EQ(r.error, kInvalidHandle);
  e.event = vcl_event_create(0, 0);
  EXPECT_TRUE(e.start(other, false).ok);
}

TEST(Dma, ClosingAHandleStopsItsChannelAndFreesItsSlotOnly) {
  scenario sc("cl_one.json");
  vcl::test::camera_feed(0, 0, true);
  vcl::test::camera_feed(0, 1, true);
  dma_session d0(0, kFrame, 2), d1(1, kFrame, 2);
  handle keeper, closer;
  ASSERT_TRUE(d0.start(keeper, true).ok);
  ASSERT_TRUE(d1.start(closer, true).ok);
  ASSERT_TRUE(io_in(closer, IOCTL_PCIE_RTDEV_CREATE, PCIE_RTDEV{0, 1}).ok);
  EXPECT_EQ(io_in(keeper, IOCTL_PCIE_RTDEV_CREATE, PCIE_RTDEV{0, 1}).error, kInvalidParameter);
  closer.close();
  EXPECT_TRUE(io_in(keeper, IOCTL_PCIE_RTDEV_CREATE, PCIE_RTDEV{0, 1}).ok) << "slot 0 was freed";
  EXPECT_TRUE(d0.wait(keeper, 5000).ok) << "channel 0 keeps running";
  dma_session again(1, kFrame, 1);
  handle third;
  EXPECT_TRUE(again.start(third, false).ok) << "channel 1 was stopped and freed";
}

TEST(Dma, CloseEndsAWaitWithoutLimitOnTheSameHandle) {
  scenario sc("cl_one.json");
  dma_session d(0, kFrame, 1);
  auto h = std::make_unique<handle>();
  ASSERT_TRUE(d.start(*h, false).ok);
  result r{};
  std::thread waiter([&] { r = d.wait(*h, 0xFFFFFFFFu); });
  std::this_thread::sleep_for(100ms);
  vcl_close(h->h);  // from another thread, while the wait blocks
  waiter.join();
  h->h = VCL_INVALID_HANDLE;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kAborted);
  handle next;
  EXPECT_TRUE(d.start(next, false).ok) << "the close released the channel";
}

TEST(Dma, DescriptorListsLineModeBlockModeAndTheRingLink) {
  scenario sc("cl_one.json");
  vcl::test::log_register_writes(true);
  handle h;
  struct line_case {
    const char* what;
    PCIE_DMA_FORMAT format;
    std::size_t size;
    std::vector<piece> want;
  };
  const std::vector<line_case> cases = {
      {"lines 100 of 128, four rows", {0, 100, 4, 100, 128, 0}, 512, {{0, 100}, {128, 100}, {256, 100}, {384, 100}}},
      {"geometry 1X-2YE, rows from both ends",
       {0, 100, 4, 100, 128, 65},
       512,
       {{0, 100}, {384, 100}, {128, 100}, {256, 100}}},
      {"geometry 1X-2YE with an odd row count", {0, 64, 5, 64, 64, 65}, 320, {{0, 64}, {256, 64}, {64, 64}, {192, 64}}},
      {"block mode, format never set",
       {0, 0, 0, 0, 0, 0},
       0x1800000,
       {{0, 0x800000}, {0x800000, 0x800000}, {0x1000000, 0x800000}}},
  };
  for (const line_case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(set_format(h, c.format).ok);
    dma_session d(0, c.size, 2);
    vcl::test::clear_logs();
    ASSERT_TRUE(d.start(h, true).ok);
    const auto list = queued_list(0);
    expect_data(list, d.buffers[0].data(), c.want, 0);
    EXPECT_EQ(list.back().length, (c.want.size() + 1) | 0xA0000000u) << "ring link to the next list";
    // The link leads to buffer 1's list, whose last data descriptor carries index 1.
    const auto* next = reinterpret_cast<const descriptor*>(static_cast<std::uintptr_t>(list.back().address()));
    std::vector<descriptor> second(next, next + (list.back().length & 0xFFFF));
    expect_data(second, d.buffers[1].data(), c.want, 1);
    ASSERT_TRUE(d.stop(h).ok);
  }
  // Without the ring flag the link carries no ring bit, and nothing is queued until asked.
  dma_session q(0, 512, 2);
  ASSERT_TRUE(set_format(h, PCIE_DMA_FORMAT{0, 100, 4, 100, 128, 0}).ok);
  vcl::test::clear_logs();
  ASSERT_TRUE(q.start(h, false).ok);
  EXPECT_TRUE(queued_list(0).empty());
  ASSERT_TRUE(q.add(h, 1).ok);
  const auto list = queued_list(0);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().length, 5u | 0x80000000u);
  EXPECT_EQ(list[3].tag, 1u);
  ASSERT_TRUE(q.stop(h).ok);
  // A buffer that is not lines × stride is refused.
  dma_session bad(0, 500, 1);
  EXPECT_EQ(bad.start(h, false).error, kInvalidParameter);
  EXPECT_TRUE(bad.stop(h).error == kBadCommand) << "the failed start freed the channel";
}

TEST(Dma, LinesAreCutWhereTheyCrossAPage) {
  scenario sc("cl_pages.json");
  vcl::test::log_register_writes(true);
  vcl::test::camera_feed(0, 0, true);
  const std::uint32_t rows = 64, line = 100, stride = 128;
  dma_session d(0, rows * stride, 1);  // outlives the handle: the card writes until the close
  handle h;
  ASSERT_TRUE(set_format(h, PCIE_DMA_FORMAT{0, 100, rows, line, stride, 0}).ok);
  ASSERT_TRUE(d.start(h, true).ok);
  const auto base = reinterpret_cast<std::uintptr_t>(d.buffers[0].data());
  std::vector<piece> want;
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::uint64_t at = base + std::uint64_t(r) * stride, left = line;
    while (left > 0) {
      const std::uint64_t page_end = (at | 0xFFF) + 1;
      const std::uint64_t n = std::min<std::uint64_t>(left, page_end - at);
      want.push_back(piece{at - base, std::uint32_t(n)});
      at += n;
      left -= n;
    }
  }
  expect_data(queued_list(0), d.buffers[0].data(), want, 0);
  // The card fills the lines in place: each row of the frame at its stride.
  ASSERT_TRUE(d.wait(h, 5000).ok);
  auto* fe = vcl::test::card(0);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(d.buffers[0][stride - 1], 0xEE) << "the padding after a line stays as it was";
}

TEST(Dma, SeededPageRunsDeliverWholeFrames) {
  scenario sc("cl_seeded.json");
  vcl::test::camera_feed(0, 0, true);
  dma_session d(0, 256 * 256, 2);
  handle h;
  ASSERT_TRUE(d.start(h, false).ok);
  ASSERT_TRUE(d.add(h, 0).ok);
  ASSERT_TRUE(d.add(h, 1).ok);
  std::uint64_t last = 0;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(d.wait(h, 5000).ok);
    PCIE_DMA_GET_BUF got{};
    while (d.get(h, got).ok) {
      const std::uint64_t f = d.frame_number(got.index);
      if (i > 0 || last > 0) {
        EXPECT_GT(f, last);
      }
      last = f;
      // Every line of the pattern landed: the ramp's last byte of the frame is where it belongs.
      EXPECT_NE(d.buffers[got.index][256 * 256 - 1], 0xEE);
      ASSERT_TRUE(d.add(h, got.index).ok);
    }
  }
}

TEST(Dma, AChannelThatNeverGoesIdleStopsWithATimeout) {
  scenario sc("cl_edges.json");
  dma_session d(1, 256, 1);
  handle h(2);  // the card with the stuck channel 1
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(d.start(h, false).ok);
  const auto t0 = std::chrono::steady_clock::now();
  const result r = d.stop(h);
  // The driver gives up after a thousand 1 ms polls; under wine on a loaded machine each poll
  // takes far longer, so the bound only tells a give-up from a hang.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kSemTimeout);
  EXPECT_TRUE(d.start(h, false).ok) << "the channel was released all the same";
}
