// The module tree and every module's feature tree on the CoaXPress producer
// and the card emulator (emulator/scenarios/default.json: its two CoaXPress cards), built under
// QAbstractItemModelTester: every module of the tree opens, every feature
// tree shows features, and the feature paths the viewer's controls watch are
// found.
#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "async_ext_tree.h"
#include "build_producer.h"
#include "gentl_module.h"
#include "qt_test_support.h"
#include "xml_system.h"
#include "zt_cti_loader.h"

namespace fs = std::filesystem;
using legacy_testing::wait_for;

namespace {

struct trees_e2e : ::testing::Test {
  fs::path home;
  void SetUp() override {
    home = legacy_testing::use_build_producer("legacy_trees_XXXXXX");
    ASSERT_TRUE(zt_cti::load_cti(legacy_testing::build_producer_file_name().c_str()));
    ASSERT_EQ(zt_cti::GCInitLib(), 0);
  }
  void TearDown() override {
    zt_cti::GCCloseLib();
    zt_cti::unload_cti();
    fs::remove_all(home);
  }
};

// The path of every item below `parent`.
void walk(async_model::ext_tree& m, const QModelIndex& parent, const std::function<void(const std::string&)>& fn) {
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    fn(m.getPath(i));
    walk(m, i, fn);
  }
}

TEST_F(trees_e2e, every_module_opens_and_shows_its_features) {
  async_model::ext_tree modules;
  QAbstractItemModelTester tester(&modules, QAbstractItemModelTester::FailureReportingMode::Fatal);
  modules.initStepByStep<gentl_model::root>(nullptr);
  ASSERT_TRUE(wait_for([&] { return !modules.isRefreshing(); }));
  // The scenario's two CoaXPress cards (the Camera Link card belongs to the other producer),
  // each with one device, its camera port and its stream.
  EXPECT_FALSE(modules.toIndex("/tl/intf2").isValid());
  for (const char* p : {"/tl", "/tl/intf0", "/tl/intf1", "/tl/intf0/dev0", "/tl/intf0/dev0/port", "/tl/intf0/dev0/ds0",
                        "/tl/intf1/dev0/port", "/tl/intf1/dev0/ds0"}) {
    const QModelIndex i = modules.toIndex(p);
    ASSERT_TRUE(i.isValid()) << p;
    EXPECT_NE(modules.handleOf(i), nullptr) << p;
  }
  std::set<std::string> found;
  for (const std::string p :
       {"/tl", "/tl/intf0", "/tl/intf1", "/tl/intf0/dev0", "/tl/intf1/dev0", "/tl/intf0/dev0/port",
        "/tl/intf1/dev0/port", "/tl/intf0/dev0/ds0", "/tl/intf1/dev0/ds0"}) {
    SCOPED_TRACE(p);
    void* handle = modules.handleOf(modules.toIndex(p));
    ASSERT_NE(handle, nullptr);
    async_model::ext_tree features(p, nullptr);
    QAbstractItemModelTester ftester(&features, QAbstractItemModelTester::FailureReportingMode::Fatal);
    features.initStepByStep<gentl_xml::system>(handle, p, nullptr);
    ASSERT_TRUE(wait_for([&] { return !features.isRefreshing(); }));
    size_t n = 0;
    walk(features, QModelIndex(), [&](const std::string& fp) {
      ++n;
      found.insert(fp);
    });
    EXPECT_GT(n, 0u);
  }
  // The feature paths the viewer's controls watch, where this producer has them.
  // The feature paths the viewer's controls watch: this producer offers both.
  for (const char* watched : {"/InterfaceInformation/FirmwareMode", "/IspFunc/IspSwitch"})
    EXPECT_EQ(found.count(watched), 1u) << watched;
}

}  // namespace
