#include "recording_logkit.hpp"

#include <utility>

#include <gtest/gtest.h>

#include "cl_producer/log_line.hpp"
#include "logkit/logkit.h"

namespace {
std::mutex g_m;
std::vector<logkit_record> g_records;
void record(char level, const char* text) {
  std::lock_guard lock(g_m);
  g_records.push_back({level, text});
}
}  // namespace

std::vector<logkit_record> take_logkit_records() {
  std::lock_guard lock(g_m);
  return std::exchange(g_records, {});
}

void logDebug(const char* text, const char*, int) { record('D', text); }
void logInfo(const char* text, const char*, int) { record('I', text); }
void logWarn(const char* text, const char*, int) { record('W', text); }
void logError(const char* text, const char*, int) { record('E', text); }

// The modules' log lines stay out of the test output; the log tests turn the echo on themselves.
namespace {
struct quiet_console : ::testing::Environment {
  void SetUp() override { clwin::g_log().console = false; }
};
const auto* const g_quiet = ::testing::AddGlobalTestEnvironment(new quiet_console);
}  // namespace
