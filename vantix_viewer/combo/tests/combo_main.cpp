#include <QCoreApplication>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "log_capture.h"

// The emulated cards and the producers' configuration; HOME in a folder of the test's own.
int main(int argc, char** argv) {
  ::setenv("PCIE_DMA_EMULATION", SCENARIO, 1);
  ::setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", CONFIG_DIR, 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::string home = (std::filesystem::temp_directory_path() / "viewer_combo_home_XXXXXX").string();
  if (!::mkdtemp(home.data())) return 2;
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  int rc;
  {
    QCoreApplication app(argc, argv);
    rc = test_log::run_all(argc, argv, "viewer_combo_tests");
  }
  std::filesystem::remove_all(home);
  return rc;
}
