// The end-to-end tests' surroundings: HOME in a fresh folder of the test's own, the emulator on
// its default scenario, and the CoaXPress producer of the build with its configuration.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace legacy_testing {

// Sets the surroundings up; `pattern` names the new HOME folder (ending in XXXXXX), which the
// caller removes. The producer then loads by its file name.
inline std::filesystem::path use_build_producer(const char* pattern) {
  namespace fs = std::filesystem;
  std::string t = (fs::temp_directory_path() / pattern).string();
  const fs::path home = ::mkdtemp(t.data());
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("PCIE_DMA_EMULATION", ZT_SCENARIO, 1);
  ::setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", ZT_CONFIG_DIR_PATH, 1);
  const fs::path cti(ZT_CXP_PRODUCER);
  ::setenv("GENICAM_GENTL64_PATH_CTI", (cti.parent_path().string() + "/").c_str(), 1);
  return home;
}

inline std::string build_producer_file_name() { return std::filesystem::path(ZT_CXP_PRODUCER).filename().string(); }

}  // namespace legacy_testing
