/*
 * Runs the logging against a real file in a temporary folder and a callback that stores what the
 * UI sink hands over, then compares the two with what was logged. The fixture starts logging
 * before each test and shuts it down after; the folder rule is tested without it, through changed
 * environment variables. The file choice, the logger counter and the captured records last as long
 * as the process, so the expected counts and names hold only with one test per process.
 */
#include "vv_log/viewer_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the six X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/vv_log_test_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    m_path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw for a file system error, which would end the
    // program in a destructor.
    fs::remove_all(m_path, ec);
  }
  std::string operator/(const std::string& name) const { return (m_path / name).string(); }
  std::string str() const { return m_path.string(); }

 private:
  fs::path m_path;
};

struct ui_record {
  std::uint64_t ns;
  std::string logger, level, message;
};

// What the UI sink handed over; the UI sink keeps the first callback for the process.
struct ui_capture {
  std::mutex m;
  std::vector<ui_record> records;
  // Returns a copy and clears nothing: each call gives every record since the process started.
  std::vector<ui_record> take() {
    // Flushed before the lock is taken: the callback needs the same mutex on the backend thread,
    // so flushing under the lock could wait for ever.
    ztlog::flush();
    std::lock_guard l(m);
    return records;
  }
};
ui_capture g_ui;

zentrova::log_record_callback capture_cb() {
  return [](std::uint64_t ns, std::string_view logger, std::string_view level, std::string_view message) {
    std::lock_guard l(g_ui.m);
    // The views end with the call, so the texts are copied into strings here.
    g_ui.records.push_back({ns, std::string(logger), std::string(level), std::string(message)});
  };
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each test runs in a process of its own: log_init once per test with the file in a temporary folder.
class ViewerLog : public ::testing::Test {
 protected:
  // In a POSIX TZ value a minus sign means east of Greenwich, so this zone is 5:30 ahead: 10:00
  // UTC would show as 15:30, wrong in the hour and in the minute. It is set before log_init so
  // that it already holds for the first record.
  void SetUp() override {
    // A local zone far from UTC, so a local time stamp would show.
    ::setenv("TZ", "XYZ-5:30", 1);
    ::tzset();
    zentrova::log_init(capture_cb(), {m_dir / "vantixviewer.log"});
  }
  void TearDown() override { zentrova::log_shutdown(); }
  // Destroyed after TearDown has run, so the folder still exists while the last records are
  // written.
  TempDir m_dir;
};

TEST_F(ViewerLog, FirstRecordNamesTheFileAndLinesCarryThePatternInUtc) {
  LOG_INFO(zentrova::app_logger(), "hello {}", 42);
  const auto records = g_ui.take();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[0].message, "log file: " + (m_dir / "vantixviewer.log"));
  EXPECT_EQ(records[1].logger, "vantix-viewer");
  EXPECT_EQ(records[1].level, "INFO");
  EXPECT_EQ(records[1].message, "hello 42");

  // Read only after take(), whose flush has brought the queued records into the file.
  const auto lines = read_lines(m_dir / "vantixviewer.log");
  ASSERT_EQ(lines.size(), 2u);
  const std::regex line_re(
      R"(^(\d\d):(\d\d):(\d\d)\.(\d{9}) \[\d+\] viewer_log_test\.cpp:\d+ +LOG_INFO      vantix-viewer hello 42$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[1], m, line_re)) << lines[1];
  // The hour and minute are those of the record's UTC time, not of TZ.
  const std::time_t secs = static_cast<std::time_t>(records[1].ns / 1000000000ull);
  std::tm utc{};
  ::gmtime_r(&secs, &utc);
  EXPECT_EQ(std::stoi(m[1]), utc.tm_hour);
  EXPECT_EQ(std::stoi(m[2]), utc.tm_min);
  EXPECT_EQ(std::stoull(m[4]), records[1].ns % 1000000000ull);
}

TEST_F(ViewerLog, SecondInitKeepsTheFirstLoggerAndCallback) {
  ztlog::logger* first = zentrova::app_logger();
  int second_calls = 0;
  // log_init returns at its check of the application logger, before it looks at the settings or
  // stores the callback; hence no call is counted and no other.log appears.
  zentrova::log_init([&](auto, auto, auto, auto) { ++second_calls; }, {m_dir / "other.log"});
  EXPECT_EQ(zentrova::app_logger(), first);
  LOG_WARNING(zentrova::app_logger(), "still here");
  const auto records = g_ui.take();
  EXPECT_EQ(records.back().message, "still here");
  EXPECT_EQ(records.back().level, "WARNING");
  EXPECT_EQ(second_calls, 0);
  EXPECT_FALSE(fs::exists(m_dir / "other.log"));
}

TEST_F(ViewerLog, DebugRecordsAreDropped) {
  // The viewer's code sets no level, so this relies on the library's default level leaving debug
  // records out.
  LOG_DEBUG(zentrova::app_logger(), "not shown");
  LOG_NOTICE(zentrova::app_logger(), "shown");
  const auto records = g_ui.take();
  // Two records: the one naming the log file and the notice.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].message, "shown");
  EXPECT_EQ(records[1].level, "NOTICE");
}

TEST_F(ViewerLog, NamedLoggersFromEightThreadsAreDistinctAndShareTheSinks) {
  // Sized beforehand, so each thread writes an element of its own and needs no lock; the joins
  // below come before the first read.
  std::vector<ztlog::logger*> got(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      got[t] = zentrova::named_logger("producer");
      LOG_INFO(got[t], "from thread {}", t);
    });
  for (auto& t : threads) t.join();
  std::set<std::string> names;
  for (auto* l : got) {
    ASSERT_NE(l, nullptr);
    names.insert(l->name());
  }
  std::set<std::string> expected;
  // The threads may take the numbers in any order, so sets are compared. They start at 0 because
  // nothing else in this process has asked for a named logger.
  for (int n = 0; n < 8; ++n) expected.insert("producer" + std::to_string(n));
  EXPECT_EQ(names, expected);

  const auto records = g_ui.take();
  std::set<std::string> ui_loggers;
  for (const auto& r : records)
    if (r.message.rfind("from thread", 0) == 0) ui_loggers.insert(r.logger);
  EXPECT_EQ(ui_loggers, expected);
  // One line from log_init and one from each of the eight threads.
  EXPECT_EQ(read_lines(m_dir / "vantixviewer.log").size(), 9u);
}

TEST_F(ViewerLog, TheSameBaseTwiceGivesTwoLoggers) {
  ztlog::logger* a = zentrova::named_logger("x");
  ztlog::logger* b = zentrova::named_logger("x");
  EXPECT_NE(a, b);
  EXPECT_EQ(a->name(), "x0");
  EXPECT_EQ(b->name(), "x1");
}

TEST_F(ViewerLog, ReleasedLoggerDropsLaterRecords) {
  ztlog::logger* l = zentrova::named_logger("cti");
  LOG_INFO(l, "before");
  zentrova::release_logger(l);
  // The pointer is used again on purpose: a producer may still log through it after the release,
  // and that record must not reach the sinks.
  LOG_INFO(l, "after");
  zentrova::release_logger(nullptr);
  const auto records = g_ui.take();
  ASSERT_GE(records.size(), 1u);
  EXPECT_EQ(records.back().message, "before");
  // The name is gone from the registry as well; "cti0" because this is the first named logger of
  // the process.
  EXPECT_EQ(ztlog::get_logger("cti0"), nullptr);
}

TEST_F(ViewerLog, ShutdownClearsTheApplicationLogger) {
  ASSERT_NE(zentrova::app_logger(), nullptr);
  // TearDown calls log_shutdown once more after this test, which also finds a null pointer and
  // returns.
  zentrova::log_shutdown();
  EXPECT_EQ(zentrova::app_logger(), nullptr);
  LOG_ERROR(zentrova::app_logger(), "dropped");  // a null logger takes nothing
  zentrova::log_shutdown();                      // a second one does nothing
}

// Sets an environment variable for one scope and puts the old value back (or unsets it again).
class scoped_env {
 public:
  explicit scoped_env(const char* name) : name_(name) {
    // Copied at once, since a later setenv may overwrite the text getenv points to.
    if (const char* old = std::getenv(name)) old_ = old;
  }
  ~scoped_env() {
    if (old_)
      ::setenv(name_.c_str(), old_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  std::string name_;
  // Empty means the variable was not set, which differs from set to an empty text; the destructor
  // unsets it only in the first case.
  std::optional<std::string> old_;
};

TEST(LogFilePath, FolderRule) {
  // HOME and XDG_STATE_HOME are the later tests' again at the end.
  scoped_env keep_state("XDG_STATE_HOME"), keep_home("HOME");
  TempDir dir;
  const std::string var_log = dir / "varlog";
  // Only this folder is made beforehand; "state" and "home" do not exist yet, so the later cases
  // show that the fallback creates them.
  fs::create_directories(var_log);
  ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
  ::setenv("HOME", (dir / "home").c_str(), 1);
  // A writable system folder wins.
  EXPECT_EQ(zentrova::log_file_path("prog", "p.log", var_log), var_log + "/p.log");
  // A missing one: the state folder, created.
  EXPECT_EQ(zentrova::log_file_path("prog", "p.log", dir / "missing"), (dir / "state") + "/prog/p.log");
  EXPECT_TRUE(fs::is_directory(dir / "state/prog"));
  // A file in the folder's place is no folder.
  std::ofstream(dir / "afile") << "x";
  EXPECT_EQ(zentrova::log_file_path("prog", "p.log", dir / "afile"), (dir / "state") + "/prog/p.log");
  // Without XDG_STATE_HOME: $HOME/.local/state.
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(zentrova::log_file_path("prog", "p.log", dir / "missing"), (dir / "home") + "/.local/state/prog/p.log");
  // Nowhere to write.
  ::unsetenv("HOME");
  EXPECT_EQ(zentrova::log_file_path("prog", "p.log", dir / "missing"), "");
}

TEST(LogFilePath, UnwritableFallbackGivesNoFileAndTheFirstRecordSaysSo) {
  // With a writable system folder the fallback under test would not be reached.
  if (::access(zentrova::default_log_folder, W_OK) == 0)
    GTEST_SKIP() << "this machine has a writable /var/log/nonbrand";
  scoped_env keep_state("XDG_STATE_HOME"), keep_home("HOME");
  TempDir dir;
  ::unsetenv("HOME");
  ::setenv("XDG_STATE_HOME", (dir / "afile").c_str(), 1);
  std::ofstream(dir / "afile") << "x";  // a folder cannot be made below a file
  // No path is given, so the default folder rule applies. This has to be the first choice of a
  // file in the process, or the changed environment would not be looked at.
  zentrova::log_init(capture_cb());
  EXPECT_EQ(zentrova::log_file(), "");
  LOG_INFO(zentrova::app_logger(), "goes on");
  const auto records = g_ui.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, "WARNING");
  // Only the start is compared, because the reason after it depends on which step failed.
  EXPECT_NE(records[0].message.find("no log file: "), std::string::npos) << records[0].message;
  EXPECT_EQ(records[1].message, "goes on");
  // There is no fixture here to shut the logging down.
  zentrova::log_shutdown();
}

}  // namespace
