// The same producer file loaded twice in one process under two names: the copies share no state,
// only the process and its cards. A device one copy has open is refused by the other at open, in
// words, and the first copy's acquisition goes on undisturbed.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <string>

#include "capture_stdout.hpp"
#include "consumer_open.hpp"
#include "cti_consumer.hpp"

using namespace clw_test;

namespace {

struct acquiring_stream {
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE new_buffer = nullptr;
};

// One filled buffer, handed back to the stream.
void next_frame(cti& p, const acquiring_stream& s) {
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  ASSERT_EQ(p.EventGetData(s.new_buffer, &data, &size, 5000), 0);
  ASSERT_EQ(p.DSQueueBuffer(s.ds, data.BufferHandle), 0);
}

// A stream of `dev` with four buffers, started, one frame delivered.
void start_stream(cti& p, DEV_HANDLE dev, acquiring_stream& s) {
  ASSERT_EQ(p.DevOpenDataStream(dev, "stream0", &s.ds), 0);
  std::uint64_t payload = 0;
  size_t size = sizeof payload;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(p.DSGetInfo(s.ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), 0);
  for (int i = 0; i < 4; ++i) {
    BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(s.ds, payload, nullptr, &b), 0);
    ASSERT_EQ(p.DSQueueBuffer(s.ds, b), 0);
  }
  ASSERT_EQ(p.GCRegisterEvent(s.ds, EVENT_NEW_BUFFER, &s.new_buffer), 0);
  ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  ASSERT_NO_FATAL_FAILURE(next_frame(p, s));
}

}  // namespace

TEST(TwoCopies, ADeviceOpenInOneCopyIsRefusedAtOpenByTheOther) {
  use_scenario(std::string(CLW_SCENARIOS) + "/fast_camera.json");
  producer_folder folder(emu_cti());
  const fs::path second = folder.dir / "cl_producer_second.cti";
  fs::copy_file(folder.cti_file, second);
  cti first, other;
  ASSERT_TRUE(first.load(folder.cti_file)) << GetLastError();
  ASSERT_TRUE(other.load(second)) << GetLastError();
  ASSERT_NE(first.module, other.module);  // two copies, each with its own state

  TL_HANDLE tl1 = nullptr, tl2 = nullptr;
  IF_HANDLE if1 = nullptr, if2 = nullptr;
  DEV_HANDLE dev1 = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_interface0(first, tl1, if1));
  ASSERT_NO_FATAL_FAILURE(open_device0(first, if1, dev1));
  acquiring_stream s1;
  ASSERT_NO_FATAL_FAILURE(start_stream(first, dev1, s1));

  ASSERT_NO_FATAL_FAILURE(open_interface0(other, tl2, if2));
  bool8_t changed = 0;
  ASSERT_EQ(other.IFUpdateDeviceList(if2, &changed, 1000), 0);
  DEV_HANDLE refused = reinterpret_cast<DEV_HANDLE>(0x1234);
  GC_ERROR open_result = 0;
  const std::string said =
      stdout_of([&] { open_result = other.IFOpenDevice(if2, "device0", DEVICE_ACCESS_CONTROL, &refused); });
  EXPECT_EQ(open_result, GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(refused, reinterpret_cast<DEV_HANDLE>(0x1234));  // no handle written on a refusal
  EXPECT_NE(said.find("device0 (card 0, link 0) is already open in another copy of this producer"), std::string::npos)
      << said;
  // Refused again while the first copy holds it; the first copy's frames keep coming and its
  // all-discard flush restarts the card with a GenTL answer.
  EXPECT_EQ(other.IFOpenDevice(if2, "device0", DEVICE_ACCESS_CONTROL, &refused), GC_ERR_RESOURCE_IN_USE);
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(next_frame(first, s1));
  EXPECT_EQ(first.DSFlushQueue(s1.ds, ACQ_QUEUE_ALL_DISCARD), 0);
  EXPECT_EQ(first.DSFlushQueue(s1.ds, ACQ_QUEUE_ALL_TO_INPUT), 0);
  ASSERT_NO_FATAL_FAILURE(next_frame(first, s1));

  // Once the first copy closes the device, the other opens and acquires it.
  ASSERT_EQ(first.DSStopAcquisition(s1.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  ASSERT_EQ(first.DevClose(dev1), 0);
  DEV_HANDLE dev2 = nullptr;
  ASSERT_EQ(other.IFOpenDevice(if2, "device0", DEVICE_ACCESS_CONTROL, &dev2), 0);
  acquiring_stream s2;
  ASSERT_NO_FATAL_FAILURE(start_stream(other, dev2, s2));
  EXPECT_EQ(other.DSFlushQueue(s2.ds, ACQ_QUEUE_ALL_DISCARD), 0);
  // And now the first copy is the one refused.
  DEV_HANDLE again = nullptr;
  EXPECT_EQ(first.IFOpenDevice(if1, "device0", DEVICE_ACCESS_CONTROL, &again), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(again, nullptr);
  ASSERT_EQ(other.DSStopAcquisition(s2.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  EXPECT_EQ(other.TLClose(tl2), 0);
  EXPECT_EQ(other.GCCloseLib(), 0);
  EXPECT_EQ(first.TLClose(tl1), 0);
  EXPECT_EQ(first.GCCloseLib(), 0);
  other.unload();
  first.unload();
}
