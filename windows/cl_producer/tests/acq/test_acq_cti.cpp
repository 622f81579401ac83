// Acquisition and the device's link events through the producer's exports,
// on the emulated card of the default scenario (camera on link 0).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "acq_emu_hooks.hpp"
#include "consumer_open.hpp"
#include "cti_consumer.hpp"

using namespace clw_test;

namespace {

constexpr EVENT_TYPE kLostCamera = static_cast<EVENT_TYPE>(4003);
constexpr EVENT_TYPE kEvent4004 = static_cast<EVENT_TYPE>(4004);

class AcqCti : public ::testing::Test {
 protected:
  void SetUp() override {
    acq_hooks::reset();
    ASSERT_NO_FATAL_FAILURE(load_producer(CLW_DEFAULT_SCENARIO, folder, p));
    ASSERT_NO_FATAL_FAILURE(open_interface0(p, tl, iface));
    ASSERT_NO_FATAL_FAILURE(open_device0(p, iface, dev));
  }
  void TearDown() override {
    acq_hooks::drop_link(0, 0, false);
    if (tl) {
      p.TLClose(tl);
      p.GCCloseLib();
    }
    p.unload();
  }
  DS_HANDLE open_stream() {
    DS_HANDLE ds = nullptr;
    EXPECT_EQ(p.DevOpenDataStream(dev, "stream0", &ds), 0);
    return ds;
  }
  std::vector<BUFFER_HANDLE> announce(DS_HANDLE ds, int count) {
    size_t payload = 0, size = sizeof payload;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), 0);
    std::vector<BUFFER_HANDLE> out;
    for (int i = 0; i < count; ++i) {
      BUFFER_HANDLE b = nullptr;
      EXPECT_EQ(p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b), 0);
      out.push_back(b);
    }
    return out;
  }
  bool acquiring(DS_HANDLE ds) {
    bool8_t on = 0;
    size_t size = sizeof on;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(p.DSGetInfo(ds, STREAM_INFO_IS_GRABBING, &type, &on, &size), 0);
    return on != 0;
  }
  std::uint64_t frame_id(DS_HANDLE ds, BUFFER_HANDLE b) {
    std::uint64_t id = 0;
    size_t size = sizeof id;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(p.DSGetBufferInfo(ds, b, BUFFER_INFO_FRAMEID, &type, &id, &size), 0);
    return id;
  }

  cti p;
  std::unique_ptr<producer_folder> folder;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
};

}  // namespace

// Start, stop and flush edge cases, and frames with ids from 1 reaching the consumer.
TEST_F(AcqCti, StartStopAndFlushThroughTheExports) {
  DS_HANDLE ds = open_stream();
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_BUFFER_TOO_SMALL);  // none announced
  EXPECT_FALSE(acquiring(ds));
  const auto bufs = announce(ds, 4);
  for (BUFFER_HANDLE b : bufs) ASSERT_EQ(p.DSQueueBuffer(ds, b), 0);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  EXPECT_TRUE(acquiring(ds));
  EXPECT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(p.DSRevokeBuffer(ds, bufs[0], nullptr, nullptr), GC_ERR_BUSY);
  for (std::uint64_t want = 1; want <= 6; ++want) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    ASSERT_EQ(p.EventGetData(ev, &data, &size, 5000), 0) << want;
    EXPECT_EQ(frame_id(ds, data.BufferHandle), want);
    ASSERT_EQ(p.DSQueueBuffer(ds, data.BufferHandle), 0);
  }
  // Flush 4 while acquiring: nothing queued until the next DSQueueBuffer, the stream still acquiring.
  EXPECT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), 0);
  EXPECT_TRUE(acquiring(ds));
  EXPECT_EQ(p.DSQueueBuffer(ds, bufs[1]), 0);
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  EXPECT_EQ(p.EventGetData(ev, &data, &size, 5000), 0);
  EXPECT_EQ(data.BufferHandle, bufs[1]);
  EXPECT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  EXPECT_FALSE(acquiring(ds));
  EXPECT_NE(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);  // stopped already
  // A new start after the stop delivers again.
  for (BUFFER_HANDLE b : bufs) p.DSQueueBuffer(ds, b);
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  size = sizeof data;
  EXPECT_EQ(p.EventGetData(ev, &data, &size, 5000), 0);
  // DSClose while acquiring stops it.
  EXPECT_EQ(p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), 0);
  EXPECT_EQ(p.DSClose(ds), 0);
}

// The device's events: 4004 fetch times out, a dropped link gives one 84-byte record, close joins.
TEST_F(AcqCti, LinkEventsThroughTheExports) {
  EVENT_HANDLE e4004 = nullptr, lost = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(dev, kEvent4004, &e4004), 0);
  std::uint8_t record[128] = {};
  size_t size = sizeof record;
  EXPECT_EQ(p.EventGetData(e4004, record, &size, 200), GC_ERR_TIMEOUT);
  EXPECT_EQ(p.GCRegisterEvent(dev, static_cast<EVENT_TYPE>(4999), &lost), GC_ERR_NOT_IMPLEMENTED);
  PORT_HANDLE remote = nullptr;
  ASSERT_EQ(p.DevGetPort(dev, &remote), 0);
  ASSERT_EQ(p.GCRegisterEvent(dev, kLostCamera, &lost), 0);
  ASSERT_TRUE(acq_hooks::drop_link(0, 0, true));
  const auto t0 = std::chrono::steady_clock::now();
  size = sizeof record;
  ASSERT_EQ(p.EventGetData(lost, record, &size, 3000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2500));
  EXPECT_EQ(size, 84u);
  std::uint64_t handle = 0;
  std::memcpy(&handle, record + 8, 8);
  EXPECT_EQ(handle, reinterpret_cast<std::uintptr_t>(dev));
  std::int32_t status = 0;
  std::memcpy(&status, record + 16, 4);
  EXPECT_NE(status, 0);
  size = sizeof record;
  EXPECT_EQ(p.EventGetData(lost, record, &size, 1200), GC_ERR_TIMEOUT);  // one record per drop
  // DevClose with both events registered ends both watches and returns.
  EXPECT_EQ(p.DevClose(dev), 0);
  dev = nullptr;
}
