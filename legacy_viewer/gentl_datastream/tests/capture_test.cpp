// The capture thread on the shared test producer: a run publishes the
// producer's frames in place, every start step is undone after a failure at
// each step, cancels (also one before the event exists) end the run, the
// memory settings, the buffer-count rule and a consumer holding a frame at stop.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <future>
#include <set>
#include <thread>

#include "ds_buf.h"
#include "ds_capture.h"
#include "fake_stream.h"

using json = nlohmann::json;
using legacy_testing::logged;
using legacy_testing::spin;
using legacy_testing::wait_for;
using zentrova::ds_buf;
using zentrova::ds_capture;

namespace {

using namespace std::chrono_literals;

struct capture : legacy_testing::fake_stream {
  // The producer's counting pattern: byte k of frame f is (f + k) & 0xFF.
  static bool pattern_of(const ds_buf& r, uint64_t frame) {
    const auto* b = static_cast<const uint8_t*>(r.base);
    for (size_t k = 0; k < r.plsize; ++k)
      if (b[k] != static_cast<uint8_t>((frame + k) & 0xFF)) return false;
    return true;
  }
  // Ends a running capture and waits until its thread was joined.
  static void finish(ds_capture& c) {
    c.cancel();
    ASSERT_TRUE(wait_for([&] { return !c.running(); }));
  }
  // The producer holds no buffer, event or acquisition of ours any more.
  void expect_released() {
    EXPECT_EQ(stream_state("announced"), 0);
    EXPECT_EQ(stream_state("registered"), 0);
    EXPECT_EQ(stream_state("acquiring"), 0);
  }
};

TEST_F(capture, publishes_frames_in_place_and_undoes_every_step) {
  ASSERT_TRUE(ctl.define(
      camera, json{{"features", {{"TLParamsLocked", {{"type", "integer"}, {"value", 0}, {"max", 1}}}}}}.dump()));
  ds_capture c(dev, camera, stream);
  QSignalSpy capturing(&c, &ds_capture::capturingChanged);
  ASSERT_TRUE(c.prepare(4));
  ASSERT_TRUE(c.start());
  EXPECT_FALSE(c.prepare(8));  // refused while running
  ASSERT_TRUE(wait_for([&] { return c.frameCount() >= 50; }));
  EXPECT_TRUE(c.capturing());
  EXPECT_EQ(c.nbuf(), 4u);
  EXPECT_EQ(c.width(), 64);
  EXPECT_EQ(c.height(), 48);
  EXPECT_EQ(c.format(), "Mono8");
  EXPECT_EQ(c.plsize(), 64 * 48);
  EXPECT_EQ(c.stride(), 0);
  int64_t locked = -1;
  EXPECT_EQ(zt_cti::zt_genapi_get_integer(camera, "TLParamsLocked", &locked), 0);
  EXPECT_EQ(locked, 1);
  // Fifty frames through four buffers: the run gives them back to the producer.
  EXPECT_EQ(stream_state("announced"), 4);
  EXPECT_TRUE(logged("INFO", "start ds capture w(64), h(48), fmt(Mono8), plsize(3072), nbuf(4)"));

  ds_buf* f = c.retainLatest();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->format, "Mono8");
  EXPECT_EQ(f->width, 64u);
  EXPECT_EQ(f->height, 48u);
  EXPECT_EQ(f->plsize, 64u * 48u);
  EXPECT_EQ(f->reserved, 0u);
  // A whole frame of the producer's pattern.
  EXPECT_TRUE(pattern_of(*f, *static_cast<const uint8_t*>(f->base)));
  // Never the same frame again: a newer one only if it arrived meanwhile (a loaded machine), and
  // then released too, or the run's stop would wait for it for ever.
  if (ds_buf* newer = c.retainLatest(f->seq)) {
    EXPECT_GT(newer->seq, f->seq);
    c.release(newer);
  }
  c.release(f);

  finish(c);
  EXPECT_FALSE(c.capturing());
  EXPECT_GE(capturing.count(), 2);
  // The fields of the run are reset; the frame count stays.
  EXPECT_EQ(c.width(), 0);
  EXPECT_EQ(c.height(), 0);
  EXPECT_EQ(c.plsize(), 0);
  EXPECT_EQ(c.nbuf(), 0u);
  EXPECT_EQ(c.format(), "");
  EXPECT_GE(c.frameCount(), 50u);
  // A cancel ends the wait with -1012, which is not an error.
  EXPECT_FALSE(logged("ERROR", "wait datastream failed -1012"));
  EXPECT_EQ(zt_cti::zt_genapi_get_integer(camera, "TLParamsLocked", &locked), 0);
  EXPECT_EQ(locked, 0);
  EXPECT_EQ(ctl.calls("DSRevokeBuffer"), 4);
  EXPECT_EQ(ctl.calls("DSFlushQueue"), 1);
  EXPECT_EQ(ctl.calls("DSStopAcquisition"), 1);
  EXPECT_EQ(ctl.calls("GCUnregisterEvent"), 1);
  expect_released();
}

TEST_F(capture, frames_carry_the_event_number_also_after_an_unreadable_buffer) {
  struct row {
    const char* what;
    int64_t frames;
    int64_t unreadable;  // events whose buffer information fails
    uint64_t seq;        // of the newest delivered frame
    uint64_t produced;   // the producer's number of that frame (it counts across runs of a stream)
  } rows[] = {
      {"the first frame", 1, 0, 0, 0},
      {"event 0's buffer lost", 2, 1, 1, 2},
      // Each of the three buffers unreadable once: each goes back to the producer, which fills it again.
      {"every buffer unreadable once", 6, 3, 5, 8},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ctl.reset();
    ctl.set("frame_gate", r.frames);
    if (r.unreadable) ctl.fail("DSGetBufferInfo", GC_ERR_ERROR, "", r.unreadable);
    ds_capture c(dev, camera, stream);
    ASSERT_TRUE(c.prepare(3));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(wait_for([&] { return c.frameCount() >= static_cast<uint64_t>(r.frames); }));
    ds_buf* f = c.retainLatest();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->seq, r.seq);
    EXPECT_TRUE(pattern_of(*f, r.produced));
    c.release(f);
    finish(c);
    // Every event counts, also the one whose buffer was lost.
    EXPECT_EQ(c.frameCount(), static_cast<uint64_t>(r.frames));
    expect_released();
  }
}

// With no consumer holding a frame, every delivered buffer but the newest goes
// back to the producer at once: of 8, the producer holds 7 after three frames.
TEST_F(capture, with_no_consumer_only_the_newest_frame_stays_ready) {
  ctl.reset();
  ctl.set("frame_gate", 3);
  ds_capture c(dev, camera, stream);
  ASSERT_TRUE(c.prepare(8));
  ASSERT_TRUE(c.start());
  ASSERT_TRUE(wait_for([&] { return c.frameCount() >= 3; }));
  EXPECT_TRUE(wait_for([&] { return stream_state("input") == 7; })) << stream_state("input") << " buffers queued";
  ds_buf* f = c.retainLatest();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->seq, 2u);
  c.release(f);
  finish(c);
  expect_released();
}

TEST_F(capture, a_failed_start_step_undoes_exactly_the_steps_before_it) {
  struct row {
    const char* what;
    const char* call;
    int64_t skip;
    int64_t revoked, unregistered, flushed, stopped;
    const char* step;  // as the window tells it
  } rows[] = {
      {"event registration", "GCRegisterEvent", 0, 0, 0, 0, 0, "registering the new-buffer event"},
      {"first announce", "DSAnnounceBuffer", 0, 0, 1, 0, 0, "announcing buffer 1 of 4"},
      {"third announce", "DSAnnounceBuffer", 2, 2, 1, 0, 0, "announcing buffer 3 of 4"},
      {"second queue", "DSQueueBuffer", 1, 4, 1, 1, 0, "queueing buffer 2 of 4"},
      {"stream start", "DSStartAcquisition", 0, 4, 1, 1, 0, "starting the acquisition"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ctl.reset();
    legacy_testing::clear_log();
    ctl.fail_after(r.call, r.skip, GC_ERR_RESOURCE_EXHAUSTED, "device0 of card A: another program holds the channel");
    ds_capture c(dev, camera, stream);
    QSignalSpy capturing(&c, &ds_capture::capturingChanged);
    ASSERT_TRUE(c.prepare(4));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(wait_for([&] { return !c.running(); }));
    // Cause first, then the step and the place the producer named: in the window and in the log.
    const std::string told =
        std::string("another program holds the channel (cannot start the capture: ") + r.step + ", device0 of card A)";
    EXPECT_EQ(c.failure().toStdString(), told);
    EXPECT_TRUE(logged("ERROR", "start capture datastream failed: " + told));
    EXPECT_EQ(capturing.count(), 0);
    EXPECT_EQ(ctl.calls("DSRevokeBuffer"), r.revoked);
    EXPECT_EQ(ctl.calls("GCUnregisterEvent"), r.unregistered);
    EXPECT_EQ(ctl.calls("DSFlushQueue"), r.flushed);
    EXPECT_EQ(ctl.calls("DSStopAcquisition"), r.stopped);
    EXPECT_EQ(ctl.calls("zt_genapi_call_command"), 0);  // the camera never started
    EXPECT_EQ(c.width(), 0);
    EXPECT_EQ(c.format(), "");
    EXPECT_EQ(c.nbuf(), 0u);
    expect_released();
    // The same object starts again once the producer behaves.
    ctl.reset();
    ASSERT_TRUE(c.prepare(4));
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(wait_for([&] { return c.frameCount() >= 5; }));
    EXPECT_EQ(c.failure(), "");  // a run that starts clears the last one's failure
    finish(c);
    expect_released();
  }
}

TEST_F(capture, a_camera_without_TLParamsLocked_warns_and_runs) {
  ds_capture c(dev, camera, stream);
  ASSERT_TRUE(c.prepare(3));
  ASSERT_TRUE(c.start());
  ASSERT_TRUE(wait_for([&] { return c.frameCount() >= 5; }));
  finish(c);
  EXPECT_EQ(legacy_testing::count_logged("WARNING", "set TLParamsLocked of camera failed: -10011"), 1u);
  // Set once (refused), never reset.
  EXPECT_EQ(ctl.calls("zt_genapi_set_integer"), 1);
  expect_released();
}

// Holds the body back until the test let it go, so a cancel can arrive before
// the new-buffer event exists.
struct held_capture : ds_capture {
  using ds_capture::ds_capture;
  std::promise<void> go;
  std::shared_future<void> gone = go.get_future().share();
  void _run() override {
    gone.wait();
    ds_capture::_run();
  }
};

TEST_F(capture, a_cancel_before_the_event_exists_ends_the_run) {
  ctl.set("frame_gate", 0);  // no frame would ever wake the wait
  held_capture c(dev, camera, stream);
  ASSERT_TRUE(c.prepare(3));
  ASSERT_TRUE(c.start());
  c.cancel();  // nothing to kill yet
  c.go.set_value();
  ASSERT_TRUE(wait_for([&] { return !c.running(); }, 60s));
  EXPECT_EQ(ctl.calls("DSStartAcquisition"), 0);
  EXPECT_EQ(ctl.calls("GCRegisterEvent"), 0);
  EXPECT_EQ(c.nbuf(), 0u);
  expect_released();
  // The record belongs to that run: the next one captures.
  ctl.set("frame_gate", -1);
  ASSERT_TRUE(c.prepare(3));
  ASSERT_TRUE(c.start());
  ASSERT_TRUE(wait_for([&] { return c.frameCount() >= 5; }));
  finish(c);
}

TEST_F(capture, a_cancel_ends_a_wait_that_has_no_frames) {
  ctl.set("frame_gate", 0);
  ds_capture c(dev, camera, stream);
  ASSERT_TRUE(c.prepare(3));
  ASSERT_TRUE(c.start());
  ASSERT_TRUE(wait_for([&] { return c.capturing(); }));
  finish(c);
  EXPECT_EQ(c.frameCount(), 0u);
  EXPECT_FALSE(logged("ERROR", "wait datastream failed -1012"));
  expect_released();
}

// The kill of a cancel reaches the producer after the loop's check but before its wait starts;
// this producer does not remember it, and the run still ends.
TEST_F(capture, a_cancel_just_before_the_wait_ends_the_run) {
  ctl.set("frame_gate", 0);
  ctl.set("event_wait_hold", 1);
  ds_capture c(dev, camera, stream);
  ASSERT_TRUE(c.prepare(3));
  ASSERT_TRUE(c.start());
  ASSERT_TRUE(wait_for([&] { return ctl.get("event_waits_held") >= 1; }));
  c.cancel();
  ctl.set("event_wait_hold", 0);
  const bool ended = wait_for([&] { return !c.running(); }, 60s);
  if (!ended) ctl.set("frame_gate", 1);  // one frame lets a stuck loop see its cancel, so the test ends
  ASSERT_TRUE(ended);
  EXPECT_EQ(c.frameCount(), 0u);
  EXPECT_FALSE(logged("ERROR", "wait datastream failed"));
  expect_released();
}

TEST_F(capture, a_failing_wait_is_logged_and_ends_the_run) {
  ctl.set("frame_gate", 2);
  ds_capture c(dev, camera, stream);
  ASSERT_TRUE(c.prepare(3));
  ASSERT_TRUE(c.start());
  // A wait without a frame may time out and is repeated, so the failure is armed after the frames.
  ASSERT_TRUE(wait_for([&] { return c.frameCount() == 2; }));
  ctl.fail("EventGetData", GC_ERR_IO, "the link to the camera is down", 1);
  ASSERT_TRUE(wait_for([&] { return !c.running(); }));
  EXPECT_TRUE(logged("ERROR", "wait datastream failed -1010"));
  EXPECT_EQ(c.failure(), "the link to the camera is down (the capture stopped: waiting for a frame)");
  EXPECT_EQ(c.frameCount(), 2u);
  expect_released();
}

TEST_F(capture, the_stream_description_is_preferred) {
  ASSERT_TRUE(ctl.define(stream, json{{"features",
                                       {{"OutputWidth", {{"type", "integer"}, {"value", 32}, {"max", 4096}}},
                                        {"OutputHeight", {{"type", "integer"}, {"value", 96}, {"max", 4096}}},
                                        {"OutputFormat", {{"type", "string"}, {"value", "BayerRG8"}}}}}}
                                     .dump()));
  ds_capture c(dev, camera, stream);
  ASSERT_TRUE(c.prepare(3));
  ASSERT_TRUE(c.start());
  ASSERT_TRUE(wait_for([&] { return c.capturing(); }));
  EXPECT_EQ(c.width(), 32);
  EXPECT_EQ(c.height(), 96);
  EXPECT_EQ(c.format(), "BayerRG8");
  EXPECT_FALSE(logged("ERROR", "zt_genapi_get_integer \"OutputWidth\" error -10011"));
  finish(c);
}

TEST_F(capture, a_configuration_that_cannot_be_loaded_starts_nothing) {
  struct row {
    const char* what;
    uint32_t requested;
    const char* absent;
    const char* line;
    const char* told;  // the cause the window shows
  } rows[] = {
      {"no size anywhere", 4, "Width", "zt_genapi_get_integer \"width\" error -10011", "the image size cannot be read"},
      {"two buffers", 2, nullptr, "buffer count 2 too small: the capture needs 3 buffers",
       "2 buffers asked for; the capture needs 3"},
      {"no prepare: 0 becomes 2", 0, nullptr, "buffer count 2 too small: the capture needs 3 buffers",
       "2 buffers asked for; the capture needs 3"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ctl.reset();
    legacy_testing::clear_log();
    if (r.absent) ctl.text(std::string("absent.") + r.absent, "x");
    ds_capture c(dev, camera, stream);
    if (r.requested) {
      ASSERT_TRUE(c.prepare(r.requested));
    }
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(wait_for([&] { return !c.running(); }));
    EXPECT_TRUE(logged("ERROR", r.line));
    EXPECT_TRUE(logged("ERROR", "ds capture load cfg failed"));
    EXPECT_EQ(c.failure().toStdString(),
              std::string(r.told) + " (cannot start the capture: reading the stream's settings)");
    EXPECT_EQ(ctl.calls("GCRegisterEvent"), 0);
    EXPECT_EQ(ctl.calls("DSAnnounceBuffer"), 0);
  }
}

TEST_F(capture, memory_settings_choose_the_announce_and_keep_the_memory) {
  ds_capture c(dev, camera, stream);
  QSignalSpy config(&c, &ds_capture::memoryConfigChanged);
  c.setKeepMemory(true);  // unchanged, still announced
  EXPECT_EQ(config.count(), 1);
  // Collects the buffer addresses of one run.
  auto run = [&] {
    std::set<void*> bases;
    EXPECT_TRUE(c.prepare(3));
    EXPECT_TRUE(c.start());
    EXPECT_TRUE(wait_for([&] { return c.frameCount() >= 20; }));
    for (int i = 0; i < 200 && bases.size() < 3; ++i) {
      if (ds_buf* f = c.retainLatest()) {
        bases.insert(f->base);
        c.release(f);
      }
      spin(2ms);
    }
    finish(c);
    return bases;
  };
  const std::set<void*> first = run();
  EXPECT_EQ(ctl.calls("DSAnnounceBuffer"), 3);
  EXPECT_EQ(run(), first);  // the same memory again
  c.setAllocMemory(false);
  EXPECT_EQ(config.count(), 2);
  // The producer's memory now, beside ours still kept: no frame may point at an earlier run's.
  const std::set<void*> third = run();
  EXPECT_FALSE(third.empty());
  for (void* base : third) EXPECT_EQ(first.count(base), 0u) << "a frame in the memory of an earlier run";
  EXPECT_EQ(ctl.calls("DSAnnounceBuffer"), 6);
  EXPECT_EQ(ctl.calls("DSAllocAndAnnounceBuffer"), 3);
  expect_released();
}

TEST_F(capture, the_end_of_a_run_waits_for_a_retained_frame) {
  ds_capture c(dev, camera, stream);
  ASSERT_TRUE(c.prepare(3));
  ASSERT_TRUE(c.start());
  ASSERT_TRUE(wait_for([&] { return c.frameCount() >= 5; }));
  ds_buf* f = c.retainLatest();
  ASSERT_NE(f, nullptr);
  const uint64_t seq = f->seq;
  // Frames go on flowing through the other buffers while one is held.
  ASSERT_TRUE(wait_for([&] { return c.frameCount() >= seq + 30; }));
  EXPECT_EQ(f->seq, seq);
  c.cancel();
  ASSERT_TRUE(wait_for([&] { return !c.capturing(); }));
  spin(100ms);
  EXPECT_TRUE(c.running());  // the undo waits in the manager's stop
  EXPECT_EQ(stream_state("announced"), 3);
  c.release(f);
  ASSERT_TRUE(wait_for([&] { return !c.running(); }));
  EXPECT_EQ(c.retainedFrames(), 0u);
  expect_released();
}

}  // namespace
