// The crash filter seen from a consumer process, and several consumer threads
// at once; this file's main also runs the crashing consumer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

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

}  // namespace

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
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
