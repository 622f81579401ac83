// The acquisition on the emulated card's DMA engine: what reaches the card
// (the interface's DMA request log), frames in the camera's order, and the
// card's faults (a refused request, a chosen buffer index).
#include <gtest/gtest.h>

#include <cstdlib>

#include "cl_one.hpp"
#include "emu_card.hpp"
#include "fake_stream.hpp"
#include "vantix_cl/cl_emu_test.hpp"

using namespace acqtest;
using clwin::stream_acquisition;
using vcl::test::dma_kind;

namespace {

constexpr std::uint64_t kFrame = 64 * 64;  // the cameras of cl_one.json

struct emulated_card {
  emulated_card() { use_cl_one(); }
  ~emulated_card() { vcl::test::reset(); }
};

struct emulated_acquisition : ::testing::Test {
  emulated_card scenario;
  fake_stream stream;
  emu_card card;
  stream_acquisition acq{stream, card, stream.stream_lock};

  void SetUp() override {
    ASSERT_TRUE(card.ready());
    vcl::test::clear_logs();
    vcl::test::camera_feed(0, 0, true);
    stream.announce(5, kFrame);
    for (std::size_t n = 0; n < 3; ++n) ASSERT_EQ(stream.queue(n), 0);
  }
  void TearDown() override { acq.stop(0); }

  std::vector<vcl::test::dma_record> of_kind(dma_kind kind) {
    std::vector<vcl::test::dma_record> out;
    for (const auto& r : vcl::test::dma_log())
      if (r.kind == kind) out.push_back(r);
    return out;
  }
  std::uint64_t frame_number(std::uint32_t n) {
    std::uint64_t f = 0;
    std::memcpy(&f, stream.entries[n]->memory.data(), 8);
    return f;
  }
  // Fetches `count` frames, queueing each back; their ids and the camera's frame numbers.
  void grab(int count, std::vector<std::uint64_t>& ids, std::vector<std::uint64_t>& numbers) {
    for (int i = 0; i < count; ++i) {
      const auto got = stream.fetch(10s);
      ASSERT_TRUE(got) << "frame " << i;
      ids.push_back(stream.stamp_of(*got).frame_id);
      numbers.push_back(frame_number(*got));
      ASSERT_EQ(stream.queue(*got, &acq), 0);
    }
  }
};

}  // namespace

TEST_F(emulated_acquisition, FiveAddressesThreeIndexesThenTheFourthAtOnce) {
  ASSERT_EQ(acq.start(0, 0), 0);
  const auto starts = of_kind(dma_kind::start);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].count, 5u);
  EXPECT_EQ(starts[0].buffer_size, kFrame);
  ASSERT_EQ(starts[0].addresses.size(), 5u);
  for (std::size_t n = 0; n < 5; ++n) EXPECT_EQ(starts[0].addresses[n], stream.address_of(n)) << n;
  auto adds = of_kind(dma_kind::add);
  ASSERT_EQ(adds.size(), 3u);
  for (std::uint32_t n = 0; n < 3; ++n) EXPECT_EQ(adds[n].index, n);
  ASSERT_EQ(stream.queue(3, &acq), 0);
  adds = of_kind(dma_kind::add);
  ASSERT_EQ(adds.size(), 4u);
  EXPECT_EQ(adds[3].index, 3u);
  EXPECT_EQ(acq.stop(0), 0);
  EXPECT_EQ(of_kind(dma_kind::stop).size(), 1u);
}

TEST_F(emulated_acquisition, FrameIdsWithoutGapsInTheCamerasOrder) {
  stream.open_time = stream.now_ns();
  ASSERT_EQ(acq.start(0, 0), 0);
  std::vector<std::uint64_t> ids, numbers;
  grab(60, ids, numbers);
  ASSERT_EQ(ids.size(), 60u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], i + 1);
  for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
  EXPECT_EQ(acq.lost_frames(), 0u);
  ASSERT_EQ(acq.stop(0), 0);
}

TEST_F(emulated_acquisition, AnOutOfRangeIndexFromTheCardIsLost) {
  ASSERT_EQ(acq.start(0, 0), 0);
  vcl::test::report_index(99);
  std::vector<std::uint64_t> ids, numbers;
  grab(10, ids, numbers);
  EXPECT_EQ(acq.lost_frames(), 1u);
  EXPECT_EQ(stream.count_lines("PLAYER: index(99) pbuf(0x"), 1u);
  // The card's own buffer behind the replaced index is the one lost; the rest keep coming.
  ASSERT_EQ(acq.stop(0), 0);
}

TEST_F(emulated_acquisition, ARefusedAddRollsTheStartBack) {
  vcl::test::refuse_dma(dma_kind::add, 1);
  EXPECT_EQ(acq.start(0, 0), -1002);
  EXPECT_FALSE(acq.acquiring());
  EXPECT_FALSE(acq.thread_running(stream_acquisition::kDeliveryThread));
  EXPECT_FALSE(acq.thread_running(stream_acquisition::kStatusThread));
  // The channel was stopped; a last get of the ending delivery thread may follow, nothing else.
  const auto log = vcl::test::dma_log();
  const auto stop = std::find_if(log.begin(), log.end(), [](const auto& r) { return r.kind == dma_kind::stop; });
  ASSERT_NE(stop, log.end());
  for (auto it = stop + 1; it != log.end(); ++it) EXPECT_EQ(it->kind, dma_kind::get);
  vcl::test::clear_logs();
  ASSERT_EQ(acq.start(0, 0), 0);
  std::vector<std::uint64_t> ids, numbers;
  grab(5, ids, numbers);
  EXPECT_EQ(ids.front(), 1u);
}

TEST_F(emulated_acquisition, ARefusedStartIsTheCardsResult) {
  vcl::test::refuse_dma(dma_kind::start);
  EXPECT_EQ(acq.start(0, 0), -1010);  // the card's -4, in GenTL's words
  EXPECT_FALSE(acq.acquiring());
  EXPECT_EQ(stream.count_lines("dma_start: -4\n"), 1u);
  EXPECT_EQ(stream.params_locked(), 0);
  EXPECT_TRUE(of_kind(dma_kind::stop).empty());
}

TEST_F(emulated_acquisition, ARefusedStopStillReturns) {
  ASSERT_EQ(acq.start(0, 0), 0);
  std::vector<std::uint64_t> ids, numbers;
  grab(3, ids, numbers);
  vcl::test::refuse_dma(dma_kind::stop);
  EXPECT_EQ(acq.stop(0), 0);
  EXPECT_EQ(stream.count_lines("dma stop error:-1\n"), 1u);
  EXPECT_FALSE(acq.thread_running(stream_acquisition::kDeliveryThread));
  // The channel still runs on the card; a stop that is served ends it before the next test.
  card.stop();
}

TEST_F(emulated_acquisition, FlushFourRestartsOverAllBuffersWithNoneQueued) {
  ASSERT_EQ(acq.start(0, 0), 0);
  std::vector<std::uint64_t> ids, numbers;
  grab(3, ids, numbers);
  vcl::test::clear_logs();
  ASSERT_EQ(acq.flush_all_discard(), 0);
  auto log = vcl::test::dma_log();  // without the delivery thread's gets
  log.erase(std::remove_if(log.begin(), log.end(), [](const auto& r) { return r.kind == dma_kind::get; }), log.end());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, dma_kind::stop);
  EXPECT_EQ(log[1].kind, dma_kind::start);
  EXPECT_EQ(log[1].count, 5u);
  EXPECT_EQ(stream.pool_size(), 0u);
  EXPECT_FALSE(stream.fetch(300ms));  // nothing queued, nothing delivered
  for (std::size_t n = 0; n < 2; ++n) ASSERT_EQ(stream.queue(n, &acq), 0);
  grab(4, ids, numbers);
  EXPECT_EQ(of_kind(dma_kind::add).size(), 6u);
  ASSERT_EQ(acq.stop(0), 0);
}
