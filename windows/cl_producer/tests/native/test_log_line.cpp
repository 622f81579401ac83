// The producer's log routine: gates, prefixes, thread id, location and the
// hand-over to logkit, on a recording logkit.
#include <gtest/gtest.h>

#include <thread>

#include "cl_producer/log_line.hpp"
#include "recording_logkit.hpp"

using namespace clwin;

namespace {

// Each test starts from a reset log state with the console off and the recorder drained, logs
// through the real routines, then takes the recorded entries and compares level and text. The
// reset in TearDown keeps language, threshold and trace switches from leaking into the next test.
class LogLine : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_log_state();
    g_log().console = false;
    // Drained because the tests assert exact record counts; an entry left from earlier would be
    // counted as theirs.
    take_logkit_records();
  }
  void TearDown() override { reset_log_state(); }
};

// Uses the id of the calling thread, so it matches only lines logged on that same thread. The
// thread test therefore builds its tag from an id read inside the worker.
std::string tid_tag() { return "[" + std::to_string(get_current_thread_id()) + "] "; }

}  // namespace

// A line has to pass two independent gates, language and level. With language 0 and threshold 2, a
// level 2 line tagged 1 is dropped although its level is high enough, while the same line tagged
// kLangAll is written.
TEST_F(LogLine, GatesAndPrefixesAsOneTable) {
  struct row {
    int language;   // the current language
    int threshold;  // the level threshold
    int tag;        // the line's language tag
    unsigned level;
    const char* expected;  // prefix, or null when the line is dropped
    // Stays 0 in the rows that expect no record, where it is not compared.
    char logkit_level;
  };
  const row rows[] = {
      // default settings: debug dropped, info and up written
      {1, 2, kLangAll, 1, nullptr, 0},
      {1, 2, kLangAll, 2, "[INFO]  ", 'I'},
      {1, 2, kLangAll, 3, "[WARN]  ", 'W'},
      {1, 2, kLangAll, 4, "[ERROR] ", 'E'},
      {1, 2, kLangAll, 0, nullptr, 0},
      {1, 2, kLangAll, 7, "[INFO]  ", 'I'},  // unknown level: info prefix and entry
      // language tags
      {1, 2, 1, 2, "[INFO]  ", 'I'},
      {0, 2, 1, 2, nullptr, 0},
      {0, 2, kLangAll, 2, "[INFO]  ", 'I'},
      {0, 2, 0, 4, "[ERROR] ", 'E'},
      {4096, 2, 1, 2, nullptr, 0},
      // threshold 99 lets every level through, 0 included
      {1, 99, kLangAll, 0, "[INFO]  ", 'I'},
      {1, 99, kLangAll, 1, "[DEBUG] ", 'D'},
      {1, 99, 0, 1, nullptr, 0},  // the language still gates
      // higher thresholds
      {1, 4, kLangAll, 3, nullptr, 0},
      {1, 4, kLangAll, 4, "[ERROR] ", 'E'},
      {1, 1, kLangAll, 1, "[DEBUG] ", 'D'},
  };
  for (const row& r : rows) {
    // All rows share the same assertions, so the trace is what tells which row failed.
    SCOPED_TRACE("language " + std::to_string(r.language) + " threshold " + std::to_string(r.threshold) + " tag " +
                 std::to_string(r.tag) + " level " + std::to_string(r.level));
    g_log().language = r.language;
    g_log().threshold = r.threshold;
    log_print(r.level, r.tag, nullptr, 0, "value %d\n", 42);
    // Taken on every pass, so a record can only come from the row just logged.
    const auto got = take_logkit_records();
    if (!r.expected) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // Fatal on purpose: the next two checks index got[0].
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, r.logkit_level);
    EXPECT_EQ(got[0].text, std::string(r.expected) + tid_tag() + "value 42\n");
  }
}

// The suffix needs both a file and a non-zero line. It follows the message's own newline, so
// "open\n" is continued by a second, tabbed line holding device.cpp(17).
TEST_F(LogLine, LocationSuffixOnlyWithFileAndLine) {
  log_print(kInfo, kLangAll, "device.cpp", 17, "open\n");
  log_print(kInfo, kLangAll, "device.cpp", 0, "no line\n");
  log_print(kInfo, kLangAll, nullptr, 17, "no file\n");
  const auto got = take_logkit_records();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].text, "[INFO]  " + tid_tag() + "open\n\t : device.cpp(17)\n");
  EXPECT_EQ(got[1].text, "[INFO]  " + tid_tag() + "no line\n");
  EXPECT_EQ(got[2].text, "[INFO]  " + tid_tag() + "no file\n");
}

TEST_F(LogLine, ConsoleEchoHasNoLocation) {
  g_log().console = true;
  // Googletest allows one stdout capture at a time, so each capture is closed by its
  // GetCapturedStdout before the next one starts.
  testing::internal::CaptureStdout();
  log_print(kWarn, kLangAll, "x.cpp", 3, "careful %s\n", "now");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[WARN]  " + tid_tag() + "careful now\n");
  g_log().console = false;
  testing::internal::CaptureStdout();
  log_print(kWarn, kLangAll, "x.cpp", 3, "quiet\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Both lines reached logkit, so the console flag decides only about the echo.
  EXPECT_EQ(take_logkit_records().size(), 2u);
}

TEST_F(LogLine, EachThreadWritesItsOwnId) {
  std::uint32_t other = 0;
  std::thread t([&] {
    other = get_current_thread_id();
    log_print(kError, kLangAll, nullptr, 0, "from a thread\n");
  });
  // The join orders the worker's write to `other` and its log line before the reads below.
  t.join();
  EXPECT_NE(other, get_current_thread_id());
  const auto got = take_logkit_records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "[ERROR] [" + std::to_string(other) + "] from a thread\n");
}

TEST_F(LogLine, LongMessagesAreWholeAndNullFormatsDropped) {
  // Far longer than the 4095 characters at which the function trace cuts, to show that log_print
  // has no such limit here.
  const std::string big(10000, 'x');
  log_print(kInfo, kLangAll, nullptr, 0, "%s\n", big.c_str());
  log_print(kInfo, kLangAll, nullptr, 0, nullptr);
  const auto got = take_logkit_records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "[INFO]  " + tid_tag() + big + "\n");
}

// Threshold 99 opens the level gate first, so the empty result can only come from func_trace being
// off. The cut counts the message alone: of 5000 characters 4095 remain, after a complete prefix
// and thread tag.
TEST_F(LogLine, FunctionTraceOnlyWhenOnAndCutAt4095) {
  g_log().threshold = 99;
  func_trace_printf("hidden %d\n", 1);
  EXPECT_TRUE(take_logkit_records().empty());
  g_log().func_trace = 1;
  func_trace_printf("shown %d\n", 2);
  func_trace_printf("%s", std::string(5000, 'y').c_str());
  const auto got = take_logkit_records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].level, 'D');
  EXPECT_EQ(got[0].text, "[DEBUG] " + tid_tag() + "shown 2\n");
  EXPECT_EQ(got[1].text, "[DEBUG] " + tid_tag() + std::string(4095, 'y'));
}

TEST(Probes, LowerCaseClockAndMemory) {
  struct row {
    const char* text;
    std::size_t start, count;
    const char* expected;
  } rows[] = {{"LOCAL:///X.ZIP", 0, 6, "local:"}, {"Dev.ZIP", 3, 100, ".zip"}, {"abc", 5, 2, ""}, {"AbC", 0, 0, ""}};
  // The range is clipped to the text: start 3 and count 100 on "Dev.ZIP" give the four characters
  // left, and a start past the end gives an empty string.
  for (const row& r : rows) EXPECT_EQ(str_to_lower(r.text, r.start, r.count), r.expected) << r.text;
  const std::uint64_t a = now_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Only a lower bound, 2 ms in nanoseconds, since a sleep may run longer than asked.
  EXPECT_GE(now_ns() - a, 2000000u);
  EXPECT_GT(total_phys_memory(), 1ull << 24);
}
