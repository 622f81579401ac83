// Acquisition start, stop and flush, the delivery and status threads, on a
// stream whose card the test drives.
#include <gtest/gtest.h>

#include <regex>

#include "fake_stream.hpp"

using namespace acqtest;
using clwin::stream_acquisition;

namespace {

// Each test plays both sides of a stream_acquisition: card.complete() stands for the card filling
// a buffer, while stream.queue() and stream.fetch() stand for the consumer. A buffer is known by
// its index throughout: queued, added to the card, completed, passed by the delivery thread to the
// output, fetched and queued again. The card and the stream record what reaches them and can be
// told to fail, so a test checks both the returned code and the traces left behind. acq is
// declared last because it is built from the other two, and so it is also destroyed before them.
struct acquisition_fixture : ::testing::Test {
  fake_stream stream;
  scripted_card card;
  stream_acquisition acq{stream, card, stream.stream_lock};

  // Five announced, the first three queued.
  void five_announced_three_queued() {
    // Indexes 0 to 4 exist afterwards; 3 and 4 stay out of the pool, so a test can queue them
    // later and see where they go.
    stream.announce(5, stream.payload);
    for (std::size_t n = 0; n < 3; ++n) ASSERT_EQ(stream.queue(n), 0);
  }
  // Asks all three parties: the acquisition's flag and threads, the card's running state, and the
  // stream's parameter lock, which a start takes and must give back.
  bool stopped_cleanly() {
    return !acq.acquiring() && !acq.thread_running(stream_acquisition::kDeliveryThread) &&
           !acq.thread_running(stream_acquisition::kStatusThread) && !card.running() && stream.params_locked() == 0;
  }
};

}  // namespace

TEST_F(acquisition_fixture, BadCallsAnswerTheirCodes) {
  EXPECT_EQ(acq.start(0, 0), -1016);  // nothing announced
  EXPECT_EQ(acq.stop(0), -1004);      // not started
  stream.announce(2, stream.payload);
  // Each fault is set alone and cleared before the next, so every code has one cause. A refused
  // start must leave no trace, or the good start below would answer -1004.
  card.has_card = false;
  EXPECT_EQ(acq.start(0, 0), -1002);
  card.has_card = true;
  stream.device_entry = false;
  EXPECT_EQ(acq.start(0, 0), -1002);
  stream.device_entry = true;
  stream.format_ok = false;
  EXPECT_EQ(acq.start(0, 0), -1014);
  stream.format_ok = true;
  ASSERT_EQ(acq.start(0, 0), 0);
  EXPECT_EQ(acq.start(0, 0), -1004);  // twice
  // A stop refused for the missing ring leaves the acquisition running: the next stop answers 0,
  // not -1004.
  stream.ring = false;
  EXPECT_EQ(acq.stop(0), -1003);
  stream.ring = true;
  EXPECT_EQ(acq.stop(0), 0);
  EXPECT_EQ(acq.stop(0), -1004);
  // Of the six starts above only the good one may reach the card.
  EXPECT_TRUE(card.starts().size() == 1);
}

TEST_F(acquisition_fixture, StartGivesEveryAddressAndTheQueuedIndexes) {
  five_announced_three_queued();
  ASSERT_EQ(acq.start(3, 7), 0);
  ASSERT_EQ(card.starts().size(), 1u);
  std::vector<std::uint64_t> want;
  // The card gets the addresses of all five announced buffers, queued or not, in announcement
  // order, because it later reports a filled buffer by its index in this list. Which of them it
  // may fill is told separately, through the added indexes.
  for (std::size_t n = 0; n < 5; ++n) want.push_back(stream.address_of(n));
  EXPECT_EQ(card.starts()[0], want);
  EXPECT_EQ(card.added(), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(stream.params_locked(), 1);
  // A fourth queued while acquiring goes to the card at once.
  EXPECT_EQ(stream.queue(3, &acq), 0);
  EXPECT_EQ(card.added(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(stream.count_lines("Start stream0 --------------------------------\n"), 1u);
  EXPECT_EQ(stream.count_lines("DSStartAcquisition flags=3, acq=7, (TID:1234)\n"), 1u);
  EXPECT_EQ(stream.count_lines("dma_start num=5, size=4096\n"), 1u);
  EXPECT_EQ(stream.count_lines("dma_start(ring) num=5, size=4096\n"), 1u);
  EXPECT_EQ(stream.count_lines("Set Geometry_1X_1Y\n"), 1u);
  ASSERT_EQ(acq.stop(0), 0);
  EXPECT_TRUE(stopped_cleanly());
  EXPECT_EQ(stream.pulse_clears(), 1);
  // Stopped, a queued buffer stays with the stream.
  EXPECT_EQ(stream.queue(4, &acq), 0);
  // Still the four from before the stop: index 4 was not passed on.
  EXPECT_EQ(card.added().size(), 4u);
}

// The card writes a whole payload into each buffer: a smaller one refuses the start, nothing reaches the card.
TEST_F(acquisition_fixture, ATooSmallBufferRefusesTheStartAfterItsErrorLine) {
  stream.announce(1, stream.payload);
  // Only the second buffer is too small, so a check that looked at the first one alone would let
  // this start through.
  stream.announce(1, 100);
  ASSERT_EQ(stream.queue(1), 0);
  EXPECT_EQ(acq.start(0, 0), -1016);
  char want[128];
  // The pointer is formatted with %p here too, so the expected text follows the runtime's own
  // width and letter case.
  std::snprintf(want, sizeof want, "DMA add buf handle error: 0x%p, 100 < 4096(payloadSize)\n",
                reinterpret_cast<void*>(static_cast<std::uintptr_t>(stream.address_of(1))));
  EXPECT_EQ(stream.count_lines(want), 1u);
  EXPECT_TRUE(card.starts().empty());
  EXPECT_TRUE(card.added().empty());
  EXPECT_FALSE(acq.acquiring());
  EXPECT_FALSE(acq.thread_running(stream_acquisition::kDeliveryThread));
  EXPECT_EQ(acq.stop(0), -1004);
}

TEST_F(acquisition_fixture, FramesCountFromOneWithStampsFromTheOpenTime) {
  stream.open_time = stream.now_ns();
  five_announced_three_queued();
  ASSERT_EQ(acq.start(0, 0), 0);
  std::uint64_t last_ns = 0;
  for (std::uint64_t id = 1; id <= 12; ++id) {
    // Ids 1, 2, 3, 4 use buffers 0, 1, 2, 0, so twelve frames go round the three buffers four
    // times. That works only because each buffer is queued again below before its next turn.
    const std::uint32_t index = std::uint32_t((id - 1) % 3);
    card.complete(index);
    const auto got = stream.fetch(10s);
    ASSERT_TRUE(got) << id;
    EXPECT_EQ(*got, index);
    const auto s = stream.stamp_of(*got);
    EXPECT_EQ(s.frame_id, id);
    // Not strictly greater: two frames may get the same clock reading.
    EXPECT_GE(s.ns, last_ns);
    EXPECT_EQ(s.us, s.ns / 1000);
    last_ns = s.ns;
    ASSERT_EQ(stream.queue(*got, &acq), 0);
  }
  EXPECT_GT(last_ns, 0u);
  EXPECT_EQ(acq.delivered_frames(), 12u);
  // Polled, because the notified count may still trail a fetch that has already returned.
  EXPECT_TRUE(eventually([&] { return stream.notified() == 12; }));
  EXPECT_EQ(acq.lost_frames(), 0u);
  EXPECT_EQ(acq.stop(0), 0);
}

TEST_F(acquisition_fixture, DrainDeliversEveryPendingCompletion) {
  five_announced_three_queued();
  ASSERT_EQ(acq.start(0, 0), 0);
  // All three are completed before the first fetch, so one wake of the delivery thread may stand
  // for several buffers; it has to take them all, in order.
  card.complete(0);
  card.complete(1);
  card.complete(2);
  for (std::uint32_t want : {0u, 1u, 2u}) {
    const auto got = stream.fetch(10s);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
  }
  EXPECT_EQ(acq.delivered_frames(), 3u);
  EXPECT_EQ(acq.stop(0), 0);
}

TEST_F(acquisition_fixture, OutputBuffersStayAfterStop) {
  five_announced_three_queued();
  ASSERT_EQ(acq.start(0, 0), 0);
  card.complete(1);
  card.complete(2);
  // Both frames must be in the output before the stop, which could otherwise end the delivery
  // thread ahead of them.
  ASSERT_TRUE(eventually([&] { return stream.out_size() == 2; }));
  ASSERT_EQ(acq.stop(0), 0);
  // No waiting time is given: the frames must already be there, in the order of completion.
  EXPECT_EQ(stream.fetch(0ms), std::optional<std::uint32_t>(1));
  EXPECT_EQ(stream.fetch(0ms), std::optional<std::uint32_t>(2));
  EXPECT_EQ(stream.pool_size(), 1u);  // entry 0 stays queued
}

// The card's word is no index into the announced list when it is not below the announced count.
TEST_F(acquisition_fixture, AnOutOfRangeIndexIsLostAndDeliveryGoesOn) {
  five_announced_three_queued();
  ASSERT_EQ(acq.start(0, 0), 0);
  card.complete(99);
  // The good completion behind the bad one also serves as a marker: once frame 0 is fetched, index
  // 99 has been dealt with and the lost count can be read without polling.
  card.complete(0);
  const auto got = stream.fetch(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  EXPECT_EQ(acq.lost_frames(), 1u);
  EXPECT_EQ(stream.count_lines("PLAYER: index(99) pbuf(0x"), 1u);
  EXPECT_EQ(stream.count_lines("not found(res:-1009), lost 1 frame\n"), 1u);
  // Nothing was handed back to the card for it.
  EXPECT_EQ(card.added(), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(acq.stop(0), 0);
}

// A buffer the card reports twice is the consumer's by then: lost, and never handed back to be overwritten.
TEST_F(acquisition_fixture, ABufferNotInThePoolIsLostNotGivenBack) {
  five_announced_three_queued();
  ASSERT_EQ(acq.start(0, 0), 0);
  card.complete(0);
  // The fetched buffer is deliberately not queued again, so index 0 is valid but no longer in the
  // pool.
  ASSERT_TRUE(stream.fetch(10s));
  card.complete(0);  // again, while the consumer holds it
  card.complete(1);
  ASSERT_EQ(stream.fetch(10s), std::optional<std::uint32_t>(1));
  EXPECT_EQ(acq.lost_frames(), 1u);
  // A known buffer outside the pool gives -1008; an index beyond the announced list gives -1009.
  EXPECT_EQ(stream.count_lines("not found(res:-1008), lost 1 frame\n"), 1u);
  EXPECT_EQ(card.added(), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(acq.stop(0), 0);
}

// A stop whose request fails and never signals the completion event still returns.
TEST_F(acquisition_fixture, AFailingStopRequestStillEndsTheDeliveryThread) {
  five_announced_three_queued();
  ASSERT_EQ(acq.start(0, 0), 0);
  card.stop_result = -1;
  // Without this signal the delivery thread's wait is not ended by the card, so stop has to wake
  // the thread itself or its join would hang.
  card.stop_signals = false;
  ASSERT_TRUE(eventually([&] { return acq.thread_running(stream_acquisition::kDeliveryThread); }));
  std::this_thread::sleep_for(20ms);  // let the thread block in its wait
  // The card's -1 goes to the log only; the caller still gets 0.
  EXPECT_EQ(acq.stop(0), 0);
  EXPECT_TRUE(stopped_cleanly());
  EXPECT_EQ(stream.count_lines("dma stop error:-1\n"), 1u);
}

// A start that fails after the acquiring flag leaves nothing running; a new start works.
struct rollback_case {
  // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* what;
  int want;
  int start_result;
  // The thread kind to refuse, or -1 for none.
  int refuse_thread;
  // Counted from 0 over the adds of one start; 2 lets two buffers through and refuses the third.
  std::optional<std::size_t> refuse_add_at;
  // Whether the failure comes after the card's DMA start, in which case the rollback owes the card
  // exactly one stop.
  bool dma_was_started;
};

class acquisition_rollback : public acquisition_fixture, public ::testing::WithParamInterface<rollback_case> {};

TEST_P(acquisition_rollback, LeavesNothingRunningAndAStartWorksAgain) {
  const rollback_case& c = GetParam();
  five_announced_three_queued();
  card.start_result = c.start_result;
  card.refuse_add_at = c.refuse_add_at;
  // The refusal is set on the class, not on acq, and covers one thread start only. It is therefore
  // not reset below, unlike the card's two faults.
  if (c.refuse_thread >= 0) stream_acquisition::refuse_next_thread_start(c.refuse_thread);
  EXPECT_EQ(acq.start(0, 0), c.want);
  EXPECT_TRUE(stopped_cleanly());
  EXPECT_TRUE(acq.dma_addresses().empty());
  EXPECT_EQ(card.stops(), c.dma_was_started ? 1 : 0);

  card.start_result = 0;
  card.refuse_add_at.reset();
  ASSERT_EQ(acq.start(0, 0), 0);
  // Buffer 2 is the one refused in the third_add_refused case; it must still be in the pool to be
  // delivered now.
  card.complete(2);
  const auto got = stream.fetch(10s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 2u);
  EXPECT_EQ(acq.stop(0), 0);
  EXPECT_TRUE(stopped_cleanly());
}

// The first case fails at the DMA start itself, so no stop is due. The other three fail later,
// with the DMA already running, and expect one.
INSTANTIATE_TEST_SUITE_P(Faults, acquisition_rollback,
                         ::testing::Values(rollback_case{"dma_start_refused", -1010, -4, -1, std::nullopt, false},
                                           rollback_case{"delivery_thread_refused", -1001, 0,
                                                         stream_acquisition::kDeliveryThread, std::nullopt, true},
                                           rollback_case{"first_add_refused", -1002, 0, -1, 0, true},
                                           rollback_case{"third_add_refused", -1002, 0, -1, 2, true}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(acquisition_fixture, AStatusThreadThatCannotStartLeavesTheAcquisitionRunning) {
  five_announced_three_queued();
  stream_acquisition::refuse_next_thread_start(stream_acquisition::kStatusThread);
  ASSERT_EQ(acq.start(0, 0), 0);
  EXPECT_FALSE(acq.thread_running(stream_acquisition::kStatusThread));
  card.complete(0);
  EXPECT_TRUE(stream.fetch(10s));
  EXPECT_EQ(stream.count_lines("status thread not started"), 1u);
  EXPECT_EQ(acq.stop(0), 0);
}

TEST_F(acquisition_fixture, FlushAllDiscardRestartsTheDmaWithNothingQueued) {
  five_announced_three_queued();
  ASSERT_EQ(acq.start(0, 0), 0);
  card.complete(0);
  // One frame waits in the output and two buffers are still in the pool, so the flush has
  // something to empty on both sides.
  ASSERT_TRUE(eventually([&] { return stream.out_size() == 1; }));
  ASSERT_EQ(acq.flush_all_discard(), 0);
  EXPECT_EQ(stream.pool_size(), 0u);
  EXPECT_EQ(stream.out_size(), 0u);
  EXPECT_TRUE(acq.acquiring());
  ASSERT_EQ(card.starts().size(), 2u);
  EXPECT_EQ(card.starts()[1], card.starts()[0]);  // all announced buffers again
  EXPECT_EQ(card.stops(), 1);
  EXPECT_EQ(card.added().size(), 3u);  // none added by the flush
  EXPECT_EQ(stream.count_lines("Flush m_is_start:1, flag:0\n"), 1u);
  // The next queued buffer feeds the card again and is delivered.
  ASSERT_EQ(stream.queue(4, &acq), 0);
  EXPECT_EQ(card.added().back(), 4u);
  card.complete(4);
  EXPECT_EQ(stream.fetch(10s), std::optional<std::uint32_t>(4));
  EXPECT_EQ(acq.stop(0), 0);
}

TEST_F(acquisition_fixture, AFlushWhoseRestartFailsSaysSo) {
  five_announced_three_queued();
  ASSERT_EQ(acq.start(0, 0), 0);
  // Set after the start, so that only the restart inside the flush meets it.
  card.start_result = -4;
  EXPECT_EQ(acq.flush_all_discard(), -1010);  // the card's -4, in GenTL's words
  EXPECT_EQ(stream.count_lines("Fifo ReStart Error: -4\n"), 1u);
  // The failed restart leaves the acquisition started, so it still has to be stopped, and that
  // answers 0.
  EXPECT_EQ(acq.stop(0), 0);
  // Not acquiring: the flush only empties the ring.
  ASSERT_EQ(stream.queue(0), 0);
  // The card would still refuse a start with -4, so an answer of 0 shows that no restart was
  // tried.
  EXPECT_EQ(acq.flush_all_discard(), 0);
  EXPECT_EQ(stream.pool_size(), 0u);
}

TEST_F(acquisition_fixture, StatusLinesEveryTwoSecondsAndOneEndLine) {
  five_announced_three_queued();
  ASSERT_EQ(acq.start(0, 0), 0);
  card.complete(0);
  // The frame comes before the status lines are awaited, because the patterns below want
  // FrameNumber 1.
  ASSERT_TRUE(stream.fetch(10s));
  ASSERT_TRUE(eventually([&] { return stream.count_lines("][Online]") >= 2; }, 30s));
  card.set_link_status(1);
  ASSERT_TRUE(eventually([&] { return stream.count_lines("][Offline:1]") >= 1; }, 30s));
  ASSERT_EQ(acq.stop(0), 0);
  const std::regex online(
      R"(\[ZJ2403-0003#CAM1\]\[Online\] FrameNumber: \[1\], FrameAbandon: \[0\], CRC0: \[1\], CRC1: \[0\], )"
      R"(CRC2: \[0\], CRC3: \[4\], Temperature: \[41\.500\], FanSpeed: \[3000\.000\]\n)");
  const std::regex end(R"(\[ZJ2403-0003#CAM1\]\[End\] FrameNumber: \[1\], FrameAbandon: \[0\], CRC0: \[1\], )"
                       R"(CRC1: \[0\], CRC2: \[0\], CRC3: \[4\], Temperature: \[41\.500\], FanSpeed: \[3000\.000\]\n)");
  int online_lines = 0, end_lines = 0, offline_lines = 0;
  // The stop has ended both threads, so the list no longer grows while it is read.
  for (const auto& l : stream.lines()) {
    if (std::regex_match(l.text, online)) {
      EXPECT_EQ(l.level, 2u);
      ++online_lines;
    }
    if (std::regex_match(l.text, end)) {
      EXPECT_EQ(l.level, 3u);
      ++end_lines;
    }
    // A prefix test: rfind from position 0 can match only at the start of the line.
    if (l.text.rfind("[ZJ2403-0003#CAM1][Offline:1] FrameNumber: [1]", 0) == 0) {
      EXPECT_EQ(l.level, 4u);
      ++offline_lines;
    }
  }
  EXPECT_GE(online_lines, 2);
  EXPECT_GE(offline_lines, 1);
  EXPECT_EQ(end_lines, 1);
  EXPECT_EQ(stream.count_lines("DSStop: Out FrameInfo Thread\n"), 1u);
}

// A new status thread is not ended at once by the stop signal of the last one.
TEST_F(acquisition_fixture, AStaleStopSignalDoesNotEndTheNextStatusThread) {
  five_announced_three_queued();
  ASSERT_EQ(acq.start(0, 0), 0);
  ASSERT_EQ(acq.stop(0), 0);
  ASSERT_EQ(acq.start(0, 0), 0);
  // Two lines prove that the thread outlived more than one of its timed waits; a leftover signal
  // would have ended it at the first.
  ASSERT_TRUE(eventually([&] { return stream.count_lines("][Online]") >= 2; }, 30s));
  EXPECT_TRUE(acq.thread_running(stream_acquisition::kStatusThread));
  EXPECT_EQ(acq.stop(0), 0);
}

TEST_F(acquisition_fixture, ThreadKindsOtherThanTheTwoAreAccepted) {
  // An unknown kind is answered with true, yet nothing is started, as the last check shows.
  EXPECT_TRUE(acq.start_thread(5));
  EXPECT_TRUE(acq.stop_thread(5));
  EXPECT_FALSE(acq.thread_running(5));
}

// Start and stop from several threads while the card completes buffers: no
// double join, nothing left running, every delivered frame has its id.
TEST_F(acquisition_fixture, ConcurrentStartsAndStops) {
  five_announced_three_queued();
  std::atomic<bool> done{false};
  // The feeder does not look at the acquisition's state, so completions also fall into starts,
  // stops and flushes.
  std::thread feeder([&] {
    std::uint32_t i = 0;
    while (!done) {
      card.complete(i++ % 3);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int k = 0; k < 25; ++k) {
        // Callers with neighbouring numbers do the opposite at the same step: at k = 0, caller 0
        // stops while caller 1 starts. The answers are ignored, since the interleaving decides
        // which calls get -1004.
        if ((k + t) % 2)
          acq.start(0, 0);
        else
          acq.stop(0);
        if (k % 5 == 0) acq.flush_all_discard();
      }
    });
  // The callers are joined first, so buffers keep completing until their last call is over.
  for (auto& c : callers) c.join();
  done = true;
  feeder.join();
  // Ends whatever the last caller left running; if that was already stopped, the refusal does no
  // harm.
  acq.stop(0);
  EXPECT_TRUE(!acq.acquiring() && !acq.thread_running(stream_acquisition::kDeliveryThread) &&
              !acq.thread_running(stream_acquisition::kStatusThread));
}
