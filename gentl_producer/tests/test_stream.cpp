// Data stream, events and acquisition on the emulated card.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gentl_common/module_registers.h>

#include "gentl_notify_event.h"
#include "gentl_state.h"
#include "image_file.h"
#include "temp_dir.h"
#include "stream_fixture.h"

namespace {

class stream_test : public ::testing::Test {
 protected:
  void open_card(uint32_t card) {
    ASSERT_TRUE(ctx.open_card(card));
    device.ctx = &ctx;
    desc.name = "stream0";
    stream = std::make_unique<CGentlDataStream>();
    ASSERT_TRUE(stream->open("stream0", &ctx, &desc, &device));
  }
  void SetUp() override { open_card(0); }
  void TearDown() override {
    stream.reset();
    ctx.release();
  }

  std::vector<BUFFER_HANDLE> alloc(size_t count, size_t size = 0) {
    stream->calc_payloadsize();
    std::vector<BUFFER_HANDLE> out;
    for (size_t i = 0; i < count; ++i) {
      BUFFER_HANDLE b = nullptr;
      EXPECT_EQ(stream->DSAllocAndAnnounceBuffer(size ? size : stream->payload_size(), nullptr, &b), 0);
      out.push_back(b);
    }
    return out;
  }
  std::shared_ptr<CNewBufListenner> listen() {
    EVENT_HANDLE e = nullptr;
    EXPECT_EQ(stream->register_new_buffer(&e), 0);
    return stream->find_listener(e);
  }
  template <typename T>
  T buffer_info(BUFFER_HANDLE b, BUFFER_INFO_CMD cmd) {
    T v{};
    size_t size = sizeof v;
    EXPECT_EQ(stream->DSGetBufferInfo(b, cmd, nullptr, &v, &size), 0) << cmd;
    return v;
  }
  size_t stream_count(STREAM_INFO_CMD cmd) {
    size_t v = 0, size = sizeof v;
    EXPECT_EQ(stream->DSGetInfo(cmd, nullptr, &v, &size), 0);
    return v;
  }

  card_link ctx;
  scripted_device device;
  stream_descriptor desc;
  std::unique_ptr<CGentlDataStream> stream;
};

// --- signal and listener ------------------------------------------------------------

TEST(gentl_event, abort_and_set_are_consumed_by_one_wait) {
  CGentlEvent e;
  e.Abort();
  const auto t0 = std::chrono::steady_clock::now();
  // A wait that is not ended by the abort would last its whole minute: half of it tells the two
  // apart however loaded the machine is.
  EXPECT_FALSE(e.Wait(60000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_FALSE(e.Wait(20));  // the abort is gone: this wait times out
  e.Set();
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
}

TEST(gentl_event, complete_refuses_a_buffer_not_queued) {
  buffer_queue v;
  v.open = true;
  int a = 0, b = 0;
  ASSERT_TRUE(v.queue(&a));
  EXPECT_EQ(v.complete(&b, 0), GC_ERR_NO_DATA);
  EXPECT_EQ(v.input_count(), 1u);
  EXPECT_EQ(v.complete(&a, 0), 0);
  EXPECT_EQ(v.output_count(), 1u);
  // Empty input list: a released vector never blocks.
  v.release_waiters();
  EXPECT_EQ(v.complete(&a, GENTL_INFINITE), GC_ERR_RESOURCE_IN_USE);
}

// The delivery thread waiting in complete() for an empty input list is woken by what ends the
// wait, never left to its time-out: a queued buffer (the one it holds or another), a release.
TEST(gentl_event, complete_waiting_for_an_empty_input_list_wakes) {
  enum class wake_by {
    queue_same,
    queue_other,
    release
  };
  struct wake_case {
    wake_by how;
    GC_ERROR expected;
  };
  const wake_case cases[] = {{wake_by::queue_same, GC_ERR_SUCCESS},
                             {wake_by::queue_other, GC_ERR_NO_DATA},
                             {wake_by::release, GC_ERR_RESOURCE_IN_USE}};
  for (const wake_case& c : cases) {
    buffer_queue v;
    v.open = true;
    int a = 0, b = 0;
    // The list was not empty before: a signal left from then must not end the later wait.
    ASSERT_TRUE(v.queue(&b));
    ASSERT_TRUE(v.queue(&a));
    ASSERT_EQ(v.complete(&b, 0), 0);
    ASSERT_EQ(v.complete(&a, 0), 0);
    v.discard_output();
    std::atomic<GC_ERROR> result{1};
    const auto t0 = std::chrono::steady_clock::now();
    std::thread t([&] { result = v.complete(&a, 60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), 1) << static_cast<int>(c.how);
    if (c.how == wake_by::release)
      v.release_waiters();
    else
      ASSERT_TRUE(v.queue(c.how == wake_by::queue_same ? &a : &b));
    t.join();
    EXPECT_EQ(result.load(), c.expected) << static_cast<int>(c.how);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << static_cast<int>(c.how);
  }
}

TEST(gentl_event, notifier_has_one_listener) {
  CBufNotifyEvent n;
  CNewBufListenner* l = nullptr;
  EXPECT_EQ(n.register_listener(1, &l), GC_ERR_NOT_INITIALIZED);
  ASSERT_TRUE(n.activate(nullptr));
  EXPECT_EQ(n.register_listener(0, &l), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(n.register_listener(1, &l), 0);
  CNewBufListenner* again = nullptr;
  EXPECT_EQ(n.register_listener(1, &again), GC_ERR_RESOURCE_IN_USE);
  CNewBufListenner* out = nullptr;
  EXPECT_EQ(n.unregister_listener(1, &out), 0);
  EXPECT_EQ(out, l);
  EXPECT_EQ(n.unregister_listener(1, &out), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(n.register_listener(1, &again), 0);
  EXPECT_EQ(again, l);
}

// A notifier and its new-buffer listener, bound to an open queue.
struct bound_listener : ::testing::Test {
  CBufNotifyEvent n;
  CNewBufListenner* l = nullptr;
  std::shared_ptr<buffer_queue> v = std::make_shared<buffer_queue>();
  void SetUp() override {
    ASSERT_TRUE(n.activate(nullptr));
    ASSERT_EQ(n.register_listener(1, &l), 0);
    v->open = true;
    l->bind(v);
  }
};

TEST_F(bound_listener, times_out_hands_out_and_is_killed) {
  new_buffer_data d{};
  EXPECT_EQ(l->get_new_buf(&d, 0), GC_ERR_TIMEOUT);
  int a = 0;
  ASSERT_TRUE(v->queue(&a));
  ASSERT_EQ(v->complete(&a, 0), 0);
  n.notify(v, false);
  EXPECT_EQ(l->get_new_buf(&d, 0), 0);
  EXPECT_EQ(d.buffer, &a);

  std::atomic<GC_ERROR> waiter{0};
  std::thread t([&] { waiter = l->get_new_buf(&d, GENTL_INFINITE); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  l->set_killed(true);
  t.join();
  EXPECT_EQ(waiter.load(), GC_ERR_ABORT);
  EXPECT_EQ(l->get_new_buf(&d, 1000), GC_ERR_ABORT);
}

// Two threads wait on one new-buffer event; two frames complete before either wakes, so the
// signal is set once for both. Each thread gets one of them, not one frame and a sleep beside the
// other until its time-out.
TEST_F(bound_listener, two_waiters_and_two_frames_behind_one_signal_both_get_a_frame) {
  int a = 0, b = 0;
  ASSERT_TRUE(v->queue(&a));
  ASSERT_TRUE(v->queue(&b));
  std::atomic<GC_ERROR> rc[2] = {1, 1};
  new_buffer_data got[2] = {};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) waiters.emplace_back([&, i] { rc[i] = l->get_new_buf(&got[i], 60000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(v->complete(&a, 0), 0);
  EXPECT_EQ(v->complete(&b, 0), 0);
  n.notify(v, false);
  const auto t0 = std::chrono::steady_clock::now();
  while ((rc[0] == 1 || rc[1] == 1) && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const GC_ERROR seen[2] = {rc[0].load(), rc[1].load()};
  l->set_killed(true);  // ends a waiter left asleep
  for (auto& t : waiters) t.join();
  EXPECT_EQ(seen[0], GC_ERR_SUCCESS);
  EXPECT_EQ(seen[1], GC_ERR_SUCCESS);
  if (seen[0] == GC_ERR_SUCCESS && seen[1] == GC_ERR_SUCCESS) {
    EXPECT_NE(got[0].buffer, got[1].buffer);
  }
}

// --- payload ------------------------------------------------------------------------

struct payload_case {
  int64_t width, height, format;
  uint32_t flag;
  int64_t bayer;
  uint64_t stride, payload, out_format;
};

TEST_F(stream_test, payload_table) {
  const payload_case cases[] = {
      {1001, 1000, 0x01080001, 1, 0, 1004, 1004000, 0x01080001},  // Mono8, aligned to 4 bytes
      {1000, 10, 0x01100003, 0, 0, 1252, 12520, 0x01100003},      // Mono10 packed
      {1000, 10, 0x01100003, 1, 0, 2000, 20000, 0x01100003},      // Mono10 in 16 bits
      {100, 10, 0x01080001, 1, 1, 300, 3000, 0x02180015},         // Bayer ISP: RGB8 out
      {100, 10, 0x0102, 1, 0, 200, 2000, 0x01100003},             // CoaXPress code of Mono10
      {100, 10, 0x02180014, 1, 0, 300, 3000, 0x02180014},         // RGB8
      {7, 3, 0x01080001, 1, 0, 8, 24, 0x01080001},
      {100, 10, 0x021000A5, 1, 0, 0, 0, 0x021000A5},  // listed, no depth
      {100, 10, 0x12345678, 1, 0, 0, 0, 0},           // unsupported
  };
  for (const payload_case& c : cases) {
    device.ints["Width"] = c.width;
    device.ints["Height"] = c.height;
    device.ints["PixelFormat"] = c.format;
    device.ints["IspBayerEnable"] = c.bayer;
    device.standard_flag = c.flag;
    EXPECT_EQ(stream->calc_payloadsize(), c.payload != 0) << std::hex << c.format;
    EXPECT_EQ(stream->stride(), c.stride) << std::hex << c.format;
    EXPECT_EQ(stream->payload_size(), c.payload) << std::hex << c.format;
    EXPECT_EQ(stream->output_pixel_format(), c.out_format) << std::hex << c.format;
  }
}

// The payload computation leaves the computed layout on the card.
TEST_F(stream_test, payload_programs_line_scan_mode_and_buffer_height) {
  auto card_word = [&](uint32_t address) {
    uint32_t v = 0;
    uint64_t size = sizeof v;
    EXPECT_EQ(ctx.read_register(address, &v, &size), 0);
    return v;
  };
  device.settings.line_scan_enable = 1;
  device.settings.line_scan_buffer_lines = 77;
  ASSERT_TRUE(stream->calc_payloadsize());
  EXPECT_EQ(card_word(card_reg::LineScanMode), 1u);
  EXPECT_EQ(card_word(card_reg::BufferHeight), 77u);
  EXPECT_EQ(card_word(card_reg::FormatClear), 0u);

  device.settings.line_scan_enable = 0;
  device.settings.frames_per_buffer = 3;
  device.ints["AreaScanBufferHeight"] = 48;
  ASSERT_TRUE(stream->calc_payloadsize());
  EXPECT_EQ(card_word(card_reg::LineScanMode), 0u);
  EXPECT_EQ(card_word(card_reg::BufferHeight), 48u);
  EXPECT_EQ(stream->payload_size(), 64u * 48u);
}

TEST_F(stream_test, tap_geometry_with_isp_fails_and_info_reports_payload) {
  device.texts["DeviceTapGeometry"] = "Geometry_1X_2YE";
  device.ints["IspSwitch"] = 2;
  EXPECT_FALSE(stream->calc_payloadsize());
  device.ints.erase("IspSwitch");
  device.texts["DeviceTapGeometry"] = "Geometry_1X_1Y";
  device.ints["PixelFormat"] = 0x12345678;
  size_t payload = 1, size = sizeof payload;
  EXPECT_EQ(stream->DSGetInfo(STREAM_INFO_PAYLOAD_SIZE, nullptr, &payload, &size), GC_ERR_INVALID_VALUE);
  EXPECT_EQ(payload, 0u);
  EXPECT_EQ(stream->DSGetInfo(STREAM_INFO_NUM_STARTED, nullptr, &payload, &size), GC_ERR_NOT_IMPLEMENTED);
}

// --- buffers ------------------------------------------------------------------------

TEST_F(stream_test, announce_alloc_revoke_queue_codes) {
  const size_t payload = 64 * 16;
  std::vector<uint8_t> mem(payload);
  BUFFER_HANDLE b = nullptr;
  EXPECT_EQ(stream->DSAnnounceBuffer(nullptr, payload, nullptr, &b), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(stream->DSAnnounceBuffer(mem.data(), 0, nullptr, &b), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(stream->DSAnnounceBuffer(mem.data(), payload - 1, nullptr, &b), GC_ERR_BUFFER_TOO_SMALL);
  int tag = 0;
  ASSERT_EQ(stream->DSAnnounceBuffer(mem.data(), payload, &tag, &b), 0);
  BUFFER_HANDLE again = nullptr;
  EXPECT_EQ(stream->DSAnnounceBuffer(mem.data(), payload, nullptr, &again), GC_ERR_RESOURCE_IN_USE);

  BUFFER_HANDLE own = nullptr;
  ASSERT_EQ(stream->DSAllocAndAnnounceBuffer(payload + 10, nullptr, &own), 0);
  auto* base = buffer_info<uint8_t*>(own, BUFFER_INFO_BASE);
  for (size_t i = 0; i < payload + 10; ++i) ASSERT_EQ(base[i], 0x80) << i;

  EXPECT_EQ(stream->DSQueueBuffer(b), 0);
  EXPECT_EQ(stream->DSQueueBuffer(b), GC_ERR_RESOURCE_IN_USE);
  EXPECT_TRUE(buffer_info<bool8_t>(b, BUFFER_INFO_IS_QUEUED));
  EXPECT_FALSE(buffer_info<bool8_t>(own, BUFFER_INFO_IS_QUEUED));
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_ANNOUNCED), 2u);
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_QUEUED), 1u);
  EXPECT_EQ(stream->DSRevokeBuffer(b, nullptr, nullptr), GC_ERR_BUSY);
  EXPECT_EQ(stream->DSFlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_QUEUED), 0u);

  // Handles that are no buffer of this stream.
  int stranger = 0;
  EXPECT_EQ(stream->DSRevokeBuffer(&stranger, nullptr, nullptr), GC_ERR_INVALID_HANDLE);
  size_t v = 0, size = sizeof v;
  EXPECT_EQ(stream->DSGetBufferInfo(&stranger, BUFFER_INFO_SIZE, nullptr, &v, &size), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(stream->DSQueueBuffer(&stranger), GC_ERR_INVALID_HANDLE);
  // A short info buffer is refused with the needed size.
  uint8_t small = 0;
  size = 1;
  EXPECT_EQ(stream->DSGetBufferInfo(b, BUFFER_INFO_SIZE, nullptr, &small, &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);

  void* mem_out = nullptr;
  void* user_out = nullptr;
  EXPECT_EQ(stream->DSRevokeBuffer(b, &mem_out, &user_out), 0);
  EXPECT_EQ(mem_out, mem.data());
  EXPECT_EQ(user_out, &tag);
  EXPECT_EQ(stream->DSRevokeBuffer(b, nullptr, nullptr), GC_ERR_INVALID_HANDLE);  // gone
  EXPECT_EQ(stream->DSRevokeBuffer(own, &mem_out, nullptr), 0);
  EXPECT_EQ(mem_out, nullptr);

  // The last revoke clears the captured properties: the next announce reads the geometry again.
  device.ints["Height"] = 32;
  EXPECT_EQ(stream->DSAnnounceBuffer(mem.data(), payload, nullptr, &b), GC_ERR_BUFFER_TOO_SMALL);
}

TEST_F(stream_test, flush_operations_follow_their_meanings) {
  auto bufs = alloc(3);
  EXPECT_EQ(stream->DSFlushQueue(ACQ_QUEUE_UNQUEUED_TO_INPUT), 0);
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_QUEUED), 3u);
  EXPECT_EQ(stream->DSFlushQueue(ACQ_QUEUE_INPUT_TO_OUTPUT), 0);
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_QUEUED), 0u);
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_AWAIT_DELIVERY), 3u);
  // A buffer waiting for delivery cannot be queued as well.
  EXPECT_EQ(stream->DSQueueBuffer(bufs[0]), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(stream->DSFlushQueue(ACQ_QUEUE_OUTPUT_DISCARD), 0);
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
  EXPECT_EQ(stream->DSQueueBuffer(bufs[1]), 0);
  EXPECT_EQ(stream->DSFlushQueue(ACQ_QUEUE_ALL_TO_INPUT), 0);
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_QUEUED), 3u);
  EXPECT_EQ(stream->DSFlushQueue(ACQ_QUEUE_ALL_DISCARD), 0);
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_QUEUED), 0u);
  EXPECT_EQ(stream->DSFlushQueue(77), GC_ERR_INVALID_PARAMETER);
}

TEST_F(stream_test, start_and_stop_refusals) {
  EXPECT_EQ(stream->DSStopAcquisition(), GC_ERR_BUSY);
  EXPECT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), GC_ERR_INVALID_BUFFER);
  device.ints["PixelFormat"] = 0x01100003;  // Mono10, packed while the card's flag reads 0
  device.standard_flag = 0;
  auto bufs = alloc(2);
  EXPECT_EQ(stream->payload_size(), 80u * 16u);
  // Geometry changed after announcing: start refuses.
  device.ints["Height"] = 8;
  EXPECT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), GC_ERR_BUSY);
  device.ints["Height"] = 16;
  // A payload that grew past the buffers while the properties stayed equal
  // (16-bit pixels on the card) is refused too: the engine would write past them.
  device.standard_flag = 1;
  EXPECT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), GC_ERR_BUFFER_TOO_SMALL);
  device.standard_flag = 0;
  ASSERT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), 0);
  BUFFER_HANDLE b = nullptr;
  std::vector<uint8_t> mem(4096);
  EXPECT_EQ(stream->DSAnnounceBuffer(mem.data(), mem.size(), nullptr, &b), GC_ERR_BUSY);
  EXPECT_EQ(stream->DSRevokeBuffer(bufs[0], nullptr, nullptr), GC_ERR_BUSY);
  EXPECT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), GC_ERR_BUSY);
  EXPECT_EQ(stream->DSFlushQueue(ACQ_QUEUE_ALL_DISCARD), GC_ERR_BUSY);
  EXPECT_EQ(stream->DSStopAcquisition(), 0);
  EXPECT_EQ(device.pulse_clears, 1);
}

TEST_F(stream_test, zero_payload_is_never_announced) {
  device.ints["PixelFormat"] = 0x12345678;
  std::vector<uint8_t> mem(4096);
  BUFFER_HANDLE b = nullptr;
  EXPECT_EQ(stream->DSAnnounceBuffer(mem.data(), mem.size(), nullptr, &b), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(stream->DSAllocAndAnnounceBuffer(4096, nullptr, &b), GC_ERR_NOT_AVAILABLE);
}

// --- acquisition --------------------------------------------------------------------

TEST_F(stream_test, frames_arrive_in_order_with_ids_and_time_stamps) {
  auto bufs = alloc(4);
  for (auto b : bufs) ASSERT_EQ(stream->DSQueueBuffer(b), 0);
  auto listener = listen();
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), 0);
    uint64_t last_id = 0, last_ts = 0, last_frame = 0;
    for (int i = 0; i < 50; ++i) {
      new_buffer_data d{};
      ASSERT_EQ(listener->get_new_buf(&d, 5000), 0) << i;
      const uint64_t id = buffer_info<uint64_t>(d.buffer, BUFFER_INFO_FRAMEID);
      const uint64_t ts = buffer_info<uint64_t>(d.buffer, BUFFER_INFO_TIMESTAMP_NS);
      const auto* base = buffer_info<uint8_t*>(d.buffer, BUFFER_INFO_BASE);
      EXPECT_EQ(id, last_id + 1);
      EXPECT_GE(ts, last_ts);
      if (i > 0) {
        EXPECT_EQ(frame_number(base), last_frame + 1);
      }
      EXPECT_EQ(buffer_info<size_t>(d.buffer, BUFFER_INFO_SIZE_FILLED), 64u * 16u);
      EXPECT_EQ(buffer_info<size_t>(d.buffer, BUFFER_INFO_DELIVERED_IMAGEHEIGHT), 16u);
      EXPECT_EQ(buffer_info<uint64_t>(d.buffer, BUFFER_INFO_TIMESTAMP), ts / 1000);
      last_id = id;
      last_ts = ts;
      last_frame = frame_number(base);
      ASSERT_EQ(stream->DSQueueBuffer(d.buffer), 0);
    }
    ASSERT_EQ(stream->DSStopAcquisition(), 0);
    // Filled buffers left from this run go back to the input list; the next
    // run's frame IDs start at 1 again.
    ASSERT_EQ(stream->DSFlushQueue(ACQ_QUEUE_ALL_TO_INPUT), 0);
    EXPECT_EQ(stream_count(STREAM_INFO_NUM_QUEUED), 4u);
  }
}

TEST_F(stream_test, kill_and_close_end_a_waiting_consumer) {
  auto bufs = alloc(2);
  auto listener = listen();
  std::atomic<GC_ERROR> rc{0};
  new_buffer_data d{};
  std::thread t([&] { rc = listener->get_new_buf(&d, GENTL_INFINITE); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener->set_killed(true);
  t.join();
  EXPECT_EQ(rc.load(), GC_ERR_ABORT);

  // Close while a consumer waits: the waiter keeps its listener alive and returns.
  void* ignored = nullptr;
  stream->unregister_new_buffer(&ignored);
  listener = listen();
  for (auto b : bufs) ASSERT_EQ(stream->DSQueueBuffer(b), 0);
  std::thread t2([l = listener, &rc] {
    new_buffer_data x{};
    GC_ERROR r = 0;
    do r = l->get_new_buf(&x, GENTL_INFINITE);
    while (r == 0);
    rc = r;
  });
  ASSERT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  listener.reset();
  stream.reset();
  t2.join();
  EXPECT_EQ(rc.load(), GC_ERR_ABORT);
  EXPECT_EQ(device.closed_index, 0);
}

TEST_F(stream_test, stop_while_starved_of_buffers) {
  auto bufs = alloc(2);
  for (auto b : bufs) ASSERT_EQ(stream->DSQueueBuffer(b), 0);
  ASSERT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), 0);
  // Both buffers fill and wait; nothing is queued again.
  for (int i = 0; i < 200 && stream_count(STREAM_INFO_NUM_AWAIT_DELIVERY) < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_AWAIT_DELIVERY), 2u);
  EXPECT_EQ(stream->DSStopAcquisition(), 0);

  // Input list emptied while the thread waits inside complete: stop still ends it.
  ASSERT_EQ(stream->DSFlushQueue(ACQ_QUEUE_OUTPUT_DISCARD), 0);
  ASSERT_EQ(stream->DSQueueBuffer(bufs[0]), 0);
  ASSERT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(stream->DSStopAcquisition(), 0);
}

TEST_F(stream_test, six_hundred_buffers_through_the_pending_ring) {
  auto bufs = alloc(600);
  for (auto b : bufs) ASSERT_EQ(stream->DSQueueBuffer(b), 0);
  auto listener = listen();
  ASSERT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), 0);
  ASSERT_TRUE(ctx.dma().ring());
  EXPECT_LE(ctx.dma().ring()->in_flight.load(), pending_driver_limit);
  std::set<void*> seen;
  uint64_t last_frame = 0;
  for (int i = 0; i < 1500; ++i) {
    new_buffer_data d{};
    ASSERT_EQ(listener->get_new_buf(&d, 5000), 0) << i;
    EXPECT_LE(ctx.dma().ring()->in_flight.load(), pending_driver_limit);
    const uint64_t frame = frame_number(buffer_info<uint8_t*>(d.buffer, BUFFER_INFO_BASE));
    if (i > 0) {
      EXPECT_EQ(frame, last_frame + 1);
    }
    last_frame = frame;
    seen.insert(d.buffer);
    ASSERT_EQ(stream->DSQueueBuffer(d.buffer), 0);
  }
  EXPECT_EQ(seen.size(), 600u);
  EXPECT_EQ(stream->DSStopAcquisition(), 0);
}

TEST_F(stream_test, dropped_frames_are_counted_as_lost) {
  stream.reset();
  ctx.release();
  open_card(1);
  auto bufs = alloc(8);
  for (auto b : bufs) ASSERT_EQ(stream->DSQueueBuffer(b), 0);
  auto listener = listen();
  ASSERT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), 0);
  uint64_t first = 0, last = 0, lost = 0, first_id = 0;
  const int frames = 60;
  int wrong_ids = 0;
  for (int i = 0; i < frames; ++i) {
    new_buffer_data d{};
    ASSERT_EQ(listener->get_new_buf(&d, 5000), 0);
    const uint64_t f = frame_number(buffer_info<uint8_t*>(d.buffer, BUFFER_INFO_BASE));
    const uint64_t id = buffer_info<uint64_t>(d.buffer, BUFFER_INFO_FRAMEID);
    if (i == 0) {
      first = f;
      first_id = id;
      // The first frame's ID counts it and the frames the camera skipped before it in this run.
      EXPECT_GE(id, 1u);
    } else {
      lost += f - last - 1;
    }
    // A frame's ID counts the camera's frames up to it, never those lost after it: the free-running
    // camera drops while earlier buffers still wait for the delivery thread.
    wrong_ids += id - first_id != f - first;
    last = f;
    ASSERT_EQ(stream->DSQueueBuffer(d.buffer), 0);
  }
  EXPECT_EQ(stream->DSStopAcquisition(), 0);
  EXPECT_EQ(wrong_ids, 0);
  EXPECT_EQ(last - first + 1, frames + lost);
  EXPECT_GE(lost, frames / 3 - 1u);
  // What the card lost in the run, after the last delivered frame too.
  EXPECT_GE(stream_count(STREAM_INFO_NUM_UNDERRUN), lost);
}

// A family whose card keeps no lost-frame count says so: its frame IDs count the delivered buffers
// and the underrun count answers GC_ERR_NOT_AVAILABLE with words, never 0 as if nothing was lost.
TEST_F(stream_test, a_card_without_a_lost_count_says_so) {
  class uncounting_link : public card_link {
   public:
    GC_ERROR lost_frames(uint32_t&) override { return GC_ERR_NOT_AVAILABLE; }
    GC_ERROR lost_before_taken(uint32_t&) override { return GC_ERR_NOT_AVAILABLE; }
  };
  stream.reset();
  ctx.release();
  uncounting_link link;
  ASSERT_TRUE(link.open_card(1));  // the camera that drops one frame after every three
  device.ctx = &link;
  stream = std::make_unique<CGentlDataStream>();
  ASSERT_TRUE(stream->open("stream0", &link, &desc, &device));
  auto bufs = alloc(4);
  for (auto b : bufs) ASSERT_EQ(stream->DSQueueBuffer(b), 0);
  auto listener = listen();
  ASSERT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), 0);
  for (uint64_t i = 1; i <= 8; ++i) {
    new_buffer_data d{};
    ASSERT_EQ(listener->get_new_buf(&d, 5000), 0);
    EXPECT_EQ(buffer_info<uint64_t>(d.buffer, BUFFER_INFO_FRAMEID), i);
    ASSERT_EQ(stream->DSQueueBuffer(d.buffer), 0);
  }
  EXPECT_EQ(stream->DSStopAcquisition(), 0);
  size_t v = 0, size = sizeof v;
  EXPECT_EQ(stream->DSGetInfo(STREAM_INFO_NUM_UNDERRUN, nullptr, &v, &size), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(gentl::last_error_text(), "the card of this device counts no lost frames");
  stream.reset();
  link.release();
}

// A delivered frame carries the camera's pattern and saves as a still image.
TEST_F(stream_test, delivered_frame_saves_as_png_and_pgm) {
  temp_env env;
  auto bufs = alloc(2);
  for (auto b : bufs) ASSERT_EQ(stream->DSQueueBuffer(b), 0);
  auto listener = listen();
  ASSERT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), 0);
  new_buffer_data d{};
  ASSERT_EQ(listener->get_new_buf(&d, 5000), 0);
  ASSERT_EQ(stream->DSStopAcquisition(), 0);
  const auto* base = buffer_info<uint8_t*>(d.buffer, BUFFER_INFO_BASE);
  const auto width = buffer_info<size_t>(d.buffer, BUFFER_INFO_WIDTH);
  const auto height = buffer_info<size_t>(d.buffer, BUFFER_INFO_DELIVERED_IMAGEHEIGHT);
  ASSERT_EQ(width, 64u);
  ASSERT_EQ(height, 16u);
  // Below the frame number, the default ramp rises along each line.
  EXPECT_NE(base[64 + 10], base[64 + 40]);
  const std::string png = (env.root() / "frame.png").string();
  const std::string pgm = (env.root() / "frame.pgm").string();
  ASSERT_TRUE(image_file::save_image(png, base, 64, 16, 64, 1));
  ASSERT_TRUE(image_file::save_image(pgm, base, 64, 16, 64, 1));
  std::ifstream f(png, std::ios::binary);
  char sig[8] = {};
  f.read(sig, 8);
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
  EXPECT_EQ(std::filesystem::file_size(pgm), std::string("P5\n64 16\n255\n").size() + 64u * 16u);
}

// A driver that refuses to queue: start and queue report it, and the refused
// buffer does not stay in the input list.
TEST_F(stream_test, refused_queueing_is_reported) {
  stream.reset();
  ctx.release();
  open_card(2);
  auto bufs = alloc(2);
  ASSERT_EQ(stream->DSQueueBuffer(bufs[0]), 0);  // not acquiring: the input list only
  EXPECT_EQ(stream->DSStartAcquisition(0, GENTL_INFINITE), GC_ERR_NOT_INITIALIZED);
  // The driver's refusal answers as it does from every export: I/O, with its cause in words.
  EXPECT_EQ(stream->DSQueueBuffer(bufs[1]), GC_ERR_IO);
  EXPECT_EQ(gentl::last_error_text(), answer_text(code(backend_error::queue_refused)));
  EXPECT_EQ(stream_count(STREAM_INFO_NUM_QUEUED), 1u);
  EXPECT_FALSE(buffer_info<bool8_t>(bufs[1], BUFFER_INFO_IS_QUEUED));
  EXPECT_EQ(stream->DSStopAcquisition(), 0);
}

}  // namespace
