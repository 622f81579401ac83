// Acquisition and the device's link events through the producer's exports,
// on the emulated card of the default scenario (camera on link 0).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <vector>

#include "acq_cti_fixture.hpp"

using namespace clw_test;

namespace {

class AcqCti : public AcqCtiFixture {
 protected:
  // The "[offline]" lines the lost-camera watch wrote so far.
  int lost_camera_lines() const {
    int n = 0;
    for (const auto& l : log_lines()) n += l.find("][offline] HDev:0x") != std::string::npos;
    return n;
  }
};

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

std::uint64_t clock_ns() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  const auto hz = static_cast<std::uint64_t>(f.QuadPart), n = static_cast<std::uint64_t>(c.QuadPart);
  return n / hz * 1000000000ull + n % hz * 1000000000ull / hz;
}

// The device's serial number, and the card's (the status lines' label is card "#" device).
std::string device_serial(cti& p, DEV_HANDLE dev) {
  char text[128] = {};
  size_t size = sizeof text;
  INFO_DATATYPE type = 0;
  EXPECT_EQ(p.DevGetInfo(dev, DEVICE_INFO_SERIAL_NUMBER, &type, text, &size), 0);
  return text;
}

std::string card_serial(cti& p, IF_HANDLE iface) {
  using get_string_fn = GC_ERROR (*)(void*, const char*, char*, size_t*);
  const auto get_string = reinterpret_cast<get_string_fn>(p.symbol("zt_genapi_get_string"));
  char text[128] = {};
  size_t size = sizeof text;
  EXPECT_TRUE(get_string && get_string(iface, "CardSerialNumber", text, &size) == 0);
  return text;
}

}  // namespace

// Start, stop and flush edge cases, and frames with ids from 1 reaching the consumer.
TEST_F(AcqCti, StartStopAndFlushThroughTheExports) {
  DS_HANDLE ds = open_stream();
  ASSERT_NE(ds, nullptr);
  EXPECT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE),
            GC_ERR_BUFFER_TOO_SMALL);  // none announced
  EXPECT_FALSE(acquiring(ds));
  const auto bufs = announce(ds, 4);
  for (BUFFER_HANDLE b : bufs) ASSERT_EQ(p.DSQueueBuffer(ds, b), 0);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  EXPECT_TRUE(acquiring(ds));
  EXPECT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(p.DSRevokeBuffer(ds, bufs[0], nullptr, nullptr), GC_ERR_BUSY);
  // Frame ids run on by one, or by more where the card lost frames (a slow consumer on a loaded
  // machine leaves it without a buffer): the last id is the frames delivered and lost.
  std::uint64_t last_id = 0;
  for (std::uint64_t n = 1; n <= 6; ++n) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    ASSERT_EQ(p.EventGetData(ev, &data, &size, 5000), 0) << n;
    const std::uint64_t id = frame_id(ds, data.BufferHandle);
    EXPECT_GT(id, last_id);
    last_id = id;
    ASSERT_EQ(p.DSQueueBuffer(ds, data.BufferHandle), 0);
  }
  {
    std::uint64_t delivered = 0, lost = 0;
    size_t size = sizeof delivered;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(p.DSGetInfo(ds, STREAM_INFO_NUM_DELIVERED, &type, &delivered, &size), 0);
    size = sizeof lost;
    ASSERT_EQ(p.DSGetInfo(ds, STREAM_INFO_NUM_UNDERRUN, &type, &lost, &size), 0);
    // Counted at once when read, the card may have delivered or lost more than the six taken.
    EXPECT_GE(delivered + lost, last_id);
    EXPECT_GE(delivered, 6u);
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
  const std::uint64_t before = clock_ns();
  ASSERT_TRUE(acq_hooks::drop_link(0, 0, true));
  const auto t0 = std::chrono::steady_clock::now();
  std::memset(record, 0xEE, sizeof record);
  size = sizeof record;
  // The drop is told by the event, not by a wait that ran out: a minute's wait, half of it as the
  // bound, tells the two apart on any load.
  ASSERT_EQ(p.EventGetData(lost, record, &size, 60000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_EQ(size, 84u);
  std::uint64_t stamp = 0;
  std::memcpy(&stamp, record, 8);
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, clock_ns());
  std::uint64_t handle = 0;
  std::memcpy(&handle, record + 8, 8);
  EXPECT_EQ(handle, reinterpret_cast<std::uintptr_t>(dev));
  std::int32_t status = 0;
  std::memcpy(&status, record + 16, 4);
  EXPECT_NE(status, 0);
  for (int n = 20; n < 84; ++n) EXPECT_EQ(record[n], 0) << n;
  EXPECT_EQ(record[84], 0xEE);  // nothing past the record
  size = sizeof record;
  EXPECT_EQ(p.EventGetData(lost, record, &size, 1200), GC_ERR_TIMEOUT);  // one record per drop
  // DevClose with both events registered ends both watches and returns.
  const std::string serial = device_serial(p, dev);
  char handle_text[32];
  std::snprintf(handle_text, sizeof handle_text, "%p", static_cast<void*>(dev));
  EXPECT_EQ(p.DevClose(dev), 0);
  dev = nullptr;
  close_lib();
  const std::regex offline(R"((?:^| )\[ERROR\] +\[\d+\] )" + escaped("[SN:" + serial + "][offline] HDev:0x") + "0*" +
                               escaped(handle_text) + " lost camera, link status:" + std::to_string(status) + "$",
                           std::regex::icase);
  int lines = 0;
  for (const auto& l : log_lines()) lines += std::regex_search(l, offline);
  EXPECT_EQ(lines, 1);
}

// Over five seconds of acquisition the status thread writes its health line
// every two seconds and one end line at the stop, into the producer's log file.
TEST_F(AcqCti, StatusLinesInTheLogFile) {
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(4, s));
  auto& [ds, bufs, ev] = s;
  const std::string label = card_serial(p, iface) + "#" + device_serial(p, dev);
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  for (int n = 0; n < 3; ++n) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    ASSERT_EQ(p.EventGetData(ev, &data, &size, 10000), 0);
    ASSERT_EQ(p.DSQueueBuffer(ds, data.BufferHandle), 0);
  }
  Sleep(5000);
  ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  close_lib();

  const std::string columns =
      R"( FrameNumber: \[(\d+)\], FrameAbandon: \[-?\d+\], CRC0: \[(\d+)\], CRC1: \[\2\], CRC2: \[\2\], )"
      R"(CRC3: \[\2\], Temperature: \[-?\d+\.\d{3}\], FanSpeed: \[([1-9]\d*\.\d{3})\]$)";
  const std::regex online(R"((?:^| )\[INFO\] +\[\d+\] )" + escaped("[" + label + "][Online]") + columns);
  const std::regex end(R"((?:^| )\[WARN\] +\[\d+\] )" + escaped("[" + label + "][End]") + columns);
  int online_lines = 0, end_lines = 0;
  std::uint64_t last_online = 0, end_frames = 0;
  std::string all;
  for (const std::string& line : log_lines()) {
    std::smatch m;
    if (std::regex_search(line, m, online)) {
      EXPECT_EQ(end_lines, 0) << "a health line after the end line";
      ++online_lines;
      last_online = std::stoull(m[1]);
    } else if (std::regex_search(line, m, end)) {
      ++end_lines;
      end_frames = std::stoull(m[1]);
    }
    if (line.find("FrameNumber") != std::string::npos) all += line + "\n";
  }
  EXPECT_GE(online_lines, 2) << all;
  EXPECT_EQ(end_lines, 1) << all;
  EXPECT_GE(end_frames, 3u) << all;
  EXPECT_GE(end_frames, last_online) << all;
}

// A run shorter than one health pass still writes its end line with its label.
TEST_F(AcqCti, AShortRunsEndLineCarriesItsLabel) {
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(4, s));
  const std::string label = card_serial(p, iface) + "#" + device_serial(p, dev);
  ASSERT_EQ(p.DSStartAcquisition(s.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  ASSERT_EQ(p.EventGetData(s.ev, &data, &size, 10000), 0);
  ASSERT_EQ(p.DSStopAcquisition(s.ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  close_lib();
  const std::regex end(R"((?:^| )\[WARN\] +\[\d+\] )" + escaped("[" + label + "][End]") +
                       R"( FrameNumber: \[[1-9]\d*\],)");
  int end_lines = 0;
  std::string all;
  for (const std::string& line : log_lines()) {
    end_lines += std::regex_search(line, end);
    if (line.find("FrameNumber") != std::string::npos) all += line + "\n";
  }
  EXPECT_EQ(end_lines, 1) << all;
}

// Link events asked of other modules than a device; a flush answers for registered events only.
TEST_F(AcqCti, LinkEventsOnlyOnADeviceAndFlushOnlyOnRegisteredEvents) {
  DS_HANDLE ds = open_stream();
  ASSERT_NE(ds, nullptr);
  EVENT_HANDLE ev = nullptr;
  for (EVENT_TYPE id : {kOnlineEvent, kLostCamera, kEvent4004}) {
    EXPECT_EQ(p.GCRegisterEvent(ds, id, &ev), GC_ERR_NOT_IMPLEMENTED) << id;
    EXPECT_EQ(p.GCRegisterEvent(iface, id, &ev), GC_ERR_NOT_IMPLEMENTED) << id;
    EXPECT_EQ(p.GCUnregisterEvent(ds, id), GC_ERR_NOT_IMPLEMENTED) << id;
  }
  EVENT_HANDLE lost = nullptr, buffers = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(dev, kLostCamera, &lost), 0);
  ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &buffers), 0);
  int stray = 0;
  EXPECT_EQ(p.EventFlush(lost), 0);
  EXPECT_EQ(p.EventFlush(buffers), 0);
  EXPECT_EQ(p.EventFlush(nullptr), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.EventFlush(&stray), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(p.EventFlush(ds), GC_ERR_INVALID_HANDLE);  // an event source is not an event
  EXPECT_EQ(p.GCUnregisterEvent(dev, kLostCamera), 0);
  EXPECT_EQ(p.EventFlush(lost), GC_ERR_INVALID_HANDLE);  // unregistered
}

// Each watch is a thread of its own that unregistering ends at once; closing
// the device with the events registered ends both.
TEST_F(AcqCti, WatchThreadsEndWithTheirRegistration) {
  const std::set<DWORD> before = process_threads();
  EVENT_HANDLE lost = nullptr, online = nullptr, e4004 = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(dev, kLostCamera, &lost), 0);
  EXPECT_EQ(new_threads(before, process_threads()).size(), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(p.GCUnregisterEvent(dev, kLostCamera), 0);
  // Unregistering ends the watch thread (checked below); the bound only tells an end from a hang,
  // however loaded the machine is.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  EXPECT_TRUE(new_threads(before, process_threads()).empty());

  ASSERT_EQ(p.GCRegisterEvent(dev, kLostCamera, &lost), 0);
  ASSERT_EQ(p.GCRegisterEvent(dev, kOnlineEvent, &online), 0);
  ASSERT_EQ(p.GCRegisterEvent(dev, kEvent4004, &e4004), 0);
  EXPECT_EQ(new_threads(before, process_threads()).size(), 2u);
  EXPECT_EQ(p.DevClose(dev), 0);
  dev = nullptr;
  const auto left = new_threads(before, process_threads());
  EXPECT_TRUE(left.empty()) << left.size() << " threads left running";
}

// Four unread records fill the lost-camera queue: a fifth drop is written to
// the log but its record is dropped, and the camera still counts as offline
// (no record or line for every turn the link stays down).
TEST_F(AcqCti, AFifthUnreadRecordIsDropped) {
  EVENT_HANDLE lost = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(dev, kLostCamera, &lost), 0);
  const std::uint64_t before = clock_ns();
  for (int drop = 1; drop <= 5; ++drop) {
    SCOPED_TRACE(drop);
    ASSERT_TRUE(acq_hooks::drop_link(0, 0, false));
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(p.DevGetPort(dev, &remote), 0);  // the camera answers: online again
    ASSERT_TRUE(acq_hooks::drop_link(0, 0, true));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lost_camera_lines() < drop && std::chrono::steady_clock::now() < until) Sleep(50);
    ASSERT_EQ(lost_camera_lines(), drop);
  }
  Sleep(1500);  // three more turns with the link down
  EXPECT_EQ(lost_camera_lines(), 5);
  std::uint64_t last = before;
  for (int n = 0; n < 4; ++n) {
    std::uint8_t record[84] = {};
    size_t size = sizeof record;
    ASSERT_EQ(p.EventGetData(lost, record, &size, 0), 0) << n;
    EXPECT_EQ(size, 84u);
    std::uint64_t stamp = 0;
    std::memcpy(&stamp, record, 8);
    EXPECT_GT(stamp, last);
    last = stamp;
  }
  std::uint8_t record[84] = {};
  size_t size = sizeof record;
  EXPECT_EQ(p.EventGetData(lost, record, &size, 1200), GC_ERR_TIMEOUT);
}

// EventFlush on the lost-camera event drops its unread records and frees their slots: after
// two records are flushed, four later drops all fit in the four-slot queue.
TEST_F(AcqCti, EventFlushFreesTheLostCameraRecords) {
  EVENT_HANDLE lost = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(dev, kLostCamera, &lost), 0);
  const auto drop = [&](int nth) {
    ASSERT_TRUE(acq_hooks::drop_link(0, 0, false));
    PORT_HANDLE remote = nullptr;
    ASSERT_EQ(p.DevGetPort(dev, &remote), 0);  // the camera answers: online again
    ASSERT_TRUE(acq_hooks::drop_link(0, 0, true));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lost_camera_lines() < nth && std::chrono::steady_clock::now() < until) Sleep(50);
    ASSERT_EQ(lost_camera_lines(), nth);
  };
  for (int n = 1; n <= 2; ++n) ASSERT_NO_FATAL_FAILURE(drop(n));
  ASSERT_EQ(p.EventFlush(lost), 0);
  std::uint8_t record[84] = {};
  size_t size = sizeof record;
  EXPECT_EQ(p.EventGetData(lost, record, &size, 300), GC_ERR_TIMEOUT);
  const std::uint64_t after_flush = clock_ns();
  for (int n = 3; n <= 6; ++n) ASSERT_NO_FATAL_FAILURE(drop(n));
  for (int n = 0; n < 4; ++n) {
    size = sizeof record;
    ASSERT_EQ(p.EventGetData(lost, record, &size, 0), 0) << n;
    std::uint64_t stamp = 0;
    std::memcpy(&stamp, record, 8);
    EXPECT_GT(stamp, after_flush) << n;  // none of the flushed records
  }
  size = sizeof record;
  EXPECT_EQ(p.EventGetData(lost, record, &size, 0), GC_ERR_TIMEOUT);
}

// A buffer the card reports while the consumer holds it is counted lost and
// keeps the frame id and time stamp of the frame the consumer is reading.
TEST_F(AcqCti, ABufferReportedWhileHeldKeepsItsStamp) {
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(3, s));
  auto& [ds, bufs, ev] = s;
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  EVENT_NEW_BUFFER_DATA held{};
  size_t size = sizeof held;
  ASSERT_EQ(p.EventGetData(ev, &held, &size, 10000), 0);
  const std::uint64_t id = frame_id(ds, held.BufferHandle);
  const std::uint64_t stamp = buffer_info(ds, held.BufferHandle, BUFFER_INFO_TIMESTAMP_NS);
  std::uint32_t index = 0;
  while (bufs[index] != held.BufferHandle) ++index;
  acq_hooks::report_index(index);
  // The frames after it skip the lost one's id.
  std::uint64_t next = id + 1;
  bool gap = false;
  for (int n = 0; n < 4 && !gap; ++n) {
    EVENT_NEW_BUFFER_DATA data{};
    size = sizeof data;
    ASSERT_EQ(p.EventGetData(ev, &data, &size, 10000), 0);
    const std::uint64_t got = frame_id(ds, data.BufferHandle);
    gap = got != next;
    next = got + 1;
    ASSERT_EQ(p.DSQueueBuffer(ds, data.BufferHandle), 0);
  }
  EXPECT_TRUE(gap) << "no frame was lost";
  EXPECT_EQ(frame_id(ds, held.BufferHandle), id);
  EXPECT_EQ(buffer_info(ds, held.BufferHandle, BUFFER_INFO_TIMESTAMP_NS), stamp);
  EXPECT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
}

// A buffer waiting in the output queue cannot be queued again: it would sit in
// both lists, refilled by the card while the consumer is handed it.
TEST_F(AcqCti, ABufferWaitingForTheConsumerIsNotQueuedAgain) {
  queued_stream s;
  ASSERT_NO_FATAL_FAILURE(open_queued(2, s));
  auto& [ds, bufs, ev] = s;
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  for (int n = 0; n < 600 && stream_info(ds, STREAM_INFO_NUM_AWAIT_DELIVERY) < 2; ++n) Sleep(50);
  ASSERT_EQ(stream_info(ds, STREAM_INFO_NUM_AWAIT_DELIVERY), 2u);
  EXPECT_EQ(p.DSQueueBuffer(ds, bufs[0]), GC_ERR_RESOURCE_IN_USE);
  EXPECT_EQ(stream_info(ds, STREAM_INFO_NUM_QUEUED), 0u);
  ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  EXPECT_EQ(p.DSQueueBuffer(ds, bufs[1]), GC_ERR_RESOURCE_IN_USE);
  // Both are handed out once each, then nothing more.
  for (int n = 0; n < 2; ++n) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    ASSERT_EQ(p.EventGetData(ev, &data, &size, 1000), 0);
    EXPECT_EQ(data.BufferHandle, bufs[static_cast<std::size_t>(n)]);
  }
  EVENT_NEW_BUFFER_DATA data{};
  size_t size = sizeof data;
  EXPECT_EQ(p.EventGetData(ev, &data, &size, 300), GC_ERR_TIMEOUT);
  // Fetched, it is the consumer's again to queue.
  EXPECT_EQ(p.DSQueueBuffer(ds, bufs[0]), 0);
}

// A Camera Link clock the card cannot take, or none at all, fails the start with a GenTL code
// (negative, in the GenTL set) and says why in the last error; the stream stays stopped.
TEST_F(AcqCti, AClockSetUpThatFailsAnswersAGenTLCodeWithWords) {
  DS_HANDLE ds = open_stream();
  ASSERT_NE(ds, nullptr);
  const auto bufs = announce(ds, 4);
  for (BUFFER_HANDLE b : bufs) ASSERT_EQ(p.DSQueueBuffer(ds, b), 0);
  constexpr std::uint64_t kClockAuto = 0x3E0000FFFE0110, kClockMHz = 0x3E0000FFFE0120;
  for (const std::uint32_t mhz : {0u, 1000u}) {
    std::uint32_t off = 0;
    size_t size = sizeof off;
    ASSERT_EQ(p.GCWritePort(dev, kClockAuto, &off, &size), 0);
    size = sizeof mhz;
    ASSERT_EQ(p.GCWritePort(dev, kClockMHz, &mhz, &size), 0);
    const GC_ERROR r = p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    EXPECT_LE(r, -1001) << mhz << " MHz";
    EXPECT_GE(r, -1023) << mhz << " MHz";
    EXPECT_FALSE(acquiring(ds)) << mhz << " MHz";
    GC_ERROR code = 0;
    char words[256] = {};
    size = sizeof words;
    ASSERT_EQ(p.GCGetLastError(&code, words, &size), 0);
    EXPECT_EQ(code, r);
    EXPECT_NE(std::string(words).find("clock"), std::string::npos) << words;
  }
}
