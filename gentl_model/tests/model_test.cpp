// The module tree over the shared test producer, with Qt's model checker attached.
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "async_model/async_ext_tree.h"
#include "gentl_model/gentl_root.h"
#include "gentl_model/gentl_module.h"
#include "log_capture.h"
#include "test_producer_control.h"

namespace {

using namespace async_model;

// Warnings of Qt, where the model checker reports what it finds wrong.
std::mutex g_qt_mutex;
std::vector<std::string> g_qt_warnings;
void qt_handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard l(g_qt_mutex);
  g_qt_warnings.push_back(text.toStdString());
}
using ctl_t = test_producer::control;
const std::string fake = TEST_PRODUCER_CTI;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class tree : public ::testing::Test {
 protected:
  void SetUp() override {
    ctl.reset();
    test_log::clear();
    model.initStepByStep<gentl_model::root>(false);
    root = dynamic_cast<gentl_model::root*>(model.root());
  }
  void TearDown() override {
    model.stop();
    EXPECT_TRUE(test_log::count("ERROR", "row ") == 0);
    std::lock_guard l(g_qt_mutex);
    EXPECT_TRUE(g_qt_warnings.empty()) << g_qt_warnings.front();
    g_qt_warnings.clear();
  }
  // Refreshes and waits until the model is idle.
  void refresh(const QModelIndex& idx = {}, bool force = false) {
    model.refresh(force, idx);
    ASSERT_TRUE(wait_for([&] { return !model.isRefreshing(); }));
  }
  void load(const std::string& name) {
    root->loadCti(name);
    refresh();
  }
  // "path|type|display|initialized" of every item below `parent`, depth first.
  std::vector<std::string> dump(const QModelIndex& parent = {}) const {
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(parent); ++r) {
      const QModelIndex i = model.index(r, 0, parent);
      out.push_back(model.data(i, PathRole).toString().toStdString() + "|" +
                    model.data(i, TypeRole).toString().toStdString() + "|" +
                    model.data(i, DisplayNameRole).toString().toStdString() + "|" +
                    (model.data(i, InitializedRole).toBool() ? "1" : "0"));
      for (auto& s : dump(i)) out.push_back(s);
    }
    return out;
  }
  // By walking the rows: the model's own path index holds ready items only.
  QModelIndex at(const std::string& path, const QModelIndex& parent = {}) const {
    for (int r = 0; r < model.rowCount(parent); ++r) {
      const QModelIndex i = model.index(r, 0, parent);
      if (model.data(i, PathRole).toString().toStdString() == path) return i;
      if (QModelIndex found = at(path, i); found.isValid()) return found;
    }
    return {};
  }
  gentl_model::gentl_module* module(const std::string& path) const {
    return dynamic_cast<gentl_model::gentl_module*>(model.getItem(at(path)));
  }
  std::string tip(const std::string& path) const { return model.data(at(path), ToolTipRole).toString().toStdString(); }

  ctl_t ctl{fake};
  ext_tree model;
  QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Warning};
  gentl_model::root* root = nullptr;
};

TEST_F(tree, shape_paths_and_roles) {
  load(fake);
  const std::string s = fake;
  const std::vector<std::string> expected = {
      s + "|TLSystem|Fake Producer|1",
      s + "/Card0|TLInterface|Test Card 0|1",
      s + "/Card0/Card0_Device0|TLDevice|Grabber Card0_Device0|1",
      s + "/Card0/Card0_Device0/remote_device|Device|TC-64|1",
      s + "/Card0/Card0_Device0/Stream0|TLDataStream|Stream0|1",
      s + "/Card1|TLInterface|Test Card 1|1",
      s + "/Card1/Card1_Device0|TLDevice|Grabber Card1_Device0|1",
      s + "/Card1/Card1_Device0/remote_device|Device|TC-64|1",
      s + "/Card1/Card1_Device0/Stream0|TLDataStream|Stream0|1",
  };
  EXPECT_EQ(dump(), expected);
  EXPECT_EQ(model.data(at(s), TLTypeRole).toString(), "CXP");
  EXPECT_EQ(model.data(at(s), TLPathRole).toString().toStdString(), s);
  EXPECT_EQ(tip(s), "Fake Producer");
  // What the controller reads: handles, producer and event managers (none for the camera).
  auto* sys = module(s);
  ASSERT_NE(sys, nullptr);
  EXPECT_NE(sys->handle(), nullptr);
  EXPECT_NE(sys->evt_mgr(), nullptr);
  EXPECT_EQ(sys->cti()->name(), s);
  auto* cam = module(s + "/Card0/Card0_Device0/remote_device");
  EXPECT_NE(cam->handle(), nullptr);
  EXPECT_EQ(cam->evt_mgr(), nullptr);
  EXPECT_EQ(model.indexOfPath(QString::fromStdString(s + "/Card1/Card1_Device0/Stream0")),
            at(s + "/Card1/Card1_Device0/Stream0"));
  EXPECT_NE(module(s + "/Card0/Card0_Device0/Stream0")->evt_mgr(), nullptr);
  // Unloading closes every module, children first, and unloads the producer.
  root->unloadCti(s);
  refresh();
  EXPECT_TRUE(dump().empty());
  EXPECT_EQ(ctl.calls("DSClose"), 2);
  EXPECT_EQ(ctl.calls("DevClose"), 2);
  EXPECT_EQ(ctl.calls("IFClose"), 2);
  EXPECT_EQ(ctl.calls("TLClose"), 1);
  EXPECT_EQ(ctl.calls("GCCloseLib"), 1);
  EXPECT_EQ(test_log::count("INFO", "TLClose " + s + " success"), 1);
}

TEST_F(tree, failed_opens_are_shown_and_retried) {
  ctl.fail("TLOpenInterface", GC_ERR_IO, "card asleep", 1);
  ctl.fail("DevOpenDataStream", GC_ERR_BUSY, "stream busy", 1);
  load(fake);
  const std::string card0 = fake + "/Card0";
  EXPECT_EQ(model.data(at(card0), InitializedRole).toBool(), false);
  EXPECT_EQ(tip(card0), "card asleep");
  EXPECT_EQ(test_log::count("ERROR", "open " + card0 + ": failed card asleep"), 1);
  EXPECT_EQ(model.rowCount(at(card0)), 0);
  refresh();
  EXPECT_TRUE(model.data(at(card0), InitializedRole).toBool());
  EXPECT_EQ(model.rowCount(at(card0)), 1);
  for (const auto& line : dump()) EXPECT_EQ(line.back(), '1') << line;
}

TEST_F(tree, module_events_reread_the_lists_without_an_update) {
  load(fake);
  auto* sys = module(fake);
  const int64_t updates = ctl.calls("TLUpdateInterfaceList");
  const int64_t counts = ctl.calls("TLGetNumInterfaces");
  ctl_t::event other;
  other.id = ctl_t::u64(2);  // not the system's id: ignored
  ASSERT_TRUE(ctl.post(sys->handle(), EVENT_MODULE, other));
  ASSERT_TRUE(ctl.list("interfaces", "Card0\nCard1\nCard9"));
  ctl_t::event changed;
  changed.id = ctl_t::u64(0);
  ASSERT_TRUE(ctl.post(sys->handle(), EVENT_MODULE, changed));
  ASSERT_TRUE(wait_for([&] { return at(fake + "/Card9").isValid() && !model.isRefreshing(); }));
  EXPECT_EQ(ctl.calls("TLUpdateInterfaceList"), updates);
  EXPECT_EQ(ctl.calls("TLGetNumInterfaces"), counts + 1);

  auto* card0 = module(fake + "/Card0");
  ASSERT_TRUE(ctl.list("Card0", "Card0_Device0\nCard0_Extra"));
  const int64_t dev_updates = ctl.calls("IFUpdateDeviceList");
  changed.id = ctl_t::u64(0);  // not the interface's id
  ASSERT_TRUE(ctl.post(card0->handle(), EVENT_MODULE, changed));
  changed.id = ctl_t::u64(2);
  ASSERT_TRUE(ctl.post(card0->handle(), EVENT_MODULE, changed));
  ASSERT_TRUE(wait_for([&] { return at(fake + "/Card0/Card0_Extra").isValid() && !model.isRefreshing(); }));
  EXPECT_EQ(ctl.calls("IFUpdateDeviceList"), dev_updates);
  EXPECT_EQ(test_log::count("INFO", fake + "/Card0 device list changed"), 1);
}

TEST_F(tree, a_failed_interface_list_removes_and_a_failed_device_list_keeps) {
  load(fake);
  ctl.fail("TLUpdateInterfaceList", GC_ERR_IO, "bus reset", 1);
  refresh();
  EXPECT_EQ(model.rowCount(at(fake)), 0);
  EXPECT_EQ(test_log::count("ERROR", "update " + fake + " error bus reset"), 1);
  // The next update reads the list again, although the producer reports no change.
  refresh();
  EXPECT_EQ(model.rowCount(at(fake)), 2);

  ctl.fail("IFUpdateDeviceList", GC_ERR_TIMEOUT, "slow", 2);
  refresh();
  EXPECT_EQ(model.rowCount(at(fake + "/Card0")), 1);
  EXPECT_EQ(model.rowCount(at(fake + "/Card1")), 1);
  EXPECT_EQ(test_log::count("ERROR", " error slow"), 2);
}

TEST_F(tree, force_with_a_change_replaces_every_child) {
  load(fake);
  const int64_t closes = ctl.calls("IFClose");
  const int64_t opens = ctl.calls("TLOpenInterface");
  ASSERT_TRUE(ctl.list("interfaces", "Card0\nCard1"));  // same ids, reported as changed
  refresh(at(fake), true);
  EXPECT_EQ(ctl.calls("IFClose") - closes, 2);
  EXPECT_EQ(ctl.calls("TLOpenInterface") - opens, 2);
  EXPECT_EQ(dump().size(), 9u);
}

TEST_F(tree, a_new_stream_count_replaces_the_device_children) {
  load(fake);
  const std::string dev = fake + "/Card0/Card0_Device0";
  ctl.set("num_streams", 2);
  refresh(at(dev));
  EXPECT_EQ(model.rowCount(at(dev)), 3);
  EXPECT_EQ(ctl.calls("DSClose"), 1);
  EXPECT_TRUE(at(dev + "/remote_device").isValid());
  EXPECT_TRUE(model.data(at(dev + "/Stream0"), InitializedRole).toBool());
  EXPECT_FALSE(model.data(at(dev + "/Stream1"), InitializedRole).toBool());  // the test producer streams one only
  EXPECT_FALSE(tip(dev + "/Stream1").empty());
}

TEST_F(tree, a_busy_device_is_logged_at_every_refresh_and_kept) {
  load(fake);
  const std::string dev = fake + "/Card0/Card0_Device0";
  ctl.set("access_status", DEVICE_ACCESS_STATUS_BUSY);
  refresh();
  refresh();
  EXPECT_EQ(test_log::count("ERROR", dev + " can't access, status=4"), 2);
  EXPECT_TRUE(model.data(at(dev), InitializedRole).toBool());
  EXPECT_NE(module(dev)->handle(), nullptr);
}

TEST_F(tree, odd_names_are_read_within_their_size) {
  ctl.text("tl_display", std::string("\0", 1));                      // empty
  ctl.text("dev_display.Card0_Device0", std::string("abc\0\0", 5));  // zeros inside
  ctl.text("if_id.1", "Card1");                                      // no terminator
  ctl.text("dev_model.Card1_Device0", "");                           // nothing at all
  load(fake);
  EXPECT_EQ(model.data(at(fake), DisplayNameRole).toString().toStdString(), fake);
  EXPECT_EQ(model.data(at(fake + "/Card0/Card0_Device0"), DisplayNameRole).toString(), "abc");
  EXPECT_EQ(test_log::count("WARNING", "DEVICE_INFO_DISPLAYNAME catain invalid characters"), 1);
  EXPECT_TRUE(model.data(at(fake + "/Card1"), InitializedRole).toBool());
  // A camera without a name goes by its device's ID.
  EXPECT_EQ(model.data(at(fake + "/Card1/Card1_Device0/remote_device"), DisplayNameRole).toString(), "Card1_Device0");
  EXPECT_GE(test_log::count("WARNING", "empty"), 2);
}

// A module's id is one part of its path: a "/" or ".." in it, a control character or a byte that
// is not UTF-8 cannot add parts or lines. What names a module for its user is the producer's file
// name and the path below its system, wherever the file is.
TEST_F(tree, ids_are_escaped_in_module_paths) {
  ctl.text("if_id.0", "x/../y\n%");
  ctl.text("if_id.1", "..");
  load(fake);
  EXPECT_TRUE(at(fake + "/x%2F..%2Fy%0A%25").isValid()) << ::testing::PrintToString(dump());
  EXPECT_TRUE(at(fake + "/%2E%2E").isValid()) << ::testing::PrintToString(dump());
  EXPECT_EQ(gentl_model::path_segment("a\xff~b").toStdString(), "a%FF%7Eb");
  EXPECT_EQ(gentl_model::path_segment("größe").toStdString(), "größe");
  EXPECT_EQ(gentl_model::path_segment(".").toStdString(), "%2E");
}

TEST_F(tree, a_module_is_keyed_by_its_producers_file_name) {
  load(fake);
  const std::string file = std::filesystem::path(fake).filename().string();
  EXPECT_EQ(gentl_model::module_key(module(fake + "/Card0/Card0_Device0/remote_device")),
            "/" + file + "/Card0/Card0_Device0/remote_device");
  EXPECT_EQ(gentl_model::module_key(module(fake)), "/" + file);
}

// Producers name a device "<camera>(<id>)"; a camera without a name leaves "(<id>)", which reads as
// no name at all: the row shows the ID. A name of its own is kept as it is.
TEST_F(tree, a_device_named_only_by_its_id_shows_the_id) {
  const struct {
    std::string display, shown;
  } cases[] = {
      {"(Card0_Device0)", "Card0_Device0"}, {" [ ] ", "Card0_Device0"}, {"Cam(Card0_Device0)", "Cam(Card0_Device0)"}};
  for (const auto& c : cases) {
    ctl.reset();
    ctl.text("dev_display.Card0_Device0", c.display);
    load(fake);
    EXPECT_EQ(model.data(at(fake + "/Card0/Card0_Device0"), DisplayNameRole).toString().toStdString(), c.shown)
        << c.display;
    root->unloadCti(fake);
    refresh();
  }
}

TEST_F(tree, load_and_unload_requests) {
  auto names = [&] {
    std::vector<std::string> out;
    for (int r = 0; r < model.rowCount(); ++r)
      out.push_back(model.data(model.index(r, 0), TLPathRole).toString().toStdString());
    return out;
  };
  root->loadCti("b");
  root->loadCti("a");
  root->loadCti("b");
  refresh();
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
  root->unloadCti("a");
  root->loadCti("a");  // released and loaded afresh, at the end
  root->loadCti("x");
  root->unloadCti("x");  // x was not loaded: it is loaded and stays
  refresh();
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a", "x"}));
  // No name loads nothing: no stand-in row, and the refusal is said in the log.
  EXPECT_FALSE(root->loadCti(""));
  EXPECT_FALSE(root->loadCti(" "));
  refresh();
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a", "x"}));
  EXPECT_EQ(test_log::count("ERROR", "no producer file named, nothing loaded"), 2);
  root->loadCti(fake);
  refresh();
  root->loadCti(fake);  // loaded already: skipped with a warning
  refresh();
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a", "x", fake}));
  EXPECT_EQ(test_log::count("WARNING", fake + " is loaded already"), 1);
  EXPECT_EQ(ctl.calls("GCInitLib"), 1);
}

TEST_F(tree, a_producer_that_cannot_be_loaded_shows_why_on_its_system_item) {
  load("/nonexistent/producer.cti");
  const std::string s = "/nonexistent/producer.cti";
  EXPECT_FALSE(model.data(at(s), InitializedRole).toBool());
  EXPECT_EQ(model.data(at(s), DisplayNameRole).toString(), "producer.cti");
  EXPECT_EQ(tip(s).rfind("open cti \"/nonexistent/producer.cti\" failed: ", 0), 0u) << tip(s);
  EXPECT_EQ(test_log::count("ERROR", "open " + s + " failed: open cti"), 1);
  refresh();  // the row keeps its reason; the failure is not logged again
  EXPECT_EQ(test_log::count("ERROR", "open " + s + " failed: open cti"), 1);
  EXPECT_EQ(tip(s).rfind("open cti \"/nonexistent/producer.cti\" failed: ", 0), 0u) << tip(s);
}

// A library that loads but is no producer, and a producer whose start fails: each row keeps the
// file's name and says why, never an empty row with an empty reason.
TEST_F(tree, a_producer_that_loads_but_cannot_be_used_keeps_its_name_and_a_reason) {
  ctl.set("fail_init", 1);
  load(fake);
  const std::string name = fake.substr(fake.find_last_of('/') + 1);
  EXPECT_FALSE(model.data(at(fake), InitializedRole).toBool());
  EXPECT_EQ(model.data(at(fake), DisplayNameRole).toString().toStdString(), name);
  EXPECT_FALSE(tip(fake).empty());
  EXPECT_EQ(tip(fake).find("gave no reason"), std::string::npos) << tip(fake);
#ifdef NO_GENTL_LIBRARY
  const std::string lib = NO_GENTL_LIBRARY;
  load(lib);
  EXPECT_FALSE(model.data(at(lib), InitializedRole).toBool());
  EXPECT_EQ(model.data(at(lib), DisplayNameRole).toString().toStdString(), lib.substr(lib.find_last_of('/') + 1));
  EXPECT_FALSE(tip(lib).empty());
  EXPECT_EQ(tip(lib).find("gave no reason"), std::string::npos) << tip(lib);
  EXPECT_GE(test_log::count("ERROR", "open " + lib + " failed: "), 1);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QCoreApplication app(argc, argv);
  async_model::register_meta_types();
  qInstallMessageHandler(&qt_handler);
  return test_log::run_all(argc, argv, "gentl_model_test");
}
