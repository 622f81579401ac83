// The real-time player on the shared fake producer, whose frame gate lets frames out one by one:
// each published frame is posted to the display once, a frame already posted is never posted
// again however many ticks pass, and a new run of the capture (counting from 0 again) is shown.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "fake_stream.h"
#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/ds_quickitem.h"
#include "gentl_datastream/realtime_player.h"
#include "test_producer_control.h"
#include "test_support.h"

using namespace zentrova;
using ds_test::wait_for;

namespace {

class RealtimePlayerFake : public ::testing::Test, protected ds_test::fake_stream_handles {
 protected:
  void SetUp() override {
    ctl.reset();
    ctl.set("frame_interval_us", 2000);
    ctl.set("frame_gate", 0);  // nothing until a test lets frames out
    open_stream(TEST_PRODUCER_CTI);
    ASSERT_FALSE(HasFatalFailure());
    genapi::CNodeMapRef empty("Device"), cam = ds_test::camera_map(64, 48, "Mono8", 0x01080001);
    capture = std::make_unique<ds_capture>(
        cti, ds, node_map_providers{[=] { return empty; }, [=] { return empty; }, [=] { return cam; }});
    ASSERT_TRUE(capture->prepare());
    // Up to 8 ready frames stay ready: none is handed back to the producer before it is posted.
    capture->setAnnounceBufferCount(16);
    item = std::make_unique<DsQuickItem>();
    player.setInterval(5);
    player.setCapture(capture.get());
    player.setViewer(item.get());
  }
  void TearDown() override {
    player.stop();
    if (capture) capture->stop();
    item->clearForDestruct();
    player.setViewer(nullptr);
    item.reset();
    capture.reset();
    close_stream();
  }
  // Lets the run's first `n` frames out and waits until the capture has them.
  void let_out(int64_t n) {
    ctl.set("frame_gate", n);
    ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= uint64_t(n); }));
  }
  // Waits for `n` more ticks of the player, whatever the machine's load makes of 5 ms.
  void ticks(int n) {
    const qsizetype before = ticked.size();
    ASSERT_TRUE(wait_for([&] { return ticked.size() >= before + n; }));
  }

  test_producer::control ctl{TEST_PRODUCER_CTI};
  std::unique_ptr<ds_capture> capture;
  std::unique_ptr<DsQuickItem> item;
  RealtimePlayer player;
  QSignalSpy ticked{&player, &QTimer::timeout};
};

}  // namespace

TEST_F(RealtimePlayerFake, EachFramePostedOnceAndNothingWhileNothingIsNew) {
  ASSERT_TRUE(capture->start());
  player.start();
  ticks(20);
  EXPECT_EQ(player.frameCount(), 0u) << "posted with no frame published";

  // One frame at a time: the new one is posted, then many ticks post nothing. The first one
  // carries sequence number 0, which the capture's bound cannot exclude.
  constexpr int64_t frames = 5;
  for (int64_t n = 1; n <= frames; ++n) {
    SCOPED_TRACE(n);
    let_out(n);
    ASSERT_TRUE(wait_for([&] { return player.frameCount() >= uint64_t(n); })) << "the new frame was not posted";
    ticks(20);
    EXPECT_EQ(player.frameCount(), uint64_t(n));
  }

  // A burst, past the pool's recycling: at most one post per frame, then none while nothing
  // is new.
  let_out(frames + 25);
  ticks(20);
  const auto posted = player.frameCount();
  EXPECT_LE(posted, uint64_t(frames + 25));
  ticks(20);
  EXPECT_EQ(player.frameCount(), posted);

  capture->stop();
  EXPECT_FALSE(player.isActive());
  EXPECT_EQ(capture->heldBuffers(), 0);
}

// A capture cancelled and started again under a player that keeps ticking: the new run counts its
// frames from 0, below the last one posted, and must be shown all the same.
TEST_F(RealtimePlayerFake, ANewRunIsShownUnderAPlayerThatKeptTicking) {
  ASSERT_TRUE(capture->start());
  player.start();
  let_out(8);
  ASSERT_TRUE(wait_for([&] { return player.frameCount() >= 1; }));
  ticks(10);

  // As the views do on a stopped capture: the display lets go; the player is left running.
  // (A tick may post again until the capture's buffers stop: the display lets go of that too.)
  capture->cancel();
  ASSERT_TRUE(wait_for([&] {
    item->clearFrame();
    return !capture->running();
  }));
  ASSERT_TRUE(player.isActive());
  const auto before = player.frameCount();

  ctl.set("frame_gate", 0);
  ASSERT_TRUE(capture->start());
  let_out(3);
  EXPECT_TRUE(wait_for([&] { return player.frameCount() > before; })) << "the second run's frames were not posted";
  ticks(20);
  EXPECT_LE(player.frameCount(), before + 3);
}
