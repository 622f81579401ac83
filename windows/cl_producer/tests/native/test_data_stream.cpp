// The data stream's bookkeeping, info queries and format check on a fake device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cl_producer/data_stream.hpp"

using namespace clwin;

namespace {

// A DMA engine that completes nothing: records the indexes it is handed.
struct idle_card : acq_dma {
  std::vector<std::uint32_t> added;
  int add_result = 0;
  int start_result = 0;
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;
  bool ready() override { return true; }
  int start(const std::uint64_t*, std::uint32_t, std::uint32_t) override { return start_result; }
  int stop() override { return 0; }
  int add(std::uint32_t index) override {
    added.push_back(index);
    return add_result;
  }
  int get(std::uint32_t*, std::uint32_t*) override { return -1; }
  bool wait_completion() override {
    std::unique_lock lock(m);
    cv.wait(lock, [this] { return signalled; });
    signalled = false;
    return true;
  }
  void signal_completion() override {
    {
      std::lock_guard lock(m);
      signalled = true;
    }
    cv.notify_all();
  }
  int link_status() override { return 0; }
};

struct fake_host : stream_host {
  idle_card card;
  acq_dma* dma() override { return &card; }
  bool ready = true;
  std::uint64_t recorded = 0;
  std::map<std::string, std::int64_t> ints;  // "<level>:<name>"
  std::map<std::string, std::string> texts;
  std::vector<std::int32_t> closed;
  std::vector<void*> left;

  bool card_ready() override { return ready; }
  void record_buffer_size(std::uint64_t size) override {
    if (recorded == 0) recorded = size;
  }
  int get_integer(gentl::handle_kind level, const char* name, std::int64_t* value) override {
    auto it = ints.find(std::to_string(level) + ":" + name);
    if (it == ints.end()) return -10010;
    *value = it->second;
    return 0;
  }
  int get_string(gentl::handle_kind level, const char* name, char* text, std::size_t size) override {
    auto it = texts.find(std::to_string(level) + ":" + name);
    if (it == texts.end() || it->second.size() + 1 > size) return -10010;
    std::memcpy(text, it->second.c_str(), it->second.size() + 1);
    return 0;
  }
  void stream_closed(std::int32_t index) override { closed.push_back(index); }
  void leave_open_set(void* stream) override { left.push_back(stream); }
  // A card no other process reaches: its channel is locked within the test.
  GC_ERROR claim_dma_channel(cardlock::lock& held) override {
    held = cardlock::take(cardlock::card{"fake", "fake card", true}, cardlock::dma_slot(0), cardlock::mode::exclusive);
    return held.held() ? 0 : GC_ERR_RESOURCE_IN_USE;
  }
};

class DataStream : public ::testing::Test {
 protected:
  void SetUp() override {
    host.ints = {{"4:OutputWidth", 1920}, {"4:OutputHeight", 1080}, {"4:OutputFormat", 0x101}};
    entry.id = "stream0";
    entry.device = &device_marker;
    ASSERT_TRUE(ds.open("stream0", &host, &entry));
  }
  void* announce(std::vector<std::uint8_t>& memory, void* user = nullptr) {
    void* h = nullptr;
    EXPECT_EQ(ds.DSAnnounceBuffer(memory.data(), memory.size(), user, &h), 0);
    return h;
  }
  // 8x8 Mono8: a payload of 64 bytes, the size of the test's buffers.
  void small_frames() {
    host.ints["4:OutputWidth"] = 8;
    host.ints["4:OutputHeight"] = 8;
  }
  std::uint64_t info(int cmd) {
    std::uint64_t v = 0;
    std::size_t size = sizeof v;
    int type = 0;
    EXPECT_EQ(ds.DSGetInfo(cmd, &type, &v, &size), 0) << cmd;
    return v;
  }
  fake_host host;
  stream_entry entry;
  int device_marker = 0;
  CGentlDataStream ds;
  std::vector<std::vector<std::uint8_t>> memory =
      std::vector<std::vector<std::uint8_t>>(6, std::vector<std::uint8_t>(64));
};

}  // namespace

TEST(DataStreamOpen, RefusedWithoutItsParts) {
  fake_host host;
  stream_entry entry;
  CGentlDataStream ds;
  EXPECT_FALSE(ds.open(nullptr, &host, &entry));
  EXPECT_FALSE(ds.open("stream0", nullptr, &entry));
  EXPECT_FALSE(ds.open("stream0", &host, nullptr));
  host.ready = false;
  EXPECT_FALSE(ds.open("stream0", &host, &entry));
  host.ready = true;
  EXPECT_TRUE(ds.open("stream0", &host, &entry));
  EXPECT_FALSE(ds.open("stream0", &host, &entry));  // already open
  void* h = nullptr;
  CGentlDataStream closed;
  char b[4];
  EXPECT_EQ(closed.DSAnnounceBuffer(b, 4, nullptr, &h), -1002);
  EXPECT_EQ(closed.DSAllocAndAnnounceBuffer(4, nullptr, &h), -1002);
  EXPECT_EQ(closed.DSFlushQueue(1), -1002);
}

TEST_F(DataStream, AnnounceChecksInOrder) {
  void* h = nullptr;
  EXPECT_EQ(ds.DSAnnounceBuffer(nullptr, 64, nullptr, &h), -1009);
  EXPECT_EQ(ds.DSAnnounceBuffer(memory[0].data(), 0, nullptr, &h), -1009);
  EXPECT_EQ(ds.DSAnnounceBuffer(memory[0].data(), 64, nullptr, nullptr), -1009);
  void* first = announce(memory[0]);
  EXPECT_EQ(host.recorded, 64u);
  EXPECT_EQ(ds.DSAnnounceBuffer(memory[0].data(), 64, nullptr, &h), -1004);  // the same memory again
  small_frames();
  ASSERT_EQ(ds.DSStartAcquisition(0, 0), 0);
  EXPECT_EQ(ds.DSAnnounceBuffer(memory[1].data(), 64, nullptr, &h), -1022);
  EXPECT_EQ(ds.DSAllocAndAnnounceBuffer(64, nullptr, &h), -1022);
  EXPECT_EQ(ds.DSRevokeBuffer(first, nullptr, nullptr, false), -1022);
  EXPECT_EQ(ds.DSStopAcquisition(0), 0);
  EXPECT_EQ(ds.DSAllocAndAnnounceBuffer(0, nullptr, &h), -1009);
  EXPECT_EQ(ds.DSAllocAndAnnounceBuffer(16, nullptr, nullptr), -1009);
  EXPECT_EQ(ds.buffer_entries().size(), 1u);
}

// Two streams on one card's channel: the second start is refused while the first acquires and is
// let in once the first stops or closes; a refused or failed start holds nothing.
TEST_F(DataStream, OneStreamAcquiresOnTheCardsChannel) {
  small_frames();
  announce(memory[0]);
  fake_host other_host;
  other_host.ints = host.ints;
  stream_entry other_entry = entry;
  for (const char* end : {"stop", "close"}) {
    SCOPED_TRACE(end);
    CGentlDataStream other;
    ASSERT_TRUE(other.open("stream0", &other_host, &other_entry));
    void* h = nullptr;
    ASSERT_EQ(other.DSAnnounceBuffer(memory[1].data(), memory[1].size(), nullptr, &h), 0);
    ASSERT_EQ(ds.DSStartAcquisition(0, 0), 0);
    EXPECT_EQ(ds.DSStartAcquisition(0, 0), -1004);  // acquiring already: refused, still acquiring
    EXPECT_TRUE(ds.acquiring());
    EXPECT_EQ(other.DSStartAcquisition(0, 0), -1004);
    EXPECT_FALSE(other.acquiring());
    if (std::string(end) == "stop") {
      ASSERT_EQ(ds.DSStopAcquisition(0), 0);
    } else {
      ASSERT_EQ(ds.DSClose(), 0);
    }
    EXPECT_EQ(other.DSStartAcquisition(0, 0), 0);
    EXPECT_EQ(other.DSStopAcquisition(0), 0);
  }
  // A start that fails on the card gives the channel back.
  fake_host failing;
  failing.ints = host.ints;
  failing.card.start_result = -1;
  CGentlDataStream third;
  ASSERT_TRUE(third.open("stream0", &failing, &other_entry));
  void* h = nullptr;
  ASSERT_EQ(third.DSAnnounceBuffer(memory[2].data(), memory[2].size(), nullptr, &h), 0);
  EXPECT_NE(third.DSStartAcquisition(0, 0), 0);
  CGentlDataStream fourth;
  ASSERT_TRUE(fourth.open("stream0", &other_host, &other_entry));
  ASSERT_EQ(fourth.DSAnnounceBuffer(memory[3].data(), memory[3].size(), nullptr, &h), 0);
  EXPECT_EQ(fourth.DSStartAcquisition(0, 0), 0);
  EXPECT_EQ(fourth.DSStopAcquisition(0), 0);
}

// A hundred thousand announces of one stream are all listed, in order (room for the list grows by
// doubling, not by one entry at each announce); the stream's close frees them.
TEST_F(DataStream, AHundredThousandAnnouncesAreListed) {
  constexpr std::size_t count = 100000;
  std::vector<std::uint8_t> block(count * 64);
  std::vector<void*> handles(count);
  for (std::size_t i = 0; i < count; ++i)
    ASSERT_EQ(ds.DSAnnounceBuffer(block.data() + i * 64, 64, nullptr, &handles[i]), 0) << i;
  EXPECT_EQ(info(STREAM_INFO_NUM_ANNOUNCED), count);
  ASSERT_EQ(ds.buffer_entries().size(), count);
  EXPECT_EQ(ds.buffer_entries().back()->base, block.data() + (count - 1) * 64);
  ASSERT_EQ(ds.DSRevokeBuffer(handles.back(), nullptr, nullptr, false), 0);
  EXPECT_EQ(info(STREAM_INFO_NUM_ANNOUNCED), count - 1);
}

TEST_F(DataStream, AllocatedBuffersAreFilledAndRevokedWithoutMemory) {
  int user = 0;
  void* h = nullptr;
  ASSERT_EQ(ds.DSAllocAndAnnounceBuffer(4096, &user, &h), 0);
  auto* e = static_cast<buffer_entry*>(h);
  const auto* bytes = static_cast<const std::uint8_t*>(e->base);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(bytes[i], 0x80) << i;
  void* buffer = reinterpret_cast<void*>(1);
  void* back = nullptr;
  ASSERT_EQ(ds.DSRevokeBuffer(h, &buffer, &back, false), 0);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(back, &user);
  // A caller's buffer comes back as it was given.
  void* mine = announce(memory[2], &user);
  ASSERT_EQ(ds.DSRevokeBuffer(mine, &buffer, &back, false), 0);
  EXPECT_EQ(buffer, memory[2].data());
  EXPECT_EQ(ds.DSRevokeBuffer(mine, &buffer, &back, false), -1006);
}

TEST_F(DataStream, MemoryLimitProductDoesNotWrap) {
  announce(memory[0]);
  announce(memory[1]);
  void* h = nullptr;
  // 2^63 x 2 wraps to 0 in 64 bits: it must count as past the limit.
  EXPECT_EQ(ds.DSAllocAndAnnounceBuffer(1ull << 63, nullptr, &h), -1021);
  EXPECT_EQ(ds.DSAllocAndAnnounceBuffer(~0ull / 2 + 2, nullptr, &h), -1021);
  EXPECT_EQ(ds.buffer_entries().size(), 2u);
}

TEST_F(DataStream, QueueRevokeAndFlush) {
  std::vector<void*> h;
  for (int i = 0; i < 5; ++i) h.push_back(announce(memory[i]));
  int stray = 0;
  EXPECT_EQ(ds.DSQueueBuffer(nullptr), -1006);
  EXPECT_EQ(ds.DSQueueBuffer(&stray), -1006);
  ASSERT_EQ(ds.DSQueueBuffer(h[1]), 0);
  ASSERT_EQ(ds.DSQueueBuffer(h[3]), 0);
  EXPECT_EQ(ds.DSQueueBuffer(h[3]), -1004);
  EXPECT_EQ(ds.DSRevokeBuffer(h[1], nullptr, nullptr, false), -1022);  // queued
  // Flush 2: all five in the pool, the two already there refused silently.
  EXPECT_EQ(ds.DSFlushQueue(2), 0);
  EXPECT_EQ(info(4), 5u);
  auto e = [&](int i) { return static_cast<buffer_entry*>(h[i]); };
  // Two filled buffers wait for the consumer; flush 1 drops them and leaves the pool.
  ASSERT_EQ(ds.ring()->complete(e(0), 0), 0);
  ASSERT_EQ(ds.ring()->complete(e(1), 0), 0);
  EXPECT_EQ(ds.DSFlushQueue(1), 0);
  EXPECT_EQ(info(5), 0u);
  EXPECT_EQ(info(4), 3u);
  EXPECT_EQ(ds.DSRevokeBuffer(h[0], nullptr, nullptr, false), 0);
  // Flush 3: the unqueued buffer (1) joins the pool again.
  EXPECT_EQ(ds.DSFlushQueue(3), 0);
  EXPECT_EQ(info(4), 4u);
  // Flush 2 puts a filled buffer back into the pool instead of leaving it for the next start.
  ASSERT_EQ(ds.ring()->complete(e(2), 0), 0);
  EXPECT_EQ(ds.DSFlushQueue(2), 0);
  EXPECT_EQ(info(5), 0u);
  EXPECT_EQ(info(4), 4u);
  EXPECT_EQ(ds.ring()->back_at(3), e(2));
  EXPECT_EQ(ds.DSFlushQueue(0), 0);
  EXPECT_EQ(ds.DSFlushQueue(7), -1003);
  // Flush 4 empties both lists: revoking works again.
  EXPECT_EQ(ds.DSFlushQueue(4), 0);
  EXPECT_EQ(info(4), 0u);
  EXPECT_EQ(ds.DSRevokeBuffer(h[1], nullptr, nullptr, false), 0);
  h[0] = announce(memory[0]);
  h[1] = announce(memory[1]);
  // While acquiring, a queued buffer goes to the DMA engine; a refusal keeps it in the pool.
  small_frames();
  ASSERT_EQ(ds.DSQueueBuffer(h[3]), 0);
  ASSERT_EQ(ds.DSStartAcquisition(0, 0), 0);
  host.card.added.clear();
  host.card.add_result = -1;
  EXPECT_EQ(ds.DSQueueBuffer(h[2]), -1);
  EXPECT_EQ(host.card.added, std::vector<std::uint32_t>{e(2)->index});
  EXPECT_EQ(ds.ring()->in_use(e(2)), -1004);
  // Flush 2 while acquiring hands the card a filled buffer it puts back, and the unqueued ones.
  host.card.add_result = 0;
  host.card.added.clear();
  ASSERT_EQ(ds.ring()->complete(e(3), 0), 0);
  EXPECT_EQ(ds.DSFlushQueue(2), 0);
  std::vector<std::uint32_t> added = host.card.added;
  std::sort(added.begin(), added.end());
  std::vector<std::uint32_t> want = {e(0)->index, e(1)->index, e(3)->index, e(4)->index};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(added, want);
  EXPECT_EQ(ds.DSStopAcquisition(0), 0);
  host.ready = false;
  EXPECT_EQ(ds.DSQueueBuffer(h[4]), -1002);
}

TEST_F(DataStream, InfoCommands) {
  std::vector<void*> h;
  for (int i = 0; i < 4; ++i) h.push_back(announce(memory[i]));
  ASSERT_EQ(ds.DSRevokeBuffer(h[0], nullptr, nullptr, false), 0);
  EXPECT_EQ(info(3), 3u);
  EXPECT_EQ(info(12), 2u);
  EXPECT_EQ(info(2), 0u);
  EXPECT_EQ(info(7), 1920u * 1080u);
  EXPECT_EQ(info(9) & 0xFF, 1u);
  std::uint64_t v = 0;
  std::size_t size = 8;
  int type = 0;
  // Delivered and lost (underrun) count from the stream's start: none yet.
  v = 99;
  EXPECT_EQ(ds.DSGetInfo(1, &type, &v, &size), 0);
  EXPECT_EQ(v, 0u);
  v = 99;
  EXPECT_EQ(ds.DSGetInfo(2, &type, &v, &size), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(ds.DSGetInfo(6, &type, &v, &size), -1003);
  EXPECT_EQ(ds.DSGetInfo(13, &type, &v, &size), -1003);
  // Texts: the id and the transport type, refused into a short buffer with the needed size.
  char text[8] = "zzzzzzz";
  size = 3;
  EXPECT_EQ(ds.DSGetInfo(0, &type, text, &size), -1016);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(text[0], 'z');
  size = sizeof text;
  ASSERT_EQ(ds.DSGetInfo(0, &type, text, &size), 0);
  EXPECT_STREQ(text, "stream0");
  EXPECT_EQ(type, 1);
  size = sizeof text;
  ASSERT_EQ(ds.DSGetInfo(10, &type, text, &size), 0);
  EXPECT_STREQ(text, "CL");
  // A number into fewer bytes than it has: refused, nothing written past the buffer.
  std::uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  size = 4;
  EXPECT_EQ(ds.DSGetInfo(3, &type, small, &size), -1016);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(small[0], 0xEE);
  // Null destination: the size only, no type.
  type = -5;
  size = 0;
  EXPECT_EQ(ds.DSGetInfo(8, &type, nullptr, &size), 0);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(type, -5);
  EXPECT_EQ(ds.DSGetInfo(3, &type, &v, nullptr), -1009);
}

TEST_F(DataStream, PayloadOfZeroIsReportedAsNoPayload) {
  host.ints["4:OutputFormat"] = 0x502;  // maps to a format the card cannot deliver
  std::uint64_t v = 99;
  std::size_t size = 8;
  int type = 0;
  EXPECT_EQ(ds.DSGetInfo(7, &type, &v, &size), -1019);
  EXPECT_EQ(v, 0u);
  size = 0;
  EXPECT_EQ(ds.DSGetInfo(7, &type, nullptr, &size), 0);  // no check without a destination
  EXPECT_EQ(size, 8u);
}

TEST_F(DataStream, BufferInfoCommands) {
  int user = 0;
  void* h = announce(memory[0], &user);
  auto u64 = [&](int cmd) {
    std::uint64_t v = 0;
    std::size_t size = 8;
    int type = 0;
    EXPECT_EQ(ds.DSGetBufferInfo(h, cmd, &type, &v, &size), 0) << cmd;
    return v;
  };
  auto b8 = [&](int cmd) {
    std::uint8_t v = 0xEE;
    std::size_t size = 1;
    int type = 0;
    EXPECT_EQ(ds.DSGetBufferInfo(h, cmd, &type, &v, &size), 0) << cmd;
    return int(v);
  };
  EXPECT_EQ(u64(0), reinterpret_cast<std::uintptr_t>(memory[0].data()));
  EXPECT_EQ(u64(1), 64u);
  EXPECT_EQ(u64(9), 0u);  // nothing filled yet
  EXPECT_EQ(u64(27), 0u);
  EXPECT_EQ(u64(2), reinterpret_cast<std::uintptr_t>(&user));
  EXPECT_EQ(b8(4), 0);  // never filled: no new data, no image
  EXPECT_EQ(b8(5), 0);
  ASSERT_EQ(ds.DSQueueBuffer(h), 0);
  EXPECT_EQ(b8(5), 1);
  EXPECT_EQ(b8(6), 0);
  EXPECT_EQ(b8(17), 0);
  EXPECT_EQ(b8(7), 0);
  EXPECT_EQ(u64(10), 1920u);
  EXPECT_EQ(u64(11), 1080u);
  EXPECT_EQ(u64(22), 0u);  // nothing delivered yet
  // As a delivery of a whole frame leaves the entry: new data, an image of every line.
  auto* e = static_cast<buffer_entry*>(h);
  e->filled = 64;
  e->lines = 1080;
  e->new_data = true;
  EXPECT_EQ(u64(22), 1080u);
  EXPECT_EQ(b8(4), 1);
  EXPECT_EQ(b8(17), 1);
  EXPECT_EQ(b8(7), 0);
  EXPECT_EQ(u64(19), 1u);
  EXPECT_EQ(u64(20), 0x01080001u);
  EXPECT_EQ(u64(21), 4u);
  // Offsets come from the camera; the last value read stays when a read fails.
  host.ints["3:OffsetX"] = 16;
  EXPECT_EQ(u64(12), 16u);
  host.ints.erase("3:OffsetX");
  EXPECT_EQ(u64(12), 16u);
  EXPECT_EQ(u64(13), 0u);
  std::uint32_t tid = 0;
  std::size_t size = 4;
  int type = 0;
  EXPECT_EQ(ds.DSGetBufferInfo(h, 1001, &type, &tid, &size), 0);
  EXPECT_EQ(tid, static_cast<buffer_entry*>(h)->thread_id);
  EXPECT_EQ(type, 6);
  EXPECT_EQ(ds.DSGetBufferInfo(h, 23, &type, &tid, &size), -1003);
  // Null destination: the size (8 for the base), no type written.
  type = -5;
  size = 0;
  EXPECT_EQ(ds.DSGetBufferInfo(h, 0, &type, nullptr, &size), 0);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(type, -5);
  // Short buffer: -1016 and the needed size; a stray handle: -1006.
  std::uint8_t small[2] = {0xEE, 0xEE};
  size = 2;
  EXPECT_EQ(ds.DSGetBufferInfo(h, 0, &type, small, &size), -1016);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(small[0], 0xEE);
  int stray = 0;
  EXPECT_EQ(ds.DSGetBufferInfo(&stray, 0, &type, small, &size), -1006);
  EXPECT_EQ(ds.DSGetBufferInfo(nullptr, 0, &type, small, &size), -1006);
  // A frame that ended after three lines: three delivered, the buffer incomplete.
  e->lines = 3;
  e->incomplete = true;
  EXPECT_EQ(u64(22), 3u);
  EXPECT_EQ(b8(7), 1);
  EXPECT_EQ(b8(17), 1);
}

TEST_F(DataStream, FreePendingMarksByThread) {
  void* h = announce(memory[0]);
  auto* e = static_cast<buffer_entry*>(h);
  EXPECT_EQ(ds.vp_fifo_free_start(0), 0);
  EXPECT_EQ(e->free_pending, 0);
  EXPECT_EQ(ds.vp_fifo_free_start(e->thread_id + 1), 0);
  EXPECT_EQ(e->free_pending, 0);
  EXPECT_EQ(ds.vp_fifo_free_start(e->thread_id), 0);
  EXPECT_EQ(e->free_pending, 1);
  EXPECT_EQ(ds.vp_fifo_free_cancel(e->thread_id), 0);
  EXPECT_EQ(e->free_pending, 0);
  CGentlDataStream closed;
  EXPECT_EQ(closed.vp_fifo_free_start(5), -1002);
}

TEST_F(DataStream, CloseFreesAndTellsTheDevice) {
  entry.index = 3;
  void* h = nullptr;
  ASSERT_EQ(ds.DSAllocAndAnnounceBuffer(128, nullptr, &h), 0);
  announce(memory[0]);
  void* parent = nullptr;
  EXPECT_EQ(ds.DSGetParentDev(&parent), 0);
  EXPECT_EQ(parent, &device_marker);
  EXPECT_EQ(ds.DSClose(), 0);
  EXPECT_EQ(host.closed, std::vector<std::int32_t>{3});
  EXPECT_EQ(host.left, std::vector<void*>{&ds});
  EXPECT_TRUE(ds.buffer_entries().empty());
  EXPECT_FALSE(ds.is_open());
  EXPECT_EQ(ds.DSClose(), 0);  // once only
  EXPECT_EQ(host.closed.size(), 1u);
}

TEST(StreamFormat, GeometryFormatAndPayload) {
  struct row {
    const char* what;
    std::int64_t width, height, code;
    std::map<std::string, std::int64_t> extra;
    std::map<std::string, std::string> texts;
    bool ok;
    std::uint64_t pixel_format, output_format;
    std::uint32_t stride;
    std::uint64_t payload;
  };
  const row rows[] = {
      {"Mono8", 1920, 1080, 0x101, {}, {}, true, 0x01080001, 0x01080001, 1920, 1920ull * 1080},
      {"Mono10 rounded to 16 bits and 4 bytes",
       1001,
       10,
       0x102,
       {},
       {},
       true,
       0x01100003,
       0x01100003,
       2004,
       2004ull * 10},
      {"BayerGR8 with the ISP's BGR output",
       640,
       480,
       0x311,
       {{"2:IspBayerEnable", 1}},
       {{"2:IspOutputFormat", "BGR"}},
       true,
       0x01080008,
       0x02180015,
       640 * 3,
       640ull * 3 * 480},
      {"BayerRG12 with the ISP's RGB output",
       100,
       4,
       0x323,
       {{"2:IspBayerEnable", 1}},
       {{"2:IspOutputFormat", "RGB"}},
       true,
       0x01100011,
       0x02300033,
       600,
       2400},
      {"ISP off",
       640,
       480,
       0x311,
       {{"2:IspBayerEnable", 0}},
       {{"2:IspOutputFormat", "BGR"}},
       true,
       0x01080008,
       0x01080008,
       640,
       640ull * 480},
      {"a PFNC value taken as it is", 64, 2, 0x02180014, {}, {}, true, 0x02180014, 0x02180014, 192, 384},
      {"unsupported after mapping", 64, 2, 0x502, {}, {}, false, 0, 0, 0, 0},
      {"region of interest",
       1920,
       1080,
       0x101,
       {{"4:RoiEnable", 1}, {"4:RoiWidth", 640}, {"4:RoiHeight", 480}},
       {},
       true,
       0x01080001,
       0x01080001,
       640,
       640ull * 480},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    fake_host host;
    host.ints = {{"4:OutputWidth", r.width}, {"4:OutputHeight", r.height}, {"4:OutputFormat", r.code}};
    for (const auto& [k, v] : r.extra) host.ints[k] = v;
    host.texts = r.texts;
    stream_entry entry;
    int device = 0;
    entry.device = &device;
    CGentlDataStream ds;
    ASSERT_TRUE(ds.open("stream0", &host, &entry));
    EXPECT_EQ(ds.check_format(), r.ok);
    EXPECT_EQ(ds.pixel_format(), r.pixel_format);
    EXPECT_EQ(ds.payload_size(), r.payload);
    if (!r.ok) continue;
    EXPECT_EQ(ds.output_format(), r.output_format);
    EXPECT_EQ(ds.stride(), r.stride);
    EXPECT_EQ(entry.output_format, r.output_format);
  }
}

TEST(StreamFormat, RegionKeepsTheFullSizeAndAFailedReadKeepsTheOldGeometry) {
  fake_host host;
  host.ints = {{"4:OutputWidth", 1920}, {"4:OutputHeight", 1080}, {"4:OutputFormat", 0x101},
               {"4:RoiEnable", 1},      {"4:RoiWidth", 640},      {"4:RoiHeight", 480}};
  stream_entry entry;
  int device = 0;
  entry.device = &device;
  CGentlDataStream ds;
  ASSERT_TRUE(ds.open("stream0", &host, &entry));
  EXPECT_EQ(ds.width(), 640);
  EXPECT_EQ(ds.height(), 480);
  EXPECT_EQ(ds.region().full_width, 1920u);
  EXPECT_EQ(ds.region().full_height, 1080u);
  EXPECT_EQ(ds.region().enabled, 1);
  EXPECT_EQ(entry.output_width, 640u);
  host.ints.erase("4:OutputHeight");
  EXPECT_FALSE(ds.check_format());
  EXPECT_EQ(ds.width(), 640);
  EXPECT_EQ(ds.payload_size(), 640u * 480);
  // Without a device in the entry nothing is read.
  entry.device = nullptr;
  host.ints["4:OutputHeight"] = 1080;
  EXPECT_FALSE(ds.check_format());
}
