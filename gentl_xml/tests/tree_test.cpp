// Feature trees over the fake producer's system port, with Qt's model checker attached.
#include <QAbstractItemModelTester>
#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <atomic>
#include <cstdlib>

#include "async_model/async_ext_tree.h"
#include "fixture.h"
#include "values_xml.h"
#include "gentl_xml/xml_node.h"
#include "gentl_xml/xml_system.h"

using namespace xml_test;
using namespace async_model;

namespace {

// Guards g_qt_warnings, because Qt may call the message handler on whichever thread emits the
// message, while TearDown reads the list on the test thread.
std::mutex g_qt_mutex;
// Collects what Qt reports above info level. The model tester runs in Warning mode, so a broken
// model rule ends up here as a message, and TearDown turns it into a test failure.
std::vector<std::string> g_qt_warnings;
void qt_handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  std::lock_guard l(g_qt_mutex);
  g_qt_warnings.push_back(text.toStdString());
}

// Polls a condition while keeping this thread's event loop running, since queued signals to
// objects living here are delivered only when events are processed. The condition is tested before
// the time limit in each pass, so one that comes true during the last sleep still counts as
// success. A condition that already holds returns at once without processing any event.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Fixture that puts an ext_tree over the port set up by port_fixture. A test first chooses the
// description with serve or url, then calls build, and afterwards reads the tree through dump and
// at, or writes through setData. Work on the model is asynchronous, so a test waits with refresh
// or wait_for before it compares anything.
class feature_tree : public port_fixture {
 public:
  // The model is stopped before it is destroyed, and both go before the event manager and the base
  // fixture's port. A test that has already reset the model passes through here unharmed because
  // of the null check.
  void TearDown() override {
    if (model) model->stop();
    model.reset();
    mgr.reset();
    port_fixture::TearDown();
    std::lock_guard l(g_qt_mutex);
    // The streamed text is evaluated only when the expectation fails, so front() is not reached on
    // an empty list.
    EXPECT_TRUE(g_qt_warnings.empty()) << g_qt_warnings.front();
    // The list is global and outlives the fixture, so without clearing it one test's warning would
    // fail the tests that follow.
    g_qt_warnings.clear();
  }
  // Without events, mgr stays null and the root gets no event manager. The tester is attached
  // before the root is created, so it watches the first fill of the tree too.
  void build(bool flatten = true, bool events = false) {
    if (events) mgr = std::make_shared<gentl_event::event_manager>(cti, tl);
    model = std::make_unique<ext_tree>();
    tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                        QAbstractItemModelTester::FailureReportingMode::Warning);
    model->initStepByStep<gentl_xml::system>(false, cti, tl, mgr, "/System", flatten, nullptr);
    // Borrowed pointer into the model's root item. It is valid only while the model lives, and is
    // null if the root is of another type.
    root = dynamic_cast<gentl_xml::system*>(model->root());
    refresh();
  }
  // Starts a refresh and pumps events until the model reports that it is idle. ASSERT_TRUE returns
  // from this helper only, so after a timeout the test is marked failed but its caller carries on.
  void refresh(const QModelIndex& idx = {}) {
    model->refresh(false, idx);
    ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  }
  // Writes one line per row, each parent before its children: path, type and visibility from
  // column 0, then value and access mode from column 1. A Width row gives
  // "/ImageFormatControl/Width|title|Beginner|0|RW", and an unset role leaves its field empty.
  std::vector<std::string> dump(const QModelIndex& parent = {}) const {
    std::vector<std::string> out;
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      const QModelIndex v = model->index(r, 1, parent);
      out.push_back(model->data(i, PathRole).toString().toStdString() + "|" +
                    model->data(i, TypeRole).toString().toStdString() + "|" +
                    model->data(i, VisibilityRole).toString().toStdString() + "|" +
                    model->data(v, ValueRole).toString().toStdString() + "|" +
                    model->data(v, AccessModeRole).toString().toStdString());
      for (auto& s : dump(i)) out.push_back(s);
    }
    return out;
  }
  // Searches depth first by full path and returns the column 0 index; callers move to column 1
  // with siblingAtColumn for the value. An unknown path gives an invalid index, on which data()
  // yields an empty variant.
  QModelIndex at(const std::string& path, const QModelIndex& parent = {}) const {
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      if (model->data(i, PathRole).toString().toStdString() == path) return i;
      if (QModelIndex found = at(path, i); found.isValid()) return found;
    }
    return {};
  }

  std::shared_ptr<gentl_event::event_manager> mgr;
  std::unique_ptr<ext_tree> model;
  std::unique_ptr<QAbstractItemModelTester> tester;
  gentl_xml::system* root = nullptr;
};

TEST_F(feature_tree, a_flattened_root_shows_the_root_features_with_their_roles) {
  serve(camera_xml(), 0x1000, false);
  build();
  // Two top rows, although the dump below has three lines: Width is nested under
  // ImageFormatControl.
  ASSERT_EQ(model->rowCount({}), 2);
  const std::vector<std::string> want = {
      "/ImageFormatControl|category|Beginner||",
      "/ImageFormatControl/Width|title|Beginner|0|RW",
      "/RawReg|title|Beginner|register|RO",
  };
  EXPECT_EQ(dump(), want);
  const QModelIndex width = at("/ImageFormatControl/Width");
  EXPECT_EQ(model->data(width, PNameRole).toString(), "Width");
  EXPECT_EQ(model->data(width, NameSpaceRole).toString(), "Standard");
  EXPECT_EQ(model->data(width, ToolTipRole).toString(), "Image width");
  // The path can be read from the value column as well as from the name column.
  EXPECT_EQ(model->data(model->index(1, 0, {}).siblingAtColumn(1), PathRole).toString(), "/RawReg");
  // Asked at column 0, the category has the access mode RO. The dump shows an empty field for it
  // because dump reads that role from column 1.
  EXPECT_EQ(model->data(at("/ImageFormatControl"), AccessModeRole).toString(), "RO");
}

TEST_F(feature_tree, without_flattening_the_root_category_is_the_one_child) {
  serve(camera_xml(), 0, false);
  build(false);
  ASSERT_EQ(model->rowCount({}), 1);
  EXPECT_EQ(dump().front(), "/Root|category|Beginner||");
  // The /Root row itself plus the three rows that the flattened tree shows.
  EXPECT_EQ(dump().size(), 4u);
}

TEST_F(feature_tree, a_description_without_root_stays_unloaded_and_is_retried) {
  serve(camera_xml(false), 0, false);
  build();
  EXPECT_EQ(model->rowCount({}), 0);
  // The log count is cumulative: one failure from the refresh inside build, and a second after the
  // explicit retry below.
  EXPECT_EQ(test_log::count("ERROR", "get root category failed"), 1);
  // Each retry builds a fresh map: the same failure again, not "already created".
  refresh();
  EXPECT_EQ(test_log::count("ERROR", "get root category failed"), 2);
  // The description is replaced under the same model, so the tree has to recover without being
  // built again.
  serve(camera_xml(), 0, false);
  refresh();
  refresh();
  EXPECT_EQ(model->rowCount({}), 2);
  EXPECT_EQ(test_log::count("ERROR", "already"), 0);
}

TEST_F(feature_tree, an_unreadable_port_leaves_the_root_unloaded_with_its_log_line) {
  // The URL points to a local file that is not expected to load. The error must repeat it in full,
  // including the schema version suffix.
  url("file:///tmp/tl.xml?SchemaVersion=1.0.0");
  build();
  EXPECT_EQ(model->rowCount({}), 0);
  EXPECT_EQ(test_log::count("ERROR", "parse url failed: file:///tmp/tl.xml?SchemaVersion=1.0.0"), 1);
  EXPECT_EQ(test_log::count("ERROR", "update xml data failed"), 1);
}

TEST_F(feature_tree, events_from_waiter_threads_reach_the_node_map_and_the_items) {
  serve(camera_xml(), 0, false);
  build(true, true);
  ASSERT_EQ(model->rowCount({}), 2);
  // Checks that the item behind the model index really is a gentl_xml::node, and not only that the
  // index shows the right text.
  gentl_xml::node* width = dynamic_cast<gentl_xml::node*>(model->getItem(at("/ImageFormatControl/Width")));
  ASSERT_NE(width, nullptr);
  // Feature change: the value reaches the register through the node map.
  test_producer::control::event e;
  e.id_type = INFO_DATATYPE_STRING, e.id = test_producer::control::z("Width");
  e.value_type = INFO_DATATYPE_STRING, e.value = test_producer::control::z("321");
  ASSERT_TRUE(ctl.post(tl, EVENT_FEATURE_CHANGE, e));
  // Reads the node directly, so this wait proves that the event reached the node map. The wait on
  // the cell further down proves the separate step from the node to the model.
  genapi::CIntegerPtr node = root->nodemap()._GetNode("Width");
  ASSERT_TRUE(wait_for([&] { return node->GetValue() == 321; }));
  // The node callback fired on the waiter thread makes the model refresh the item.
  const QModelIndex cell = at("/ImageFormatControl/Width").siblingAtColumn(1);
  ASSERT_TRUE(wait_for([&] { return model->data(cell, ValueRole).toString() == "321"; }));
  // A name the map does not know and a refused value change nothing and kill no thread.
  e.id = test_producer::control::z("Nope");
  ASSERT_TRUE(ctl.post(tl, EVENT_FEATURE_CHANGE, e));
  // The event keeps the value type set earlier; only its id and value are replaced. The log line
  // awaited below also shows that events are still handled after the unknown name.
  e.id = test_producer::control::z("Width"), e.value = test_producer::control::z("not a number");
  ASSERT_TRUE(ctl.post(tl, EVENT_FEATURE_CHANGE, e));
  ASSERT_TRUE(wait_for([&] { return test_log::count("ERROR", "change feature Width to not a number failed") == 1; }));
  // Invalidation: logged, and the item is told to refresh.
  test_producer::control::event inv;
  inv.id_type = INFO_DATATYPE_STRING, inv.id = test_producer::control::z("Width");
  const auto level = zentrova::app_logger()->get_level();
  // The expected line is written at debug level, so the level is lowered for this one check and
  // the former level is put back afterwards.
  zentrova::app_logger()->set_level(ztlog::level::debug);
  ASSERT_TRUE(ctl.post(tl, EVENT_FEATURE_INVALIDATE, inv));
  ASSERT_TRUE(wait_for([&] { return test_log::count("DEBUG", "/System invalidate feature: Width") == 1; }));
  zentrova::app_logger()->set_level(level);
  // An invalidation carries no value, so the node must still read 321.
  EXPECT_EQ(node->GetValue(), 321);
  refresh();
}

TEST_F(feature_tree, a_value_written_through_the_model_reaches_the_port_and_the_cell) {
  serve(camera_xml(), 0, false);
  build();
  const QModelIndex cell = at("/ImageFormatControl/Width").siblingAtColumn(1);
  ASSERT_TRUE(cell.isValid());
  model->setData(cell, QString("640"), ValueRole);
  // setData does not wait for the write, so the cell is polled until the new value has come back
  // through the tree.
  ASSERT_TRUE(wait_for([&] { return model->data(cell, ValueRole).toString() == "640"; }));
  uint32_t reg = 0;
  size_t size = 4;
  // Reads the register past the node map, so a cached node value cannot make the check pass. The
  // size is passed by pointer: it gives the buffer's length on entry and the bytes read on return.
  ASSERT_EQ(cti->GCReadPort(tl, 0x10, &reg, &size), GC_ERR_SUCCESS);
  EXPECT_EQ(reg, 640u);
  // A refused write leaves the port and the cell as they were.
  ctl.fail("GCWritePort", GC_ERR_ACCESS_DENIED, "locked", 1);
  model->setData(cell, QString("800"), ValueRole);
  // Waits for the error line rather than for a value, because a refused write leaves nothing in
  // the cell to wait for.
  ASSERT_TRUE(wait_for([&] { return test_log::count("ERROR", "set node exception: ") == 1; }));
  // Reads the node again, so that 640 is the refreshed state and not merely a cell that has yet to
  // change to 800.
  refresh();
  EXPECT_EQ(model->data(cell, ValueRole).toString(), "640");
}

TEST_F(feature_tree, a_node_map_copy_outliving_its_root_fails_cleanly) {
  serve(camera_xml(), 0x1000, false);
  build();
  // Both this reference and the pointer taken from it are used again after the model is destroyed,
  // so the map's nodes have to outlive the root.
  genapi::CNodeMapRef copy = root->nodemap();
  genapi::CIntegerPtr width = copy._GetNode("Width");
  // Shows that the pointer reads properly while the root is alive; the later exception can then
  // only come from the teardown.
  EXPECT_EQ(width->GetValue(), 0);
  model->stop();
  tester.reset();
  model.reset();
  // The port accessor is gone with the root: the copy answers the access error, never a read through it.
  EXPECT_THROW(width->GetValue(), genapi::AccessException);
}

TEST_F(feature_tree, every_value_kind_through_the_model) {
  // These features hold their values in the description itself instead of in a port register, so
  // the test covers the item kinds and not the port traffic.
  const std::string body = R"(<Category Name="Root"><pFeature>Gain</pFeature><pFeature>Mode</pFeature>
  <pFeature>Reverse</pFeature><pFeature>Start</pFeature><pFeature>Name</pFeature></Category>
<Float Name="Gain"><Value>2.5</Value><Min>0</Min><Max>10</Max><Inc>0.5</Inc><Representation>Linear</Representation></Float>
<Enumeration Name="Mode"><EnumEntry Name="Off"><Value>0</Value></EnumEntry><EnumEntry Name="On"><Value>1</Value></EnumEntry>
  <Value>0</Value></Enumeration>
<Boolean Name="Reverse"><Value>0</Value></Boolean>
<Command Name="Start"><Value>0</Value><CommandValue>1</CommandValue></Command>
<String Name="Name"><Value>cam</Value></String>
<Port Name="Device"/>
)";
  serve(description(body), 0x100, false);
  build();
  const std::vector<std::string> want = {
      "/Gain|title|Beginner|   2.5|RW", "/Mode|title|Beginner|0|RW",   "/Reverse|title|Beginner|false|RW",
      "/Start|title|Beginner||RW",      "/Name|title|Beginner|cam|RW",
  };
  // Gain is padded to six characters, three spaces and then 2.5. The command has an access mode
  // but an empty value.
  EXPECT_EQ(dump(), want);
  // Reads the type from column 1, which names the editor kind. The type in the dump comes from
  // column 0 and is "title" for all five.
  auto kind = [&](const char* path) { return model->data(at(path).siblingAtColumn(1), TypeRole).toString(); };
  EXPECT_EQ(kind("/Gain"), "floatSpin");
  EXPECT_EQ(kind("/Mode"), "enumeration");
  EXPECT_EQ(kind("/Reverse"), "boolean");
  EXPECT_EQ(kind("/Start"), "command");
  EXPECT_EQ(kind("/Name"), "string");
  // Each kind takes its own variant type: an integer for the enumeration, a bool for the boolean,
  // and text for the string and the float. The word "increment" adds one step, so Gain goes from
  // 2.5 to 3 and is shown as five spaces and a 3.
  model->setData(at("/Mode").siblingAtColumn(1), qlonglong{1}, ValueRole);
  model->setData(at("/Reverse").siblingAtColumn(1), true, ValueRole);
  model->setData(at("/Name").siblingAtColumn(1), QString("other"), ValueRole);
  model->setData(at("/Gain").siblingAtColumn(1), QString("increment"), ValueRole);
  ASSERT_TRUE(wait_for([&] {
    return model->data(at("/Mode").siblingAtColumn(1), ValueRole).toLongLong() == 1 &&
           model->data(at("/Reverse").siblingAtColumn(1), ValueRole).toBool() &&
           model->data(at("/Name").siblingAtColumn(1), ValueRole).toString() == "other" &&
           model->data(at("/Gain").siblingAtColumn(1), ValueRole).toString() == "     3";
  }));
  model->setData(at("/Start").siblingAtColumn(1), QString("execute"), ValueRole);
  // A command has no value to compare, so its log line is the evidence that it ran.
  ASSERT_TRUE(wait_for([&] { return test_log::count("INFO", "exe node: /Start") == 1; }));
}

// Feature changes at a high rate from the producer's event thread while the
// tree refreshes, values are written through the model and the module's tree
// goes away under the storm.  ZT_SOAK_SECONDS makes it a long run.
TEST_F(feature_tree, soak_feature_changes_while_refreshing_writing_and_closing) {
  serve(camera_xml(), 0x1000, false);
  const char* env = std::getenv("ZT_SOAK_SECONDS");
  // Text that is not a number makes atoi return 0, which max raises to 1, so a bad setting still
  // gives a one-second run.
  const auto length = std::chrono::seconds(env ? std::max(1, std::atoi(env)) : 1);
  const auto end = std::chrono::steady_clock::now() + length;
  // About a thousand changes a second (ZT_SOAK_GAP_US sets the gap between two).
  const char* gap_env = std::getenv("ZT_SOAK_GAP_US");
  const auto gap = std::chrono::microseconds(gap_env ? std::max(1, std::atoi(gap_env)) : 1000);
  int rounds = 0;
  // At least two rounds run however short the time is, because odd and even rounds end differently
  // and both endings must be covered.
  while (rounds < 2 || std::chrono::steady_clock::now() < end) {
    ++rounds;
    build(true, true);
    ASSERT_EQ(model->rowCount({}), 2);
    // The storm thread uses both flags by reference, so it has to be joined before the round's
    // scope ends.
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread storm([&] {
      test_producer::control::event e;
      e.id_type = INFO_DATATYPE_STRING, e.id = test_producer::control::z("Width");
      e.value_type = INFO_DATATYPE_STRING;
      test_producer::control::event inv;
      inv.id_type = INFO_DATATYPE_STRING, inv.id = test_producer::control::z("Width");
      for (int i = 0; !stop; ++i) {
        // Events carry values from 0 to 999 while the writes through the model use 2000 to 2099,
        // so a value tells which side wrote it.
        e.value = test_producer::control::z(std::to_string(i % 1000));
        ctl.post(tl, EVENT_FEATURE_CHANGE, e);
        if (i % 7 == 0) ctl.post(tl, EVENT_FEATURE_INVALIDATE, inv);
        ++posted;
        std::this_thread::sleep_for(gap);
      }
    });
    const QModelIndex cell = at("/ImageFormatControl/Width").siblingAtColumn(1);
    // Fifty posted changes make sure that the storm is really under way before the writes begin.
    ASSERT_TRUE(wait_for([&] { return posted >= 50; }));
    const auto busy = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    for (int i = 0; std::chrono::steady_clock::now() < busy; ++i) {
      model->setData(cell, QString::number(2000 + i % 100), ValueRole);
      model->refresh(false, {});
      // The model queues every request (none is merged): a write and a
      // refresh each 10 ms, not a backlog that takes minutes to drain.
      const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
      while (std::chrono::steady_clock::now() < next) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    if (rounds % 2 == 0) {
      // The storm ends first: the tree settles (no deadlock) on a value the port holds.
      stop = true;
      storm.join();
      // Lets the requests still queued finish first, so the register read below is not overtaken
      // by an older write. The second refresh then brings the cell to the value just read.
      refresh();
      uint32_t reg = 0;
      size_t size = 4;
      ASSERT_EQ(cti->GCReadPort(tl, 0x10, &reg, &size), GC_ERR_SUCCESS);
      refresh();
      EXPECT_EQ(model->data(cell, ValueRole).toString().toStdString(), std::to_string(reg));
    }
    // The module goes away (in odd rounds while events still arrive).
    model->stop();
    tester.reset();
    model.reset();
    root = nullptr;
    mgr.reset();
    stop = true;
    // In even rounds the thread has already been joined, and joining it a second time would throw.
    if (storm.joinable()) storm.join();
    EXPECT_GT(posted.load(), 0);
  }
  // The producer's port still answers after the storm.
  uint32_t reg = 0;
  size_t size = 4;
  EXPECT_EQ(cti->GCReadPort(tl, 0x10, &reg, &size), GC_ERR_SUCCESS);
}

TEST_F(feature_tree, each_refresh_polls_with_the_real_time_since_the_last) {
  serve(description(R"(<Category Name="Root"><pFeature>Fast</pFeature><pFeature>Slow</pFeature></Category>
<Integer Name="Fast"><PollingTime>100</PollingTime><Value>1</Value></Integer>
<Integer Name="Slow"><PollingTime>600000</PollingTime><Value>2</Value></Integer>
<Port Name="Device"/>
)"),
        0x100, false);
  build();
  std::atomic<int> fast{0}, slow{0};
  // Registered after build, so changes reported during the first fill are not counted. The
  // counters are atomic because a callback may run on another thread than the test's.
  const auto hf = genapi::Register(root->nodemap()._GetNode("Fast"), [&](genapi::INode*) { ++fast; });
  const auto hs = genapi::Register(root->nodemap()._GetNode("Slow"), [&](genapi::INode*) { ++slow; });
  // Sleeps beyond the 100 ms of Fast and far short of the 600000 ms of Slow. If a refresh passed
  // no elapsed time, Fast would stay at 0; if it passed too much, Slow would fire.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  refresh();
  EXPECT_GE(fast.load(), 1);  // at least 150 ms went by: past its polling time
  EXPECT_EQ(slow.load(), 0);  // ten minutes have not
  // Both callbacks refer to local counters, so they are removed before those go out of scope.
  genapi::Deregister(hf);
  genapi::Deregister(hs);
}

// Numbers without a name of their own must give a fallback text. The std::string on the expected
// side makes the comparison go by content even where a function returns a plain character pointer,
// and the spelling must match exactly.
TEST(texts, enumeration_texts) {
  EXPECT_EQ(gentl_xml::interface_type_name(static_cast<genapi::EInterfaceType>(12)), std::string("unkown"));
  EXPECT_EQ(gentl_xml::interface_type_name(genapi::intfIEnumEntry), std::string("enumentry"));
  EXPECT_EQ(gentl_xml::access_mode_text(static_cast<genapi::EAccessMode>(5)), "Unknown");
  EXPECT_EQ(gentl_xml::visibility_text(genapi::Guru), "Guru");
  EXPECT_EQ(gentl_xml::namespace_text(static_cast<genapi::ENameSpace>(2)), "Unknown");
  EXPECT_EQ(gentl_xml::representation_name(genapi::MACAddress), std::string("MACAddress"));
  EXPECT_EQ(gentl_xml::representation_name(static_cast<genapi::ERepresentation>(-1)), std::string("Unknown"));
}

}  // namespace

int main(int argc, char** argv) {
  // Installed before the application object, so that warnings raised while it is constructed are
  // collected as well.
  qInstallMessageHandler(qt_handler);
  QCoreApplication app(argc, argv);
  register_meta_types();
  return test_log::run_all(argc, argv, "gentl_xml_tree_tests");
}
