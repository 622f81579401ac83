// The capture's start and stop on the shared fake producer: the order of starting, the reverse
// undo after a failure at each step, and a stream whose buffers can never be read (the fake
// reports no pixel-format namespace), which must not starve the pool. Then the frames themselves:
// x-padding, each run's buffer memory, missing time stamps, a format changed mid-stream, a share
// of bad frames and the stream's error register.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "alloc_failure.h"
#include "ds_clock.h"
#include "fake_stream.h"
#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/ds_info.h"
#include "log_capture.h"
#include "test_support.h"
#include "test_producer_control.h"

using namespace zentrova;
using ds_test::temp_dir;
using ds_test::wait_for;
using namespace std::chrono_literals;

namespace {

genapi::CNodeMapRef camera_map(bool with_commands) {
  const std::string commands =
      "<Integer Name=\"Cmd\"><Value>0</Value></Integer>"
      "<Command Name=\"AcquisitionStart\"><pValue>Cmd</pValue><CommandValue>1</CommandValue></Command>"
      "<Command Name=\"AcquisitionStop\"><pValue>Cmd</pValue><CommandValue>1</CommandValue></Command>";
  return ds_test::camera_map(64, 48, "Mono8", 17301505, with_commands ? commands : "");
}

class CaptureFake : public ::testing::Test, protected ds_test::fake_stream_handles {
 protected:
  void SetUp() override {
    ctl.reset();
    open_stream(TEST_PRODUCER_CTI);
  }
  void TearDown() override {
    capture.reset();
    close_stream();
  }
  void make(bool with_commands = true) {
    genapi::CNodeMapRef empty("Device"), cam = camera_map(with_commands);
    capture = std::make_unique<ds_capture>(
        cti, ds, node_map_providers{[=] { return empty; }, [=] { return empty; }, [=] { return cam; }});
    ASSERT_TRUE(capture->prepare());
  }
  void run_until_stopped() {
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(wait_for([&] { return !capture->running(); }));
  }

  test_producer::control ctl{TEST_PRODUCER_CTI};
  std::unique_ptr<ds_capture> capture;
};

struct undo_case {
  const char* name;
  const char* call;  // the entry point that fails
  int64_t skip;      // passing calls before it fails
  int64_t announced, flushed, started, revoked, unregistered;
};

class CaptureUndo : public CaptureFake, public ::testing::WithParamInterface<undo_case> {};

TEST_P(CaptureUndo, AFailedStartUndoesWhatWasDone) {
  const auto& c = GetParam();
  make();
  ctl.fail_after(c.call, c.skip, GC_ERR_IO, "refused by the test");
  test_log::clear();
  run_until_stopped();
  EXPECT_FALSE(capture->capturing());
  EXPECT_EQ(test_log::count("ERROR", "start capture datastream failed"), 1);
  EXPECT_EQ(ctl.calls("DSAnnounceBuffer"), c.announced);
  EXPECT_EQ(ctl.calls("DSFlushQueue"), c.flushed);
  EXPECT_EQ(ctl.calls("DSStartAcquisition"), c.started);
  EXPECT_EQ(ctl.calls("DSStopAcquisition"), 0);
  EXPECT_EQ(ctl.get("revoked"), c.revoked);
  EXPECT_EQ(ctl.calls("GCUnregisterEvent"), c.unregistered);
}

INSTANTIATE_TEST_SUITE_P(Steps, CaptureUndo,
                         ::testing::Values(undo_case{"register", "GCRegisterEvent", 0, 0, 0, 0, 0, 0},
                                           undo_case{"announce_fourth", "DSAnnounceBuffer", 3, 4, 0, 0, 3, 1},
                                           undo_case{"queue_third", "DSQueueBuffer", 2, 8, 1, 0, 8, 1},
                                           undo_case{"start", "DSStartAcquisition", 0, 8, 1, 1, 8, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Memory that runs out while the buffers are made (a std::bad_alloc in the middle of the start):
// every step already done is undone, the event registration included, the reason is told, and the
// next start finds the stream as the first one did.
TEST_F(CaptureFake, AStartThatRunsOutOfMemoryIsUndoneAndTheNextStartWorks) {
  if (!alloc_failure::available)
    GTEST_SKIP() << "this build's runtime owns operator new: no allocation can fail on purpose";
  make();
  alloc_failure::arm(64 * 48, 3, "dscapture");  // the fourth frame buffer
  test_log::clear();
  run_until_stopped();
  alloc_failure::disarm();
  EXPECT_EQ(alloc_failure::failed(), 1);
  EXPECT_FALSE(capture->capturing());
  EXPECT_EQ(ctl.calls("DSAnnounceBuffer"), 3);
  EXPECT_EQ(ctl.get("revoked"), 3);
  EXPECT_EQ(ctl.calls("GCUnregisterEvent"), 1);
  EXPECT_EQ(ctl.calls("DSStartAcquisition"), 0);
  EXPECT_EQ(test_log::count("ERROR", "start capture datastream failed: not enough memory for 8 buffers of 3072 bytes"),
            1);
  EXPECT_EQ(capture->error().toStdString(), "not enough memory for 8 buffers of 3072 bytes");

  ASSERT_TRUE(capture->prepare());
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 5 || !capture->running(); }));
  EXPECT_TRUE(capture->capturing());
  EXPECT_GE(capture->frameCount(), 5u);
  EXPECT_TRUE(capture->error().isEmpty());
  capture->stop();
  EXPECT_EQ(ctl.calls("GCRegisterEvent"), 2);
  EXPECT_EQ(ctl.calls("GCUnregisterEvent"), 2);
  EXPECT_EQ(ctl.get("revoked"), 3 + 8);
}

// The count a run takes is told before its buffers are announced (many take long), and goes back
// to 0 when the run ends, a failed start too.
TEST_F(CaptureFake, TheCountARunTakesIsToldWhileItAnnounces) {
  make();
  capture->setAnnounceBufferCount(6);
  ctl.fail_after("DSStartAcquisition", 0, GC_ERR_IO, "refused by the test");
  std::vector<std::pair<int, int64_t>> told;  // the count, and the buffers announced by then
  QObject::connect(
      capture.get(), &ds_capture::privateTakenBufferCountChanged, capture.get(),
      [&] { told.emplace_back(capture->takenBufferCount(), ctl.calls("DSAnnounceBuffer")); }, Qt::DirectConnection);
  run_until_stopped();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], (std::pair<int, int64_t>{6, 0})) << "told before the first announce";
  EXPECT_EQ(told[1].first, 0);
  EXPECT_EQ(capture->takenBufferCount(), 0);
}

// A run that ends by an error (the producer's wait fails: a link gone) says so in words, cause
// first, revokes every buffer and gives their memory back but for the frames kept for playback;
// a run without kept frames holds nothing after it; the next start works.
TEST_F(CaptureFake, ARunEndedByAnErrorSaysWhyAndGivesItsMemoryBack) {
  make();
  capture->setAnnounceBufferCount(6);
  capture->setKeepBufferCount(2);
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 8 || !capture->running(); }));
  ASSERT_TRUE(capture->capturing());
  EXPECT_EQ(capture->takenBufferCount(), 6);
  test_log::clear();
  ctl.fail_after("EventGetData", 0, GC_ERR_IO, "device0: the link to the camera is down", 1);
  ASSERT_TRUE(wait_for([&] { return !capture->running(); }));
  EXPECT_EQ(capture->error().toStdString(),
            "the capture ended: waiting for a frame failed: device0: the link to the camera is down");
  EXPECT_EQ(test_log::count("ERROR", "wait datastream failed device0: the link to the camera is down"), 1);
  EXPECT_EQ(ctl.get("revoked"), 6);
  EXPECT_EQ(ctl.calls("GCUnregisterEvent"), 1);
  EXPECT_EQ(capture->takenBufferCount(), 0);
  EXPECT_FALSE(capture->capturing());
  // The two kept frames' memory stays for playback, the other four buffers' went.
  EXPECT_EQ(capture->playback_info().count, 2u);
  EXPECT_EQ(capture->heldMemory(), 2u * 64 * 48);

  capture->setKeepBufferCount(0);
  capture->setKeepMemory(false);
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return (capture->capturing() && capture->frameCount() >= 3) || !capture->running(); }));
  EXPECT_TRUE(capture->capturing());
  EXPECT_TRUE(capture->error().isEmpty());
  EXPECT_EQ(capture->heldMemory(), 0u) << "the kept frames went with the next start";
  capture->stop();
  EXPECT_EQ(capture->heldMemory(), 0u);
  EXPECT_EQ(ctl.get("revoked"), 12);
}

// A frame the camera ended early is read as such: the lines it holds, of its height, counted.
TEST_F(CaptureFake, IncompleteFramesAreReadWithTheirDeliveredLines) {
  make();
  ctl.set("delivered_lines", 20);
  ASSERT_TRUE(capture->start());
  const ds_buf* b = nullptr;
  ASSERT_TRUE(wait_for([&] { return (b = capture->retainLatest(0)) != nullptr; }));
  EXPECT_TRUE(b->incomplete);
  EXPECT_EQ(b->lines, 20u);
  EXPECT_EQ(b->height, 48u);
  capture->release(b);
  ASSERT_TRUE(wait_for([&] { return capture->incompleteCount() >= 3; }));
  EXPECT_EQ(capture->deliveredLines(), 20);
  EXPECT_EQ(capture->fullLines(), 48);
  capture->stop();
  ctl.set("delivered_lines", 0);
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return (b = capture->retainLatest(0)) != nullptr; }));
  EXPECT_FALSE(b->incomplete);
  EXPECT_EQ(b->lines, 48u);
  capture->release(b);
  EXPECT_EQ(capture->incompleteCount(), 0u) << "counted per run";
  capture->stop();
}

// A start the producer refuses says which call failed and the producer's words.
TEST_F(CaptureFake, ARefusedStartTellsWhy) {
  make();
  ctl.fail_after("DSStartAcquisition", 0, GC_ERR_IO, "refused by the test");
  run_until_stopped();
  const std::string why = capture->error().toStdString();
  EXPECT_NE(why.find("starting the acquisition failed"), std::string::npos) << why;
  EXPECT_NE(why.find("refused by the test"), std::string::npos) << why;
}

TEST_F(CaptureFake, UnreadableFramesAreCountedAndNeverStarveThePool) {
  make(false);                           // no AcquisitionStart on this camera: logged, tolerated
  ctl.set("pixelformat_namespace", -1);  // a producer that cannot tell the namespace
  test_log::clear();
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 50 || !capture->running(); }));
  EXPECT_GE(capture->frameCount(), 50u);  // the pool kept going round
  EXPECT_GE(capture->errorCount(), 50u);
  EXPECT_EQ(capture->retainLatest(0), nullptr);  // nothing was ever published
  capture->stop();
  EXPECT_EQ(test_log::count("ERROR", "remote device AcquisitionStart failed"), 1);
  EXPECT_EQ(test_log::count("ERROR", "get BUFFER_INFO_PIXELFORMAT_NAMESPACE failed"), 1);  // once per run
  EXPECT_EQ(ctl.calls("DSStopAcquisition"), 1);
  EXPECT_EQ(ctl.get("revoked"), 8);
  EXPECT_EQ(ctl.calls("GCUnregisterEvent"), 1);
}

// With no consumer holding a frame, every delivered buffer but the newest goes back to the
// producer at once: of 8, the producer holds 7 once three frames have come.
TEST_F(CaptureFake, WithNoConsumerOnlyTheNewestFrameStaysReady) {
  make();
  ctl.set("frame_gate", 3);
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 3 || !capture->running(); }));
  auto queued = [&] {
    size_t n = 0, size = sizeof n;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    return cti->DSGetInfo(ds, STREAM_INFO_NUM_QUEUED, &type, &n, &size) == GC_ERR_SUCCESS ? n : size_t(0);
  };
  EXPECT_TRUE(wait_for([&] { return queued() == 7; })) << queued() << " buffers queued";
  const ds_buf* newest = capture->retainLatest(0);
  ASSERT_NE(newest, nullptr);
  EXPECT_EQ(newest->seq, 2u);
  capture->release(newest);
  capture->stop();
}

TEST_F(CaptureFake, AMissingProviderAnswersFalse) {
  capture = std::make_unique<ds_capture>(cti, ds, node_map_providers{});
  EXPECT_FALSE(capture->prepare());
  capture = std::make_unique<ds_capture>(
      cti, ds,
      node_map_providers{[] { return genapi::CNodeMapRef(); }, [] { return genapi::CNodeMapRef(); },
                         []() -> genapi::CNodeMapRef { throw std::runtime_error("no feature tree"); }});
  EXPECT_FALSE(capture->prepare());
}

// --- the frames ---------------------------------------------------------------

constexpr int64_t k_mono8 = 0x01080001, k_mono16 = 0x01100007;

// The latest published frame's fields, read while it is held.
struct frame_view {
  bool got = false;
  uint32_t pixel_fmt = 0, width = 0, height = 0, stride = 0;
  uint64_t plsize = 0, ts = 0;
  std::vector<uint8_t> line_starts;  // the first byte of every line
};

frame_view latest(ds_capture& c) {
  frame_view v;
  const ds_buf* b = c.retainLatest(0);
  if (!b) return v;
  v = {true, b->pixel_fmt, b->width, b->height, b->stride, b->plsize, b->ts, {}};
  for (uint32_t y = 0; y < b->height && uint64_t(y) * b->stride < b->plsize; ++y)
    v.line_starts.push_back(b->base[uint64_t(y) * b->stride]);
  c.release(b);
  return v;
}

// A camera without a description (a Camera Link camera without GenCP, or one whose description is
// still being read): the stream starts from what the stream itself says, every frame brings its own
// size and format, and the grabber's stream module is left as it was (the size rules would have
// written a height of 0 into it).
TEST_F(CaptureFake, ACameraWithoutADescriptionStreamsFromTheStreamInformation) {
  genapi::CNodeMapRef dev("Device"), stream("Device");
  dev._LoadXMLFromString(
      "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\" VendorName=\"V\">\n"
      "<Enumeration Name=\"CameraScanType\"><EnumEntry Name=\"A\"><Value>0</Value><Symbolic>AreaScan</Symbolic>"
      "</EnumEntry><Value>0</Value></Enumeration><Integer Name=\"AreaScanBufferUnitNum\"><Value>1</Value></Integer>"
      "\n<Port Name=\"Device\"/>\n</RegisterDescription>");
  stream._LoadXMLFromString(
      "<?xml version=\"1.0\"?>\n<RegisterDescription ModelName=\"M\" VendorName=\"V\">\n"
      "<Integer Name=\"Height\"><Value>77</Value></Integer>\n<Port Name=\"Device\"/>\n</RegisterDescription>");
  const genapi::CNodeMapRef camera("Device");  // no description
  const genapi::CNodeMapRef none;              // the stream module's own description missing too
  for (const bool with_maps : {true, false}) {
    SCOPED_TRACE(with_maps ? "grabber and stream maps" : "no maps at all");
    capture = std::make_unique<ds_capture>(
        cti, ds,
        with_maps ? node_map_providers{[=] { return dev; }, [=] { return stream; }, [=] { return camera; }}
                  : node_map_providers{[=] { return none; }, [=] { return none; }, [=] { return none; }});
    ASSERT_TRUE(capture->prepare());
    test_log::clear();
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 5 || !capture->running(); }));
    const frame_view f = latest(*capture);
    capture->stop();
    ASSERT_TRUE(f.got);
    EXPECT_EQ(f.width, 64u);  // as the frames say
    EXPECT_EQ(f.height, 48u);
    EXPECT_EQ(f.pixel_fmt, 0x01080001u);
    EXPECT_EQ(capture->errorCount(), 0u);
    EXPECT_EQ(test_log::count("INFO", "the camera has no description: payload 3072 from the stream"), 1);
    EXPECT_EQ(test_log::count("ERROR", ""), 0);
    uint64_t height = 0;
    ASSERT_TRUE(get_integer(stream, "Height", height));
    EXPECT_EQ(height, 77u);
  }
}

// Without a description the payload can only come from the stream: a stream that cannot say it
// fails the start before anything is announced.
TEST_F(CaptureFake, ACameraWithoutADescriptionNeedsThePayloadFromTheStream) {
  const genapi::CNodeMapRef none;
  capture = std::make_unique<ds_capture>(
      cti, ds, node_map_providers{[=] { return none; }, [=] { return none; }, [=] { return none; }});
  ASSERT_TRUE(capture->prepare());
  ctl.set("fail_payload", 1);
  test_log::clear();
  run_until_stopped();
  EXPECT_EQ(test_log::count("ERROR", "the camera has no description and the stream gives no payload size"), 1);
  EXPECT_EQ(test_log::count("ERROR", "ds capture load cfg failed"), 1);
  EXPECT_EQ(ctl.calls("GCRegisterEvent"), 0);
  EXPECT_EQ(ctl.calls("DSStartAcquisition"), 0);
  EXPECT_FALSE(capture->capturing());
}

struct padding_case {
  const char* name;
  int64_t x_padding;
  bool fails;  // the producer answers -1008 (no padding to tell)
  uint32_t stride;
};

class CapturePadding : public CaptureFake, public ::testing::WithParamInterface<padding_case> {};

// The fake fills every line with x_padding bytes after its pixels and counts the bytes on through the
// frame, so each line's first byte is the previous one's plus the producer's line length.
TEST_P(CapturePadding, LinesFollowTheProducersPitch) {
  const auto& c = GetParam();
  ctl.set("x_padding", c.x_padding);
  ctl.set("fail_x_padding", c.fails ? 1 : 0);
  make();
  test_log::clear();
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 5 && capture->stride() != 0; }));
  const frame_view f = latest(*capture);
  ASSERT_TRUE(f.got);
  EXPECT_EQ(f.width, 64u);
  EXPECT_EQ(f.height, 48u);
  EXPECT_EQ(f.stride, c.stride);
  EXPECT_EQ(capture->stride(), c.stride);
  EXPECT_EQ(f.plsize, uint64_t(64 + c.x_padding) * 48);
  ASSERT_EQ(f.line_starts.size(), 48u);
  for (size_t y = 1; y < f.line_starts.size(); ++y)
    ASSERT_EQ(uint8_t(f.line_starts[y] - f.line_starts[y - 1]), uint8_t(64 + c.x_padding)) << "line " << y;
  capture->stop();
  EXPECT_EQ(capture->errorCount(), 0u);
  EXPECT_EQ(test_log::count("ERROR", "get BUFFER_INFO_XPADDING failed"), 0);
}

INSTANTIATE_TEST_SUITE_P(Padding, CapturePadding,
                         ::testing::Values(padding_case{"none", 0, false, 64}, padding_case{"sixteen", 16, false, 80},
                                           padding_case{"odd", 3, false, 67}, padding_case{"not_told", 0, true, 64}),
                         [](const auto& info) { return std::string(info.param.name); });

struct memory_run {
  const char* what;
  bool own;   // the capture's own memory, else the producer's
  bool keep;  // own memory kept after the stop
  int buffers;
  int64_t unreadable;  // the run's first buffer-information calls that fail (its first frame's memory)
};

// A buffer's memory is asked at its first frame of a run, not for every frame. Every start
// announces anew (own memory or the producer's, another count), and each run's frames must point at
// the memory their buffer has in that run, never at an earlier run's. A first frame whose memory
// cannot be read is dropped and counted, and its buffer's next frame asks again.
TEST_F(CaptureFake, EachRunsFramesLieInThatRunsMemory) {
  const memory_run runs[] = {
      {"own memory, let go at the stop", true, false, 3, 0},
      {"the producer's memory", false, false, 3, 0},
      {"own memory kept", true, true, 4, 0},
      {"the producer's memory, more buffers", false, false, 6, 0},
      {"own memory kept, the first frame's unreadable", true, true, 4, 1},
  };
  make();
  for (const memory_run& r : runs) {
    SCOPED_TRACE(r.what);
    capture->setAllocMemory(r.own);
    capture->setKeepMemory(r.keep);
    capture->setAnnounceBufferCount(r.buffers);
    if (r.unreadable) ctl.fail("DSGetBufferInfo", GC_ERR_IO, "refused by the test", r.unreadable);
    test_log::clear();
    ASSERT_TRUE(capture->start());
    std::vector<const uint8_t*> seen;  // each buffer's memory, checked against the producer's
    EXPECT_TRUE(wait_for([&] {
      const ds_buf* b = capture->retainLatest(0);
      if (!b) return false;
      void* base = nullptr;
      size_t size = sizeof base;
      INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
      EXPECT_EQ(cti->DSGetBufferInfo(ds, b->hdl, BUFFER_INFO_BASE, &type, &base, &size), GC_ERR_SUCCESS);
      EXPECT_EQ(static_cast<const void*>(b->base), base) << "frame " << b->seq;
      if (std::find(seen.begin(), seen.end(), b->base) == seen.end()) seen.push_back(b->base);
      capture->release(b);
      return seen.size() == size_t(r.buffers);
    })) << seen.size()
        << " of " << r.buffers << " buffers seen";
    capture->stop();
    EXPECT_EQ(capture->errorCount(), uint64_t(r.unreadable));
    EXPECT_EQ(test_log::count("ERROR", "get BUFFER_INFO_BASE failed: refused by the test"), r.unreadable);
  }
}

// Without a time stamp from the producer a frame carries the system time of its arrival, silently;
// with one it carries the producer's (here nanoseconds since the acquisition started).
TEST_F(CaptureFake, FramesWithoutATimeStampTakeTheArrivalTime) {
  for (const bool stamped : {false, true}) {
    SCOPED_TRACE(stamped ? "stamped" : "not stamped");
    ctl.set("no_timestamp_ns", stamped ? 0 : 1);
    make();
    test_log::clear();
    const uint64_t before = now_ns();
    ASSERT_TRUE(capture->start());
    ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 3; }));
    const frame_view first = latest(*capture);
    ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 8; }));
    const frame_view later = latest(*capture);
    const uint64_t after = now_ns();
    capture->stop();
    ASSERT_TRUE(first.got && later.got);
    EXPECT_LE(first.ts, later.ts);
    if (stamped) {
      EXPECT_LT(later.ts, after - before);  // the producer's clock, not the system's
      EXPECT_EQ(later.ts % 1000, 0u);       // microseconds as nanoseconds
    } else {
      EXPECT_GE(first.ts, before);
      EXPECT_LE(later.ts, after);
    }
    EXPECT_EQ(test_log::count("ERROR", "BUFFER_INFO_TIMESTAMP_NS"), 0);
    EXPECT_EQ(capture->errorCount(), 0u);
  }
}

// The camera changes its format while the stream runs: each frame is read with its own format, a
// frame larger than the buffers it came in is dropped (and counted) rather than read past its end,
// and the capture follows when the camera returns to a format that fits.
TEST_F(CaptureFake, AFormatChangedMidStreamIsFollowedFrameByFrame) {
  make();
  PORT_HANDLE camera = nullptr;
  ASSERT_EQ(cti->DevGetPort(dev, &camera), 0);
  std::vector<std::string> formats;
  QObject::connect(capture.get(), &ds_capture::formatChanged, [&] {
    formats.push_back(capture->format().toStdString() + " " + std::to_string(capture->width()) + "x" +
                      std::to_string(capture->height()) + "/" + std::to_string(capture->stride()));
  });
  test_log::clear();
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return capture->format() == "Mono8" && capture->width() == 64; }));
  EXPECT_EQ(capture->plsize(), 64u * 48);

  // Smaller and two bytes a pixel: fits the buffers.
  ASSERT_EQ(ctl.set_integer(camera, "Width", 32), 0);
  ASSERT_EQ(ctl.set_integer(camera, "PixelFormat", k_mono16), 0);
  ASSERT_TRUE(wait_for([&] { return capture->format() == "Mono16" && capture->width() == 32; }));
  EXPECT_EQ(capture->stride(), 64u);
  frame_view f;
  ASSERT_TRUE(wait_for([&] {
    f = latest(*capture);
    return f.got && f.pixel_fmt == uint32_t(k_mono16) && f.width == 32;
  }));
  EXPECT_EQ(f.stride, 64u);
  EXPECT_EQ(capture->errorCount(), 0u);

  // Larger than the announced buffers: dropped, counted, logged once; the pool keeps going round.
  ASSERT_EQ(ctl.set_integer(camera, "Width", 128), 0);
  ASSERT_TRUE(wait_for([&] { return capture->errorCount() >= 20; }));
  EXPECT_EQ(test_log::count("ERROR", "frame dropped: 128x48 with line pitch 256 exceeds its buffer of 3072 bytes"), 1);
  EXPECT_EQ(capture->format(), "Mono16");  // the last frame that could be read
  EXPECT_EQ(capture->width(), 32u);

  // Back to what fits: published again.
  ASSERT_EQ(ctl.set_integer(camera, "Width", 64), 0);
  ASSERT_EQ(ctl.set_integer(camera, "PixelFormat", k_mono8), 0);
  ASSERT_TRUE(wait_for([&] { return capture->format() == "Mono8" && capture->width() == 64; }));
  const auto errors = capture->errorCount();
  const auto frames = capture->frameCount();
  ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= frames + 10; }));
  capture->stop();
  EXPECT_EQ(capture->errorCount(), errors);
  EXPECT_EQ(capture->stride(), 0u);  // cleared at the end of the run
  ASSERT_GE(formats.size(), 3u);
  EXPECT_EQ(formats.front(), "Mono8 64x48/64");
  EXPECT_NE(std::find(formats.begin(), formats.end(), "Mono16 32x48/64"), formats.end());
  EXPECT_EQ(std::count_if(formats.begin(), formats.end(), [](const auto& s) { return s.find("128x") != s.npos; }), 0);
}

// One frame in ten cannot be read: each is counted as an error and handed straight back, the
// others are published, and the pool never runs dry.
TEST_F(CaptureFake, AShareOfBadFramesIsCountedAndTheRestPublished) {
  ctl.set("bad_frame_every", 10);
  make();
  test_log::clear();
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return capture->frameCount() >= 200 || !capture->running(); }));
  const frame_view f = latest(*capture);
  capture->stop();
  const auto frames = capture->frameCount(), errors = capture->errorCount();
  EXPECT_GE(frames, 200u);
  // The fake spoils deliveries 9, 19, 29, ... and the capture reads them in order.
  EXPECT_EQ(errors, frames / 10);
  EXPECT_LE(errors, uint64_t(ctl.get("bad_frames")));
  ASSERT_TRUE(f.got);
  EXPECT_EQ(f.pixel_fmt, uint32_t(k_mono8));
  EXPECT_EQ(f.stride, 64u);
  EXPECT_EQ(test_log::count("ERROR", "get BUFFER_INFO_PIXELFORMAT failed: the frame's format was lost"), 1);
}

// The stream's error register counts since its last read: what it held before the start is not
// this run's, what it gathers while running is added to the error count.
TEST_F(CaptureFake, TheErrorRegisterCountsThisRunOnly) {
  make();
  ctl.set("error_register", 5);
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return capture->frameCount() > 0 && ctl.get("error_register_reads") >= 1; }));
  ctl.set("error_register", 7);
  ASSERT_TRUE(wait_for([&] { return capture->errorCount() >= 7; }));
  const auto reads = ctl.get("error_register_reads");
  ASSERT_TRUE(wait_for([&] { return ctl.get("error_register_reads") > reads; }));  // one more read: nothing new
  EXPECT_EQ(capture->errorCount(), 7u);
  capture->stop();
}

// The kill of a cancel reaches the producer after the loop's check but before its wait starts;
// this producer does not remember it, and the run still ends.
TEST_F(CaptureFake, ACancelJustBeforeTheWaitEndsTheRun) {
  make();
  ctl.set("frame_gate", 0);
  ctl.set("event_wait_hold", 1);
  ASSERT_TRUE(capture->start());
  ASSERT_TRUE(wait_for([&] { return capture->capturing() && ctl.get("event_waits_held") >= 1; }));
  capture->cancel();
  ctl.set("event_wait_hold", 0);
  const bool ended = wait_for([&] { return !capture->capturing(); }, 60s);
  if (!ended) ctl.set("frame_gate", 1);  // one frame lets a stuck loop see its cancel, so the test ends
  ASSERT_TRUE(ended);
  EXPECT_EQ(capture->frameCount(), 0u);
  EXPECT_EQ(test_log::count("ERROR", "wait datastream failed"), 0);
  capture->stop();
}

}  // namespace
