// The opening steps the consumer tests share: the producer loaded from a folder of the test's own
// on a scenario, then the system, its first interface and that interface's first device opened.
// Call them inside ASSERT_NO_FATAL_FAILURE so a failed step ends the set-up.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cti_consumer.hpp"

namespace clw_test {

inline void load_producer(const std::string& scenario, std::unique_ptr<producer_folder>& folder, cti& p) {
  use_scenario(scenario);
  folder = std::make_unique<producer_folder>(emu_cti());
  ASSERT_TRUE(p.load(folder->cti_file)) << GetLastError();
}

inline void open_interface0(cti& p, TL_HANDLE& tl, IF_HANDLE& iface) {
  ASSERT_EQ(p.GCInitLib(), 0);
  ASSERT_EQ(p.TLOpen(&tl), 0);
  bool8_t changed = 0;
  ASSERT_EQ(p.TLUpdateInterfaceList(tl, &changed, 1000), 0);
  char id[256] = {};
  size_t size = sizeof id;
  ASSERT_EQ(p.TLGetInterfaceID(tl, 0, id, &size), 0);
  ASSERT_EQ(p.TLOpenInterface(tl, id, &iface), 0);
}

inline void open_device0(cti& p, IF_HANDLE iface, DEV_HANDLE& dev) {
  bool8_t changed = 0;
  ASSERT_EQ(p.IFUpdateDeviceList(iface, &changed, 1000), 0);
  ASSERT_EQ(p.IFOpenDevice(iface, "device0", DEVICE_ACCESS_CONTROL, &dev), 0);
}

// Opens the device's stream0, queues four buffers of its payload size, starts the acquisition and
// waits for the first frame; ds and ev are left open for the caller.
inline void acquire_first_frame(cti& p, DEV_HANDLE dev, DS_HANDLE& ds, EVENT_HANDLE& ev) {
  ASSERT_EQ(p.DevOpenDataStream(dev, "stream0", &ds), 0);
  std::uint64_t payload = 0;
  size_t size = sizeof payload;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), 0);
  for (int i = 0; i < 4; ++i) {
    BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b), 0);
    ASSERT_EQ(p.DSQueueBuffer(ds, b), 0);
  }
  ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  EVENT_NEW_BUFFER_DATA data{};
  size = sizeof data;
  ASSERT_EQ(p.EventGetData(ev, &data, &size, 5000), 0);
}

}  // namespace clw_test
