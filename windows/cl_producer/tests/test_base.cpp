// The producer base: log gates, status texts, folder search, settings, log
// folder, shared routines, events, and the register remap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "busmaster/card_flash_info.h"
#include "capture_stdout.hpp"
#include "cl_producer/base.hpp"
#include "cl_producer/card_access.hpp"
#include "gentl_common/pixel_formats.h"

namespace fs = std::filesystem;
using namespace clwin;

namespace {

// Emptied before use, so files left by an earlier run with the same process id cannot influence a
// test. The caller removes the folder at the end.
fs::path fresh_dir(const std::string& name) {
  const fs::path d = fs::temp_directory_path() / ("clw_" + name + "_" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

class Base : public ::testing::Test {
 protected:
  void SetUp() override { reset_log_state(); }
  // Environment variables belong to the whole process, so the search paths are removed here; an
  // assignment with nothing after the equals sign deletes the variable.
  void TearDown() override {
    reset_log_state();
    _putenv("GENICAM_GENTL64_PATH=");
    _putenv("GENICAM_GENTL64_PATH_2ND=");
  }
};

}  // namespace

// The rows cross both gates. A line tagged 1 is dropped under language 0x1000, while one tagged
// 0x1000 passes under either language. Level 0 is shown only at threshold 99; at threshold 2 it is
// dropped like any level below the limit.
TEST_F(Base, LogGatesByLanguageLevelAndThreshold) {
  struct row {
    int language, threshold;
    unsigned level;
    int tag;
    bool shown;
  } rows[] = {
      {1, 2, 2, 0, false},      {1, 2, 2, 1, true},           {1, 2, 2, 0x1000, true}, {0x1000, 2, 2, 0, false},
      {0x1000, 2, 2, 1, false}, {0x1000, 2, 2, 0x1000, true}, {1, 2, 1, 1, false},     {1, 99, 0, 1, true},
      {1, 4, 3, 1, false},      {1, 4, 4, 1, true},           {1, 2, 0, 1, false},     {0, 1, 1, 0, true},
  };
  for (const row& r : rows) {
    g_log().language = r.language;
    g_log().threshold = r.threshold;
    const std::string out = stdout_of([&] { log_print(r.level, r.tag, nullptr, 0, "gate %d\n", 7); });
    // Searches for the message instead of comparing the whole line, so this test depends on the
    // gates alone and not on prefix or thread id.
    EXPECT_EQ(out.find("gate 7\n") != std::string::npos, r.shown)
        << "language " << r.language << " threshold " << r.threshold << " level " << r.level << " tag " << r.tag;
  }
}

TEST_F(Base, LogLinePrefixThreadAndNoSourcePositionOnTheConsole) {
  const struct {
    unsigned level;
    const char* prefix;
  } rows[] = {{1, "[DEBUG] "}, {2, "[INFO]  "}, {3, "[WARN]  "}, {4, "[ERROR] "}, {7, "[INFO]  "}};
  // Lowered so that the debug row gets through the level gate.
  g_log().threshold = 1;
  for (const auto& r : rows) {
    // A file and line are passed in although the expected text has none: the console line leaves
    // them out.
    const std::string out = stdout_of([&] { log_print(r.level, kLangAll, "file.cpp", 12, "x=%s\n", "y"); });
    EXPECT_EQ(out, std::string(r.prefix) + "[" + std::to_string(GetCurrentThreadId()) + "] x=y\n");
  }
  g_log().console = false;
  // Even an error stays silent, so the console switch outranks the level.
  EXPECT_EQ(stdout_of([] { log_print(4, kLangAll, nullptr, 0, "quiet\n"); }), "");
}

TEST_F(Base, StatusTextsByteForByte) {
  EXPECT_STREQ(gc_error_text(0), "No error");
  EXPECT_STREQ(gc_error_text(-1001), "Unspecified runtime error");
  EXPECT_STREQ(gc_error_text(-1016), "A provided buffer is too small");
  EXPECT_STREQ(gc_error_text(-1023), "The required operation cannot be executed unambiguously in given context");
  EXPECT_STREQ(gc_error_text(-10014), "this is not card's file");
  // One past the last code checked above, and the positive 1 below: codes without a text share one
  // fallback and never yield null.
  EXPECT_STREQ(gc_error_text(-10015), "Unknown status code");
  EXPECT_STREQ(gc_error_text(1), "Unknown status code");
  // The apostrophe is the two bytes A1 AF, its code page 936 form. Saving the text as UTF-8 would
  // change those bytes and break the comparison.
  const std::string timeout = gc_error_text(-1011);
  EXPECT_EQ(timeout, "An operation\xA1\xAFs timeout time expired before it could be completed");
}

// The first eight bytes are "### " and two characters of two bytes each, so the literal must be
// kept as raw bytes whatever encoding the source file has.
TEST_F(Base, ChineseTextsAreCodePage936) {
  // "加载" in code page 936.
  EXPECT_EQ(std::string(texts::kCardsLoadedCn).substr(0, 8), "### \xBC\xD3\xD4\xD8");
  EXPECT_EQ(std::string(texts::kNoCardCn).substr(0, 4), "PCIE");
}

// Empty pieces at the front and in the middle are kept, but a separator at the end adds none: ";a"
// gives two pieces and "a;" only one. An empty text gives no pieces and still returns 0.
TEST_F(Base, SplitText) {
  const struct {
    const char* text;
    std::vector<std::string> pieces;
  } rows[] = {{"a;;b", {"a", "", "b"}}, {"a;", {"a"}}, {"", {}}, {";a", {"", "a"}}, {"abc", {"abc"}}};
  for (const auto& r : rows) {
    std::vector<std::string> out;
    EXPECT_EQ(split_text(r.text, ";", out), 0);
    EXPECT_EQ(out, r.pieces) << r.text;
  }
}

// The result is not simply the size stored in bits 16 to 23 of the code. 0x01100003 stores 16
// there but has 10 significant bits, and 0x0230005E stores 48 but gives 42, three components of
// 14. The unknown code 0x12345678 falls back to 8 and 8.
TEST_F(Base, PixelDepths) {
  const struct {
    std::uint32_t code;
    std::int32_t component, pixel;
  } rows[] = {{0x01100003, 10, 10}, {0x0210003B, 8, 16}, {0x12345678, 8, 8},   {0x01010037, 1, 1},
              {0x02300033, 16, 48}, {0x020C001E, 8, 12}, {0x01200111, 32, 32}, {0x0230005E, 14, 42}};
  for (const auto& r : rows) {
    std::int32_t component = 0;
    EXPECT_EQ(get_pixel_bit_depth(r.code, &component), r.pixel) << std::hex << r.code;
    EXPECT_EQ(component, r.component) << std::hex << r.code;
  }
}

TEST_F(Base, FlashBlocks) {
  card_flash_info good{};
  std::strcpy(good.vendor, "Zentrova");
  // Sealing completes the block so that it passes the check; the bad blocks below are copies of it
  // with a field or two altered.
  card_flash_info_seal(&good);
  EXPECT_TRUE(check_flash_info(&good));
  card_flash_info bad_magic = good;
  bad_magic.magic = 0xFF000166;
  EXPECT_FALSE(check_flash_info(&bad_magic));
  // The end is 0x100001, one byte beyond the region of 0x100000.
  card_flash_info past_region = good;  // 0xFFFFF + 1 + 1 > 1 MiB
  past_region.offset = 0x000FFFFF;
  past_region.length = 1;
  EXPECT_FALSE(check_flash_info(&past_region));
  // Computed in 32 bits the end would come out as 0 and look as if it fitted, so the sum needs a
  // wider type or a check on the length first.
  card_flash_info wrapping = good;  // 0 + 0xFFFFFFFF + 1 wraps to 0 in 32 bits
  wrapping.length = 0xFFFFFFFF;
  EXPECT_FALSE(check_flash_info(&wrapping));
  card_flash_info bad_sum = good;
  bad_sum.checksum += 1;
  EXPECT_FALSE(check_flash_info(&bad_sum));
  EXPECT_FALSE(check_flash_info(nullptr));
  // A block read into a byte buffer at an odd address is checked as well.
  alignas(8) unsigned char bytes[1 + sizeof good] = {};
  // The array is aligned to 8, so bytes + 1 is certain to be odd. The check has to cope with a
  // block that is not aligned for its fields.
  std::memcpy(bytes + 1, &good, sizeof good);
  EXPECT_TRUE(check_flash_info(bytes + 1));
  bytes[1 + 12] ^= 1;  // a vendor byte: the checksum no longer matches
  EXPECT_FALSE(check_flash_info(bytes + 1));
}

// The three trace keys count only when OpenLog is 1: the second row turns all of them on with
// OpenLog=2 and every trace stays 0. A trace value of 2 is not taken as on either. The return
// value is OpenLog, or 0 when the key is absent.
TEST_F(Base, SettingsKeys) {
  const fs::path dir = fresh_dir("settings");
  std::strcpy(g_log().settings_folder, (dir.string() + "\\").c_str());
  const struct {
    const char* body;
    int open_log;
    bool console;
    int buf, func, port;
  } rows[] = {
      {"[SystemInfo]\nOpenLog=1\nOpenBufIndexLog=1\nOpenFuncLog=0\nOpenPortLog=1\n", 1, true, 1, 0, 1},
      {"[SystemInfo]\nOpenLog=2\nOpenBufIndexLog=1\nOpenFuncLog=1\nOpenPortLog=1\n", 2, true, 0, 0, 0},
      {"[SystemInfo]\nOpenPrintf=0\nOpenLog=4\n", 4, false, 0, 0, 0},
      {"[SystemInfo]\nOpenPrintf=5\n", 0, true, 0, 0, 0},
      {"[SystemInfo]\nOpenLog=1\nOpenFuncLog=2\n", 1, true, 0, 0, 0},
  };
  for (const auto& r : rows) {
    // Set on every pass, because a file without OpenPrintf leaves the flag as it was and the row
    // before may have cleared it.
    g_log().console = true;
    g_log().buf_trace = g_log().func_trace = g_log().port_trace = 0;
    // The temporary stream is closed at the end of this statement, so the whole body is on disk
    // before it is read.
    std::ofstream(dir / "zarevar_gentl_ini.dll") << r.body;
    int got = -1;
    stdout_of([&] { got = read_settings_file(); });
    EXPECT_EQ(got, r.open_log) << r.body;
    EXPECT_EQ(g_log().console, r.console) << r.body;
    EXPECT_EQ(g_log().buf_trace, r.buf) << r.body;
    EXPECT_EQ(g_log().func_trace, r.func) << r.body;
    EXPECT_EQ(g_log().port_trace, r.port) << r.body;
  }
  // Without the file the result is 0, the same as for a file that lacks OpenLog. Only the printed
  // line tells the two apart.
  fs::remove(dir / "zarevar_gentl_ini.dll");
  g_log().console = true;
  int got = -1;
  const std::string out = stdout_of([&] { got = read_settings_file(); });
  EXPECT_EQ(got, 0);
  EXPECT_NE(out.find("[Set Log]open "), std::string::npos);
  EXPECT_NE(out.find("zarevar_gentl_ini.dll error"), std::string::npos);
  fs::remove_all(dir);
}

TEST_F(Base, FolderSearch) {
  const fs::path empty = fresh_dir("search_empty"), right = fresh_dir("search_right");
  // Only this folder holds a file with the producer's name, so finding it proves that the entry
  // before it was examined and passed over.
  std::ofstream(right / producer_file_name()) << "x";
  const std::string both = "GENICAM_GENTL64_PATH=" + empty.string() + ";" + right.string();
  _putenv(both.c_str());
  stdout_of([] { EXPECT_EQ(find_producer_folder(), 0); });
  // The folder is stored with a trailing backslash, ready for a file name to be appended.
  EXPECT_EQ(std::string(g_log().settings_folder), right.string() + "\\");
  EXPECT_TRUE(g_log().folder_found);

  // The second variable is read only when the first is absent.
  reset_log_state();
  _putenv(("GENICAM_GENTL64_PATH=" + empty.string()).c_str());
  _putenv(("GENICAM_GENTL64_PATH_2ND=" + right.string()).c_str());
  // The second variable does name the right folder, yet the search fails, because a first variable
  // that is set but useless is not a reason to look further.
  stdout_of([] { EXPECT_EQ(find_producer_folder(), -1); });
  EXPECT_FALSE(g_log().folder_found);
  reset_log_state();
  // Now the first variable is removed and the second is still set, so the search moves on to it
  // and says so in the output.
  _putenv("GENICAM_GENTL64_PATH=");
  std::string out = stdout_of([] { EXPECT_EQ(find_producer_folder(), 0); });
  EXPECT_NE(out.find("GENICAM_GENTL64_PATH Get NULL"), std::string::npos);

  // An entry too long for the folder text is passed over, the next one is found.
  reset_log_state();
  const std::string long_entry(1100, 'a');
  _putenv(("GENICAM_GENTL64_PATH=" + long_entry + ";" + right.string()).c_str());
  stdout_of([] { EXPECT_EQ(find_producer_folder(), 0); });
  EXPECT_EQ(std::string(g_log().settings_folder), right.string() + "\\");
  fs::remove_all(empty);
  fs::remove_all(right);
}

TEST_F(Base, LogFolder) {
  char name[MAX_PATH + 1] = {};
  get_exe_name(name);
  // The name comes without folder and without extension, as it becomes a folder name in the log
  // path below.
  EXPECT_STREQ(name, "cl_producer_tests");
  _putenv("USERPROFILE=C:\\users\\p");
  EXPECT_EQ(get_log_folder(), "C:\\users\\p\\CXP\\cl_producer_tests\\gentl_cxp_log");
  // Without the profile, or when the folder would not fit, there is no log folder.
  _putenv("USERPROFILE=");
  EXPECT_EQ(stdout_of([] { EXPECT_EQ(get_log_folder(), ""); }), "USERPROFILE is not set: no log file\n");
  // This profile has 1013 characters, and the fixed folders with the program name add 36, which
  // makes 1049 and exceeds the limit of 1023.
  _putenv(("USERPROFILE=C:\\" + std::string(1010, 'p')).c_str());
  EXPECT_EQ(stdout_of([] { EXPECT_EQ(get_log_folder(), ""); }),
            "log folder longer than 1023 characters: no log file\n");
}

// The process-private event across threads: an auto-reset Set releases one
// waiter, a manual-reset Set all of them until Reset; a time-out waits.
TEST_F(Base, EventReleasesWaitersAcrossThreads) {
  using namespace std::chrono_literals;
  struct row {
    bool manual;
    int released_by_first_set;
  };
  // The same steps run for both kinds of event with two waiters. One Set frees a single waiter on
  // the automatic event and both on the manual one.
  for (const row r : {row{false, 1}, row{true, 2}}) {
    SCOPED_TRACE(r.manual ? "manual reset" : "auto reset");
    CGentlEvent e;
    ASSERT_TRUE(e.Create(r.manual, false, nullptr));
    std::atomic<int> released{0};
    std::thread a([&] { released += e.Wait(kInfinite) ? 1 : 0; });
    std::thread b([&] { released += e.Wait(kInfinite) ? 1 : 0; });
    std::this_thread::sleep_for(50ms);  // both waiting (a late waiter only finds the signal later)
    EXPECT_EQ(released.load(), 0);
    ASSERT_TRUE(e.Set());
    // Polls for up to 5 s but leaves as soon as the expected number is reached, so a slow machine
    // gets time and a fast one does not wait.
    for (int i = 0; i < 500 && released.load() < r.released_by_first_set; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);  // a second release would show by now
    EXPECT_EQ(released.load(), r.released_by_first_set);
    EXPECT_EQ(e.Wait(0), r.manual);  // a manual event stays signalled, an auto one was taken
    if (r.manual) {
      EXPECT_TRUE(e.Reset());
      EXPECT_FALSE(e.Wait(0));
    } else {
      // The remaining waiter has no time limit, so without this Set the joins below would never
      // return.
      ASSERT_TRUE(e.Set());  // the second waiter
    }
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
  }
  CGentlEvent quiet;
  ASSERT_TRUE(quiet.Create(false, false, nullptr));
  const auto t0 = std::chrono::steady_clock::now();
  // Nobody sets this event, so the wait has to run its full 60 ms before it returns false.
  EXPECT_FALSE(quiet.Wait(60));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 60ms);
}

TEST_F(Base, EventsAndLocks) {
  // An event that was never created fails every call, and WaitOk fails as well, although it
  // accepts a time-out further down.
  CGentlEvent never;
  EXPECT_FALSE(never.Wait(0));
  EXPECT_FALSE(never.WaitOk(0));
  EXPECT_FALSE(never.Set());
  CGentlEvent e;
  ASSERT_TRUE(e.Create(false, false, nullptr));
  EXPECT_EQ(e.handle(), nullptr);  // private to the process: no event object
  // A second Create keeps the first event: still not signalled, still auto-reset.
  EXPECT_TRUE(e.Create(true, true, nullptr));
  // The two waits differ on a time-out: Wait returns false for it and WaitOk returns true, so
  // WaitOk does not tell whether the event was signalled.
  EXPECT_FALSE(e.Wait(1));
  EXPECT_TRUE(e.WaitOk(1));
  EXPECT_TRUE(e.Set());
  // The first Wait takes the signal, and the second finds none. This also shows that the later
  // Create did not turn the event into a manual one.
  EXPECT_TRUE(e.Wait(0));
  EXPECT_FALSE(e.Wait(0));
  // A named event is a Win32 event object another process can open.
  const std::string name = "clw_event_" + std::to_string(GetCurrentProcessId());
  CGentlEvent named;
  ASSERT_TRUE(named.Create(true, false, name.c_str()));
  ASSERT_NE(named.handle(), nullptr);
  // Opened by name as a second process would do it. SetEvent needs the modify right and the wait
  // below needs SYNCHRONIZE.
  const HANDLE other = OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, name.c_str());
  ASSERT_NE(other, nullptr);
  SetEvent(other);
  EXPECT_TRUE(named.Wait(0));
  EXPECT_TRUE(named.Wait(0));  // manual reset: stays signalled
  EXPECT_TRUE(named.Reset());
  // The Reset went through the other handle, so the time-out here shows that both handles refer to
  // one kernel object.
  EXPECT_EQ(WaitForSingleObject(other, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(other);
  // Recursive, because the guards a and b lock it twice on this thread; an ordinary mutex would
  // not allow that.
  std::recursive_mutex m;
  {
    CGenTLAutoLock a(&m);
    CGenTLAutoLock b(&m, "again", false);
    CGenTLAutoLock none(nullptr);
    CGenTLAutoLock skipped(&m, "no lock", true);
  }
  EXPECT_TRUE(m.try_lock());
  m.unlock();
}

// The rows sit at the edges of the windows. With link 1, 0x1100 to 0x17FF move up by 0x800 and
// 0x1800 stays; link 2 moves 0x1200 by twice that, to 0x2200. Addresses 0x2000 to 0x20FF and
// 0x2800 to 0x28FF move by 0x100 per link, so link 2 takes 0x28FF to 0x2AFF, while 0x2100 and
// 0x2900 just behind them are left alone.
TEST(Remap, Windows) {
  const struct {
    int link, channel;
    std::uint32_t in, out;
  } rows[] = {
      {1, 1, 0x20FF, 0x21FF}, {1, 1, 0x2100, 0x2100}, {1, 1, 0x2000, 0x2100}, {2, 3, 0x2800, 0x2A00},
      {2, 3, 0x28FF, 0x2AFF}, {2, 3, 0x2900, 0x2900}, {1, 1, 0x1F, 0x1F},     {1, 1, 0x30, 0x30},
      {1, 2, 0x20, 0x40},     {0, 0, 0x1100, 0x1100}, {1, 0, 0x1100, 0x1900}, {1, 0, 0x17FF, 0x1FFF},
      {1, 0, 0x1800, 0x1800}, {2, 0, 0x1200, 0x2200}, {0, 1, 0x0FFF, 0x0FFF},
  };
  for (const auto& r : rows) EXPECT_EQ(card_remap(r.link, r.channel, r.in), r.out) << std::hex << r.in;
}
