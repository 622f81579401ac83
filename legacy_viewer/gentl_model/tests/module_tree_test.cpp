// The module tree on the shared test producer: paths and names, list changes,
// device access watch, failures at every step of opening a module, odd texts.
#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include "async_ext_tree.h"
#include "fake_session.h"
#include "gentl_module.h"
#include "qt_test_support.h"

using legacy_testing::logged;
using legacy_testing::wait_for;

namespace {

// Builds the module tree on the test producer while a model tester checks it. A test sets up ctl,
// calls build(), and after further changes to ctl calls refresh(). Both wait for the tree to
// finish, so the checks that follow see a settled model.
struct module_tree : ::testing::Test {
  // Declared first and so destroyed last: ctl refers into it, and the items in model still close
  // their modules through the producer when they are destroyed.
  legacy_testing::fake_session session;
  test_producer::control& ctl = *session.ctl;
  std::unique_ptr<async_model::ext_tree> model;
  std::unique_ptr<QAbstractItemModelTester> tester;

  void SetUp() override {
    ASSERT_TRUE(session.loaded);
    legacy_testing::clear_log();
  }
  void TearDown() override {
    tester.reset();
    model.reset();
  }
  void build() {
    model = std::make_unique<async_model::ext_tree>();
    tester =
        std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->initStepByStep<gentl_model::root>(nullptr);
    settle();
  }
  // Items update on the tree's worker thread, so reading the model earlier could show a half-built
  // tree.
  void settle() {
    ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  }
  void refresh() {
    model->refresh();
    settle();
  }
  QModelIndex at(const std::string& path) { return model->toIndex(path); }
  QString name(const std::string& path) { return model->data(at(path), Qt::DisplayRole).toString(); }
  QString type(const std::string& path) { return model->data(at(path), async_model::TypeRole).toString(); }
  int64_t calls(const std::string& fn) { return ctl.calls(fn); }
};

TEST_F(module_tree, one_interface_two_devices_gives_the_paths_and_names) {
  ctl.set("num_interfaces", 1);
  build();
  // The list is set after the first build, so the two devices have to arrive through a refresh.
  ASSERT_TRUE(ctl.list("Card0", "Card0_Device0\nCard0_Device1"));
  refresh();
  for (const char* p : {"/tl", "/tl/intf0", "/tl/intf0/dev0", "/tl/intf0/dev1", "/tl/intf0/dev0/port",
                        "/tl/intf0/dev0/ds0", "/tl/intf0/dev1/port"})
    EXPECT_TRUE(at(p).isValid()) << p;
  EXPECT_EQ(name("/tl"), "Fake Producer");
  EXPECT_EQ(name("/tl/intf0"), "Test Card 0");
  EXPECT_EQ(name("/tl/intf0/dev0/port"), "TC-64");
  EXPECT_EQ(name("/tl/intf0/dev0/ds0"), "Stream0");
  EXPECT_EQ(type("/tl/intf0/dev1"), "device");
  EXPECT_EQ(type("/tl/intf0/dev0/port"), "port");
  EXPECT_EQ(at("/tl/intf0/dev0/port").row(), 0);
  // The port is appended before the streams, so ds0 sits in row 1 although its stream index is 0.
  EXPECT_EQ(at("/tl/intf0/dev0/ds0").row(), 1);
  EXPECT_NE(model->handleOf(at("/tl/intf0/dev0/ds0")), nullptr);
  // No item has this path, and the lookup must end in a null handle.
  EXPECT_EQ(model->handleOf(at("/tl/intf0/dev0/ds0/x")), nullptr);
}

// A producer that knows nothing of the camera (a Camera Link camera before its serial link was
// read) gives "<vendor> <model>(<id>)" with both parts empty: the device row shows the ID, and
// the port row the camera's own model name, else what it is.
TEST_F(module_tree, devices_and_ports_without_names_show_their_id_and_the_camera_model) {
  // Row 1 has a model, so the display name is shown as it is, with the leading space left by the
  // empty vendor. In rows 2 and 3 vendor and model are both empty and the device shows its ID. The
  // port then asks the camera, which gives "TC-64" in row 2; in row 3 that fails too, and "camera"
  // is left because the port handle exists.
  struct row {
    const char* model;  // the producer's DEVICE_INFO_MODEL
    bool camera_model;  // the camera has "DeviceModelName" (the test producer's: "TC-64")
    const char* device_shown;
    const char* port_shown;
  } rows[] = {
      {"XY-1", true, " XY-1(Card0_Device0)", "XY-1"},
      {"", true, "Card0_Device0", "TC-64"},
      {"", false, "Card0_Device0", "camera"},
  };
  for (const auto& r : rows) {
    ctl.reset();
    ctl.set("num_interfaces", 1);
    ctl.text("dev_model.Card0_Device0", r.model);
    ctl.text("dev_display.Card0_Device0", std::string(" ") + r.model + "(Card0_Device0)");
    if (!r.camera_model) ctl.text("absent.DeviceModelName", "1");
    build();
    EXPECT_EQ(name("/tl/intf0/dev0"), r.device_shown) << r.model;
    EXPECT_EQ(name("/tl/intf0/dev0/port"), r.port_shown) << r.model;
    EXPECT_NE(model->handleOf(at("/tl/intf0/dev0/port")), nullptr);
    tester.reset();
    model.reset();
  }
}

TEST_F(module_tree, refreshing_open_modules_opens_nothing_again) {
  build();
  const auto opens = calls("TLOpen"), ifopens = calls("TLOpenInterface"), devopens = calls("IFOpenDevice");
  const auto updates = calls("TLUpdateInterfaceList"), counts = calls("TLGetNumInterfaces");
  refresh();
  EXPECT_EQ(calls("TLOpen"), opens);
  EXPECT_EQ(calls("TLOpenInterface"), ifopens);
  EXPECT_EQ(calls("IFOpenDevice"), devopens);
  // update_list makes both calls on every refresh, even when nothing changed, so each count grows
  // by one for the single system.
  EXPECT_EQ(calls("TLUpdateInterfaceList"), updates + 1);
  EXPECT_EQ(calls("TLGetNumInterfaces"), counts + 1);
  EXPECT_GE(calls("DevGetInfo"), 1);  // the access watch
}

TEST_F(module_tree, a_changed_list_of_the_same_length_rebuilds_every_interface) {
  build();
  // A persistent index follows its row through model changes and turns invalid only when the row
  // is removed. It therefore tells a rebuilt interface from one that was updated in place.
  QPersistentModelIndex old = at("/tl/intf1");
  ASSERT_TRUE(old.isValid());
  const auto closes = calls("IFClose");
  ASSERT_TRUE(ctl.list("interfaces", "Card0\nCard1"));
  refresh();
  EXPECT_FALSE(old.isValid());
  EXPECT_TRUE(at("/tl/intf1").isValid());
  // Both old interfaces are closed, also the one for Card0, which is still in the list: a changed
  // list replaces all children instead of matching them by ID.
  EXPECT_EQ(calls("IFClose"), closes + 2);
}

TEST_F(module_tree, streams_follow_the_port_and_a_device_without_streams_keeps_its_port) {
  struct row {
    int streams;
    // One more than the streams, for the port: 0 streams give 1 child, 2 streams give 3. A stream
    // that fails to open still keeps its row.
    int children;
  } rows[] = {{0, 1}, {2, 3}};
  for (const auto& r : rows) {
    ctl.set("num_interfaces", 1);
    ctl.set("num_streams", r.streams);
    build();
    EXPECT_EQ(model->rowCount(at("/tl/intf0/dev0")), r.children) << r.streams;
    EXPECT_TRUE(at("/tl/intf0/dev0/port").isValid());
    model.reset();
    tester.reset();
  }
  // Only Stream0 opens in the test producer; the second stream's failure is logged.
  EXPECT_TRUE(logged("ERROR", "open /tl/intf0/dev0/ds1 failed -1007"));
}

TEST_F(module_tree, device_losing_access_is_closed_and_reopened_by_the_next_refresh) {
  ctl.set("num_interfaces", 1);
  build();
  const auto closes = calls("DevClose"), opens = calls("IFOpenDevice");
  // checkAccess accepts only the two open states, and 3 is neither, so the self update returns -1.
  ctl.set("access_status", 3);
  refresh();
  EXPECT_TRUE(logged("ERROR", "/tl/intf0/dev0 can't access, status=3"));
  EXPECT_EQ(calls("DevClose"), closes + 1);
  // The port and stream rows have to go first, because device::_destroy requires an empty child
  // list.
  EXPECT_EQ(model->rowCount(at("/tl/intf0/dev0")), 0);
  EXPECT_EQ(model->handleOf(at("/tl/intf0/dev0")), nullptr);
  ctl.set("access_status", 6);
  refresh();
  // With m_hDev null again, the self update takes the opening path as it did the first time.
  EXPECT_EQ(calls("IFOpenDevice"), opens + 1);
  EXPECT_EQ(model->rowCount(at("/tl/intf0/dev0")), 2);
  // Opening does not go through checkAccess, so it takes one more refresh to show that status 6
  // keeps the device open.
  refresh();
  EXPECT_EQ(calls("IFOpenDevice"), opens + 1);  // read-only access is kept
}

TEST_F(module_tree, access_status_of_another_type_fails_the_device) {
  ctl.set("num_interfaces", 1);
  build();
  ctl.set("type.access_status", INFO_DATATYPE_UINT32);
  refresh();
  // The call itself succeeds and only the reported type is wrong, so the line carries the code 0.
  EXPECT_TRUE(logged("ERROR", "get acccess status of /tl/intf0/dev0 failed 0"));
  EXPECT_EQ(model->handleOf(at("/tl/intf0/dev0")), nullptr);
}

// A failure at each step of opening a module: its line, no handle kept, and
// a module opened before the failing name read closed again.
TEST_F(module_tree, failures_at_each_step) {
  // A close is owed only where the name read fails after a successful open. A failed ID read or
  // open has nothing to close, and a port has no close call. The four list calls at the end fail
  // in _updateChildren, which leaves the open module to its item.
  struct row {
    const char* call;
    std::string line;
    const char* item;
    const char* close;  // the close call owed for a module opened before the failure
  } rows[] = {
      {"TLOpen", "open /tl failed -1001", "/tl", nullptr},
      {"TLGetInfo", "get name of /tl failed -1001", "/tl", "TLClose"},
      {"TLGetInterfaceID", "get id of /tl/intf0 failed -1001", "/tl/intf0", nullptr},
      {"TLOpenInterface", "open /tl/intf0 failed -1001", "/tl/intf0", nullptr},
      {"IFGetInfo", "get disp name of /tl/intf0 failed -1001", "/tl/intf0", "IFClose"},
      {"IFGetDeviceID", "get device id of /tl/intf0/dev0 failed -1001", "/tl/intf0/dev0", nullptr},
      {"IFOpenDevice", "open /tl/intf0/dev0 failed -1001", "/tl/intf0/dev0", nullptr},
      {"DevGetPort", "open /tl/intf0/dev0/port failed -1001", "/tl/intf0/dev0/port", nullptr},
      {"DevGetDataStreamID", "get id of /tl/intf0/dev0/ds0 failed -1001", "/tl/intf0/dev0/ds0", nullptr},
      {"DevOpenDataStream", "open /tl/intf0/dev0/ds0 failed -1001", "/tl/intf0/dev0/ds0", nullptr},
      {"DSGetInfo", "get stream name failed -1001", "/tl/intf0/dev0/ds0", "DSClose"},
      {"TLUpdateInterfaceList", "update /tl error -1001", "/tl", nullptr},
      {"TLGetNumInterfaces", "get interface num of /tl error -1001", "/tl", nullptr},
      {"IFUpdateDeviceList", "update /tl/intf0 error -1001", "/tl/intf0", nullptr},
      {"IFGetNumDevices", "get device num of /tl/intf0 error -1001", "/tl/intf0", nullptr},
  };
  for (const auto& r : rows) {
    ctl.reset();
    ctl.set("num_interfaces", 1);
    legacy_testing::clear_log();
    // The failure has to be used up by the first build, or the refresh below could not recover.
    ctl.fail(r.call, GC_ERR_ERROR, "", 1);
    build();
    EXPECT_TRUE(logged("ERROR", r.line)) << r.call;
    if (r.close) {
      // Counted before the refresh and before the model goes away, so the one close comes from the
      // failed update.
      EXPECT_EQ(calls(r.close), 1) << r.call;
    }
    // The next refresh recovers.
    refresh();
    // ds0 is at the deepest level, so its presence shows that everything below the failed module
    // was built as well.
    EXPECT_TRUE(at("/tl/intf0/dev0/ds0").isValid()) << r.call;
    EXPECT_NE(model->handleOf(at(r.item)), nullptr) << r.call;
    tester.reset();
    model.reset();
  }
}

TEST_F(module_tree, names_of_1024_bytes_or_more_fail_and_odd_texts_are_read_safely) {
  // read_text accepts a reported size below 1024, so 1023 bytes is the longest name that passes.
  // "ab\0cd" needs its explicit length of 5 to keep the zero byte, and is then cut there to "ab".
  // The UTF-8 literal is split because "be" are hex digits and would otherwise join the \xa4
  // escape.
  struct row {
    std::string bytes;
    bool ok;
    QString shown;
  } rows[] = {
      {std::string(1024, 'x'), false, ""},
      {std::string(1023, 'y'), true, QString(1023, 'y')},  // no terminator: the reported size bounds it
      {std::string("ab\0cd", 5), true, "ab"},
      {std::string(), true, ""},
      {"Gr\xc3\xa4"
       "ber",
       true,
       QString::fromUtf8("Gr\xc3\xa4"
                         "ber")},
  };
  for (const auto& r : rows) {
    ctl.reset();
    ctl.set("num_interfaces", 1);
    ctl.text("tl_display", r.bytes);
    legacy_testing::clear_log();
    build();
    EXPECT_EQ(model->handleOf(at("/tl")) != nullptr, r.ok) << r.bytes.size();
    if (r.ok) {
      EXPECT_EQ(name("/tl"), r.shown);
    } else {
      EXPECT_TRUE(logged("ERROR", "get name of /tl failed -1"));
      // The system was already open when its name proved too long, so the failed update has to
      // close it.
      EXPECT_EQ(calls("TLClose"), 1);
      // Without a handle no interface list is read, so nothing appears below the system.
      EXPECT_EQ(model->rowCount(at("/tl")), 0);
    }
    tester.reset();
    model.reset();
  }
}

// Loads a producer of its own instead of using the fixture. Opening and naming the system work
// there; the interface list update is what answers -1003.
TEST(module_tree_partial, missing_entry_points_answer_minus_1003) {
  legacy_testing::fake_session session(TEST_PRODUCER_PARTIAL_CTI);
  ASSERT_TRUE(session.loaded);
  legacy_testing::clear_log();
  async_model::ext_tree model;
  model.initStepByStep<gentl_model::root>(nullptr);
  ASSERT_TRUE(wait_for([&] { return !model.isRefreshing(); }));
  EXPECT_TRUE(logged("ERROR", "update /tl error -1003"));
  // A failed list update is no reason to close the module: the system keeps its handle and simply
  // has no children.
  EXPECT_NE(model.handleOf(model.toIndex("/tl")), nullptr);
  EXPECT_EQ(model.rowCount(model.toIndex("/tl")), 0);
}

}  // namespace
