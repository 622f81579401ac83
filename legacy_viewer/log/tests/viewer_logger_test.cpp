// The program logger as a user sees it: lines on standard output in the
// viewer's pattern, debug dropped, records of several threads in time order.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../testing/child_run.h"
#include "legacy_log/viewer_logger.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(viewer_logger, debug_is_dropped_and_info_is_one_line_in_the_pattern) {
  // The child process runs scene_levels, which logs one debug and one info record; the single line
  // expected is the info one.
  const auto lines = lines_of(legacy_testing::run_child("levels"));
  // The message after << is evaluated only when the check fails, so the second child run costs
  // nothing in a passing test.
  ASSERT_EQ(lines.size(), 1u) << legacy_testing::run_child("levels");
  // time [thread] source location (28 wide) LOG_level (9 wide) logger (12 wide) message
  static const std::regex pattern(
      R"(^\d\d:\d\d:\d\d\.\d{9} \[\d+\] viewer_logger_test\.cpp:\d+ +LOG_INFO      vantixviewer shown 42$)");
  EXPECT_TRUE(std::regex_match(lines[0], pattern)) << lines[0];
  const std::size_t level_at = lines[0].find("LOG_INFO");
  const std::size_t source_at = lines[0].find("] ") + 2;
  // The distance is the 28 columns of the source field plus the one space before the level.
  EXPECT_EQ(level_at - source_at, 29u) << "source location not 28 wide: " << lines[0];
}

TEST(viewer_logger, records_of_several_threads_come_out_in_time_order) {
  const auto lines = lines_of(legacy_testing::run_child("threads"));
  ASSERT_EQ(lines.size(), 4u * 50u);
  std::set<std::string> threads;
  std::string previous;
  for (const auto& line : lines) {
    const std::string time = line.substr(0, line.find(' '));
    // Comparing text is enough because the time has a fixed width with nine fraction digits; equal
    // stamps are allowed.
    EXPECT_LE(previous, time) << line;
    previous = time;
    threads.insert(line.substr(line.find('['), line.find(']') - line.find('[')));
  }
  // The set keeps one entry per bracketed thread id, so 200 lines must reduce to four.
  EXPECT_EQ(threads.size(), 4u);
}

TEST(viewer_logger, start_twice_keeps_one_logger) {
  const auto lines = lines_of(legacy_testing::run_child("twice"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("once"), std::string::npos);
}

void scene_levels() {
  zentrova::start_logger();
  LOG_DEBUG(zentrova::vlog(), "hidden {}", 1);
  LOG_INFO(zentrova::vlog(), "shown {}", 42);
  ztlog::flush();
}

void scene_threads() {
  zentrova::start_logger();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) LOG_INFO(zentrova::vlog(), "thread {} record {}", t, i);
    });
  for (auto& t : threads) t.join();
  ztlog::flush();
}

void scene_twice() {
  zentrova::start_logger();
  ztlog::logger* first = zentrova::vlog();
  zentrova::start_logger();
  // A changed pointer logs nothing, so the parent's check for exactly one line fails as well.
  if (first == zentrova::vlog()) LOG_INFO(zentrova::vlog(), "once");
  ztlog::flush();
}

}  // namespace

int main(int argc, char** argv) {
  // The names must match those given to run_child. When a scene was run, main returns before
  // GoogleTest starts, which keeps its output out of the captured lines.
  if (legacy_testing::child_scene({{"levels", scene_levels}, {"threads", scene_threads}, {"twice", scene_twice}}))
    return 0;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
