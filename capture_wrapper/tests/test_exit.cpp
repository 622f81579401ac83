// A program that returns from main while its frame thread still fetches frames
// (no kcap_done) must leave cleanly: the frame thread is stopped and joined
// before the producer goes away.
#include <spawn.h>
#include <sys/wait.h>

#include "kcap_test_support.h"

extern char** environ;

using namespace kcap_test;

namespace {

// Runs the program and answers its wait status.
int run(const char* path) {
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>(path), nullptr};
  if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

}  // namespace

TEST(exit_mid_capture, TwentyRunsAllExitZero) {
  if (!std::filesystem::exists(KCAP_CXP_PRODUCER)) GTEST_SKIP() << "cxp_producer.cti is not built";
  temp_folder home;
  scoped_env env_home("HOME", home.path().c_str());
  std::string scenario = std::string(KCAP_SOURCE_DIR) + "/emulator/scenarios/default.json";
  scoped_env env_card("PCIE_DMA_EMULATION", scenario.c_str());
  scoped_env env_cfg("GENICAM_GENTL64_PATH_ZENTROVA_CFG", KCAP_CONFIG_DIR);
  for (int i = 0; i < 20; ++i) {
    int status = run(KCAP_EXIT_PROGRAM);
    ASSERT_TRUE(WIFEXITED(status)) << "run " << i << ": "
                                   << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                                           : "status " + std::to_string(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "run " << i;
  }
}
