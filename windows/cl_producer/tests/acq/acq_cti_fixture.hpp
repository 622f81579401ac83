// What the consumer-level acquisition tests share: the producer loaded from a
// folder of the test's own on the default scenario (camera on link 0) with its
// log file on, its system, first interface and first device opened; the
// stream and buffer helpers; the log file's lines and the process's threads.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acq_emu_hooks.hpp"
#include "consumer_open.hpp"
#include "cti_consumer.hpp"
#include "process_threads.hpp"

namespace clw_test {

constexpr EVENT_TYPE kOnlineEvent = static_cast<EVENT_TYPE>(4001);
constexpr EVENT_TYPE kLostCamera = static_cast<EVENT_TYPE>(4003);
constexpr EVENT_TYPE kEvent4004 = static_cast<EVENT_TYPE>(4004);

class AcqCtiFixture : public ::testing::Test {
 protected:
  // The emulator scenario the producer scans.
  virtual std::string scenario() const { return CLW_DEFAULT_SCENARIO; }
  void SetUp() override {
    acq_hooks::reset();
    ASSERT_NO_FATAL_FAILURE(load_producer(scenario(), folder, p));
    // Read at GCInitLib: the log file on, without the per-buffer and port traces.
    folder->write_settings(
        "[SystemInfo]\r\nOpenLog=1\r\nOpenPrintf=0\r\nOpenBufIndexLog=0\r\nOpenFuncLog=0\r\nOpenPortLog=0\r\n");
    ASSERT_NO_FATAL_FAILURE(open_interface0(p, tl, iface));
    ASSERT_NO_FATAL_FAILURE(open_device0(p, iface, dev));
  }
  void TearDown() override {
    acq_hooks::drop_link(0, 0, false);
    close_lib();
    p.unload();
  }
  // Closes everything; the log file is complete afterwards.
  void close_lib() {
    if (!tl) return;
    p.TLClose(tl);
    p.GCCloseLib();
    tl = nullptr;
    iface = nullptr;
    dev = nullptr;
  }
  // The log file's lines (all files of the producer's log folder), without their line ends.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(folder->dir, ec)) {
      if (!f.is_regular_file() || f.path().parent_path().filename() != "gentl_cxp_log") continue;
      std::ifstream in(f.path());
      for (std::string line; std::getline(in, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        lines.push_back(line);
      }
    }
    return lines;
  }
  DS_HANDLE open_stream() {
    DS_HANDLE ds = nullptr;
    EXPECT_EQ(p.DevOpenDataStream(dev, "stream0", &ds), 0);
    return ds;
  }
  // A stream with `count` buffers announced and queued and its new-buffer event registered.
  struct queued_stream {
    DS_HANDLE ds = nullptr;
    std::vector<BUFFER_HANDLE> bufs;
    EVENT_HANDLE ev = nullptr;
  };
  void open_queued(int count, queued_stream& s) {
    s.ds = open_stream();
    ASSERT_NE(s.ds, nullptr);
    s.bufs = announce(s.ds, count);
    for (BUFFER_HANDLE b : s.bufs) ASSERT_EQ(p.DSQueueBuffer(s.ds, b), 0);
    ASSERT_EQ(p.GCRegisterEvent(s.ds, EVENT_NEW_BUFFER, &s.ev), 0);
  }
  std::vector<BUFFER_HANDLE> announce(DS_HANDLE ds, int count) {
    const std::uint64_t payload = stream_info(ds, STREAM_INFO_PAYLOAD_SIZE);
    std::vector<BUFFER_HANDLE> out;
    for (int i = 0; i < count; ++i) {
      BUFFER_HANDLE b = nullptr;
      EXPECT_EQ(p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b), 0);
      out.push_back(b);
    }
    return out;
  }
  std::uint64_t stream_info(DS_HANDLE ds, STREAM_INFO_CMD cmd) {
    std::uint64_t v = 0;
    size_t size = sizeof v;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(p.DSGetInfo(ds, cmd, &type, &v, &size), 0) << cmd;
    return v;
  }
  bool acquiring(DS_HANDLE ds) {
    bool8_t on = 0;
    size_t size = sizeof on;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(p.DSGetInfo(ds, STREAM_INFO_IS_GRABBING, &type, &on, &size), 0);
    return on != 0;
  }
  std::uint64_t buffer_info(DS_HANDLE ds, BUFFER_HANDLE b, BUFFER_INFO_CMD cmd) {
    std::uint64_t v = 0;
    size_t size = sizeof v;
    INFO_DATATYPE type = 0;
    EXPECT_EQ(p.DSGetBufferInfo(ds, b, cmd, &type, &v, &size), 0) << cmd;
    return v;
  }
  std::uint64_t frame_id(DS_HANDLE ds, BUFFER_HANDLE b) { return buffer_info(ds, b, BUFFER_INFO_FRAMEID); }
  // The grabber's image size (Camera Link carries none): the camera's, so the card fills whole frames.
  void set_grabber_size(std::int64_t width, std::int64_t height) {
    using set_int_fn = GC_ERROR (*)(void*, const char*, std::int64_t);
    const auto set_int = reinterpret_cast<set_int_fn>(p.symbol("zt_genapi_set_integer"));
    ASSERT_NE(set_int, nullptr);
    ASSERT_EQ(set_int(dev, "CLImageWidth", width), 0);
    ASSERT_EQ(set_int(dev, "CLImageHeight", height), 0);
  }

  cti p;
  std::unique_ptr<producer_folder> folder;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
};

}  // namespace clw_test
