/*
 * Drives loggers, sinks and the backend through the public ztlog calls and compares the text and
 * records that reach the sinks. The LOG_ macros only queue a record and a running backend writes
 * it, so tests flush or stop the backend before they read a sink. Loggers and sinks are looked up
 * by name across the whole process, which is why the tests register different names. Small helpers
 * cover what differs between platforms, give each file test its own folder and tie the backend's
 * run to a scope.
 */
#include "ztlog/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

#ifdef _WIN32
#include <processthreadsapi.h>

namespace {
std::uint64_t os_thread_id() { return ::GetCurrentThreadId(); }
// On Windows an empty value removes the variable, so null has the same effect here as unsetenv
// elsewhere.
void set_tz(const char* tz) {
  ::_putenv_s("TZ", tz ? tz : "");
  ::_tzset();
}
// Ignores the template's text and writes the new path over it, so the caller's buffer must hold
// 260 bytes. A folder that already exists also gives null, because create_directory returns false
// for it.
char* make_temp_dir(char* tmpl) {
  static int n = 0;
  fs::path p =
      fs::temp_directory_path() / ("ztlog_test_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(n++));
  std::error_code ec;
  if (!fs::create_directory(p, ec)) return nullptr;
  std::snprintf(tmpl, 260, "%s", p.string().c_str());
  return tmpl;
}
bool folder_modes_enforced() { return false; }  // a read-only folder still takes new files
}  // namespace
#else
#include <sys/syscall.h>

namespace {
// Asks the kernel for its own thread number, the value a record's thread_id is compared with; a
// pthread handle would not match it.
std::uint64_t os_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }
// tzset makes the C library read the changed variable; a null tz removes it.
void set_tz(const char* tz) {
  if (tz)
    ::setenv("TZ", tz, 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}
// mkdtemp replaces the trailing X characters in place and returns the same pointer, so the
// template must be a writable array and not a literal.
char* make_temp_dir(char* tmpl) { return ::mkdtemp(tmpl); }
bool folder_modes_enforced() { return ::geteuid() != 0; }  // root writes anywhere
}  // namespace
#endif

namespace {

class TempDir {
 public:
  TempDir() {
    char tmpl[260] = "/tmp/ztlog_test_XXXXXX";
    if (!make_temp_dir(tmpl)) throw std::runtime_error("mkdtemp");
    m_path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rights are put back first, since a folder without write permission cannot be emptied.
    // Both calls take an error code so that the destructor does not throw.
    fs::permissions(m_path, fs::perms::owner_all, ec);
    fs::remove_all(m_path, ec);
  }
  std::string operator/(const std::string& name) const { return (m_path / name).string(); }
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Lines come back without their newline, and a file that cannot be opened gives an empty list.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Replaces the time and the thread id of a record line.
std::string mask(const std::string& line) {
  // Anchored at the start and strict about nine fractional digits: "12:34:56.123456789 [77] x"
  // becomes "TIME [TID] x", while a head of another shape stays as it is and fails the comparison.
  static const std::regex head(R"(^\d\d:\d\d:\d\d\.\d{9} \[\d+\] )");
  return std::regex_replace(line, head, "TIME [TID] ", std::regex_constants::format_first_only);
}

// The vectors grow together, one entry per record, so an index means the same record in each of
// them. The mutex guards them because the sink's callback and the test may run on different
// threads.
struct captured {
  std::mutex m;
  std::vector<std::string> lines;
  std::vector<ztlog::record> records;  // views cleared
  std::vector<std::string> messages;
  std::vector<std::string> names;
};

// The callback holds c by reference, so no record may reach this sink once c is gone.
ztlog::sink_ptr capture_sink(captured& c, ztlog::time_zone tz = ztlog::time_zone::utc) {
  return ztlog::callback_sink(
      [&c](const ztlog::record& r, std::string_view line) {
        std::lock_guard<std::mutex> lock(c.m);
        c.lines.emplace_back(line);
        ztlog::record copy = r;
        // The copy does not own the text its views point at, so they are emptied and the text is
        // kept as strings below.
        copy.logger_name = {};
        copy.message = {};
        c.records.push_back(copy);
        c.messages.emplace_back(r.message);
        c.names.emplace_back(r.logger_name);
      },
      {}, tz);
}

// Stopping writes out what is still queued. Declare it after whatever the sinks refer to, so that
// it is destroyed first and the last records still find their target alive.
struct BackendRun {
  BackendRun() { ztlog::start_backend(); }
  ~BackendRun() { ztlog::stop_backend(); }
};

}  // namespace

TEST(LogFormat, TimeThreadAndRecordFields) {
  // POSIX counts TZ offsets westward, so the minus sign puts this zone 5 h 30 min ahead of UTC,
  // the offset added for the local sink below.
  set_tz("ZTT-05:30");
  captured utc, local;
  ztlog::logger* l = ztlog::create_or_get_logger(
      "fields", {capture_sink(utc, ztlog::time_zone::utc), capture_sink(local, ztlog::time_zone::local)});
  {
    BackendRun run;
    LOG_WARNING(l, "value {}", 42);
  }
  ASSERT_EQ(utc.lines.size(), 1u);
  ASSERT_EQ(local.lines.size(), 1u);
  const ztlog::record& r = utc.records[0];
  EXPECT_EQ(r.thread_id, os_thread_id());
  EXPECT_EQ(r.lvl, ztlog::level::warning);
  EXPECT_EQ(utc.messages[0], "value 42");
  EXPECT_EQ(utc.names[0], "fields");
  EXPECT_EQ(fs::path(r.location.file).filename(), "log_test.cpp");
  EXPECT_STREQ(r.location.function, "TestBody");
  const auto now_ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  EXPECT_LE(r.timestamp_ns, now_ns);
  // The stamp must lie within the last minute, 60 thousand million nanoseconds, which catches a
  // wrong unit or epoch.
  EXPECT_GT(r.timestamp_ns, now_ns - 60'000'000'000ull);

  auto expect_time = [&](const std::string& line, std::int64_t offset_s) {
    const std::int64_t secs = static_cast<std::int64_t>(r.timestamp_ns / 1000000000ull) + offset_s;
    // Seconds since midnight, kept in 0 to 86399 even for a negative sum. 23:00:00 UTC is 82800;
    // with the 19800 of the test zone it is 102600, which wraps to 16200, or 04:30:00.
    const std::int64_t day = ((secs % 86400) + 86400) % 86400;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%09llu ", static_cast<int>(day / 3600),
                  static_cast<int>(day / 60 % 60), static_cast<int>(day % 60),
                  static_cast<unsigned long long>(r.timestamp_ns % 1000000000ull));
    // The time takes 8 characters, the dot and nanoseconds 10, and the blank 1, which makes 19.
    EXPECT_EQ(line.substr(0, 19), buf);
    EXPECT_EQ(line.substr(19, 2 + std::to_string(r.thread_id).size() + 1), "[" + std::to_string(r.thread_id) + "] ");
  };
  expect_time(utc.lines[0], 0);
  expect_time(local.lines[0], 5 * 3600 + 30 * 60);
  // The zone belongs to the whole process, so it is cleared for the tests that follow.
  set_tz(nullptr);
}

TEST(LogFormat, PatternOptions) {
  captured c;
  ztlog::pattern_options o;
  o.pattern = "%(log_level_short_code) %(file_name):%(line_number) %(caller_function) {%(logger)} %(message)";
  o.time_format = "%Qms";
  // With this off, the second line of "a\nb" gets no header of its own; LineTable checks the
  // default, where it does.
  o.add_metadata_to_multi_line_logs = false;
  ztlog::logger* l = ztlog::create_or_get_logger("opts", {capture_sink(c)}, o);
  {
    BackendRun run;
    LOG_ERROR(l, "a\nb");
    const int line = __LINE__ - 1;  // the line of the call above
    ztlog::flush();
    ASSERT_EQ(c.lines.size(), 1u);
    EXPECT_EQ(c.lines[0], "E log_test.cpp:" + std::to_string(line) + " TestBody {opts} a\nb\n");
  }
  // An unknown field, a bad format specification and an unclosed parenthesis each throw. The
  // lookup at the end shows that the failed call left no logger registered under its name.
  ztlog::pattern_options bad;
  bad.pattern = "%(nope) %(message)";
  EXPECT_THROW(ztlog::create_or_get_logger("bad1", {}, bad), ztlog::error);
  bad.pattern = "%(message:Z<>)";
  EXPECT_THROW(ztlog::create_or_get_logger("bad2", {}, bad), ztlog::error);
  bad.pattern = "%(message";
  EXPECT_THROW(ztlog::create_or_get_logger("bad3", {}, bad), ztlog::error);
  EXPECT_EQ(ztlog::get_logger("bad1"), nullptr);
}

TEST(LogLevels, FilteringDoesNotEvaluateArguments) {
  int evaluated = 0;
  // Counts how often an argument is really evaluated. A macro that built its arguments before
  // testing the level would raise the count for dropped records too.
  auto costly = [&] {
    ++evaluated;
    return 1;
  };
  auto mem = ztlog::memory_sink(0, "levels_mem");
  ztlog::logger* l = ztlog::create_or_get_logger("levels", {mem});
  EXPECT_EQ(l->get_level(), ztlog::level::info);
  ztlog::logger* null_logger = nullptr;
  BackendRun run;
  // A new logger stands at info, so debug and trace stop before their arguments, and a null logger
  // is accepted and logs nothing.
  LOG_DEBUG(l, "{}", costly());
  LOG_TRACE_L1(l, "{}", costly());
  LOG_INFO(null_logger, "{}", costly());
  EXPECT_EQ(evaluated, 0);
  LOG_INFO(l, "{}", costly());
  LOG_NOTICE(l, "{}", costly());
  EXPECT_EQ(evaluated, 2);
  // Above the warning, below the critical: only the latter evaluates its argument, which takes the
  // count from 2 to 3.
  l->set_level(ztlog::level::error);
  LOG_WARNING(l, "{}", costly());
  EXPECT_FALSE(l->should_log(ztlog::level::warning));
  EXPECT_TRUE(l->should_log(ztlog::level::critical));
  LOG_CRITICAL(l, "{}", costly());
  EXPECT_EQ(evaluated, 3);
  ztlog::flush();
  const auto lines = mem->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("LOG_INFO "), std::string::npos);
  EXPECT_NE(lines[1].find("LOG_NOTICE "), std::string::npos);
  EXPECT_NE(lines[2].find("LOG_CRITICAL "), std::string::npos);
  // A sink of its own level.
  mem->set_level(ztlog::level::critical);
  // The logger now lets everything through, so only the sink's own level can drop the error. One
  // more line is kept, 3 + 1 = 4.
  l->set_level(ztlog::level::trace_l3);
  LOG_ERROR(l, "dropped by the sink");
  LOG_CRITICAL(l, "kept");
  ztlog::flush();
  EXPECT_EQ(mem->lines().size(), 4u);
}

namespace {
struct unprintable {};
}  // namespace
// Gives the type a formatter so that the macro compiles, but one that throws as soon as a value is
// formatted.
template <>
struct fmt::formatter<unprintable> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  auto format(const unprintable&, fmt::format_context& ctx) const -> decltype(ctx.out()) {
    throw std::runtime_error("no text for it");
  }
};

// A record whose formatting throws must neither be lost nor let the exception out to the caller:
// its message becomes the exception's text in a fixed frame, and later records are unaffected.
TEST(LogFormat, FormattingFailureLogsTheReason) {
  auto mem = ztlog::memory_sink(0, "format_failure");
  ztlog::logger* l = ztlog::create_or_get_logger("format_failure", {mem});
  BackendRun run;
  LOG_INFO(l, "value {}", unprintable{});
  LOG_INFO(l, "width {:{}}", 7, -1);  // checked at run time by fmt
  // The long argument must come through uncut, with the arguments after it still in place.
  const std::string long_text(2000, 'x');
  LOG_INFO(l, "{} {:>5} {:.2f} {}", long_text, 42, 2.5, "end");
  ztlog::flush();
  const auto lines = mem->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" [ztlog: message not formatted: no text for it]")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" [ztlog: message not formatted: negative width]")) << lines[1];
  // The four blanks are one from the format string and three that pad 42 to width 5.
  EXPECT_TRUE(lines[2].ends_with(" " + long_text + "    42 2.50 end")) << lines[2].substr(0, 200);
}

TEST(LogLevels, NamesBothWays) {
  const std::pair<ztlog::level, const char*> names[] = {
      {ztlog::level::trace_l3, "TRACE_L3"}, {ztlog::level::trace_l2, "TRACE_L2"}, {ztlog::level::trace_l1, "TRACE_L1"},
      {ztlog::level::debug, "DEBUG"},       {ztlog::level::info, "INFO"},         {ztlog::level::notice, "NOTICE"},
      {ztlog::level::warning, "WARNING"},   {ztlog::level::error, "ERROR"},       {ztlog::level::critical, "CRITICAL"}};
  for (const auto& [lvl, name] : names) {
    EXPECT_EQ(ztlog::level_name(lvl), name);
    EXPECT_EQ(ztlog::level_from_name(name), lvl);
  }
  // Lower case is accepted, but a shortened or empty name gives no level instead of a default.
  EXPECT_EQ(ztlog::level_from_name("warning"), ztlog::level::warning);
  EXPECT_EQ(ztlog::level_from_name("WARN"), std::nullopt);
  EXPECT_EQ(ztlog::level_from_name(""), std::nullopt);
}

TEST(LogSinks, MemorySinkOrderFetchAndLimit) {
  auto mem = ztlog::memory_sink(3, "mem_order");
  // The name decides: the existing sink comes back and the 99 is ignored, so the limit stays 3.
  EXPECT_EQ(ztlog::memory_sink(99, "mem_order"), mem) << "same name, same sink";
  EXPECT_EQ(mem->max_lines(), 3u);
  ztlog::logger* l = ztlog::create_or_get_logger("order", {mem});
  BackendRun run;
  for (int i = 0; i < 5; ++i) LOG_INFO(l, "line {}", i);
  ztlog::flush();
  auto lines = mem->lines();
  ASSERT_EQ(lines.size(), 3u) << "the oldest lines are dropped";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(lines[static_cast<size_t>(i)].ends_with("line " + std::to_string(i + 2)));
  // fetch appends behind what the list already holds, giving 1 + 3 = 4 entries, and empties the
  // sink, so a second fetch brings nothing.
  std::list<std::string> out{"earlier"};
  mem->fetch(out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out.front(), "earlier");
  EXPECT_TRUE(out.back().ends_with("line 4"));
  std::list<std::string> again;
  mem->fetch(again);
  EXPECT_TRUE(again.empty());

  // Only one final newline is taken off a statement.
  ztlog::memory_sink_t raw(0);
  ztlog::record r;
  raw.write(r, "a\n");
  raw.write(r, "b\r\n");
  raw.write(r, "c");
  // An empty statement still counts as a line.
  raw.write(r, "");
  raw.write(r, "\n\n");
  EXPECT_EQ(raw.lines(), (std::vector<std::string>{"a", "b\r", "c", "", "\n"}));
}

TEST(LogSinks, RotationBySizeAndBackupCount) {
  TempDir dir;
  const std::string path = dir / "app.log";
  std::ofstream(path) << "existing line\n";
  // The size is given in mebibytes, so this quotient means 1024 bytes per file; the 3 is the
  // number of backups kept beside the current file.
  auto file = ztlog::rotating_file_sink(path, 1024.0 / 1048576.0, 3);
  EXPECT_EQ(ztlog::rotating_file_sink(path, 50, 20), file) << "one sink per path";
  ztlog::logger* l = ztlog::create_or_get_logger("rot", {file});
  {
    BackendRun run;
    // Time, message and newline alone take over 30 bytes a line, so 200 records pass 6000 bytes.
    // Four files of 1024 bytes cannot hold that, and the oldest records must fall away.
    for (int i = 0; i < 200; ++i) LOG_INFO(l, "record {:04}", i);
  }
  const std::vector<std::string> names = {"app.log", "app.1.log", "app.2.log", "app.3.log"};
  std::vector<std::string> all;  // oldest first
  // Walks from app.3.log to app.log, because a higher number means an older backup.
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    ASSERT_TRUE(fs::exists(dir / *it)) << *it;
    EXPECT_LE(fs::file_size(dir / *it), 1024u) << *it;
    if (*it != "app.log") {  // a backup was rotated when the next line no longer fitted
      // A line is expected to be shorter than 120 bytes, so a file closed for lack of room must
      // hold more than 904.
      EXPECT_GT(fs::file_size(dir / *it), 1024u - 120u) << *it;
    }
    for (auto& line : read_lines(dir / *it)) all.push_back(line);
  }
  EXPECT_FALSE(fs::exists(dir / "app.4.log"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 4);
  // The newest records, consecutive and in order, end in the current file.
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.back().ends_with("record 0199"));
  // The oldest surviving number depends on the line width, so it is read from the first line's
  // last four digits. stoi works in base ten, so leading zeros do no harm.
  const int first = std::stoi(all.front().substr(all.front().size() - 4));
  for (std::size_t k = 0; k < all.size(); ++k)
    EXPECT_TRUE(all[k].ends_with(fmt::format("record {:04}", first + static_cast<int>(k)))) << all[k];
  ztlog::remove_logger(l);
  // The file sink is named here by its absolute, normalised path, not by the path it was asked for
  // with.
  ztlog::remove_sink(fs::absolute(path).lexically_normal().string());
}

TEST(LogSinks, HalfMebibyteGivesFilesOf524288Bytes) {
  TempDir dir;
  const std::string path = dir / "half.log";
  auto file = ztlog::rotating_file_sink(path, 0.5, 2);
  auto mem = ztlog::memory_sink(1, "probe");
  // The probe stands in for the second logger only while their headers are equally wide: both
  // names fit the padded name column, and both log from the same thread and source file.
  ztlog::logger* probe = ztlog::create_or_get_logger("half", {mem});
  BackendRun run;
  // Measure the line's metadata width, then make every line 128 bytes.
  LOG_INFO(probe, "x");
  ztlog::flush();
  // The stored line has the "x" but has lost its newline, and the two cancel out: the size equals
  // what an empty message would take in the file.
  const std::size_t meta = mem->lines().at(0).size();  // without "x", with "\n"
  ztlog::logger* l = ztlog::create_or_get_logger("half2", {file});
  // The 5 is the width of {:05}. Header, number and padding then add up to 128 bytes, and 4096
  // such lines fill 524288 bytes exactly.
  const std::string pad(128 - meta - 5, '.');
  // 8202 lines make two full files and 10 lines in the current one. The exact sizes show that a
  // line which just fits is still written before the file is rotated.
  for (int i = 0; i < 4096 * 2 + 10; ++i) LOG_INFO(l, "{:05}{}", i, pad);
  ztlog::flush();
  ASSERT_TRUE(fs::exists(dir / "half.1.log"));
  EXPECT_EQ(fs::file_size(dir / "half.1.log"), 524288u);
  EXPECT_EQ(fs::file_size(dir / "half.2.log"), 524288u);
  EXPECT_EQ(fs::file_size(dir / "half.log"), 10u * 128u);
}

TEST(LogSinks, SizeBelow512BytesIsRefused) {
  TempDir dir;
  // The smallest size accepted is 512 bytes, so 511 is the nearest refused one. NaN is listed
  // because every ordered comparison with it is false, so a plain "less than" check would let it
  // pass.
  for (double mib : {0.0, -1.0, 511.0 / 1048576.0, std::nan("")})
    EXPECT_THROW(ztlog::rotating_file_sink(dir / "small.log", mib, 1), ztlog::error) << mib;
  EXPECT_FALSE(fs::exists(dir / "small.log"));
  // The file appears as soon as the sink is made, before any record is written.
  EXPECT_NO_THROW(ztlog::rotating_file_sink(dir / "ok.log", 512.0 / 1048576.0, 1));
  EXPECT_TRUE(fs::exists(dir / "ok.log"));
}

TEST(LogSinks, MissingOrUnwritableFolderIsRefused) {
  TempDir dir;
  EXPECT_THROW(ztlog::rotating_file_sink(dir / "no/such/dir/x.log", 1, 1), ztlog::error);
  EXPECT_FALSE(fs::exists(dir / "no")) << "folders are not created";
  std::ofstream(dir / "plain") << "x";
  // A regular file stands where the path needs a folder.
  EXPECT_THROW(ztlog::rotating_file_sink(dir / "plain/x.log", 1, 1), ztlog::error);
  fs::create_directory(dir / "ro");
  // Read and search rights without write: the folder can be entered but takes no new file, except
  // where modes are not enforced, as for root.
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  if (folder_modes_enforced()) {
    EXPECT_THROW(ztlog::rotating_file_sink(dir / "ro/x.log", 1, 1), ztlog::error);
  }
  // Writable by nobody, not even root.
  EXPECT_THROW(ztlog::rotating_file_sink("/proc/ztlog_test.log", 1, 1), ztlog::error);
  EXPECT_THROW(ztlog::rotating_file_sink(dir.path().string(), 1, 1), ztlog::error) << "a folder is not a file";
}

TEST(LogBackend, NothingLostAtStopWithEightWriters) {
  // A limit of 0 keeps every line, here 8 times 20000, or 160000.
  auto mem = ztlog::memory_sink(0, "many");
  ztlog::logger* l = ztlog::create_or_get_logger("many", {mem});
  constexpr int threads = 8, per_thread = 20000;
  ztlog::start_backend();
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) LOG_INFO(l, "w{} {}", t, i);
    });
  // Writers are joined before the stop, so every record is queued by then and a smaller count
  // means a lost one.
  for (auto& w : writers) w.join();
  ztlog::stop_backend();
  const auto lines = mem->lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(threads * per_thread));
  // Holds the next number expected from each writer. Lines of different writers may mix freely,
  // but each writer's own must run 0, 1, 2 without gap or repeat.
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    // Searching from the end finds the message, whatever the header in front of it contains.
    auto pos = line.rfind(" w");
    ASSERT_NE(pos, std::string::npos);
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + pos, " w%d %d", &t, &i), 2);
    ASSERT_EQ(i, next[static_cast<size_t>(t)]) << "records of one thread stay in order";
    ++next[static_cast<size_t>(t)];
  }
}

TEST(LogBackend, RestartAfterStop) {
  auto mem = ztlog::memory_sink(0, "restart");
  ztlog::logger* l = ztlog::create_or_get_logger("restart", {mem});
  EXPECT_FALSE(ztlog::backend_running());
  ztlog::stop_backend();  // not running: nothing happens
  ztlog::start_backend();
  ztlog::start_backend();  // running: nothing happens
  EXPECT_TRUE(ztlog::backend_running());
  LOG_INFO(l, "first");
  ztlog::stop_backend();
  ztlog::stop_backend();
  EXPECT_EQ(mem->lines().size(), 1u);
  // Without a backend the record waits in the queue: flush does not write it, and the count stays
  // at 1 until the next start.
  LOG_INFO(l, "while stopped");
  ztlog::flush();  // returns at once without a backend
  EXPECT_EQ(mem->lines().size(), 1u);
  for (int cycle = 0; cycle < 3; ++cycle) {
    ztlog::start_backend();
    LOG_INFO(l, "cycle {}", cycle);
    ztlog::stop_backend();
  }
  const auto lines = mem->lines();
  // One line before the stop, one held over and three cycles. The held one comes out in the first
  // cycle, ahead of that cycle's own line, which puts it at index 1.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[1].ends_with("while stopped"));
  EXPECT_TRUE(lines[4].ends_with("cycle 2"));
}

TEST(LogLoggers, CreateGetAndRemove) {
  auto mem = ztlog::memory_sink(0, "reg");
  ztlog::logger* a = ztlog::create_or_get_logger("ztgentl", {mem});
  // The name already exists, so the empty sink list is ignored and the logger keeps its sink.
  EXPECT_EQ(ztlog::create_or_get_logger("ztgentl", {}), a);
  EXPECT_EQ(ztlog::get_logger("ztgentl"), a);
  EXPECT_EQ(ztlog::get_logger("absent"), nullptr);
  ztlog::start_backend();
  for (int i = 0; i < 1000; ++i) LOG_INFO(a, "queued {}", i);
  // Many of the 1000 records may still be queued here. Removal hides the name at once, yet these
  // records must reach the sink, and the old pointer must still be usable for the call that
  // follows.
  ztlog::remove_logger(a);
  LOG_INFO(a, "after removal");  // dropped, and safe
  EXPECT_EQ(ztlog::get_logger("ztgentl"), nullptr);
  ztlog::remove_logger(nullptr);
  ztlog::stop_backend();
  const auto lines = mem->lines();
  ASSERT_EQ(lines.size(), 1000u) << "records queued before the removal are written";
  EXPECT_TRUE(lines.back().ends_with("queued 999"));
  // A removed name can be registered again, and the logger starts at the default level.
  ztlog::logger* b = ztlog::create_or_get_logger("ztgentl", {mem});
  EXPECT_NE(b, nullptr);
  EXPECT_TRUE(b->should_log(ztlog::level::info));
}

TEST(LogSinks, CallbackAndCustomSinkRegistry) {
  std::vector<std::string> seen;
  auto first =
      ztlog::callback_sink([&](const ztlog::record& r, std::string_view) { seen.emplace_back(r.message); }, "ui_sink");
  // This callback is discarded because the name is taken, so the record logged through second
  // still lands in seen.
  auto second = ztlog::callback_sink([](const ztlog::record&, std::string_view) {}, "ui_sink");
  EXPECT_EQ(first, second) << "an existing sink keeps its callback";
  // A name held by a sink of another kind is refused, not converted or replaced.
  EXPECT_THROW(ztlog::memory_sink(1, "ui_sink"), ztlog::error);
  EXPECT_THROW(ztlog::console_sink(true, "stdlog"), ztlog::error);
  // Once the sink for "stderr" exists, the first argument no longer matters.
  EXPECT_EQ(ztlog::console_sink(false, "stderr"), ztlog::console_sink(true, "stderr"));
  ztlog::logger* l = ztlog::create_or_get_logger("ui", {second});
  BackendRun run;
  LOG_INFO(l, "to the ui");
  ztlog::flush();
  EXPECT_EQ(seen, std::vector<std::string>{"to the ui"});
}

// The callback runs while the backend is busy with its record. A flush or stop that waited there
// for that same record would never return.
TEST(LogSinks, SinkThatLogsFlushesAndStopsDoesNotHang) {
  auto mem = ztlog::memory_sink(0, "reentrant_mem");
  ztlog::logger* echo = ztlog::create_or_get_logger("echo", {mem});
  std::atomic<int> calls{0};
  auto sink = ztlog::callback_sink([&](const ztlog::record& r, std::string_view) {
    ++calls;
    if (r.message == "ping") {
      // Goes to a logger with a different sink, so the callback is not entered again and the count
      // stays at 1.
      LOG_INFO(echo, "pong");
      ztlog::flush();
      ztlog::stop_backend();
    }
  });
  ztlog::logger* l = ztlog::create_or_get_logger("reentrant", {sink});
  ztlog::start_backend();
  LOG_INFO(l, "ping");
  ztlog::flush();
  // The stop called from inside the sink must not have ended the backend; the one below, from the
  // test's thread, does, and writes what is left.
  EXPECT_TRUE(ztlog::backend_running());
  ztlog::stop_backend();
  EXPECT_EQ(calls.load(), 1);
  ASSERT_EQ(mem->lines().size(), 1u);
  EXPECT_TRUE(mem->lines()[0].ends_with("pong"));
}

// Kept last so that its calls sit on three-digit line numbers.
TEST(LogFormat, LineTable) {
  captured c;
  auto sink = capture_sink(c);
  ztlog::logger* root = ztlog::create_or_get_logger("root", {sink});
  ztlog::logger* longname = ztlog::create_or_get_logger("a_logger_name_over_12", {sink});
  // Lowered from the default info so that the trace and debug rows reach the sink.
  root->set_level(ztlog::level::trace_l3);
  struct Case {
    std::function<void()> call;
    // Taken with __LINE__ on the same source line as the call. Splitting a row between the two
    // would break the match.
    int line;
    const char* expected;  // "@@@" stands for the three-digit line number
  };
  // clang-format off
    const Case cases[] = {
        {[&] { LOG_TRACE_L3(root, "t3 {}", 1); }, __LINE__, "log_test.cpp:@@@             LOG_TRACE_L3  root         t3 1\n"},
        {[&] { LOG_TRACE_L2(root, "t2"); }, __LINE__,       "log_test.cpp:@@@             LOG_TRACE_L2  root         t2\n"},
        {[&] { LOG_TRACE_L1(root, "t1"); }, __LINE__,       "log_test.cpp:@@@             LOG_TRACE_L1  root         t1\n"},
        {[&] { LOG_DEBUG(root, "d {:>4}|", 7); }, __LINE__, "log_test.cpp:@@@             LOG_DEBUG     root         d    7|\n"},
        {[&] { LOG_INFO(root, "hello {} {}", "x", 2.5); }, __LINE__, "log_test.cpp:@@@             LOG_INFO      root         hello x 2.5\n"},
        {[&] { LOG_NOTICE(root, "n"); }, __LINE__,          "log_test.cpp:@@@             LOG_NOTICE    root         n\n"},
        {[&] { LOG_WARNING(root, "w"); }, __LINE__,         "log_test.cpp:@@@             LOG_WARNING   root         w\n"},
        {[&] { LOG_ERROR(root, "e {{}}"); }, __LINE__,      "log_test.cpp:@@@             LOG_ERROR     root         e {}\n"},
        {[&] { LOG_CRITICAL(root, "c"); }, __LINE__,        "log_test.cpp:@@@             LOG_CRITICAL  root         c\n"},
        {[&] { LOG_INFO(longname, "long"); }, __LINE__,     "log_test.cpp:@@@             LOG_INFO      a_logger_name_over_12 long\n"},
        {[&] { LOG_INFO(root, "two\nlines"); }, __LINE__,
         "log_test.cpp:@@@             LOG_INFO      root         two\n"
         "TIME [TID] log_test.cpp:@@@             LOG_INFO      root         lines\n"},
        {[&] { LOG_INFO(root, "ends\n"); }, __LINE__,       "log_test.cpp:@@@             LOG_INFO      root         ends\n"},
        {[&] { LOG_INFO(root, ""); }, __LINE__,             "log_test.cpp:@@@             LOG_INFO      root         \n"},
    };
  // clang-format on
  BackendRun run;
  for (const auto& cs : cases) {
    std::string expected = std::string("TIME [TID] ") + cs.expected;
    const std::string ln = std::to_string(cs.line);
    ASSERT_EQ(ln.size(), 3u) << "the table relies on three-digit line numbers";
    // Replaces each mark in turn, since a message of two lines carries the number twice.
    for (auto p = expected.find("@@@"); p != std::string::npos; p = expected.find("@@@")) expected.replace(p, 3, ln);
    {
      // The lock must be released before the flush, because the sink's callback takes the same
      // mutex and flush waits for it.
      std::lock_guard<std::mutex> lock(c.m);
      c.lines.clear();
    }
    cs.call();
    ztlog::flush();
    std::lock_guard<std::mutex> lock(c.m);
    // Even a message of two lines arrives as one entry, with a header in front of each line.
    ASSERT_EQ(c.lines.size(), 1u);
    // Mask the time and thread of every line of the record.
    std::string masked;
    std::istringstream in(c.lines[0]);
    // getline takes off the newline, so it is added back to match the expected text.
    for (std::string l; std::getline(in, l);) masked += mask(l) + "\n";
    EXPECT_EQ(masked, expected);
  }
  ztlog::remove_logger(root);
  ztlog::remove_logger(longname);
}
