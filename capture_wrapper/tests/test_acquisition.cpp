// Acquisition through the fake producer: the frame thread and its ends,
// restart, failed starts, polling and copying, stream and buffer information.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "kcap_test_support.h"

using namespace kcap_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// State shared between a test and the frame thread: the mutex guards ids, and the counters are
// atomic. Tests keep it on their own stack, so the thread has to end before the test body returns.
struct frames {
  std::mutex m;
  std::vector<uint64_t> ids;
  std::atomic<int> calls{0};
  std::atomic<int> bad{0};
  void* cap = nullptr;
  bool requeue = false;  // the callback queues the buffer itself
};

// Counts a frame as bad unless its buffer information is readable, the size and base agree with
// the arguments, and the bytes follow the pattern for its frame id. calls is raised last, so a
// test that sees the tenth call also sees the checks of that frame.
void on_frame(void* user, void* buffer, void* base, uint64_t size) {
  auto* f = static_cast<frames*>(user);
  _cxp_buf_info_ info{};
  if (!kcap_get_buf_info(f->cap, buffer, &info, false) || size != kPayload || info.base != base ||
      !frame_matches(base, size, info.frame_id))
    ++f->bad;
  {
    std::lock_guard<std::mutex> lock(f->m);
    f->ids.push_back(info.frame_id);
  }
  // Must come after the checks, because a queued buffer may be filled again at once.
  if (f->requeue) kcap_back_buffer(f->cap, buffer);
  ++f->calls;
}

std::atomic<int> g_plain_calls{0};
void count_frame(void*, void*, void*, uint64_t) { ++g_plain_calls; }

}  // namespace

// Ten frames pass through four buffers, so the library has to queue buffers again by itself. The
// revoked count is four, one for each buffer and not for each frame.
TEST_F(capture, CallbackGetsEveryFrameUpToTheCount) {
  frames f;
  f.cap = cap;
  ASSERT_TRUE(kcap_start_capture(cap, on_frame, &f, 4, 10, false));
  // The thread ends by itself at the count. Waiting for that first makes the exact comparison of
  // calls meaningful.
  ASSERT_TRUE(eventually([&] { return !object().thread_active(); }));
  EXPECT_EQ(f.calls.load(), 10);
  EXPECT_EQ(f.bad.load(), 0);
  EXPECT_EQ(fake().get("cmd_AcquisitionStart"), 1);
  EXPECT_TRUE(kcap_stop_capture(cap));
  // Everything announced was revoked; no size the producer refused.
  EXPECT_EQ(fake().state("announced"), 0);
  EXPECT_EQ(fake().get("revoked"), 4);
  EXPECT_EQ(fake().get("last_alloc_size"), static_cast<int64_t>(kPayload));
  EXPECT_EQ(fake().get("small_info_size"), 0);
  EXPECT_EQ(fake().get("event_size_seen"), 16);
  EXPECT_GE(fake().get("cmd_AcquisitionStop"), 1);
}

TEST_F(capture, ThreadEndsOnTimeout) {
  // Holds frames back, so the fetch can only time out.
  fake().set("frame_gate", 0);
  _cxp_callback_param_ param{100};
  ASSERT_TRUE(kcap_set_callback_param(cap, &param));
  frames f;
  f.cap = cap;
  CaptureStdout();
  ASSERT_TRUE(kcap_start_capture(cap, on_frame, &f, 2, 5, false));
  // The result is kept and checked later, so that the stdout capture is ended before a failing
  // assertion can leave the test.
  bool ended = eventually([&] { return !object().thread_active(); });
  std::string out = GetCapturedStdout();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(contains(out, "[KCAP]card 0: get no data(-1011), break get data thread")) << out;
  EXPECT_EQ(f.calls.load(), 0);
  EXPECT_TRUE(object().is_running());  // stays running until stopped
}

// The second start comes without a stop in between. The object still counts as running, but its
// thread has ended, so the stream is started again; the same counter goes from 5 to 10.
TEST_F(capture, RestartAfterTheThreadEndedByItself) {
  frames f;
  f.cap = cap;
  ASSERT_TRUE(kcap_start_capture(cap, on_frame, &f, 3, 5, false));
  ASSERT_TRUE(eventually([&] { return !object().thread_active(); }));
  ASSERT_EQ(f.calls.load(), 5);
  ASSERT_TRUE(kcap_start_capture(cap, on_frame, &f, 3, 5, false));
  ASSERT_TRUE(eventually([&] { return !object().thread_active(); }));
  EXPECT_EQ(f.calls.load(), 10);
  EXPECT_EQ(fake().get("ds_start_calls"), 2);
  EXPECT_EQ(f.bad.load(), 0);
  EXPECT_TRUE(kcap_stop_capture(cap));
  EXPECT_EQ(fake().state("announced"), 0);
}

TEST_F(capture, StartWhileRunningChangesNothing) {
  frames f;
  f.cap = cap;
  // The null user pointer keeps this capture going past its count of 1, so the thread is sure to
  // be active when the second start arrives.
  ASSERT_TRUE(kcap_start_capture(cap, count_frame, nullptr, 3, 1, false));
  CaptureStdout();
  EXPECT_TRUE(kcap_start_capture(cap, on_frame, &f, 3, 1, false));
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP] start_gentl_capture is running"));
  EXPECT_EQ(fake().get("ds_start_calls"), 1);
  EXPECT_TRUE(kcap_stop_capture(cap));
}

TEST_F(capture, NullUserPointerRunsUntilStopped) {
  // The counter is global and keeps its value between tests in one process.
  g_plain_calls = 0;
  ASSERT_TRUE(kcap_start_capture(cap, count_frame, nullptr, 3, 1, false));
  // Five calls against a requested count of 1 show that the count does not apply when the user
  // pointer is null.
  EXPECT_TRUE(eventually([] { return g_plain_calls.load() >= 5; }));
  EXPECT_TRUE(object().thread_active());
  EXPECT_TRUE(kcap_stop_capture(cap));
  EXPECT_FALSE(object().thread_active());
  EXPECT_EQ(fake().state("announced"), 0);
}

// A zero count is refused before any buffer is announced or the stream started.
TEST_F(capture, CaptureCountZeroTouchesNothing) {
  CaptureStdout();
  EXPECT_FALSE(kcap_start_capture(cap, count_frame, nullptr, 3, 0, false));
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP ERROR] cap_count is 0"));
  EXPECT_EQ(fake().get("announced"), 0);
  EXPECT_EQ(fake().get("ds_start_calls"), 0);
}

// The stream start fails first without and then with exceptions. Each time the camera command
// count stays 0, which shows that the command is sent only after the stream has started.
TEST_F(capture, FailedStartUndoesEverythingAndNeverStartsTheCamera) {
  fake().set("fail_start", 1);
  CaptureStdout();
  EXPECT_FALSE(kcap_start_capture(cap, count_frame, nullptr, 3, 1, false));
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "[KCAP ERROR]  DSStartAcquisition(-1010)")) << out;
  EXPECT_TRUE(contains(out, "[KCAP INFO] start_gentl_capture result: (-1010)"));
  EXPECT_EQ(fake().get("cmd_AcquisitionStart"), 0);
  EXPECT_EQ(fake().state("announced"), 0);
  EXPECT_EQ(fake().state("registered"), 0);
  EXPECT_FALSE(object().is_running());
  EXPECT_FALSE(object().thread_active());
  // With exceptions the code leaves the function.
  kcap_enable_seh_exception(true);
  try {
    kcap_start(cap, 2);
    ADD_FAILURE() << "no exception";
  } catch (const kcap_gentl_error& e) {
    EXPECT_EQ(e.code(), GC_ERR_IO);
    EXPECT_TRUE(contains(e.what(), "[KCAP]start_gentl_capture error"));
  }
  // Switched off again so that the following calls report by return value.
  kcap_enable_seh_exception(false);
  EXPECT_EQ(fake().get("cmd_AcquisitionStart"), 0);
  fake().set("fail_start", 0);
  // The same object starts once the fault is gone. The command count of 1 belongs to this start
  // alone, so the two failed attempts left nothing behind.
  EXPECT_TRUE(kcap_start(cap, 2));
  EXPECT_EQ(fake().get("cmd_AcquisitionStart"), 1);
}

// One fault for the fake producer: the test name, the switch and its value, and the error code the
// start is expected to report.
struct failure_case {
  const char* name;
  const char* switch_name;
  int64_t value;
  GC_ERROR code;
};

class failed_starts : public capture, public ::testing::WithParamInterface<failure_case> {};

// Runs once for each fault. The expected text is built from the code, so GC_ERR_IO looks for the
// result (-1010).
TEST_P(failed_starts, LeaveNothingAnnouncedOrRunning) {
  fake().set(GetParam().switch_name, GetParam().value);
  CaptureStdout();
  EXPECT_FALSE(kcap_start(cap, 4));
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "start_gentl_capture result: (" + std::to_string(GetParam().code) + ")")) << out;
  EXPECT_EQ(fake().state("announced"), 0);
  EXPECT_EQ(fake().state("acquiring"), 0);
  EXPECT_EQ(fake().state("registered"), 0);
  EXPECT_EQ(fake().get("cmd_AcquisitionStart"), 0);
}

// The lambda uses the case name as the end of the test name. Google Test needs these to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(faults, failed_starts,
                         ::testing::Values(failure_case{"payload", "fail_payload", 1, GC_ERR_IO},
                                           failure_case{"announce", "fail_announce_at", 2, GC_ERR_RESOURCE_EXHAUSTED},
                                           failure_case{"queue", "fail_queue_at", 1, GC_ERR_IO}),
                         [](const auto& info) { return std::string(info.param.name); });

// A first field of 2 is refused, as is a null pointer, while 1 is accepted. With 1 set before the
// start, the stream runs but neither camera command is sent.
TEST_F(capture, StartParameterKeepsTheCameraCommandsToTheCaller) {
  _cap_start_stream_param_ bad{2, 0};
  CaptureStdout();
  EXPECT_FALSE(kcap_set_start_param(cap, &bad));
  EXPECT_TRUE(contains(GetCapturedStdout(), "[KCAP ERROR] set_start_param error: -1019"));
  EXPECT_FALSE(kcap_set_start_param(cap, nullptr));
  _cap_start_stream_param_ keep{1, 0};
  ASSERT_TRUE(kcap_set_start_param(cap, &keep));
  ASSERT_TRUE(kcap_start(cap, 2));
  EXPECT_TRUE(kcap_stop(cap));
  EXPECT_EQ(fake().get("cmd_AcquisitionStart"), 0);
  EXPECT_EQ(fake().get("cmd_AcquisitionStop"), 0);
}

TEST_F(capture, UnreadableBufferIsQueuedAgainNotLost) {
  // Two buffers; two base reads fail. Had those buffers been dropped, the
  // stream would run dry and the thread would time out before six frames.
  fake().set("fail_base_info", 2);
  // Shorter than the ten seconds eventually waits, so a stream that ran dry would end the thread
  // and show up as too few calls.
  _cxp_callback_param_ param{3000};
  ASSERT_TRUE(kcap_set_callback_param(cap, &param));
  frames f;
  f.cap = cap;
  ASSERT_TRUE(kcap_start_capture(cap, on_frame, &f, 2, 6, false));
  ASSERT_TRUE(eventually([&] { return !object().thread_active(); }));
  EXPECT_EQ(fake().get("base_info_failed"), 2);
  EXPECT_EQ(f.calls.load(), 6);
  EXPECT_EQ(f.bad.load(), 0);
}

TEST_F(capture, UserRequeueIsInForceFromTheFirstFrame) {
  // The callback keeps every buffer: with two buffers exactly two frames
  // arrive, then the stream starves and the fetch times out.
  _cxp_callback_param_ param{300};
  ASSERT_TRUE(kcap_set_callback_param(cap, &param));
  // If the flag took effect late, the thread could queue the first buffer itself and a third call
  // would arrive. Repeated rounds give that race several chances to show.
  for (int round = 0; round < 5; ++round) {
    frames f;
    f.cap = cap;
    ASSERT_TRUE(kcap_start_capture(cap, on_frame, &f, 2, 100, true));
    ASSERT_TRUE(eventually([&] { return !object().thread_active(); }));
    EXPECT_EQ(f.calls.load(), 2) << "round " << round;
    // Revokes the buffers the callback kept, so each round starts with two fresh ones.
    ASSERT_TRUE(kcap_stop_capture(cap));
    EXPECT_EQ(fake().state("announced"), 0);
  }
}

TEST_F(capture, CallbackThatQueuesItselfKeepsTheStreamGoing) {
  frames f;
  f.cap = cap;
  // Goes with the last argument of the start: the library leaves queueing to the callback, which
  // does it here. Twenty frames on two buffers are possible only if each one comes back.
  f.requeue = true;
  ASSERT_TRUE(kcap_start_capture(cap, on_frame, &f, 2, 20, true));
  ASSERT_TRUE(eventually([&] { return !object().thread_active(); }));
  EXPECT_EQ(f.calls.load(), 20);
  EXPECT_EQ(f.bad.load(), 0);
}

// A frame the camera ends early reaches the callback with the bytes it holds, and its fill record
// says incomplete with the lines delivered; a whole frame says neither.
struct fill_seen {
  void* cap = nullptr;
  std::mutex m;
  std::vector<uint64_t> sizes;
  std::vector<_cxp_buf_fill_> fills;
  std::atomic<int> unanswered{0};
};

// Stores a size and a record even when the query failed, so both vectors keep the same index for
// the same frame.
void on_fill(void* user, void* buffer, void*, uint64_t size) {
  auto* f = static_cast<fill_seen*>(user);
  _cxp_buf_fill_ fill{};
  if (!kcap_get_buf_fill(f->cap, buffer, &fill)) ++f->unanswered;
  std::lock_guard<std::mutex> lock(f->m);
  f->sizes.push_back(size);
  f->fills.push_back(fill);
}

TEST_F(capture, CallbackAndFillRecordTellAFrameCutShort) {
  struct fill_case {
    int64_t delivered_lines;  // 0: whole frames
    uint64_t lines;
    bool incomplete;
  };
  // A line is 64 bytes and a whole frame 48 lines. With 20 delivered lines the expected size is
  // 1280 bytes and the frame is incomplete; with 100 it is held to 48 lines, 3072 bytes, and
  // counts as whole.
  const fill_case cases[] = {{0, 48, false}, {20, 20, true}, {1, 1, true}, {48, 48, false}, {100, 48, false}};
  for (const fill_case& c : cases) {
    SCOPED_TRACE("delivered_lines " + std::to_string(c.delivered_lines));
    fake().set("delivered_lines", c.delivered_lines);
    fill_seen f;
    f.cap = cap;
    ASSERT_TRUE(kcap_start_capture(cap, on_fill, &f, 2, 3, false));
    ASSERT_TRUE(eventually([&] { return !object().thread_active(); }));
    // With the thread ended and the capture stopped, the vectors can be read without the lock.
    ASSERT_TRUE(kcap_stop_capture(cap));
    EXPECT_EQ(f.unanswered.load(), 0);
    ASSERT_EQ(f.fills.size(), 3u);
    for (size_t i = 0; i < f.fills.size(); ++i) {
      EXPECT_EQ(f.sizes[i], 64u * c.lines);
      EXPECT_EQ(f.fills[i].size_filled, 64u * c.lines);
      EXPECT_EQ(f.fills[i].delivered_height, c.lines);
      EXPECT_EQ(f.fills[i].is_incomplete, c.incomplete ? 1 : 0);
    }
  }
  // Nothing to answer for: no record, no buffer, no capture object.
  _cxp_buf_fill_ fill{};
  EXPECT_FALSE(kcap_get_buf_fill(cap, nullptr, &fill));
  // The address of fill serves as an arbitrary non-null buffer, since the null capture object
  // alone must cause the refusal.
  EXPECT_FALSE(kcap_get_buf_fill(nullptr, &fill, &fill));
}

// Eight fetches on three buffers work only because each round gives its buffer back; otherwise the
// stream would be empty after the third.
TEST_F(capture, PolledFetchWritesEveryOutputAndReturnsBuffers) {
  ASSERT_TRUE(kcap_start(cap, 3));
  for (int i = 0; i < 8; ++i) {
    void* buffer = nullptr;
    void* base = nullptr;
    size_t size = 0;
    ASSERT_TRUE(kcap_get_buf(cap, 2000, &buffer, &base, &size)) << i;
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(size, kPayload);
    _cxp_buf_info_ info{};
    ASSERT_TRUE(kcap_get_buf_info(cap, buffer, &info, false));
    EXPECT_TRUE(frame_matches(base, size, info.frame_id));
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
    EXPECT_EQ(info.pixel_format, 0x01080001u);
    EXPECT_STREQ(info.tl_type, "CXP");
    EXPECT_TRUE(kcap_back_buffer(cap, buffer));
  }
  void* buffer = nullptr;
  EXPECT_FALSE(kcap_get_buf(cap, 10, &buffer, nullptr, nullptr));
  _cxp_ds_info_ ds{};
  // Asked before the stop, because the record is expected to say that grabbing is still on.
  ASSERT_TRUE(kcap_get_data_stream_info(cap, &ds, false));
  EXPECT_EQ(ds.num_announced, 3u);
  EXPECT_EQ(ds.payload_size, kPayload);
  EXPECT_EQ(ds.is_grabbing, 1);
  EXPECT_EQ(ds.defines_payload_size, 1);
  EXPECT_EQ(ds.buf_announce_min, 1u);
  EXPECT_TRUE(kcap_stop(cap));
  EXPECT_EQ(fake().get("small_info_size"), 0);
}

TEST_F(capture, FetchAfterStopWritesNothing) {
  ASSERT_TRUE(kcap_start(cap, 2));
  ASSERT_TRUE(kcap_stop(cap));
  // Marker values that are compared but never dereferenced; a fetch that fails must leave all
  // three outputs as they were.
  void* buffer = reinterpret_cast<void*>(0x1);
  void* base = reinterpret_cast<void*>(0x2);
  size_t size = 3;
  EXPECT_FALSE(kcap_get_buf(cap, 10, &buffer, &base, &size));
  EXPECT_EQ(buffer, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(base, reinterpret_cast<void*>(0x2));
  EXPECT_EQ(size, 3u);
}

TEST_F(capture, CopyNeverWritesPastTheDestination) {
  ASSERT_TRUE(kcap_start(cap, 2));
  constexpr size_t kGuard = 64;
  // The 64 bytes past the frame hold 0xEE, so a copy that runs over the end changes at least one
  // of them.
  std::vector<uint8_t> memory(kPayload + kGuard, 0xEE);
  // Too small: nothing copied, the needed size reported, the buffer returned.
  size_t length = kPayload - 1;
  EXPECT_FALSE(kcap_copy_one_buffer(cap, 2000, memory.data(), &length));
  EXPECT_EQ(length, kPayload);
  EXPECT_EQ(memory[0], 0xEE);
  // Enough: a whole frame, the guard bytes untouched; the stream keeps
  // running on two buffers, so none was lost.
  for (int i = 0; i < 6; ++i) {
    // length is both input and output, so it is set again for each copy.
    length = kPayload;
    ASSERT_TRUE(kcap_copy_one_buffer(cap, 2000, memory.data(), &length)) << i;
    EXPECT_EQ(length, kPayload);
    // Neighbouring bytes of the pattern differ by one. The cast covers the wrap, where memory[1]
    // is 0 and memory[0] must be 255.
    EXPECT_EQ(memory[0], static_cast<uint8_t>(memory[1] - 1));
    for (size_t k = kPayload; k < memory.size(); ++k) ASSERT_EQ(memory[k], 0xEE);
  }
  EXPECT_FALSE(kcap_copy_one_buffer(cap, 10, nullptr, &length));
  EXPECT_FALSE(kcap_copy_one_buffer(cap, 10, memory.data(), nullptr));
  EXPECT_TRUE(kcap_stop(cap));
}

// A stop made on the frame thread cannot wait for that same thread, so it only ends the run. The
// buffers stay with the object until a stop from outside releases them.
TEST_F(capture, StopFromTheCallbackEndsTheThread) {
  struct stopper {
    void* cap;
    std::atomic<int> calls{0};
  } s{cap};
  auto cb = [](void* user, void*, void*, uint64_t) {
    auto* st = static_cast<stopper*>(user);
    // The exact comparison makes the callback stop once, at the third of 1000 requested frames.
    if (++st->calls == 3) kcap_stop_capture(st->cap);
  };
  ASSERT_TRUE(kcap_start_capture(cap, cb, &s, 3, 1000, false));
  ASSERT_TRUE(eventually([&] { return !object().thread_active(); }));
  EXPECT_EQ(s.calls.load(), 3);
  EXPECT_FALSE(object().is_running());
  // The next stop releases what the thread could not.
  EXPECT_TRUE(kcap_stop_capture(cap));
  EXPECT_EQ(fake().state("announced"), 0);
}

// Uses the plain library fixture because kcap_done releases the object, which the capture fixture
// would otherwise close itself. The null user pointer keeps the capture running until then.
// TearDown calls kcap_done a second time.
TEST_F(library, DoneStopsObjectsLeftRunning) {
  void* cap = kcap_create_by_card(0);
  ASSERT_NE(cap, nullptr);
  ASSERT_TRUE(kcap_start_capture(cap, count_frame, nullptr, 3, 1, false));
  kcap_done();
  EXPECT_FALSE(static_cast<CGentlCap*>(cap)->thread_active());
  EXPECT_FALSE(kcap_close_by_card(cap));  // nothing left to close, the object is released
}

TEST_F(capture, CallsOnSomethingThatIsNoCaptureObjectAreRefused) {
  // Zeroed memory of no capture type: the calls have to refuse it by its address, without using
  // its contents as an object.
  char not_an_object[512] = {};
  void* p = not_an_object;
  EXPECT_FALSE(kcap_start(p, 2));
  EXPECT_FALSE(kcap_stop(p));
  EXPECT_FALSE(kcap_start_capture(p, count_frame, nullptr, 2, 1, false));
  // A real handle, but of a card. It must be refused just like unrelated memory.
  void* card = CGentlCap::m_h_if_array[0];
  EXPECT_FALSE(kcap_start(card, 2));
  EXPECT_FALSE(kcap_get_data_stream_info(card, nullptr, false));
  EXPECT_EQ(fake().get("announced"), 0);
}
