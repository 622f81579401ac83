// What a consumer reads of its buffers through the producer's exports, on
// the emulated card that writes the frames into them: the delivered image
// as the card wrote it, buffers smaller than the payload, start, stop and
// flush cycles, EventKill, and an output discard while acquiring.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "acq_cti_fixture.hpp"
#include "heap_use.hpp"

using namespace clw_test;

namespace {

// The emulated camera's "bars" pattern: eight grey levels across the line.
std::uint8_t bars_level(std::size_t x, std::size_t width) {
  return static_cast<std::uint8_t>((static_cast<std::uint64_t>(x) * 8 / width) * 255 / 7);
}

// The camera's frame number, written by the emulated card into a frame's first 8 bytes.
std::uint64_t camera_frame(const void* base) {
  std::uint64_t n = 0;
  std::memcpy(&n, base, sizeof n);
  return n;
}

unsigned env_count(const char* name, unsigned fallback) {
  const char* v = std::getenv(name);
  return v && std::atoi(v) > 0 ? static_cast<unsigned>(std::atoi(v)) : fallback;
}

class AcqCtiBuffers : public AcqCtiFixture {};

// A small camera at 500 frames/s, 512x128 Mono8 (payload 64 KiB).
class FastCamera : public AcqCtiFixture {
 protected:
  std::string scenario() const override { return std::string(CLW_SCENARIOS) + "/fast_camera.json"; }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AcqCtiFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(set_grabber_size(kWidth, kHeight));
  }
  static constexpr std::uint64_t kWidth = 512, kHeight = 128;

  // Waits until the stream's output queue holds at least `count` buffers (false after a generous guard).
  bool await_output(DS_HANDLE ds, std::uint64_t count) {
    for (int i = 0; i < 10000; ++i) {
      if (stream_info(ds, STREAM_INFO_NUM_AWAIT_DELIVERY) >= count) return true;
      Sleep(1);
    }
    return false;
  }
  int buffer_queued(DS_HANDLE ds, BUFFER_HANDLE b) {
    bool8_t queued = 0xEE;
    size_t size = sizeof queued;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(p.DSGetBufferInfo(ds, b, BUFFER_INFO_IS_QUEUED, &type, &queued, &size), 0);
    return queued;
  }
  // The new-buffer event's EVENT_NUM_IN_QUEUE answer, checked to come as a size_t.
  std::size_t event_in_queue(EVENT_HANDLE ev) {
    std::size_t n = 99;
    size_t size = sizeof n;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(p.EventGetInfo(ev, EVENT_NUM_IN_QUEUE, &type, &n, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_SIZET);
    return n;
  }
  BUFFER_HANDLE next_buffer(EVENT_HANDLE ev, GC_ERROR* result = nullptr) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    const GC_ERROR r = p.EventGetData(ev, &data, &size, 5000);
    if (result) *result = r;
    return r == 0 ? data.BufferHandle : nullptr;
  }
};

}  // namespace

// The buffer's information describes the image the card wrote: a consumer
// taking the line step as filled size / delivered height reads every column
// of the camera's bars straight down.
TEST_F(AcqCtiBuffers, DeliveredFrameIsTheImageTheCardWrote) {
  ASSERT_NO_FATAL_FAILURE(set_grabber_size(2048, 1024));
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(3, s));
  ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  ASSERT_EQ(p.EventGetData(s.ev, &data, &size, 5000), 0);
  const BUFFER_HANDLE b = data.BufferHandle;
  const std::uint64_t width = buffer_info(s.ds, b, BUFFER_INFO_WIDTH);
  const std::uint64_t height = buffer_info(s.ds, b, BUFFER_INFO_DELIVERED_IMAGEHEIGHT);
  const std::uint64_t filled = buffer_info(s.ds, b, BUFFER_INFO_SIZE_FILLED);
  EXPECT_EQ(width, 2048u);
  EXPECT_EQ(height, 1024u);
  EXPECT_EQ(buffer_info(s.ds, b, BUFFER_INFO_HEIGHT), 1024u);
  EXPECT_EQ(filled, 2048u * 1024u);
  EXPECT_EQ(buffer_info(s.ds, b, BUFFER_INFO_DATA_SIZE), filled);
  EXPECT_EQ(buffer_info(s.ds, b, BUFFER_INFO_XPADDING), 0u);
  EXPECT_EQ(buffer_info(s.ds, b, BUFFER_INFO_PIXELFORMAT), 0x01080001u);  // Mono8
  ASSERT_GT(height, 0u);
  const std::uint64_t stride = filled / height;
  ASSERT_GE(stride, width);
  const auto* base = reinterpret_cast<const std::uint8_t*>(buffer_info(s.ds, b, BUFFER_INFO_BASE));
  ASSERT_NE(base, nullptr);
  // Column by column: every row holds the camera's level (row 0 starts with the frame number).
  std::size_t bad_columns = 0, first_bad = 0;
  for (std::size_t x = 0; x < width; ++x) {
    bool ok = true;
    for (std::size_t y = x < 8 ? 1 : 0; y < height && ok; ++y) ok = base[y * stride + x] == bars_level(x, width);
    if (!ok && bad_columns++ == 0) first_bad = x;
  }
  EXPECT_EQ(bad_columns, 0u) << "first at column " << first_bad;
  EXPECT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
}

// Grabber widths that are not the camera's, nor a multiple of 4: the card cuts (or pads) each
// camera line to the width it was set for and places the lines at the stride the producer
// programmed; the buffer information gives that stride (width plus XPADDING) and the filled
// size, so every column reads straight down, with the camera's level or, past the camera's
// line, zero.
class GrabberWidth : public AcqCtiFixture, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(GrabberWidth, EveryColumnOfTheDeliveredImageIsStraight) {
  const std::uint64_t width = GetParam(), height = 1024, camera_width = 2048;
  ASSERT_NO_FATAL_FAILURE(set_grabber_size(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)));
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(3, s));
  ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  ASSERT_EQ(p.EventGetData(s.ev, &data, &size, 5000), 0);
  const BUFFER_HANDLE b = data.BufferHandle;
  EXPECT_EQ(buffer_info(s.ds, b, BUFFER_INFO_WIDTH), width);
  EXPECT_EQ(buffer_info(s.ds, b, BUFFER_INFO_HEIGHT), height);
  EXPECT_EQ(buffer_info(s.ds, b, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), height);
  const std::uint64_t stride = width + buffer_info(s.ds, b, BUFFER_INFO_XPADDING);  // Mono8
  const std::uint64_t filled = buffer_info(s.ds, b, BUFFER_INFO_SIZE_FILLED);
  EXPECT_EQ(filled, stride * height);
  ASSERT_LE(filled, buffer_info(s.ds, b, BUFFER_INFO_SIZE));
  const auto* base = reinterpret_cast<const std::uint8_t*>(buffer_info(s.ds, b, BUFFER_INFO_BASE));
  ASSERT_NE(base, nullptr);
  std::size_t bad_columns = 0, first_bad = 0;
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t level = x < camera_width ? bars_level(x, camera_width) : 0;
    bool ok = true;
    for (std::size_t y = x < 8 ? 1 : 0; y < height && ok; ++y) ok = base[y * stride + x] == level;
    if (!ok && bad_columns++ == 0) first_bad = x;
  }
  EXPECT_EQ(bad_columns, 0u) << "first at column " << first_bad;
  EXPECT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
}

INSTANTIATE_TEST_SUITE_P(NotTheCamerasWidth, GrabberWidth, ::testing::Values(2046u, 2047u, 2049u, 16u),
                         [](const auto& info) { return "Width" + std::to_string(info.param); });

// Buffers smaller than the payload, each followed by guard bytes where the
// card's payload would land: the start is refused with the buffer's line,
// nothing is written past any buffer, and the stream starts once the buffers
// are big enough.
TEST_F(FastCamera, BuffersSmallerThanThePayloadAreRefusedAndNeverOverrun) {
  DS_HANDLE ds = open_stream();
  ASSERT_NE(ds, nullptr);
  const std::uint64_t payload = stream_info(ds, STREAM_INFO_PAYLOAD_SIZE);
  ASSERT_EQ(payload, kWidth * kHeight);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  struct small_case {
    const char* what;
    std::vector<std::uint64_t> sizes;
  };
  const small_case cases[] = {
      {"three 4096-byte buffers", {4096, 4096, 4096}},
      {"one short buffer among whole ones", {payload, payload - 1, payload}},
  };
  constexpr std::uint8_t kGuard = 0xA5;
  for (const small_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each buffer with room for a whole payload behind it, all of it guard bytes.
    std::vector<std::vector<std::uint8_t>> memory;
    std::vector<BUFFER_HANDLE> bufs;
    for (std::uint64_t size : c.sizes) {
      memory.emplace_back(static_cast<std::size_t>(size + payload + 4096), kGuard);
      BUFFER_HANDLE b = nullptr;
      ASSERT_EQ(p.DSAnnounceBuffer(ds, memory.back().data(), size, nullptr, &b), 0);
      ASSERT_EQ(p.DSQueueBuffer(ds, b), 0);
      bufs.push_back(b);
    }
    EXPECT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_FALSE(acquiring(ds));
    // A card that had started would have filled a buffer by now (500 frames/s).
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    EXPECT_EQ(p.EventGetData(ev, &data, &size, 300), GC_ERR_TIMEOUT);
    p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
    for (std::size_t i = 0; i < memory.size(); ++i) {
      const auto& m = memory[i];
      const auto guard_start = m.begin() + static_cast<std::ptrdiff_t>(c.sizes[i]);
      EXPECT_EQ(std::count(guard_start, m.end(), kGuard), m.end() - guard_start) << "buffer " << i;
    }
    ASSERT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), 0);
    for (BUFFER_HANDLE b : bufs) ASSERT_EQ(p.DSRevokeBuffer(ds, b, nullptr, nullptr), 0);
  }
  close_lib();
  bool said = false;
  for (const std::string& line : log_lines()) said = said || line.find("DMA add buf handle error") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(FastCamera, StartAfterRefusedSmallBuffersWorksWithWholeOnes) {
  DS_HANDLE ds = open_stream();
  ASSERT_NE(ds, nullptr);
  std::vector<std::uint8_t> small(4096);
  BUFFER_HANDLE tiny = nullptr;
  ASSERT_EQ(p.DSAnnounceBuffer(ds, small.data(), small.size(), nullptr, &tiny), 0);
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(p.DSRevokeBuffer(ds, tiny, nullptr, nullptr), 0);
  const auto bufs = announce(ds, 3);
  for (BUFFER_HANDLE b : bufs) ASSERT_EQ(p.DSQueueBuffer(ds, b), 0);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  GC_ERROR r = 0;
  const BUFFER_HANDLE b = next_buffer(ev, &r);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(frame_id(ds, b), 1u);
  EXPECT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
}

// Start, stop and flush "all to input", over and over, with a filled buffer
// left in the output queue at every stop: each start's first frame is a new
// one (frame id 1, a later camera frame), and the whole process's memory
// stays flat, as it does over as many DMA restarts of a running acquisition.
// The test asks the emulated driver for no log, so it keeps none, as in a
// user's program. ZT_ACQ_CYCLES sets the number of cycles (default 60).
TEST_F(FastCamera, StartStopFlushCyclesBeginWithFreshFramesAndKeepMemoryFlat) {
  const unsigned cycles = env_count("ZT_ACQ_CYCLES", 60);
  constexpr unsigned kWarmUp = 10;
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(4, s));
  std::uint64_t last_camera_frame = 0;
  heap_use cycles_start;
  for (unsigned c = 0; c < kWarmUp + cycles; ++c) {
    SCOPED_TRACE("cycle " + std::to_string(c));
    if (c == kWarmUp) cycles_start = heap_settled();
    ASSERT_EQ(p.DSFlushQueue(s.ds, ACQ_QUEUE_ALL_TO_INPUT), 0);
    ASSERT_EQ(stream_info(s.ds, STREAM_INFO_NUM_QUEUED), 4u);
    ASSERT_EQ(stream_info(s.ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
    ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
    GC_ERROR r = 0;
    const BUFFER_HANDLE first = next_buffer(s.ev, &r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(frame_id(s.ds, first), 1u);
    const std::uint64_t camera = camera_frame(reinterpret_cast<void*>(buffer_info(s.ds, first, BUFFER_INFO_BASE)));
    EXPECT_GT(camera, last_camera_frame);
    last_camera_frame = std::max(last_camera_frame, camera);
    ASSERT_EQ(p.DSQueueBuffer(s.ds, first), 0);
    // A filled buffer waits in the output queue when the stop comes.
    ASSERT_TRUE(await_output(s.ds, 1));
    ASSERT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  }
  const heap_use cycles_growth = heap_settled() - cycles_start;
  // The same number of DMA starts, as all-discard restarts while acquiring. Both counts are
  // taken at rest, the acquisition stopped: what a running card and delivery thread hold at
  // one moment depends on how busy the machine is, not on what the restarts kept.
  auto restart_run = [&](unsigned restarts) {
    ASSERT_EQ(p.DSFlushQueue(s.ds, ACQ_QUEUE_ALL_TO_INPUT), 0);
    ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
    for (unsigned c = 0; c < restarts; ++c) ASSERT_EQ(p.DSFlushQueue(s.ds, ACQ_QUEUE_ALL_DISCARD), 0);
    ASSERT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  };
  ASSERT_NO_FATAL_FAILURE(restart_run(kWarmUp));
  const heap_use restarts_start = heap_settled();
  ASSERT_NO_FATAL_FAILURE(restart_run(cycles));
  const heap_use restarts_growth = heap_settled() - restarts_start;
  std::printf(
      "heap growth over %u cycles: %lld blocks, %lld bytes; over as many DMA restarts: %lld blocks, %lld bytes\n",
      cycles, cycles_growth.blocks, cycles_growth.bytes, restarts_growth.blocks, restarts_growth.bytes);
  // Flat: a few blocks and bytes of slack, however many cycles; a block kept per cycle fails.
  constexpr long long kSlackBlocks = 16, kSlackBytes = 1024;
  EXPECT_LT(cycles_growth.blocks, kSlackBlocks);
  EXPECT_LT(cycles_growth.bytes, kSlackBytes);
  EXPECT_LT(restarts_growth.blocks, kSlackBlocks);
  EXPECT_LT(restarts_growth.bytes, kSlackBytes);
}

// Two threads waiting on one new-buffer event take turns: without frames each gets one
// time-out; while acquiring each answer is a buffer. No answer is an abort.
TEST_F(FastCamera, TwoWaitersOnOneEventTakeTurns) {
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(4, s));
  struct answers {
    int ok = 0, timeout = 0, other = 0;
  };
  auto wait_n = [&](int n, unsigned timeout_ms, bool requeue) {
    answers a;
    for (int i = 0; i < n; ++i) {
      EVENT_NEW_BUFFER_DATA data{};
      size_t size = sizeof data;
      const GC_ERROR r = p.EventGetData(s.ev, &data, &size, timeout_ms);
      if (r == 0) {
        ++a.ok;
        if (requeue) p.DSQueueBuffer(s.ds, data.BufferHandle);
      } else if (r == GC_ERR_TIMEOUT) {
        ++a.timeout;
      } else {
        ++a.other;
      }
    }
    return a;
  };
  {
    auto second = std::async(std::launch::async, [&] { return wait_n(1, 300, false); });
    const answers first = wait_n(1, 300, false);
    const answers other = second.get();
    EXPECT_EQ(first.timeout + other.timeout, 2);
    EXPECT_EQ(first.ok + other.ok + first.other + other.other, 0);
  }
  ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  constexpr int kEach = 20;
  auto second = std::async(std::launch::async, [&] { return wait_n(kEach, 5000, true); });
  const answers first = wait_n(kEach, 5000, true);
  const answers other = second.get();
  EXPECT_EQ(first.ok, kEach);
  EXPECT_EQ(other.ok, kEach);
  EXPECT_EQ(first.timeout + other.timeout + first.other + other.other, 0);
  EXPECT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
}

// No success without the output: DSGetBufferID answers the announced buffers in order and
// -1017 past them; EventGetDataInfo reads a new-buffer datum's handle and user pointer.
TEST_F(FastCamera, BufferIdsAndEventDataInfoAnswerWhatTheyWrite) {
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(3, s));
  for (std::uint32_t i = 0; i < 3; ++i) {
    BUFFER_HANDLE h = nullptr;
    EXPECT_EQ(p.DSGetBufferID(s.ds, i, &h), 0);
    EXPECT_EQ(h, s.bufs[i]);
  }
  int untouched = 0;
  BUFFER_HANDLE h = &untouched;
  EXPECT_EQ(p.DSGetBufferID(s.ds, 3, &h), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(p.DSGetBufferID(s.ds, 99, &h), GC_ERR_INVALID_INDEX);
  EXPECT_EQ(h, &untouched);
  EXPECT_EQ(p.DSGetBufferID(s.ds, 0, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(p.DSGetBufferID(nullptr, 0, &h), GC_ERR_INVALID_HANDLE);
  // A buffer the card has not filled yet holds nothing.
  EXPECT_EQ(buffer_info(s.ds, s.bufs[0], BUFFER_INFO_SIZE_FILLED), 0u);
  EXPECT_EQ(buffer_info(s.ds, s.bufs[0], BUFFER_INFO_DELIVERED_IMAGEHEIGHT), 0u);

  ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  ASSERT_EQ(p.EventGetData(s.ev, &data, &size, 5000), 0);
  EXPECT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  void* id = nullptr;
  size = sizeof id;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(p.EventGetDataInfo(s.ev, &data, sizeof data, EVENT_DATA_ID, &type, &id, &size), 0);
  EXPECT_EQ(id, data.BufferHandle);
  EXPECT_EQ(type, INFO_DATATYPE_PTR);
  EXPECT_EQ(size, sizeof id);
  void* user = &untouched;
  size = sizeof user;
  EXPECT_EQ(p.EventGetDataInfo(s.ev, &data, sizeof data, EVENT_DATA_VALUE, &type, &user, &size), 0);
  EXPECT_EQ(user, data.pUserPointer);
  // Without an output: the size and the type.
  for (EVENT_DATA_INFO_CMD cmd : {EVENT_DATA_ID, EVENT_DATA_VALUE}) {
    type = 0;
    size = 0;
    EXPECT_EQ(p.EventGetDataInfo(s.ev, &data, sizeof data, cmd, &type, nullptr, &size), 0) << cmd;
    EXPECT_EQ(size, sizeof(void*)) << cmd;
    EXPECT_EQ(type, INFO_DATATYPE_PTR) << cmd;
  }
  struct row {
    const char* what;
    const void* in;
    size_t in_size;
    EVENT_DATA_INFO_CMD cmd;
    size_t out_size;
    GC_ERROR expected;
  };
  const row rows[] = {
      {"numeric id", &data, sizeof data, EVENT_DATA_NUMID, 8, GC_ERR_NOT_IMPLEMENTED},
      {"unknown command", &data, sizeof data, 1000, 8, GC_ERR_NOT_IMPLEMENTED},
      {"no input", nullptr, sizeof data, EVENT_DATA_ID, 8, GC_ERR_INVALID_PARAMETER},
      {"short input", &data, sizeof data - 1, EVENT_DATA_ID, 8, GC_ERR_INVALID_PARAMETER},
      {"short output", &data, sizeof data, EVENT_DATA_ID, 4, GC_ERR_BUFFER_TOO_SMALL},
  };
  for (const row& r : rows) {
    std::uint64_t value = 0x5A5A5A5A5A5A5A5Aull;
    size = r.out_size;
    EXPECT_EQ(p.EventGetDataInfo(s.ev, r.in, r.in_size, r.cmd, &type, &value, &size), r.expected) << r.what;
    EXPECT_EQ(value, 0x5A5A5A5A5A5A5A5Aull) << r.what;
  }
  EXPECT_EQ(p.EventGetDataInfo(nullptr, &data, sizeof data, EVENT_DATA_ID, &type, &id, &size), GC_ERR_INVALID_HANDLE);
}

// The new-buffer event's queue count is the buffers delivered and not yet taken: each delivery
// adds one, each EventGetData takes one.
TEST_F(FastCamera, EventQueueCountFollowsTheDeliveries) {
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(3, s));
  const auto in_queue = [&] { return event_in_queue(s.ev); };
  EXPECT_EQ(in_queue(), 0u);
  ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  // Three buffers and nobody taking them: all three wait in the queue (a generous wait, under load).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (in_queue() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  EXPECT_EQ(in_queue(), 3u);
  EXPECT_EQ(stream_info(s.ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 3u);
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  ASSERT_EQ(p.EventGetData(s.ev, &data, &size, 5000), 0);
  EXPECT_EQ(in_queue(), 2u);
}

// EventFlush while acquiring drops the delivered buffers nobody fetched: the queue count and
// the stream's waiting count fall to 0, the dropped buffers are in neither list (queued again
// by the consumer, not refused as still waiting), no stale one is fetched, and frames go on.
TEST_F(FastCamera, EventFlushDropsTheUnreadDeliveriesAndAcquisitionGoesOn) {
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(3, s));
  const auto in_queue = [&] { return event_in_queue(s.ev); };
  ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  // All three delivered and unread: the card holds none, so nothing moves until the consumer acts.
  ASSERT_TRUE(await_output(s.ds, 3));
  std::uint64_t newest_flushed = 0;
  for (BUFFER_HANDLE b : s.bufs) newest_flushed = std::max(newest_flushed, frame_id(s.ds, b));
  ASSERT_EQ(p.EventFlush(s.ev), 0);
  EXPECT_EQ(in_queue(), 0u);
  EXPECT_EQ(stream_info(s.ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
  for (BUFFER_HANDLE b : s.bufs) EXPECT_EQ(buffer_queued(s.ds, b), 0);
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  EXPECT_EQ(p.EventGetData(s.ev, &data, &size, 300), GC_ERR_TIMEOUT);
  // A flush with nothing waiting answers 0 as well.
  EXPECT_EQ(p.EventFlush(s.ev), 0);
  // The consumer hands them back; each comes back with a frame taken after the flush.
  for (BUFFER_HANDLE b : s.bufs) ASSERT_EQ(p.DSQueueBuffer(s.ds, b), 0);
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    GC_ERROR r = -1;
    const BUFFER_HANDLE b = next_buffer(s.ev, &r);
    ASSERT_EQ(r, 0);
    EXPECT_NE(std::find(s.bufs.begin(), s.bufs.end(), b), s.bufs.end());
    EXPECT_GT(frame_id(s.ds, b), newest_flushed);
    ASSERT_EQ(p.DSQueueBuffer(s.ds, b), 0);
  }
  EXPECT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
}

// EventKill ends the wait in progress, or else the next one, with -1012;
// the event stays registered and waits as before afterwards.
TEST_F(FastCamera, EventKillEndsOneWaitWithAbort) {
  DS_HANDLE ds = open_stream();
  ASSERT_NE(ds, nullptr);
  const auto bufs = announce(ds, 3);
  for (BUFFER_HANDLE b : bufs) ASSERT_EQ(p.DSQueueBuffer(ds, b), 0);
  EVENT_HANDLE buffers = nullptr, link = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &buffers), 0);
  ASSERT_EQ(p.GCRegisterEvent(dev, kEvent4004, &link), 0);
  for (EVENT_HANDLE ev : {buffers, link}) {
    SCOPED_TRACE(ev == buffers ? "new-buffer event" : "device event 4004");
    std::uint8_t record[128] = {};
    // A consumer blocked without a time-out is released.
    auto waiter = std::async(std::launch::async, [&] {
      size_t size = sizeof record;
      return p.EventGetData(ev, record, &size, GENTL_INFINITE);
    });
    Sleep(50);  // most likely blocked by now; a kill that comes first ends its wait all the same
    EXPECT_EQ(p.EventKill(ev), 0);
    const bool released = waiter.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(released);
    if (!released) {  // unregistering releases it
      if (ev == buffers)
        p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
      else
        p.GCUnregisterEvent(dev, kEvent4004);
      waiter.wait();
      return;
    }
    EXPECT_EQ(waiter.get(), GC_ERR_ABORT);
    // Without a waiter the kill ends the next wait at once, and only that one.
    EXPECT_EQ(p.EventKill(ev), 0);
    size_t size = sizeof record;
    EXPECT_EQ(p.EventGetData(ev, record, &size, 10000), GC_ERR_ABORT);
    size = sizeof record;
    EXPECT_EQ(p.EventGetData(ev, record, &size, 50), GC_ERR_TIMEOUT);
  }
  int stray = 0;
  EXPECT_EQ(p.EventKill(nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.EventKill(&stray), GC_ERR_INVALID_HANDLE);
  // The killed new-buffer event still delivers.
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  GC_ERROR r = 0;
  const BUFFER_HANDLE b = next_buffer(buffers, &r);
  EXPECT_EQ(r, 0);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
}

// An output discard while acquiring drops only the filled buffers waiting
// for the consumer: the card keeps the pool, frames go on, and every frame
// id is either fetched or one of the discarded buffers.
TEST_F(FastCamera, OutputDiscardWhileAcquiringLosesNoFrame) {
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(8, s));
  ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  std::uint64_t fetched = 0, last_id = 0;
  auto fetch = [&](int count) {
    for (int i = 0; i < count; ++i) {
      GC_ERROR r = 0;
      const BUFFER_HANDLE b = next_buffer(s.ev, &r);
      ASSERT_EQ(r, 0) << "frame " << fetched + 1;
      const std::uint64_t id = frame_id(s.ds, b);
      EXPECT_GT(id, last_id);
      last_id = id;
      ++fetched;
      ASSERT_EQ(p.DSQueueBuffer(s.ds, b), 0);
    }
  };
  ASSERT_NO_FATAL_FAILURE(fetch(3));
  ASSERT_TRUE(await_output(s.ds, 2));
  ASSERT_EQ(p.DSFlushQueue(s.ds, ACQ_QUEUE_OUTPUT_DISCARD), 0);
  EXPECT_TRUE(acquiring(s.ds));
  // The discarded buffers are the ones in neither list (the consumer holds none).
  std::uint64_t discarded = 0;
  for (BUFFER_HANDLE b : s.bufs) discarded += buffer_queued(s.ds, b) == 0 ? 1 : 0;
  EXPECT_GE(discarded, 2u);
  // Back into the pool: they join the card's buffers while it runs.
  ASSERT_EQ(p.DSFlushQueue(s.ds, ACQ_QUEUE_UNQUEUED_TO_INPUT), 0);
  for (BUFFER_HANDLE b : s.bufs) EXPECT_EQ(buffer_queued(s.ds, b), 1);
  ASSERT_NO_FATAL_FAILURE(fetch(40));
  // Frames the camera sent while no buffer waited at the card are lost there, and counted.
  std::uint64_t lost = 0;
  size_t size = sizeof lost;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(p.DSGetInfo(s.ds, STREAM_INFO_NUM_UNDERRUN, &type, &lost, &size), 0);
  // The count also takes frames lost after the last one fetched (a busy machine), which the last
  // id does not: every id up to it is fetched, discarded or lost, and none twice.
  EXPECT_GE(last_id, fetched + discarded);
  EXPECT_LE(last_id, fetched + discarded + lost);
  EXPECT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  close_lib();
  for (const std::string& line : log_lines()) EXPECT_EQ(line.find("not found"), std::string::npos) << line;
}

// A consumer that registers the new-buffer event and leaves it unread: once its buffers are all
// delivered the card has none and the camera's frames are lost there. The card counts them when
// it fills its next buffer, so the loss shows as soon as the consumer hands buffers back:
// STREAM_INFO_NUM_UNDERRUN counts it, the card's own counter (the device's FrameAbandon)
// agrees, the frame ids leave a gap of exactly the frames lost, and NUM_DELIVERED counts every
// buffer delivered. The event stays unread ZT_UNREAD_SECONDS (default 2; 600 for the long run,
// which tells the process's memory before and after): at 500 frames/s, hundreds of frames.
TEST_F(FastCamera, FramesLostWhileTheEventIsUnreadLeaveAGapAndAreCounted) {
  constexpr std::uint64_t kBuffers = 4;
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(static_cast<int>(kBuffers), s));
  const auto underrun = [&] { return stream_info(s.ds, STREAM_INFO_NUM_UNDERRUN); };
  using get_int_fn = GC_ERROR (*)(void*, const char*, std::int64_t*);
  const auto get_int = reinterpret_cast<get_int_fn>(p.symbol("zt_genapi_get_integer"));
  ASSERT_NE(get_int, nullptr);
  const auto frame_abandon = [&] {
    std::int64_t v = -1;
    EXPECT_EQ(get_int(dev, "FrameAbandon", &v), 0);
    return v;
  };
  EXPECT_EQ(stream_info(s.ds, STREAM_INFO_NUM_DELIVERED), 0u);
  EXPECT_EQ(underrun(), 0u);
  ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  ASSERT_TRUE(await_output(s.ds, kBuffers));
  const unsigned unread = env_count("ZT_UNREAD_SECONDS", 2);
  std::printf("unread for %u s, committed at start %lld bytes\n", unread, committed_bytes());
  std::fflush(stdout);
  // The consumer's own pause, not a wait for the producer: the camera runs on meanwhile.
  Sleep(unread * 1000);
  std::printf("committed at end %lld bytes\n", committed_bytes());
  // Nothing was delivered past the four buffers.
  EXPECT_EQ(stream_info(s.ds, STREAM_INFO_NUM_DELIVERED), kBuffers);
  EXPECT_EQ(stream_info(s.ds, STREAM_INFO_NUM_AWAIT_DELIVERY), kBuffers);
  // Read in the camera's order (a machine too busy to keep up may lose frames even here).
  std::vector<BUFFER_HANDLE> held;
  std::uint64_t last_id = 0;
  for (std::uint64_t i = 1; i <= kBuffers; ++i) {
    GC_ERROR r = -1;
    const BUFFER_HANDLE b = next_buffer(s.ev, &r);
    ASSERT_EQ(r, 0);
    const std::uint64_t id = frame_id(s.ds, b);
    EXPECT_GT(id, last_id);
    last_id = id;
    held.push_back(b);
  }
  const std::uint64_t lost_held = underrun();
  EXPECT_EQ(lost_held, last_id - kBuffers);
  // Handed back, the next frame's id is past every frame lost meanwhile, and the count says so.
  for (BUFFER_HANDLE b : held) ASSERT_EQ(p.DSQueueBuffer(s.ds, b), 0);
  GC_ERROR r = -1;
  BUFFER_HANDLE b = next_buffer(s.ev, &r);
  ASSERT_EQ(r, 0);
  const std::uint64_t gap = frame_id(s.ds, b) - last_id - 1;
  last_id += gap + 1;
  const std::uint64_t lost_seen = underrun();
  const std::int64_t abandon = frame_abandon();
  EXPECT_GT(gap, 0u) << "no frame lost in " << unread << " s without a buffer";
  EXPECT_GE(lost_seen, lost_held + gap);
  // The card's live counter: at least what the delivered frames carried.
  EXPECT_GE(abandon, static_cast<std::int64_t>(lost_held + gap));
  std::uint64_t fetched = kBuffers + 1;
  ASSERT_EQ(p.DSQueueBuffer(s.ds, b), 0);
  for (int n = 0; n < 20; ++n) {
    b = next_buffer(s.ev, &r);
    ASSERT_EQ(r, 0);
    const std::uint64_t id = frame_id(s.ds, b);
    EXPECT_GT(id, last_id);
    last_id = id;
    ++fetched;
    ASSERT_EQ(p.DSQueueBuffer(s.ds, b), 0);
  }
  EXPECT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  // Stopped: the buffers delivered and not yet read are read too, so every delivery is seen.
  for (EVENT_NEW_BUFFER_DATA data{};;) {
    size_t size = sizeof data;
    if (p.EventGetData(s.ev, &data, &size, 0) != 0) break;
    const std::uint64_t id = frame_id(s.ds, data.BufferHandle);
    EXPECT_GT(id, last_id);
    last_id = id;
    ++fetched;
  }
  // Every delivery counted, and the gaps in the ids are the frames counted lost, no more, no fewer.
  EXPECT_EQ(stream_info(s.ds, STREAM_INFO_NUM_DELIVERED), fetched);
  const std::uint64_t lost_total = underrun();
  EXPECT_EQ(last_id - fetched, lost_total);
  std::printf("frames delivered %llu, lost %llu, last id %llu\n", static_cast<unsigned long long>(fetched),
              static_cast<unsigned long long>(lost_total), static_cast<unsigned long long>(last_id));
}
