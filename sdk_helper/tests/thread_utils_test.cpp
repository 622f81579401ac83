/*
 * Checks how thread names are shortened to the 15 characters Linux keeps, and what happens when
 * the system refuses a name. The shortening is tested as a plain function and again through real
 * threads that read their name back from /proc. The refusal test swaps in a failing naming
 * function and captures the logger's errors, so it has to restore the former function afterwards.
 */
#include "sdk_helper/thread_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vv_log/viewer_log.hpp"

namespace {

// Asks the kernel for the calling thread's name, so it must run on the thread under test.
std::string own_name() {
  std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::string name_in_thread(const std::string& name, bool tail) {
  std::string seen;
  std::thread([&] {
    zentrova::set_thread_name(name, tail);
    seen = own_name();
  }).join();
  return seen;
}

TEST(ThreadName, CutToFifteenCharacters) {
  struct row {
    std::string name;
    bool tail;
    std::string expected;
  };
  const row rows[] = {
      {"evtRemoteDevice", false, "evtRemoteDevice"},       {"evtRemoteDevice", true, "evtRemoteDevice"},
      {"abcdefghijklmnopqrst", false, "abcdefghijklmno"},  {"abcdefghijklmnopqrst", true, "fghijklmnopqrst"},
      {"/TLSystem/dev0_refresh", true, "em/dev0_refresh"}, {"short", true, "short"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(zentrova::thread_name_cut(r.name, r.tail), r.expected.substr(0, 15)) << r.name;
  }
  EXPECT_EQ(name_in_thread("evtRemoteDevice", false), "evtRemoteDevice");
  EXPECT_EQ(name_in_thread("abcdefghijklmnopqrst", true), "fghijklmnopqrst");
  EXPECT_EQ(name_in_thread("abcdefghijklmnopqrst", false), "abcdefghijklmno");
}

std::mutex g_m;
std::vector<std::string> g_errors;

// Stands in for the system call and fails with 34, the number expected in the log text.
int refuse(pthread_t, const char*) { return 34; }

TEST(ThreadName, ARefusedNameIsLoggedAndTheThreadGoesOn) {
  char folder[] = "/tmp/thread_utils_test_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string m_log_file = std::string(folder) + "/viewer.log";
  zentrova::log_init(
      [](std::uint64_t, std::string_view, std::string_view level, std::string_view message) {
        std::lock_guard l(g_m);
        if (level == "ERROR") g_errors.emplace_back(message);
      },
      {m_log_file});
  const auto previous = zentrova::detail::set_thread_namer(&refuse);
  bool went_on = false;
  std::thread([&] {
    zentrova::set_thread_name("abcdefghijklmnopqrst", false);
    went_on = true;
  }).join();
  zentrova::detail::set_thread_namer(previous);
  // Waits for pending records to reach the callback before g_errors is examined.
  ztlog::flush();
  EXPECT_TRUE(went_on);
  std::lock_guard l(g_m);
  ASSERT_EQ(g_errors.size(), 1u);
  EXPECT_EQ(g_errors[0], "set thread name \"abcdefghijklmnopqrst\" (\"abcdefghijklmno\") failed: 34");
  zentrova::log_shutdown();
  std::filesystem::remove_all(folder);
}

}  // namespace
