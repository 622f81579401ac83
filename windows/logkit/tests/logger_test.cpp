// The logger of the three versions, with a settable clock and console.
#include "logger.hpp"
#include "logkit_test_util.hpp"

#include <card_lock/card_lock.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <thread>

using namespace logkit_test;

namespace {

constexpr long long MiB = 1024 * 1024;

// A clock the test moves; the logger reads it for names and stamps.
struct test_clock {
  // Both times start equal. A test that must tell them apart sets them separately.
  SYSTEMTIME local = at(2024, 1, 2, 3, 4, 5, 6);
  SYSTEMTIME system = at(2024, 1, 2, 3, 4, 5, 6);
};

// One test's surroundings. Loggers from make() keep pointers into it (clock, console, overflow
// flag), so each must be destroyed before the fixture; the tests declare the fixture first for
// that reason. Several loggers made from one fixture share all of these.
struct fixture {
  test_clock clock;
  std::atomic<bool> overflow_said{false};
  std::FILE* console = nullptr;
  temp_dir dir;
  // Declared after dir because its initialiser reads dir. The file lies beside the temporary
  // folder, not inside it, so it cannot be mistaken for something the logger left there.
  std::string console_path = std::string(dir.path()) + ".console";

  fixture() { console = std::fopen(console_path.c_str(), "w+"); }
  // The stream is closed first, because Windows refuses to delete a file that fopen still holds
  // open.
  ~fixture() {
    if (console) std::fclose(console);
    DeleteFileA(console_path.c_str());
  }
  // Builds a logger whose surroundings are all under the test's control. The fixed process id
  // makes file names predictable, and failure messages go to the console file too, so an
  // unexpected one breaks an exact comparison of console_text().
  std::unique_ptr<logkit::logger> make(const logkit::variant& v) {
    logkit::hooks h;
    h.local_time = [this] { return clock.local; };
    h.system_time = [this] { return clock.system; };
    h.console = console;
    h.process_id = 4242;
    h.errors = console;
    h.overflow_said = &overflow_said;
    return std::make_unique<logkit::logger>(v, h);
  }
  // The file is read by its path, not through the stream, so text still in the stream's buffer
  // must be flushed first or it would be missed.
  std::string console_text() {
    std::fflush(console);
    return read_text(console_path);
  }
};

// The name for the clock's starting time, 03:04:05 local, and process id 4242. Milliseconds are
// not part of it, so two names differ only when the second does.
const std::string kName0 = "2024-01-02-03.04.05-4242-gentl.log";

// ---------------------------------------------------------------- level gate

struct gate_case {
  int level;
  int limit;  // 2 debug, 3 info, 4 warn, 5 error
  bool console;
};

TEST(LogkitLevels, GateTable) {
  // The values cover both ends: -1, 0 and 1 let all four limits through, 5 and 99 let none. In
  // between the level itself is shut out, so level 4 passes only 5.
  const int levels[] = {-1, 0, 1, 2, 3, 4, 5, 99};
  const int limits[] = {2, 3, 4, 5};
  for (int level : levels)
    for (int limit : limits)
      for (bool console : {false, true}) {
        SCOPED_TRACE("level " + std::to_string(level) + " limit " + std::to_string(limit) + " console " +
                     std::to_string(console));
        fixture f;
        auto l = f.make(logkit::v1_2);
        l->init(f.dir.path().c_str(), level, console);
        // The echo argument is true only for limit 3, as only logInfo asks for a console copy.
        l->log(limit, "text\n", limit == 3);
        // Destroying the logger closes the file before it is read, and adds no "log end" line.
        l.reset();
        const std::string file = read_text(f.dir / kName0);
        const bool written = level < limit;
        EXPECT_EQ(file.find("text") != std::string::npos, written) << file;
        // Only logInfo echoes, and it does so whatever the level.
        EXPECT_EQ(f.console_text(), console && limit == 3 ? "text\n\n" : "");
      }
}

// Level 3 keeps the info lines out of the file (3 < 3 is false), so the console and the file can
// be judged apart.
TEST(LogkitLevels, EchoFollowsSetFlagAndSkipsNullText) {
  fixture f;
  auto l = f.make(logkit::v1_2);
  l->init(f.dir.path().c_str(), 3, false);
  l->log(3, "quiet", true);
  l->set_console(true);
  l->log(3, "loud", true);
  // The echo is on here, so a null text must not even produce the newline. The next call would
  // pass the gate (3 < 5), so there it is the null text alone that keeps the file empty.
  l->log(3, nullptr, true);
  l->log(5, nullptr, false);
  l.reset();
  EXPECT_EQ(f.console_text(), "loud\n");
  EXPECT_EQ(read_text(f.dir / kName0), "") << "level 3 writes no info line, a null text nothing";
}

// ---------------------------------------------------------------- names and stamps

TEST(LogkitStamps, LocalTimeForNamesAndStampsOf13And12) {
  for (const logkit::variant* v : {&logkit::v1_3, &logkit::v1_2}) {
    SCOPED_TRACE(v->version);
    fixture f;
    // The two clocks stand five and a half hours apart, so reading the wrong one shows in the file
    // name as well as in the stamp.
    f.clock.local = at(2024, 1, 2, 8, 34, 5, 6);
    f.clock.system = at(2024, 1, 2, 3, 4, 5, 6);
    auto l = f.make(*v);
    l->init(f.dir.path().c_str(), 0, false);
    l->log(5, "hello\n", false);
    l->finish();
    const auto lines = split_lines(read_text(f.dir / "2024-01-02-08.34.05-4242-gentl.log"));
    ASSERT_FALSE(lines.empty());
    // Searched for rather than compared whole, as 1.3 puts banners before the line and 1.2 an end
    // banner after it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "2024-01-02 08:34:05:006 hello"), lines.end());
  }
}

TEST(LogkitStamps, Version11StampsSystemTimeWithUtcAndNoSpace) {
  fixture f;
  f.clock.local = at(2024, 1, 2, 8, 34, 5, 6);
  f.clock.system = at(2024, 1, 2, 3, 4, 5, 6);
  auto l = f.make(logkit::v1_1);
  l->init(f.dir.path().c_str(), 0, false);
  l->log(3, "hello\n", true);
  l->finish();
  // The name still follows the local time.
  EXPECT_EQ(read_text(f.dir / "2024-01-02-08.34.05-4242-gentl.log"),
            "UTC 2024-01-02 03:04:05:006hello\n***************log end********************");
}

// ---------------------------------------------------------------- folder, old files

TEST(LogkitFolder, MissingNestedFolderIsCreated) {
  fixture f;
  // Three missing levels with mixed separators; the file is read back below through backslashes
  // only.
  const std::string nested = f.dir / "a\\b/c";
  auto l = f.make(logkit::v1_2);
  l->init(nested.c_str(), 2, false);
  l->log(3, "x", false);
  l.reset();
  // The logger adds no newline: a text without one ends the file as it stands.
  EXPECT_EQ(read_text(f.dir / ("a\\b\\c\\" + kName0)), "2024-01-02 03:04:05:006 x");
}

// The limit is applied before the new file is counted: 25 old files are cut to 20, and the file of
// this run makes 21.
TEST(LogkitFolder, TwentyFiveOldFilesAndLimit20Leave21) {
  fixture f;
  // Names and times run in opposite orders: the oldest by time are the last by name.
  std::vector<std::string> old;
  for (int i = 0; i < 25; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "2023-05-%02d-00.00.00-gentl.log", i + 1);
    // Name 01 is dated 25 June and name 25 is dated 1 June. The five oldest by time are therefore
    // names 21 to 25, where sorting by name would delete 01 to 05.
    const SYSTEMTIME t = at(2023, 6, 25 - i, 12, 0, 0);
    make_file(f.dir / name, 10, &t);
    old.push_back(name);
  }
  // Its name ends like a log file's, so only the check for a folder can spare it.
  CreateDirectoryA((f.dir / "folder-gentl.log").c_str(), nullptr);
  make_file(f.dir / "other.txt", 1);
  auto l = f.make(logkit::v1_2);
  l->init(f.dir.path().c_str(), 2, false);
  l.reset();
  const auto files = log_files(f.dir.path());
  ASSERT_EQ(files.size(), 21u);
  std::vector<std::string> expected(old.begin(), old.begin() + 20);  // the 5 oldest by time are gone
  expected.push_back(kName0);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files, expected);
  EXPECT_TRUE(fs::is_directory(f.dir / "folder-gentl.log")) << "a folder is neither counted nor deleted";
  EXPECT_TRUE(fs::exists(f.dir / "other.txt"));
}

// The clock went back an hour between two runs: the run before it wrote its log at times before
// those of the twenty files written earlier. The next run keeps that log and deletes the oldest
// of the twenty, as they were made, not as their times say.
TEST(LogkitFolder, AClockSetBackKeepsThePreviousRunsLog) {
  fixture f;
  // A run at the clock's `minute` past `hour`, one line; its file then dated as that clock said.
  auto run_at = [&](int hour, int minute) {
    f.clock.local = at(2024, 1, 2, hour, minute, 0);
    auto l = f.make(logkit::v1_2);
    l->init(f.dir.path().c_str(), 2, false);
    l->log(3, "line\n", false);
    l->finish();
    l.reset();
    char name[64];
    std::snprintf(name, sizeof name, "2024-01-02-%02d.%02d.00-4242-gentl.log", hour, minute);
    // OPEN_EXISTING makes a wrong name fail the test instead of creating an empty file, and the
    // right to write attributes is all that SetFileTime needs.
    const HANDLE h = CreateFileA((f.dir / name).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << name;
    FILETIME ft;
    SystemTimeToFileTime(&f.clock.local, &ft);
    // Only the last-write time is changed. The clock's value is stored as if it were UTC, which
    // does no harm because the files are only compared with one another.
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
    return std::string(name);
  };
  std::vector<std::string> earlier;
  for (int minute = 0; minute < 20; ++minute) earlier.push_back(run_at(4, minute));
  // Dated 03:30, before all of the twenty from 04:00 to 04:19. This run found just 20 files, which
  // is not more than the limit, so nothing was deleted and 21 remain.
  const std::string previous = run_at(3, 30);  // the clock set back
  ASSERT_EQ(log_files(f.dir.path()).size(), 21u);
  // This run finds 21 files and must delete one. By time that would be the 03:30 log; by the order
  // they were made it is the one of 04:00.
  const std::string next = run_at(3, 40);
  std::vector<std::string> expected(earlier.begin() + 1, earlier.end());
  expected.push_back(previous);
  expected.push_back(next);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(log_files(f.dir.path()), expected);
}

// The order record grows no further than the folder: lines of files deleted are dropped once they
// are as many as those of files kept, whose order stays; while another program holds the record's
// lock it is left as it is (the line of the new file still appended).
TEST(LogkitFolder, TheOrderRecordHoldsOnlyAboutTheFilesKept) {
  fixture f;
  const std::string record = f.dir / "gentl-logs.order";
  auto run_at = [&](int minute) {
    f.clock.local = at(2024, 1, 2, 4, minute, 0);
    auto l = f.make(logkit::v1_2);
    l->init(f.dir.path().c_str(), 2, false);
    l->finish();
  };
  for (int minute = 0; minute < 50; ++minute) {
    run_at(minute);
    const std::size_t files = log_files(f.dir.path()).size();
    // At most as many lines of deleted files as of kept ones, plus the line just appended: with 21
    // files in the folder, no more than 43 lines.
    EXPECT_LE(split_lines(read_text(record)).size(), 2 * files + 1) << "after run " << minute;
  }
  // The lines of the files there, in the order they were made.
  std::vector<std::string> there;
  // The record may still name deleted files at this point, so they are filtered out before the
  // order is compared.
  for (const std::string& name : split_lines(read_text(record)))
    if (GetFileAttributesA((f.dir / name).c_str()) != INVALID_FILE_ATTRIBUTES) there.push_back(name);
  // The clock only moved forward in these runs, so the order of making and the order by name
  // agree.
  EXPECT_EQ(there, log_files(f.dir.path()));

  // Due for compaction, but held by another program.
  std::string grown = read_text(record);
  // Forty names with no file behind them, more than the 21 files kept, so the next run would have
  // to compact the record.
  for (int i = 0; i < 40; ++i) grown += "2020-01-01-00.00." + std::to_string(10 + i) + "-1-gentl.log\n";
  {
    // Binary mode keeps each "\n" a single byte, as the record is compared exactly further down.
    std::FILE* out = std::fopen(record.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(grown.c_str(), out);
    std::fclose(out);
  }
  const cardlock::card target = cardlock::file_target(record);
  {
    // Held only to the end of this block: run 50 meets the lock, run 51 does not.
    const cardlock::lock held = cardlock::take(target, 0, cardlock::mode::exclusive);
    ASSERT_TRUE(held.held()) << held.problem();
    run_at(50);
    // Nothing was removed, and the new file's line was still added. Losing that line would lose
    // the file's place in the order of deletion.
    EXPECT_EQ(read_text(record), grown + "2024-01-02-04.50.00-4242-gentl.log\n");
  }
  run_at(51);
  // With the lock free the forty stale lines go: at most one line for each file there, plus one.
  EXPECT_LE(split_lines(read_text(record)).size(), log_files(f.dir.path()).size() + 1);
}

// ---------------------------------------------------------------- rotation

struct rotation_case {
  const logkit::variant* v;
  // Written out in the table instead of taken from the variant, so a changed rotate_bytes fails
  // the test.
  long long limit;
};

// Where the first written line goes: version 1.3 writes its "Log open" banner first (held
// until the second has changed, so the measured write comes after it), 1.2 and 1.1 the line.
TEST(LogkitRotation, AtTheRealSizes) {
  const rotation_case cases[] = {{&logkit::v1_2, 50 * MiB}, {&logkit::v1_1, 50 * MiB}, {&logkit::v1_3, 100 * MiB}};
  for (const auto& c : cases)
    for (long long size : {c.limit - 1, c.limit}) {
      SCOPED_TRACE(std::string(c.v->version) + " size " + std::to_string(size));
      fixture f;
      // The file already has the name the logger will use at init, so the logger goes on in it at
      // this size. One byte below the limit it still takes the line; at the limit it is rotated.
      make_file(f.dir / kName0, size);
      auto l = f.make(*c.v);
      // Must come before init. A free writer could write the 1.3 banner while the clock still
      // shows second 5, when a rotation would only arrive at the same file name again.
      l->hold_writer(true);
      l->init(f.dir.path().c_str(), 2, false);
      f.clock.local.wSecond = 6;
      l->log(3, "line", false);
      // Empties the queue even though the writer is held, so for 1.3 the rotation happens here,
      // with the clock at second 6.
      l->finish();
      const char* first = c.v->queued ? "Log open" : "line";
      const std::string next = f.dir / "2024-01-02-03.04.06-4242-gentl.log";
      if (size >= c.limit) {
        EXPECT_NE(read_text(next).find(first), std::string::npos);
        EXPECT_EQ(file_size(f.dir / kName0), size) << "nothing more in the full file";
      } else {
        // Reads only what follows the original bytes, so a match proves that the line was appended
        // to this file.
        EXPECT_NE(read_tail(f.dir / kName0, size).find(first), std::string::npos);
      }
    }
}

// Old log files of May 2023, named and dated by day, the first the oldest.
void make_old_files(const temp_dir& dir, int count) {
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "2023-05-%02d-00.00.00-gentl.log", i + 1);
    // Name and date agree here, so both orders give the same oldest file. The day is i + 1 in May,
    // so count must not exceed 31.
    const SYSTEMTIME t = at(2023, 5, i + 1, 0, 0, 0);
    make_file(dir / name, 10, &t);
  }
}

// The folder holds 19 old files and the full current one: 20 entries at rotation.
void rotation_with_20_listed(const logkit::variant& v, std::size_t files_after, bool oldest_kept) {
  fixture f;
  make_old_files(f.dir, 19);
  make_file(f.dir / kName0, v.rotate_bytes);
  auto l = f.make(v);
  l->init(f.dir.path().c_str(), 2, false);
  ASSERT_EQ(log_files(f.dir.path()).size(), 20u) << "nothing deleted at init: not more than 20";
  // Without a new second the rotation would find the name of the open file and stay in it.
  f.clock.local.wSecond = 6;
  l->log(3, "line", false);
  l->finish();
  EXPECT_EQ(log_files(f.dir.path()).size(), files_after);
  EXPECT_EQ(fs::exists(f.dir / "2023-05-01-00.00.00-gentl.log"), oldest_kept);
}

TEST(LogkitRotation, Version13DeletesWhenTheListHoldsAtLeastTheLimit) {
  // 20 listed is at least 20, so the oldest goes, and 19 plus the new file make 20.
  rotation_with_20_listed(logkit::v1_3, 20, false);
}

TEST(LogkitRotation, Version12DeletesOnlyWhenTheListHoldsMoreThanTheLimit) {
  // 20 listed is not more than 20, so nothing goes, and the new file makes 21.
  rotation_with_20_listed(logkit::v1_2, 21, true);
}

TEST(LogkitRotation, WithinOneSecondTheOpenFileKeepsTheLinesAndNothingIsDeleted) {
  for (const logkit::variant* v : {&logkit::v1_3, &logkit::v1_2}) {
    SCOPED_TRACE(v->version);
    fixture f;
    make_old_files(f.dir, 20);
    make_file(f.dir / kName0, v->rotate_bytes);
    auto l = f.make(*v);
    l->init(f.dir.path().c_str(), 2, false);  // 21 listed: one deleted
    // Each line finds the file at or above its limit, but the name for this second is that of the
    // open file. Deleting an old file on each such attempt would leave 15 instead of 20.
    for (int i = 0; i < 5; ++i) l->log(3, ("same second " + std::to_string(i) + "\n").c_str(), false);
    l->finish();
    EXPECT_EQ(log_files(f.dir.path()).size(), 20u) << "no file deleted per line";
    std::string expected;
    if (v->open_banner)
      expected = "***************Log open: V1.3.1 ********************\n[Limit]: Log size=100MB, Log Number=20\n";
    for (int i = 0; i < 5; ++i) expected += "2024-01-02 03:04:05:006 same second " + std::to_string(i) + "\n";
    if (v->end_banner) expected += "***************log end********************";
    EXPECT_EQ(read_tail(f.dir / kName0, v->rotate_bytes), expected) << "every line kept in the open file";
  }
}

// ---------------------------------------------------------------- version 1.3

struct limit_case {
  const char* settings;  // null: no settings file
  bool set_variable;
  int expected;
};

TEST(LogkitVersion13, LogNumLimitTable) {
  // Values below 20 (5 and -3) are raised to 20 and 50 is taken as it is. A missing key, variable
  // or file also gives 20.
  const limit_case cases[] = {
      {"[SystemInfo]\r\nLogNumLimit=5\r\n", true, 20},   {"[SystemInfo]\r\nLogNumLimit=50\r\n", true, 50},
      {"[SystemInfo]\r\nLogNumLimit=-3\r\n", true, 20},  {"[SystemInfo]\r\nOpenLog=1\r\n", true, 20},
      {"[SystemInfo]\r\nLogNumLimit=50\r\n", false, 20}, {nullptr, true, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings ? c.settings : "no file") + (c.set_variable ? "" : " unset"));
    fixture f;
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the logger is made.
    if (c.settings) std::ofstream(f.dir / "zarevar_gentl_ini.dll", std::ios::binary) << c.settings;
    // Set before make(), as the limit is checked before init is called. A null value removes the
    // variable.
    SetEnvironmentVariableA("GENICAM_GENTL64_PATH_2ND", c.set_variable ? f.dir.path().c_str() : nullptr);
    auto l = f.make(logkit::v1_3);
    EXPECT_EQ(l->file_limit(), c.expected);
    EXPECT_EQ(f.make(logkit::v1_2)->file_limit(), 20) << "1.2 has a fixed limit";
    l->init(f.dir.path().c_str(), 2, false);
    l->finish();
    EXPECT_NE(read_text(f.dir / kName0).find("[Limit]: Log size=100MB, Log Number=" + std::to_string(c.expected)),
              std::string::npos);
  }
  // A folder too long for the path buffer: the default.
  SetEnvironmentVariableA("GENICAM_GENTL64_PATH_2ND", std::string(1010, 'x').c_str());
  // The 1010 characters fit into max_path_chars (1024) by themselves, but the backslash and the 21
  // characters of the settings file's name bring the path to 1032.
  EXPECT_EQ(logkit::file_limit_from_settings(), 20);
  // The environment belongs to the whole process; a value left behind could change the limit in
  // later 1.3 tests, which expect 20.
  SetEnvironmentVariableA("GENICAM_GENTL64_PATH_2ND", nullptr);
}

TEST(LogkitVersion13, BannersExactly) {
  fixture f;
  auto l = f.make(logkit::v1_3);
  l->init(f.dir.path().c_str(), 2, false);
  l->log(3, "x\n", false);
  l->finish();
  // The banners carry no time stamp, and finish() adds no end banner in this version.
  EXPECT_EQ(read_text(f.dir / kName0),
            "***************Log open: V1.3.1 ********************\n"
            "[Limit]: Log size=100MB, Log Number=20\n"
            "2024-01-02 03:04:05:006 x\n");
}

// The fixture outlives both rounds, so the second logger finds overflow_said already set, as a
// second logger in one process would. Each round has its own folder, so the files stay apart.
TEST(LogkitVersion13, TenThousandPendingThenOneWarningOncePerProcess) {
  fixture f;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    temp_dir dir;
    auto l = f.make(logkit::v1_3);
    // Nothing leaves the queue while the writer is held, which makes the number of accepted lines
    // exact.
    l->hold_writer(true);
    l->init(dir.path().c_str(), 2, false);  // two banner lines pending
    // The two banners leave room for 9998 lines, 0 to 9997. The last seven, 9998 to 10004, are
    // dropped.
    for (int i = 0; i < 10005; ++i) l->log(3, ("line " + std::to_string(i) + "\n").c_str(), false);
    l->finish();  // the held writer still empties the queue
    const auto lines = split_lines(read_text(dir / kName0));
    // The 10000 queued lines, and in the first round a single warning for all seven drops.
    ASSERT_EQ(lines.size(), round == 0 ? 10001u : 10000u);
    EXPECT_EQ(lines[2], "2024-01-02 03:04:05:006 line 0");
    EXPECT_EQ(lines[9999], "2024-01-02 03:04:05:006 line 9997");
    if (round == 0) {
      EXPECT_EQ(lines[10000] + "\n", logkit::overflow_line);
    }
  }
}

TEST(LogkitVersion13, LinesFromEightThreadsKeepTheirOrder) {
  fixture f;
  auto l = f.make(logkit::v1_3);
  l->init(f.dir.path().c_str(), 2, false);
  constexpr int kThreads = 8, kLines = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        l->log(3, ("t" + std::to_string(t) + " " + std::to_string(i) + "\n").c_str(), false);
    });
  // All the logging threads must have ended first, as finish() must not race other calls.
  for (auto& t : threads) t.join();
  l->finish();
  const auto lines = split_lines(read_text(f.dir / kName0));
  // 8002 lines in all, below the bound of 10000, so none may be dropped even if the writer falls
  // far behind.
  ASSERT_EQ(lines.size(), 2u + kThreads * kLines);
  // The number expected next from each thread. How the threads interleave is left open; only the
  // order within one thread is checked.
  int next[kThreads] = {};
  const std::regex re(R"(2024-01-02 03:04:05:006 t(\d) (\d+))");
  for (std::size_t k = 2; k < lines.size(); ++k) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[k], m, re)) << lines[k];
    const int t = std::stoi(m[1]);
    EXPECT_EQ(std::stoi(m[2]), next[t]++) << "thread " << t;
  }
}

// ---------------------------------------------------------------- bad input

TEST(LogkitBadInput, NoFolderOrUnusableFolderDropsLines) {
  fixture f;
  make_file(f.dir / "plain", 1);
  // The 1024 letters alone reach max_path_chars, before the folder in front of them is counted.
  const std::string over_long = f.dir.path() + "\\" + std::string(1024, 'd');
  const char* folders[] = {nullptr, (f.dir / "plain\\sub").c_str(), over_long.c_str()};
  for (const char* folder : folders) {
    for (const logkit::variant* v : {&logkit::v1_3, &logkit::v1_2, &logkit::v1_1}) {
      auto l = f.make(*v);
      l->log(5, "before init", false);
      // init returns 0 even when no folder is given, so its result does not tell a caller that the
      // lines will be dropped.
      EXPECT_EQ(l->init(folder, 0, false), 0);
      l->log(5, "dropped", false);
      l->log(5, nullptr, false);
      l->finish();
    }
  }
  EXPECT_EQ(log_files(f.dir.path()).size(), 0u);
  EXPECT_EQ(file_size(f.dir / "plain"), 1);
}

TEST(LogkitBadInput, LinesBeforeInitAreDroppedAndInitAgainSwitchesFolders) {
  fixture f;
  auto l = f.make(logkit::v1_2);
  l->log(5, "early\n", false);
  l->init((f.dir / "one").c_str(), 2, false);
  l->log(5, "first\n", false);
  // Moves the clock so that the second file's name shows it was formed at the second init, not
  // carried over from the first.
  f.clock.local.wSecond = 9;
  // The level changes together with the folder: from here on 4 < 4 keeps the warning out and 5
  // still passes.
  l->init((f.dir / "two").c_str(), 4, false);
  l->log(4, "not at level 4\n", false);
  l->log(5, "second\n", false);
  l->finish();
  // Switching folders closes the first file without an end banner; only finish() writes one, into
  // the file then open. The early line is in neither file.
  EXPECT_EQ(read_text(f.dir / ("one\\" + kName0)), "2024-01-02 03:04:05:006 first\n");
  EXPECT_EQ(read_text(f.dir / "two\\2024-01-02-03.04.09-4242-gentl.log"),
            "2024-01-02 03:04:09:006 second\n***************log end********************");
}

}  // namespace
