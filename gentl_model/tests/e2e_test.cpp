// The module tree on the emulated cards through the built producers, as the
// viewer loads them; and many producers in namespaces of their own.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "async_model/async_ext_tree.h"
#include "gentl_model/gentl_module.h"
#include "gentl_model/gentl_root.h"
#include "log_capture.h"

namespace {

using namespace async_model;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Tells the tests at run time to skip what the sanitizer runtimes cannot do.
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// Drives a whole model from root to data streams. Tests queue producers on root, call refresh, and
// then look at the tree through the model's roles, as a view would.
class e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    test_log::clear();
    // The process id keeps runs at the same time out of each other's home directory.
    home = fs::temp_directory_path() / ("gentl_model_e2e_" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("CTI_OPEN_MODE");
    model.initStepByStep<gentl_model::root>(false);
    root = dynamic_cast<gentl_model::root*>(model.root());
  }
  void TearDown() override {
    // The model stops before its home is removed, because a test may have loaded producers from
    // copies in there.
    model.stop();
    ::unsetenv("CTI_OPEN_MODE");
    fs::remove_all(home);
  }
  // Waits up to 120 s while running the event loop on this thread. A failed ASSERT here leaves
  // only this helper; the calling test goes on.
  void refresh() {
    model.refresh(false, QModelIndex());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (model.isRefreshing() && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(model.isRefreshing());
  }
  // (path, type, display, initialized) of every item.
  struct row {
    std::string path, type, display;
    bool open;
    // Not owned, and valid only while the row exists; null if the item is no producer module.
    gentl_model::gentl_module* item;
  };
  // Depth first: each item stands directly before its descendants.
  std::vector<row> rows(const QModelIndex& parent = {}) const {
    std::vector<row> out;
    for (int r = 0; r < model.rowCount(parent); ++r) {
      const QModelIndex i = model.index(r, 0, parent);
      out.push_back({model.data(i, PathRole).toString().toStdString(), model.data(i, TypeRole).toString().toStdString(),
                     model.data(i, DisplayNameRole).toString().toStdString(), model.data(i, InitializedRole).toBool(),
                     dynamic_cast<gentl_model::gentl_module*>(model.getItem(i))});
      for (auto& c : rows(i)) out.push_back(c);
    }
    return out;
  }
  // Gives an empty text both for a path that is not found and for an item without a tooltip.
  std::string tip(const std::string& path, const QModelIndex& parent = {}) const {
    for (int r = 0; r < model.rowCount(parent); ++r) {
      const QModelIndex i = model.index(r, 0, parent);
      if (model.data(i, PathRole).toString().toStdString() == path)
        return model.data(i, ToolTipRole).toString().toStdString();
      if (auto t = tip(path, i); !t.empty()) return t;
    }
    return {};
  }
  // Counts open items only, so a row whose module failed to open is left out. The match is a plain
  // prefix of the path, and the system's own row is included in it.
  int count(const std::string& type, const std::string& under) const {
    int n = 0;
    for (const auto& r : rows())
      if (r.type == type && r.path.rfind(under, 0) == 0 && r.open) ++n;
    return n;
  }
  void expect_both_trees() {
    for (const std::string p : {CXP_CTI, CL_CTI}) {
      SCOPED_TRACE(p);
      EXPECT_EQ(count("TLSystem", p), 1);
      EXPECT_GE(count("TLInterface", p), 1);
      EXPECT_GE(count("TLDevice", p), 1);
      EXPECT_GE(count("TLDataStream", p), 1);
    }
    EXPECT_GE(count("Device", CXP_CTI), 1);
    // The emulated Camera Link camera is not in GenCP mode, so its producer has no camera port to give:
    // the row stays closed, says why, and goes by its device's ID; that is expected, not an error.
    EXPECT_EQ(count("Device", CL_CTI), 0);
    // Without this flag the loop would pass even if there were no camera row at all.
    bool cl_camera_row = false;
    for (const auto& r : rows()) {
      if (r.type != "Device" || r.path.rfind(CL_CTI, 0) != 0) continue;
      cl_camera_row = true;
      EXPECT_NE(tip(r.path).find("camera speaks no GenCP"), std::string::npos) << r.path << ": " << tip(r.path);
      // Cutting the last part twice finds the device's id: "/p.cti/Card/Dev/remote_device" becomes
      // "/p.cti/Card/Dev", then "Dev".
      const std::string device_path = r.path.substr(0, r.path.rfind('/'));
      EXPECT_EQ(r.display, device_path.substr(device_path.rfind('/') + 1)) << r.path;
    }
    EXPECT_TRUE(cl_camera_row);
    // rmt_dev logs this text for real failures, but not for a port that is not available.
    EXPECT_EQ(test_log::count("ERROR", "remote failed"), 0);
    for (const auto& r : rows()) {
      if (r.type == "TLSystem" || r.type == "TLInterface") {
        // The tooltip holds the producer's reason when an open fails, so it is printed with the
        // path.
        EXPECT_TRUE(r.open) << r.path << ": " << tip(r.path);
      }
    }
    // The CoaXPress cameras answer their model.
    int cameras = 0;
    for (const auto& r : rows()) {
      // Closed cameras are passed over here; the minimum count below makes sure that enough were
      // open.
      if (r.type != "Device" || r.path.rfind(CXP_CTI, 0) != 0 || !r.open) continue;
      EXPECT_EQ(r.display, "ZX-CXP Emulated Camera") << r.path;
      ++cameras;
    }
    EXPECT_GE(cameras, 2);
    expect_no_event_errors();
    // The captured log is printed only on failure, to show what the producers said.
    if (HasFailure())
      for (const auto& [level, message] : test_log::records()) std::printf("%s %s\n", level.c_str(), message.c_str());
  }
  // Event types a producer refuses leave no waiter and no error line.
  void expect_no_event_errors() {
    EXPECT_EQ(test_log::count("ERROR", "register event"), 0);
    EXPECT_EQ(test_log::count("ERROR", "waiting for event"), 0);
  }
  fs::path home;
  ext_tree model;
  gentl_model::root* root = nullptr;
};

TEST_F(e2e, both_producers_in_one_tree_then_one_unloaded) {
  root->loadCti(CXP_CTI);
  root->loadCti(CL_CTI);
  // Up to here the names are only queued; this refresh makes the producers and opens their
  // modules.
  refresh();
  expect_both_trees();
  root->unloadCti(CXP_CTI);
  refresh();
  EXPECT_EQ(count("TLSystem", CXP_CTI), 0);
  EXPECT_EQ(count("TLSystem", CL_CTI), 1);
  // Another refresh after the unload checks that the remaining producer still answers and keeps
  // its streams.
  refresh();
  EXPECT_GE(count("TLDataStream", CL_CTI), 1);
  expect_no_event_errors();
}

TEST_F(e2e, both_producers_in_namespaces_of_their_own) {
  if (sanitized) GTEST_SKIP() << "the sanitizer runtimes cannot follow a second link-map namespace";
  ::setenv("CTI_OPEN_MODE", "NEW", 1);
  // The open mode is set before the refresh below, in which root creates the producers.
  root->loadCti(CXP_CTI);
  root->loadCti(CL_CTI);
  refresh();
  expect_both_trees();
}

// glibc has room for a limited number of namespaces (static TLS): the load
// that finds none is logged and shown on its system item, nothing crashes.
TEST_F(e2e, running_out_of_namespaces_is_shown_not_fatal) {
  if (sanitized) GTEST_SKIP() << "the sanitizer runtimes cannot follow a second link-map namespace";
  ::setenv("CTI_OPEN_MODE", "NEW", 1);
  const int copies = 20;
  for (int i = 0; i < copies; ++i) {
    // Each copy needs a path of its own, since root skips a name that is already loaded.
    const fs::path copy = home / ("p" + std::to_string(i) + ".cti");
    fs::copy_file(FAKE_CTI, copy);
    root->loadCti(copy.string());
  }
  refresh();
  int open = 0, failed = 0;
  for (const auto& r : rows()) {
    if (r.type != "TLSystem") continue;
    (r.open ? open : failed) += 1;
  }
  // A producer that is refused still gets its system row, so the open and failed ones add up to
  // the number of copies.
  EXPECT_EQ(open + failed, copies);
  EXPECT_GE(open, 1);
  if (failed > 0) {
    // At least one error line per refused producer; how many are refused depends on the machine,
    // so no exact number is expected.
    EXPECT_GE(test_log::count("ERROR", "open cti \""), failed);
  }
  std::printf("namespaces: %d producers loaded, %d refused\n", open, failed);
}

}  // namespace

// Unloaded producers leave the logging facade's process-lifetime state behind (see tools/gentl_info).
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

// The environment is set up before any producer is loaded, so that the libraries find it from
// their first call on.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("PCIE_DMA_EMULATION", E2E_SCENARIO, 1);
  ::setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", E2E_CONFIG_DIR, 1);
  QCoreApplication app(argc, argv);
  async_model::register_meta_types();
  return test_log::run_all(argc, argv, "gentl_model_e2e");
}
