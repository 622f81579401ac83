// Feature trees on the shared test producer's scripted trees: list sizes
// around the old 128-entry limit, the loader's and the setter's cases as
// tables, change notices (two items of one node, notices after removal,
// notices during a write), removal of a category while its feature is read, and
// the lock order of notices against writes.
#include <QAbstractItemModelTester>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "async_ext_tree.h"
#include "fake_session.h"
#include "qt_test_support.h"
#include "worker_latch.h"
#include "xml_node.h"
#include "xml_node_loader.h"
#include "xml_node_setter.h"
#include "xml_system.h"

using namespace async_model;
using legacy_testing::logged;
using legacy_testing::wait_for;
using json = nlohmann::json;

namespace {

struct feature_tree : ::testing::Test {
  legacy_testing::fake_session session;
  test_producer::control& ctl = *session.ctl;
  TL_HANDLE tl = nullptr;
  std::unique_ptr<ext_tree> model;
  std::unique_ptr<QAbstractItemModelTester> tester;

  void SetUp() override {
    ASSERT_TRUE(session.loaded);
    ASSERT_EQ(zt_cti::TLOpen(&tl), GC_ERR_SUCCESS);
    legacy_testing::clear_log();
  }
  void TearDown() override {
    tester.reset();
    model.reset();
    zt_cti::TLClose(tl);
  }
  void define(const json& doc) { ASSERT_TRUE(ctl.define(tl, doc.dump())); }
  void build() {
    tester.reset();
    model = std::make_unique<ext_tree>("/tl", nullptr);
    tester =
        std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    model->initStepByStep<gentl_xml::system>(tl, "/tl", nullptr);
    settle();
  }
  void settle() {
    ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  }
  QModelIndex at(const std::string& path, int column = 0) { return model->toIndex(path, column); }
  QVariant role(const std::string& path, int r) { return model->data(at(path, 1), r); }
  // One category "Cat" holding the given features.
  void one_category(const json& features) {
    json doc{{"categories", json::array()}, {"features", features}};
    json names = json::array();
    for (auto it = features.begin(); it != features.end(); ++it) names.push_back(it.key());
    doc["categories"].push_back({{"name", "Cat"}, {"nodes", names}});
    define(doc);
  }
};

TEST_F(feature_tree, lists_of_127_128_and_129_entries_are_all_shown) {
  for (int n : {0, 127, 128, 129}) {
    json doc{{"categories", json::array()}};
    for (int i = 0; i < n; ++i) doc["categories"].push_back({{"name", "C" + std::to_string(i)}});
    define(doc);
    build();
    EXPECT_EQ(model->rowCount(), n) << n;
    if (n > 0) {
      EXPECT_EQ(model->data(model->index(n - 1, 0), Qt::DisplayRole).toString(), QString("C%1").arg(n - 1));
    }
  }
  EXPECT_FALSE(logged("ERROR", "get feature for /tl failed 0"));
}

TEST_F(feature_tree, invisible_entries_are_left_out_and_the_root_shows_the_description) {
  define({{"info", {"Frame Grabber", "x"}},
          {"categories", {{{"name", "A"}, {"nodes", {"F"}}}, {{"name", "Hidden"}, {"visibility", 3}}}},
          {"features", {{"F", {{"type", "integer"}, {"value", 3}}}, {"G", {{"type", "integer"}, {"visibility", 3}}}}}});
  build();
  EXPECT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->root()->data(0, Qt::DisplayRole).toString(), "Frame Grabber");
  EXPECT_EQ(model->data(at("/A"), Qt::DisplayRole).toString(), "A");
  EXPECT_EQ(model->data(at("/A", 1), TypeRole).toString(), "group");
  EXPECT_EQ(role("/A/F", PathRole).toString(), "/A/F");
  EXPECT_EQ(role("/A/F", ValueRole), QVariant(qlonglong(3)));
}

TEST_F(feature_tree, failures_of_the_lists_keep_what_is_shown) {
  one_category({{"F", {{"type", "integer"}}}});
  build();
  ASSERT_EQ(model->rowCount(at("/Cat")), 1);
  ctl.fail("zt_get_nodes", -10011, "", 1);
  model->refresh(at("/Cat"));
  settle();
  EXPECT_TRUE(logged("ERROR", "get nodes for /Cat failed -10011"));
  EXPECT_EQ(model->rowCount(at("/Cat")), 1);
  ctl.fail("zt_get_xml_info", -1014, "", 1);
  build();
  EXPECT_TRUE(logged("ERROR", "get xml info /tl failed -1014"));  // named by its module
  EXPECT_EQ(model->rowCount(), 0);
  ctl.fail("zt_get_features", -10013, "", 1);
  build();
  EXPECT_TRUE(logged("ERROR", "get feature for /tl failed -10013"));
}

// A device without a camera port gives no module: its feature tree stays empty without asking
// the producer, and says so once without an error.
TEST_F(feature_tree, a_module_the_producer_did_not_give_has_no_features_and_no_error) {
  model = std::make_unique<ext_tree>("/tl/intf0/dev1/port", nullptr);
  const int64_t before = ctl.calls("zt_get_xml_info");
  model->initStepByStep<gentl_xml::system>(nullptr, "/tl/intf0/dev1/port", nullptr);
  settle();
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(ctl.calls("zt_get_xml_info"), before);
  EXPECT_TRUE(logged("INFO", "/tl/intf0/dev1/port has no features: the producer gave no module"));
  for (const auto& [level, message] : legacy_testing::log_records()) EXPECT_NE(level, "ERROR") << message;
}

struct load_case {
  const char* what;
  json feature;
  const char* type;   // TypeRole
  QVariant value;     // ValueRole (invalid: not checked)
  QVariant writable;  // WriteEnRole (invalid: not written)
};

TEST_F(feature_tree, loader_cases) {
  const int64_t big = int64_t{1} << 40;
  const load_case cases[] = {
      {"rw integer",
       {{"type", "integer"}, {"value", 5}, {"max", big}, {"min", -big}, {"inc", 2}},
       "integer",
       QVariant(qlonglong(5)),
       true},
      {"ro integer", {{"type", "integer"}, {"access", 3}, {"value", big}}, "string", QVariant("1099511627776"), false},
      {"ro bool", {{"type", "bool"}, {"access", 3}, {"value", true}}, "string", QVariant("true"), false},
      {"rw bool", {{"type", "bool"}, {"value", false}}, "bool", QVariant(false), true},
      {"ro float", {{"type", "float"}, {"access", 3}, {"value", 3.14159}}, "string", QVariant("3.14"), false},
      {"rw float", {{"type", "float"}, {"value", 2.5}, {"max", 10.0}}, "float", QVariant(2.5), true},
      {"string 254",
       {{"type", "string"}, {"value", std::string(254, 's')}},
       "string",
       QVariant(QString(254, 's')),
       true},
      {"string 255", {{"type", "string"}, {"value", std::string(255, 's')}}, "na", {}, {}},
      {"rw enum", {{"type", "enum"}, {"entries", {"Off", "On"}}, {"value", "On"}}, "enum", QVariant("On"), true},
      {"ro enum",
       {{"type", "enum"}, {"access", 3}, {"entries", {"Off", "On"}}, {"value", "Off"}},
       "string",
       QVariant("Off"),
       false},
      {"wo integer", {{"type", "integer"}, {"access", 2}}, "na", {}, {}},
      {"wo float", {{"type", "float"}, {"access", 2}}, "na", {}, {}},
      {"wo string", {{"type", "string"}, {"access", 2}}, "na", {}, {}},
      {"wo bool", {{"type", "bool"}, {"access", 2}}, "na", {}, {}},
      {"wo enum", {{"type", "enum"}, {"access", 2}, {"entries", {"A"}}, {"value", "A"}}, "na", {}, {}},
      {"wo command", {{"type", "command"}, {"access", 2}}, "cmd", QVariant(false), {}},
      {"na integer", {{"type", "integer"}, {"access", 1}}, "na", {}, {}},
      {"ni integer", {{"type", "integer"}, {"access", 0}}, "ni", {}, {}},
      {"register", {{"type", "register"}}, "ni", {}, {}},
      {"category", {{"type", "category"}, {"access", 3}}, "ni", {}, {}},
      {"port", {{"type", "port"}, {"access", 1}}, "ni", {}, {}},
  };
  for (const auto& c : cases) {
    one_category({{"F", c.feature}});
    build();
    SCOPED_TRACE(c.what);
    EXPECT_EQ(role("/Cat/F", TypeRole).toString(), c.type);
    if (c.value.isValid()) {
      EXPECT_EQ(role("/Cat/F", ValueRole), c.value);
    }
    if (c.writable.isValid()) {
      EXPECT_EQ(role("/Cat/F", WriteEnRole), c.writable);
    } else {
      EXPECT_FALSE(role("/Cat/F", WriteEnRole).isValid());
    }
    EXPECT_TRUE(model->getItem(at("/Cat/F"))->initialized());
  }
  one_category({{"F", {{"type", "integer"}, {"value", 5}, {"max", big}, {"min", -big}}}});
  build();
  EXPECT_EQ(role("/Cat/F", MaximumRole), QVariant(qlonglong(2147483647)));
  EXPECT_EQ(role("/Cat/F", MinimumRole), QVariant(qlonglong(-2147483648LL)));
  one_category({{"F", {{"type", "enum"}}}});
  build();
  EXPECT_EQ(role("/Cat/F", TypeRole).toString(), "enum");
  EXPECT_EQ(role("/Cat/F", ValueListRole).toJsonArray(), QJsonArray());
  one_category({{"F", {{"type", "enum"}, {"entries", {"A", "B", "C"}}, {"value", "B"}}}});
  build();
  EXPECT_EQ(role("/Cat/F", ValueListRole).toJsonArray(), QJsonArray({"A", "B", "C"}));
}

TEST_F(feature_tree, loader_falls_back_when_the_description_cannot_be_read) {
  one_category({{"I", {{"type", "integer"}, {"value", 7}, {"access", 4}}}, {"R", {{"type", "float"}, {"value", 1.5}}}});
  ctl.fail("zt_get_node_info", -10013, "", -1);
  ctl.fail_after("zt_get_access", 1, -1001, "", -1);  // I's access is read, R's is not
  build();
  EXPECT_EQ(role("/Cat/I", TypeRole).toString(), "integer");
  EXPECT_EQ(role("/Cat/R", TypeRole).toString(), "string");
  EXPECT_EQ(role("/Cat/R", ValueRole).toString(), "1.50");
  EXPECT_TRUE(logged("ERROR", "get node info of \"R\" error: -10013"));
  EXPECT_TRUE(logged("ERROR", "get access mode of \"R\" error: -1001"));
  // A failing read turns the type to "na" and leaves the other roles.
  ctl.fail("zt_get_node_info", 0, "", 0);
  ctl.fail("zt_get_access", 0, "", 0);
  ctl.fail("zt_get_integer_info", GC_ERR_NOT_IMPLEMENTED, "", -1);
  model->refreshData();
  settle();
  EXPECT_EQ(role("/Cat/I", TypeRole).toString(), "na");
  EXPECT_EQ(role("/Cat/I", ValueRole), QVariant(qlonglong(7)));
}

TEST_F(feature_tree, setter_cases) {
  one_category({{"I", {{"type", "integer"}, {"max", 100}}},
                {"F", {{"type", "float"}, {"max", 10.0}}},
                {"E", {{"type", "enum"}, {"entries", {"Off", "On"}}, {"value", "Off"}}},
                {"S", {{"type", "string"}}},
                {"B", {{"type", "bool"}}},
                {"C", {{"type", "command"}}},
                {"RO", {{"type", "integer"}, {"access", 3}}}});
  struct row {
    const char* name;
    int32_t type;
    QVariant value;
    bool ok;
    std::string readback;  // zt_genapi_get_string after the write
  } rows[] = {
      {"I", 2, QVariant("3"), true, "3"},
      {"F", 5, QVariant(2.5), true, "2.500000"},
      {"E", 9, QVariant("On"), true, "On"},
      {"E", 9, QVariant("Nope"), false, "On"},
      {"S", 6, QVariant(QString::fromUtf8("gr\xc3\xbc\xc3\x9f")), true, "gr\xc3\xbc\xc3\x9f"},
      {"B", 3, QVariant(true), true, "1"},
      {"RO", 2, QVariant(4), false, "0"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(gentl_xml::set_value(tl, r.name, r.type, r.value), r.ok) << r.name;
    char text[256] = {};
    size_t size = sizeof text;
    ASSERT_EQ(zt_cti::zt_genapi_get_string(tl, r.name, text, &size), 0);
    EXPECT_EQ(std::string(text), r.readback) << r.name;
  }
  EXPECT_TRUE(logged("ERROR", "set E to 'Nope' failed -10010"));
  // Commands execute on every call, whatever the value; other types call nothing.
  EXPECT_TRUE(gentl_xml::set_value(tl, "C", 4, true));
  EXPECT_TRUE(gentl_xml::set_value(tl, "C", 4, false));
  EXPECT_EQ(ctl.get("cmd_C"), 2);
  const auto calls = ctl.calls("zt_genapi_set_integer") + ctl.calls("zt_genapi_set_string");
  for (int32_t t : {0, 1, 7, 8, 10}) EXPECT_FALSE(gentl_xml::set_value(tl, "I", t, 1)) << t;
  EXPECT_EQ(ctl.calls("zt_genapi_set_integer") + ctl.calls("zt_genapi_set_string"), calls);
  // Out of the 32-bit range: converted first, so nothing sensible is written.
  EXPECT_TRUE(gentl_xml::set_value(tl, "I", 2, QVariant(qlonglong(1) << 33)));
  int64_t v = -1;
  zt_cti::zt_genapi_get_integer(tl, "I", &v);
  EXPECT_EQ(v, 0);
}

TEST_F(feature_tree, writes_through_the_model_and_the_notice_that_shows_the_producers_value) {
  one_category({{"I", {{"type", "integer"}, {"max", 100}, {"inc", 4}}}, {"RO", {{"type", "string"}, {"access", 3}}}});
  build();
  const auto notices = ctl.get("notices");
  EXPECT_TRUE(model->setData(at("/Cat/I", 1), 5, ValueRole));
  // The producer noticed the write before setData returned; the re-read shows its 8.
  EXPECT_EQ(ctl.get("notices"), notices + 1);
  EXPECT_TRUE(logged("INFO", "set node: /Cat/I, 5"));
  ASSERT_TRUE(wait_for([&] { return role("/Cat/I", ValueRole) == QVariant(qlonglong(8)); }));
  // A refused write keeps the value and logs.
  EXPECT_FALSE(model->setData(at("/Cat/RO", 1), "x", ValueRole));
  EXPECT_TRUE(logged("INFO", "set node: /Cat/RO to x failed"));
  EXPECT_EQ(role("/Cat/RO", ValueRole).toString(), "");
  // Column 0 and other roles are stored without a producer call.
  const auto writes = ctl.calls("zt_genapi_set_integer");
  EXPECT_TRUE(model->setData(at("/Cat/I", 1), 3, StepRole));
  EXPECT_TRUE(model->getItem(at("/Cat/I"))->setData(0, ValueRole, 3));
  EXPECT_EQ(ctl.calls("zt_genapi_set_integer"), writes);
}

TEST_F(feature_tree, one_node_in_two_items_notices_both_and_a_notice_without_items_is_logged) {
  define({{"categories", {{{"name", "A"}, {"nodes", {"X"}}}, {{"name", "B"}, {"nodes", {"X"}}}}},
          {"features", {{"X", {{"type", "integer"}, {"value", 1}, {"max", 9}}}}}});
  build();
  ASSERT_TRUE(at("/A/X").isValid() && at("/B/X").isValid());
  EXPECT_EQ(ctl.get("registrations"), 2);
  ASSERT_EQ(zt_cti::zt_genapi_set_integer(tl, "X", 6), 0);  // the producer changes the node itself
  ASSERT_TRUE(wait_for([&] {
    return role("/A/X", ValueRole) == QVariant(qlonglong(6)) && role("/B/X", ValueRole) == QVariant(qlonglong(6));
  }));
  // Each registration calls both items: four notices for one change.
  EXPECT_EQ(ctl.notify(tl, "X"), 2);
  // Removed items are unregistered here; the producer still calls.
  model->removeRows(0, 2, QModelIndex());
  legacy_testing::clear_log();
  EXPECT_EQ(ctl.notify(tl, "X"), 2);
  EXPECT_EQ(legacy_testing::count_logged("ERROR", "can't find callback, should implement unregister in sdk"), 2u);
}

// A notice callback of the test's own that holds the producer's lock (the producer calls it
// inside its lock) until the test opens the gate: every producer call of the worker waits.
legacy_testing::latch g_producer_gate;
void hold_producer(void*) { g_producer_gate.pass(); }

// A new feature item registers for notices on its first read, then reads its value through
// its category's handle. The category goes while the worker waits in that registration: the
// item's read must not walk into a deleted category.
TEST_F(feature_tree, category_removed_while_its_new_feature_is_first_read) {
  define({{"categories", {{{"name", "A"}, {"nodes", {"X"}}}, {{"name", "B"}, {"nodes", {"Y"}}}}},
          {"features",
           {{"X", {{"type", "integer"}, {"value", 1}, {"max", 9}}},
            {"Y", {{"type", "integer"}, {"value", 2}, {"max", 9}}},
            {"Gate", {{"type", "integer"}}}}}});
  uint64_t id = 0;
  ASSERT_EQ(zt_cti::zt_node_register(tl, "Gate", &hold_producer, &id), GC_ERR_SUCCESS);
  g_producer_gate.close();
  model = std::make_unique<ext_tree>("/tl", nullptr);
  tester =
      std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  std::thread producer;
  bool locked = false;
  QObject::connect(model.get(), &QAbstractItemModel::rowsInserted, model.get(), [&](const QModelIndex& p) {
    // Breadth first: once B's features are in, both categories were read and A's feature
    // is read next. Lock the producer before it starts.
    if (locked || model->getPath(p) != "/B") return;
    locked = true;
    producer = std::thread([&] { ctl.notify(tl, "Gate"); });
    g_producer_gate.wait_arrived(1);
  });
  model->initStepByStep<gentl_xml::system>(tl, "/tl", nullptr);
  ASSERT_TRUE(wait_for([&] { return model->data(at("/A/X"), RefreshingRole).toBool(); }));
  ASSERT_TRUE(model->removeRows(at("/A").row(), 1, QModelIndex()));
  g_producer_gate.open();
  producer.join();
  settle();
  EXPECT_FALSE(model->toIndex("/A").isValid());
  EXPECT_EQ(role("/B/Y", ValueRole), QVariant(qlonglong(2)));
}

TEST_F(feature_tree, failed_registration_leaves_the_item_without_notices) {
  one_category({{"X", {{"type", "integer"}, {"value", 1}, {"max", 9}}}});
  ctl.fail("zt_node_register", -1001, "", 1);
  build();
  EXPECT_TRUE(logged("ERROR", "register node callback failed X, -1001"));
  EXPECT_EQ(role("/Cat/X", ValueRole), QVariant(qlonglong(1)));
  ASSERT_EQ(zt_cti::zt_genapi_set_integer(tl, "X", 6), 0);
  legacy_testing::spin(std::chrono::milliseconds(50));
  EXPECT_EQ(role("/Cat/X", ValueRole), QVariant(qlonglong(1)));
}

// Notices from producer threads (inside the producer's lock) while the GUI
// thread writes and the worker registers rebuilt items: no deadlock, and in
// the tsan lane no lock-order inversion between the registry and the producer.
TEST_F(feature_tree, notices_writes_and_registrations_run_together) {
  one_category(
      {{"X", {{"type", "integer"}, {"value", 0}, {"max", 1000}}}, {"Y", {{"type", "integer"}, {"max", 1000}}}});
  build();
  std::atomic<bool> done{false}, quiet{false};
  std::thread producer([&] {
    while (!done) {
      if (quiet) {
        std::this_thread::yield();
        continue;
      }
      ctl.notify(tl, "X");
      ctl.notify(tl, "Y");
    }
  });
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(wait_for([&] { return model->rowCount(at("/Cat")) == 2; }));
    EXPECT_TRUE(model->setData(at("/Cat/X", 1), i, ValueRole)) << i;
    if (i % 10 == 0) {
      // A whole-tree refresh asked while another runs is dropped, so it waits for a quiet model.
      quiet = true;
      settle();
      model->removeRows(0, 1, QModelIndex());
      model->refresh();  // rebuilds the category: new items register again
      quiet = false;
    }
    legacy_testing::spin(std::chrono::milliseconds(2));
  }
  // Under a running storm the model may never be idle; stop the notices, then let it settle.
  done = true;
  producer.join();
  settle();
  int64_t x = 0;
  zt_cti::zt_genapi_get_integer(tl, "X", &x);
  EXPECT_EQ(x, 40);
  ASSERT_TRUE(wait_for([&] { return role("/Cat/X", ValueRole) == QVariant(qlonglong(40)); }));
}

}  // namespace
