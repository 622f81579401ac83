// The interface's DMA request log and its injections (a refused request, a
// chosen buffer index), and the Camera Link link drop, as the producer's tests
// use them.
#include "cl_test_util.hpp"

using namespace cltest;
using vcl::test::dma_kind;

namespace {

constexpr std::size_t kFrame = 64 * 64;  // the cameras of cl_one.json

std::vector<dma_kind> kinds() {
  std::vector<dma_kind> out;
  for (const auto& r : vcl::test::dma_log()) out.push_back(r.kind);
  return out;
}

// Waits that end as soon as their completion comes: long enough for any load, since a fault shows
// as a wait that runs out, not as a slow one.
constexpr std::uint32_t kLongWait = 60000;

// Channel 0 of cl_one.json fed by its camera, `count` buffers, one handle; started in queued mode.

struct fed_channel {
  scenario sc{"cl_one.json"};
  dma_session d;
  handle h;
  explicit fed_channel(std::uint32_t count) : d(0, kFrame, count) { vcl::test::camera_feed(0, 0, true); }
};

}  // namespace

TEST(DmaLog, StartAddGetStopInTheOrderServed) {
  fed_channel c(3);
  auto& [sc, d, h] = c;
  ASSERT_TRUE(d.start(h, false).ok);
  ASSERT_TRUE(d.add(h, 2).ok);
  ASSERT_TRUE(d.wait(h, kLongWait).ok);
  PCIE_DMA_GET_BUF got{};
  ASSERT_TRUE(d.get(h, got).ok);
  EXPECT_FALSE(d.get(h, got).ok);  // nothing pending
  ASSERT_TRUE(d.stop(h).ok);

  const auto log = vcl::test::dma_log();
  ASSERT_EQ(kinds(),
            (std::vector<dma_kind>{dma_kind::start, dma_kind::add, dma_kind::get, dma_kind::get, dma_kind::stop}));
  const auto& start = log[0];
  EXPECT_TRUE(start.ok);
  EXPECT_FALSE(start.injected);
  EXPECT_EQ(start.instance, 0u);
  EXPECT_EQ(start.channel, 0u);
  EXPECT_EQ(start.buffer_size, kFrame);
  EXPECT_EQ(start.count, 3u);
  ASSERT_EQ(start.addresses.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(start.addresses[i], reinterpret_cast<std::uintptr_t>(d.buffers[i].data())) << i;
  EXPECT_EQ(log[1].index, 2u);
  EXPECT_TRUE(log[1].ok);
  EXPECT_TRUE(log[2].ok);
  EXPECT_EQ(log[2].index, 2u);
  EXPECT_EQ(log[2].pending, 1u);
  EXPECT_FALSE(log[3].ok);
  EXPECT_TRUE(log[4].ok);
  // Only DMA requests are in it; clear_logs empties it.
  pio_read(h, 0x1102);
  EXPECT_EQ(vcl::test::dma_log().size(), 5u);
  vcl::test::clear_logs();
  EXPECT_TRUE(vcl::test::dma_log().empty());
}

TEST(DmaLog, AShortRecordIsLoggedWithWhatCouldBeRead) {
  scenario sc("cl_one.json");
  handle h;
  const std::uint32_t words[3] = {1, 4096, 2};  // a start record cut before its event and addresses
  const result r = io(h, IOCTL_PCIE_DMA_START, words, sizeof words, nullptr, 0);
  EXPECT_FALSE(r.ok);
  const auto log = vcl::test::dma_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].ok);
  EXPECT_FALSE(log[0].injected);
  EXPECT_EQ(log[0].channel, 1u);
  EXPECT_EQ(log[0].count, 2u);
  EXPECT_TRUE(log[0].addresses.empty());
}

// One request of the chosen kind is refused, after `skip` more of its kind; it never reaches the driver.
TEST(DmaLog, RefusesTheChosenRequestOnly) {
  fed_channel c(2);
  auto& [sc, d, h] = c;
  vcl::test::refuse_dma(dma_kind::start);
  result r = d.start(h, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kGenFailure);
  ASSERT_TRUE(d.start(h, false).ok) << "the channel was never started, and the wish is spent";

  vcl::test::refuse_dma(dma_kind::add, 1);
  EXPECT_TRUE(d.add(h, 0).ok);
  r = d.add(h, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kGenFailure);
  EXPECT_TRUE(d.add(h, 1).ok) << "the driver never saw the refused add";

  ASSERT_TRUE(d.wait(h, kLongWait).ok);
  vcl::test::refuse_dma(dma_kind::get);
  PCIE_DMA_GET_BUF got{};
  EXPECT_FALSE(d.get(h, got).ok);
  EXPECT_TRUE(d.get(h, got).ok) << "the buffer stayed with the card";
  EXPECT_EQ(got.index, 0u);
  // Buffer 1 may have completed before the wait above took the latch: poll for it.
  bool second = false;
  for (int i = 0; i < 6000 && !second; ++i) {
    second = d.get(h, got).ok;
    if (!second) vcl_event_wait(d.event, 10);
  }
  ASSERT_TRUE(second);
  EXPECT_EQ(got.index, 1u);
  // The completions' signals taken: nothing is queued any more. A completion's signal can come a
  // moment after its buffer could be got (later still on a loaded machine), so a second's quiet
  // ends the draining, not the first empty look.
  while (vcl_event_wait(d.event, 1000) == 0) {
  }

  vcl::test::refuse_dma(dma_kind::stop);
  r = d.stop(h);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kGenFailure);
  EXPECT_EQ(vcl_event_wait(d.event, 0), 258u) << "a refused stop never stops the channel nor signals";
  EXPECT_TRUE(d.stop(h).ok);
  EXPECT_EQ(vcl_event_wait(d.event, kLongWait), 0u);

  std::vector<std::pair<dma_kind, bool>> seen;
  for (const auto& rec : vcl::test::dma_log())
    if (rec.injected) seen.emplace_back(rec.kind, rec.ok);
  EXPECT_EQ(seen,
            (std::vector<std::pair<dma_kind, bool>>{
                {dma_kind::start, false}, {dma_kind::add, false}, {dma_kind::get, false}, {dma_kind::stop, false}}));
}

TEST(DmaLog, ReportsAChosenIndexOnce) {
  fed_channel c(2);
  auto& [sc, d, h] = c;
  ASSERT_TRUE(d.start(h, false).ok);
  PCIE_DMA_GET_BUF got{};
  vcl::test::report_index(99);
  EXPECT_FALSE(d.get(h, got).ok) << "nothing filled yet: the wish waits for a buffer";
  ASSERT_TRUE(d.add(h, 1).ok);
  ASSERT_TRUE(d.wait(h, kLongWait).ok);
  ASSERT_TRUE(d.get(h, got).ok);
  EXPECT_EQ(got.index, 99u);
  EXPECT_EQ(got.queue_count, 1u);
  // The card's buffer was taken: it can be queued again, and the next answer is the card's own.
  ASSERT_TRUE(d.add(h, 1).ok);
  ASSERT_TRUE(d.wait(h, kLongWait).ok);
  ASSERT_TRUE(d.get(h, got).ok);
  EXPECT_EQ(got.index, 1u);
  const auto log = vcl::test::dma_log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_FALSE(log[1].injected);
  EXPECT_TRUE(log[3].injected);
  EXPECT_EQ(log[3].index, 99u);
  EXPECT_FALSE(log.back().injected);
  EXPECT_EQ(log.back().index, 1u);
}

TEST(DmaLog, ResetForgetsTheWishes) {
  scenario sc("cl_one.json");
  vcl::test::refuse_dma(dma_kind::start);
  vcl::test::reset();
  dma_session d(0, kFrame, 1);
  handle h;
  EXPECT_TRUE(d.start(h, false).ok);
}

TEST(ClLink, DropAndRestoreThroughTheInterface) {
  scenario sc("cl_one.json");
  handle h;
  // The link windows: 0x1000 + 0x800 x link; the status word 0x102 into it.
  EXPECT_EQ(pio_read(h, 0x1102), 0u);
  EXPECT_EQ(pio_read(h, 0x1902), 0u);
  ASSERT_TRUE(vcl::test::drop_link(0, 1, true));
  EXPECT_EQ(pio_read(h, 0x1902), 1u);
  EXPECT_EQ(pio_read(h, 0x1102), 0u) << "the other link stays up";
  EXPECT_EQ(pio_read(h, 0x1100) & 1u, 1u);
  EXPECT_EQ(pio_read(h, 0x1900), 0u);
  ASSERT_TRUE(vcl::test::drop_link(0, 1, false));
  EXPECT_EQ(pio_read(h, 0x1902), 0u);
  EXPECT_FALSE(vcl::test::drop_link(0, 2, true));
  EXPECT_FALSE(vcl::test::drop_link(3, 0, true));
}
