// A program that returns from main while its frame thread still fetches frames
// (no kcap_done) must leave cleanly: the frame thread is stopped and joined
// before the producer goes away.
#include <spawn.h>
#include <sys/wait.h>

#include "kcap_test_support.h"

extern char** environ;

using namespace kcap_test;

namespace {

// Starts the program; -1 when it cannot be started.
pid_t spawn(const char* path) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(path), nullptr};
  return posix_spawn(&pid, path, nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

}  // namespace

TEST(exit_mid_capture, TwentyRunsAllExitZero) {
  if (!std::filesystem::exists(KCAP_CXP_PRODUCER)) GTEST_SKIP() << "cxp_producer.cti is not built";
  temp_folder home;
  scoped_env env_home("HOME", home.path().c_str());
  std::string scenario = std::string(KCAP_SOURCE_DIR) + "/emulator/scenarios/default.json";
  scoped_env env_card("PCIE_DMA_EMULATION", scenario.c_str());
  scoped_env env_cfg("GENICAM_GENTL64_PATH_ZENTROVA_CFG", KCAP_CONFIG_DIR);
  // The program leaves its capture object open on purpose: not a leak to report.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  scoped_env env_asan("ASAN_OPTIONS", asan_options.c_str());
  // Four at a time: a loaded machine still gets through twenty runs.
  for (int batch = 0; batch < 5; ++batch) {
    pid_t pids[4];
    for (pid_t& pid : pids) pid = spawn(KCAP_EXIT_PROGRAM);
    for (int i = 0; i < 4; ++i) {
      const int run = batch * 4 + i;
      ASSERT_GT(pids[i], 0) << "run " << run << " did not start";
      int status = 0;
      ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
      EXPECT_TRUE(WIFEXITED(status)) << "run " << run << ": "
                                     << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                             : "status " + std::to_string(status));
      EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << "run " << run;
    }
  }
}
