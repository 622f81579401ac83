// The crash filter seen from a consumer process, and several consumer threads
// at once; this file's main also runs the crashing consumer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "consumer_open.hpp"
#include "cti_consumer.hpp"

using namespace clw_test;

namespace {

LONG WINAPI earlier_filter(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

// The crashing consumer: initialises the producer, then writes through a null pointer.
int crash_after_init(const char* cti_path) {
  cti p;
  if (!p.load(cti_path)) return 3;
  if (p.GCInitLib() != 0) return 4;
  std::fflush(stdout);
  *static_cast<volatile int*>(nullptr) = 1;
  return 5;
}

// The words of the producer's last error when it is `code`.
std::string last_error_words(cti& p, GC_ERROR code) {
  GC_ERROR last = 0;
  char text[1024] = {};
  size_t size = sizeof text;
  if (p.GCGetLastError(&last, text, &size) != 0 || last != code) return "last error " + std::to_string(last);
  return text;
}

// The other consumer of the two-program tests: opens the first device of the first card with
// `access` (E exclusive, else control) and says "open <result>"; with `acquire` ("A") it then opens
// the stream, queues buffers, starts and says "start <result>" ("start <result> <words>" when
// refused). It stops and closes when a line comes on its standard input and says "closed".
int open_device_until_told(const char* cti_path, const char* access, const char* acquire) {
  cti p;
  if (!p.load(cti_path) || p.GCInitLib() != 0) return 3;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  DS_HANDLE ds = nullptr;
  bool8_t changed = 0;
  char id[256] = {};
  size_t size = sizeof id;
  if (p.TLOpen(&tl) != 0 || p.TLUpdateInterfaceList(tl, &changed, 1000) != 0 ||
      p.TLGetInterfaceID(tl, 0, id, &size) != 0 || p.TLOpenInterface(tl, id, &iface) != 0 ||
      p.IFUpdateDeviceList(iface, &changed, 1000) != 0)
    return 4;
  const GC_ERROR rc = p.IFOpenDevice(
      iface, "device0", std::strcmp(access, "E") == 0 ? DEVICE_ACCESS_EXCLUSIVE : DEVICE_ACCESS_CONTROL, &dev);
  std::printf("open %d\n", static_cast<int>(rc));
  std::fflush(stdout);
  GC_ERROR started = -1;
  if (rc == 0 && std::strcmp(acquire, "A") == 0) {
    std::uint64_t payload = 0;
    size_t n = sizeof payload;
    INFO_DATATYPE type = 0;
    if (p.DevOpenDataStream(dev, "stream0", &ds) != 0 ||
        p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &n) != 0)
      return 6;
    for (int i = 0; i < 4; ++i) {
      BUFFER_HANDLE b = nullptr;
      if (p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b) != 0 || p.DSQueueBuffer(ds, b) != 0) return 7;
    }
    started = p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
    std::string said = "start " + std::to_string(started);
    if (started != 0) said += " " + last_error_words(p, started);
    std::printf("%s\n", said.c_str());
    std::fflush(stdout);
  }
  char line[16];
  if (!std::fgets(line, sizeof line, stdin)) return 5;
  if (started == 0) p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
  if (ds) p.DSClose(ds);
  if (rc == 0) p.DevClose(dev);
  std::printf("closed\n");
  std::fflush(stdout);
  p.GCCloseLib();
  return 0;
}

// A second consumer process, spoken to through its standard streams.
struct other_consumer {
  PROCESS_INFORMATION pi{};
  HANDLE to = nullptr, from = nullptr;
  bool start(const fs::path& cti_file, const char* access, const fs::path& folder, bool acquire = false) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr;
    if (!CreatePipe(&child_in, &to, &inherit, 0) || !CreatePipe(&from, &child_out, &inherit, 0)) return false;
    SetHandleInformation(to, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(from, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --open-device \"" + cti_file.wstring() + L"\" " +
                           (access[0] == 'E' ? L"E" : L"C") + (acquire ? L" A" : L" -");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in;
    si.hStdOutput = child_out;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const bool started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.wstring().c_str(), &si, &pi);
    CloseHandle(child_in);
    CloseHandle(child_out);
    return started;
  }
  // Its next answer ("open ..." or "closed"), past the producer's own lines on the same stream.
  std::string line() {
    for (;;) {
      std::string text;
      char c = 0;
      DWORD got = 0;
      bool more = false;
      while ((more = ReadFile(from, &c, 1, &got, nullptr) && got == 1) && c != '\n')
        if (c != '\r') text += c;
      if (text.rfind("open ", 0) == 0 || text.rfind("start ", 0) == 0 || text == "closed" || !more) return text;
    }
  }
  void tell() {
    DWORD put = 0;
    WriteFile(to, "go\n", 3, &put, nullptr);
  }
  ~other_consumer() {
    if (pi.hProcess) {
      WaitForSingleObject(pi.hProcess, 280000);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    if (to) CloseHandle(to);
    if (from) CloseHandle(from);
  }
};

// The producer loaded from its folder on the default scenario with a store there, with the
// folder's own card locks (every process on it reaches one card), and its first interface opened.
void open_on_stored_scenario(const producer_folder& folder, cti& p, TL_HANDLE& tl, IF_HANDLE& iface) {
  std::ifstream in(CLW_DEFAULT_SCENARIO);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  text.insert(text.find('{') + 1, "\"store\": \"store\",");
  std::ofstream(folder.dir / "stored.json") << text;
  use_scenario((folder.dir / "stored.json").string());
  _putenv(("ZT_CARD_LOCK_DIR=" + folder.dir.string()).c_str());
  ASSERT_TRUE(p.load(folder.cti_file));
  ASSERT_NO_FATAL_FAILURE(open_interface0(p, tl, iface));
}

}  // namespace

// Two consumer processes on one device of the emulated card (its scenario keeps a store, so both
// reach one card), each pair in both orders: exclusive access keeps the other process out and shows
// it busy, an exclusive open is refused while the other has the device open, opens for control
// stand beside each other; once the holder closes, the refused access is granted.
TEST(ExclusiveAccess, AcrossProcessesBothOrders) {
  producer_folder folder(emu_cti());
  cti p;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_on_stored_scenario(folder, p, tl, iface));
  bool8_t changed = 0;
  ASSERT_EQ(p.IFUpdateDeviceList(iface, &changed, 1000), 0);
  auto status = [&] {
    int32_t value = -1;
    INFO_DATATYPE type = 0;
    size_t n = sizeof value;
    EXPECT_EQ(p.IFGetDeviceInfo(iface, "device0", DEVICE_INFO_ACCESS_STATUS, &type, &value, &n), 0);
    return value;
  };
  auto open = [&](const char* access, DEV_HANDLE* dev) {
    return p.IFOpenDevice(iface, "device0", access[0] == 'E' ? DEVICE_ACCESS_EXCLUSIVE : DEVICE_ACCESS_CONTROL, dev);
  };
  struct row {
    const char* first;
    const char* second;
    GC_ERROR second_gets;
  };
  for (const row& r : {row{"E", "E", GC_ERR_ACCESS_DENIED}, row{"E", "C", GC_ERR_ACCESS_DENIED},
                       row{"C", "E", GC_ERR_ACCESS_DENIED}, row{"C", "C", GC_ERR_SUCCESS}}) {
    SCOPED_TRACE(std::string(r.first) + r.second);
    {  // the other process first, this one second
      other_consumer other;
      ASSERT_TRUE(other.start(folder.cti_file, r.first, folder.dir));
      ASSERT_EQ(other.line(), "open 0");
      EXPECT_EQ(status(), r.first[0] == 'E' ? DEVICE_ACCESS_STATUS_BUSY : DEVICE_ACCESS_STATUS_READWRITE);
      DEV_HANDLE dev = nullptr;
      EXPECT_EQ(open(r.second, &dev), r.second_gets);
      if (r.second_gets != 0) {  // the reason, not only the code's text
        const std::string words = last_error_words(p, r.second_gets);
        EXPECT_EQ(words.rfind("device0 of card ", 0), 0u) << words;
        EXPECT_NE(words.find(r.second[0] == 'E' ? " is open in another program; exclusive access refused"
                                                : " is open for exclusive access in another program"),
                  std::string::npos)
            << words;
      }
      if (dev) {
        EXPECT_EQ(p.DevClose(dev), 0);
      }
      other.tell();
      EXPECT_EQ(other.line(), "closed");
      dev = nullptr;
      ASSERT_EQ(open(r.second, &dev), 0);  // once let go, granted
      EXPECT_EQ(p.DevClose(dev), 0);
    }
    {  // this process first, the other second
      DEV_HANDLE dev = nullptr;
      ASSERT_EQ(open(r.first, &dev), 0);
      other_consumer other;
      ASSERT_TRUE(other.start(folder.cti_file, r.second, folder.dir));
      EXPECT_EQ(other.line(), "open " + std::to_string(r.second_gets));
      other.tell();
      EXPECT_EQ(other.line(), "closed");
      EXPECT_EQ(p.DevClose(dev), 0);
    }
  }
  EXPECT_EQ(p.IFClose(iface), 0);
  EXPECT_EQ(p.TLClose(tl), 0);
  EXPECT_EQ(p.GCCloseLib(), 0);
  p.unload();
}

// Two consumer processes on one device, both opened for control: only one acquires on the card's
// DMA channel at a time, in both orders. The second start is refused with -1004 and its reason
// through GCGetLastError; once the first stops (or closes), the second starts.
TEST(ExclusiveAccess, OneProcessAcquiresOnAChannel) {
  producer_folder folder(emu_cti());
  cti p;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_on_stored_scenario(folder, p, tl, iface));
  DEV_HANDLE dev = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_device0(p, iface, dev));
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  ASSERT_NO_FATAL_FAILURE(acquire_first_frame(p, dev, ds, ev));
  const std::string refusal =
      "device0 of card [^\n]*: another program is acquiring on its DMA channel 0; "
      "acquisition not started";
  // The other process opens the device for control and starts: what its start said.
  auto other_starts = [&](other_consumer& other) {
    if (!other.start(folder.cti_file, "C", folder.dir, true)) return std::string("not started");
    const std::string opened = other.line();
    return opened == "open 0" ? other.line() : opened;
  };
  auto other_ends = [](other_consumer& other) {
    other.tell();
    return other.line();
  };
  {  // this process first: the other's start is refused and this one's frames go on
    other_consumer other;
    const std::string said = other_starts(other);
    EXPECT_TRUE(std::regex_match(said, std::regex("start -1004 " + refusal))) << said;
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    EXPECT_EQ(p.EventGetData(ev, &data, &size, 5000), 0);
    EXPECT_EQ(other_ends(other), "closed");
  }
  ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  {  // the other first: this start is refused, then let in once the other has stopped
    other_consumer other;
    ASSERT_EQ(other_starts(other), "start 0");
    EXPECT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), GC_ERR_RESOURCE_IN_USE);
    const std::string words = last_error_words(p, GC_ERR_RESOURCE_IN_USE);
    EXPECT_TRUE(std::regex_match(words, std::regex(refusal))) << words;
    EXPECT_EQ(other_ends(other), "closed");
    EXPECT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  }
  EXPECT_EQ(p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), 0);
  EXPECT_EQ(p.DSClose(ds), 0);  // acquiring still: the close ends it and frees the channel
  {
    other_consumer other;
    EXPECT_EQ(other_starts(other), "start 0");
    EXPECT_EQ(other_ends(other), "closed");
  }
  EXPECT_EQ(p.DevClose(dev), 0);
  EXPECT_EQ(p.IFClose(iface), 0);
  EXPECT_EQ(p.TLClose(tl), 0);
  EXPECT_EQ(p.GCCloseLib(), 0);
  p.unload();
}

TEST(CrashFilter, ACrashAfterInitLeavesADumpInTheConsumersFolder) {
  use_scenario(CLW_DEFAULT_SCENARIO);
  producer_folder folder(emu_cti());
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" --crash-after-init \"" + folder.cti_file.wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.dir.wstring().c_str(),
                             &si, &pi))
      << GetLastError();
  // A new wine process on a loaded machine can take minutes to start and write its dump.
  if (WaitForSingleObject(pi.hProcess, 280000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 99);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    FAIL() << "the crashing consumer did not end within 280 s";
  }
  DWORD code = 0;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_NE(code, 0u);
  EXPECT_NE(code, 3u);
  EXPECT_NE(code, 4u);
  int dumps = 0;
  for (const auto& f : fs::directory_iterator(folder.dir)) {
    const std::string name = f.path().filename().string();
    if (name.rfind("Test_(", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".dmp") {
      ++dumps;
      EXPECT_GT(fs::file_size(f.path()), 0u) << name;
    }
  }
  EXPECT_EQ(dumps, 1);
}

TEST(CrashFilter, UnloadingPutsTheEarlierFilterBack) {
  use_scenario(CLW_DEFAULT_SCENARIO);
  producer_folder folder(emu_cti());
  SetUnhandledExceptionFilter(earlier_filter);
  cti p;
  ASSERT_TRUE(p.load(folder.cti_file));
  ASSERT_EQ(p.GCInitLib(), 0);
  ASSERT_EQ(p.GCInitLib(), -1004);  // installed at every call: still one earlier filter
  LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(earlier_filter);
  EXPECT_NE(current, earlier_filter);  // the producer's
  SetUnhandledExceptionFilter(current);
  ASSERT_EQ(p.GCCloseLib(), 0);
  p.unload();
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), earlier_filter);
}

// Port reads, opens and closes, event registration and waits on four threads;
// the order check of the global locks is on, and a watchdog ends a hang. Both
// links have a camera that answers the first baud probed: a silent one costs
// seconds of reply timeouts per open (it has tests of its own), and opens run
// one at a time under the device lock.
TEST(Storm, FourConsumerThreads) {
  _putenv("ZT_CLW_LOCK_CHECK=1");
  use_scenario(std::string(CLW_SCENARIOS) + "/storm.json");
  producer_folder folder(emu_cti());
  cti p;
  ASSERT_TRUE(p.load(folder.cti_file));
  ASSERT_EQ(p.GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(p.TLOpen(&tl), 0);
  bool8_t changed = 0;
  ASSERT_EQ(p.TLUpdateInterfaceList(tl, &changed, 1000), 0);
  IF_HANDLE iface = nullptr;
  ASSERT_EQ(p.TLOpenInterface(tl, "Vantix Juniper(ZJ2403)", &iface), 0);
  ASSERT_EQ(p.IFUpdateDeviceList(iface, &changed, 1000), 0);

  std::atomic<bool> done{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1800 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) {
      std::fprintf(stderr, "storm: no progress for 180 s, a hang\n");
      std::fflush(stderr);
      std::_Exit(2);
    }
  });
  constexpr int kRounds = 25;
  std::atomic<int> failures{0};
  auto check = [&](bool ok) {
    if (!ok) ++failures;
  };
  // The readers go on while a device thread still opens and closes.
  std::atomic<int> openers{2};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // port reads
    for (int i = 0; i < kRounds * 8 || openers > 0; ++i) {
      uint16_t count = 0;
      size_t size = sizeof count;
      check(p.GCReadPort(iface, 0x2E0002FFFF0001, &count, &size) == 0 && count == 2);
      uint32_t word = 0;
      size = sizeof word;
      check(p.GCReadPort(iface, 0x2000, &word, &size) == 0);
      size = sizeof word;
      check(p.GCReadPort(tl, 0x1E0007FFFF0001, &word, &size) == 0);
    }
  });
  for (const char* id : {"device0", "device1"}) {  // opens and closes, with events and waits
    threads.emplace_back([&, id] {
      for (int i = 0; i < kRounds; ++i) {
        DEV_HANDLE dev = nullptr;
        if (p.IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &dev) != 0) {
          ++failures;
          continue;
        }
        DS_HANDLE ds = nullptr;
        check(p.DevOpenDataStream(dev, "stream0", &ds) == 0);
        EVENT_HANDLE ev = nullptr, link = nullptr;
        check(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev) == 0);
        check(p.GCRegisterEvent(dev, 4001, &link) == 0);
        uint8_t data[128];
        size_t size = sizeof data;
        check(p.EventGetData(ev, data, &size, 5) == -1011);
        size = sizeof data;
        check(p.EventGetData(link, data, &size, 5) == -1011);
        if (i % 2) check(p.DSClose(ds) == 0);
        check(p.DevClose(dev) == 0);
      }
      --openers;
    });
  }
  threads.emplace_back([&] {  // queries and a waiter on a stream that another thread closes
    for (int i = 0; i < kRounds * 4 || openers > 0; ++i) {
      uint32_t n = 0;
      check(p.IFGetNumDevices(iface, &n) == 0 && n == 2);
      INFO_DATATYPE type = 0;
      char text[64];
      size_t size = sizeof text;
      check(p.IFGetDeviceInfo(iface, "device1", DEVICE_INFO_TLTYPE, &type, text, &size) == 0);
      size = sizeof text;
      check(p.GCGetInfo(TL_INFO_ID, &type, text, &size) == 0);
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  watchdog.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(p.IFClose(iface), 0);
  EXPECT_EQ(p.TLClose(tl), 0);
  EXPECT_EQ(p.GCCloseLib(), 0);
  p.unload();
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--crash-after-init") == 0) return crash_after_init(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "--open-device") == 0) return open_device_until_told(argv[2], argv[3], argv[4]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
