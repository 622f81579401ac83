// async_model::tree on scripted items under QAbstractItemModelTester: the
// refresh walk, forced and unforced refreshes, failures, value writes, type
// changes, removal while a refresh runs (also of the running item's ancestors),
// low-level change notices.
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <thread>

#include <gtest/gtest.h>

#include "async_ext_tree.h"
#include "qt_test_support.h"
#include "script_item.h"

using namespace async_model;
using legacy_testing::script;
using legacy_testing::script_item;
using legacy_testing::wait_for;

namespace {

// The tests run on the GUI thread and step the worker through the script's gates. A usual test
// installs the tree, waits for refreshing to end, changes the script, triggers a refresh and then
// checks counters, signals and rows.
struct tree_fixture : ::testing::Test {
  std::shared_ptr<script> s = std::make_shared<script>();
  std::unique_ptr<ext_tree> model = std::make_unique<ext_tree>();
  std::unique_ptr<QAbstractItemModelTester> tester;

  void SetUp() override {
    // In Fatal mode a breach of the model contract aborts the run, so tests that keep this tester
    // also check the row notifications made along the way.
    tester =
        std::make_unique<QAbstractItemModelTester>(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // root -> /0 (-> /0/0), /1
    s->set("", {.children = {1, 2}});
    // The first number says whether to rebuild the child list, the second how many children it
    // gets: {1, 1} builds one child, and the default {0, 0} builds none.
    s->set("/0", {.children = {1, 1}});
    s->set("/1", {});
    s->set("/0/0", {});
  }
  void TearDown() override {
    // A test that stops at a failed ASSERT can leave its gate closed. Destroying the model joins
    // the worker, which would wait at that gate forever.
    for (auto& [path, gate] : s->gates) gate->open();
    // The tester goes while the model it watches still exists.
    tester.reset();
    model.reset();
  }
  void install_and_wait() {
    model->initStepByStep<script_item>(s, "", nullptr);
    ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
    // Left at 1, each later full refresh would replace /0 and /1 and invalidate the indexes that
    // tests hold to them.
    s->set("", {.children = {0, 2}});  // from now on the root's list is current
  }
  // Looks the path up afresh on each call, because a plain index does not survive the removal or
  // re-insertion of its row.
  QModelIndex at(const std::string& path, int column = 0) { return model->toIndex(path, column); }
};

TEST_F(tree_fixture, full_refresh_builds_the_tree_and_indexes_paths) {
  // Both spies are attached before the install so that they see the first refresh from its start.
  QSignalSpy refreshing(model.get(), &tree::refreshingChanged);
  QSignalSpy ready(model.get(), &tree::itemReady);
  install_and_wait();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->rowCount(at("/0")), 1);
  EXPECT_EQ(model->rowCount(at("/1")), 0);
  EXPECT_EQ(model->data(at("/0/0"), Qt::DisplayRole).toString(), "/0/0");
  EXPECT_EQ(at("/0/0", 1).column(), 1);
  EXPECT_EQ(model->data(at("/0/0", 1), TypeRole).toString(), "node");
  EXPECT_EQ(model->dataOf("/1", 1, TypeRole).toString(), "node");
  // The script writes the display text to column 0 and the type to column 1, hence two columns.
  EXPECT_EQ(model->columnCount(), 2);
  EXPECT_FALSE(model->data(at("/0"), RefreshingRole).toBool());
  // Every item but the root: once for its new type (row re-inserted), once for its update.
  EXPECT_EQ(ready.count(), 6);
  // At least one change when refreshing starts and one when it ends.
  EXPECT_GE(refreshing.count(), 2);
  // An update that keeps the type re-inserts nothing.
  QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
  ready.clear();
  model->refreshData();
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  EXPECT_EQ(removed.count(), 0);
  // One for each of /0, /1 and /0/0; the root sends none.
  EXPECT_EQ(ready.count(), 3);
  EXPECT_FALSE(model->isRefreshing());
  EXPECT_FALSE(model->toIndex("/nowhere").isValid());
  EXPECT_TRUE(legacy_testing::logged("ERROR", "can't find it in tree: /nowhere"));
}

TEST_F(tree_fixture, refresh_data_rereads_everything_and_rebuilds_no_list) {
  install_and_wait();
  // /0 is scripted to rebuild its list whenever it is asked, so an unchanged count shows that a
  // data refresh never calls the children hook.
  const int children0 = s->count(s->childCalls, "/0");
  model->refreshData();
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  // Two calls each: one from the install and one from the data refresh, the root included.
  for (const char* p : {"", "/0", "/1", "/0/0"}) EXPECT_EQ(s->count(s->selfCalls, p), 2) << p;
  EXPECT_EQ(s->count(s->childCalls, "/0"), children0);
}

TEST_F(tree_fixture, refresh_skips_initialized_items_that_report_their_own_changes) {
  s->set("/1", {.ll = true});
  install_and_wait();
  model->refresh();
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  // /0 does not report its own changes, so an unforced refresh reads it again. /1 does, so it
  // stays at the one read of the install, but its children hook is still asked a second time.
  EXPECT_EQ(s->count(s->selfCalls, "/0"), 2);
  EXPECT_EQ(s->count(s->selfCalls, "/1"), 1);
  EXPECT_EQ(s->count(s->childCalls, "/1"), 2);
}

TEST_F(tree_fixture, children_result_rebuilds_the_list_only_when_positive) {
  install_and_wait();
  // A persistent index stays valid while its row exists and turns invalid when the row is removed,
  // so it tells a kept list from a rebuilt one with the same paths.
  QPersistentModelIndex old = at("/0/0");
  s->set("/0", {.children = {0, 1}});
  model->refresh();
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  EXPECT_TRUE(old.isValid());
  // A positive first number replaces the list even though /0/0 exists in both: the old item is
  // deleted and three new ones, /0/0 to /0/2, take its place.
  s->set("/0", {.children = {1, 3}});
  model->refresh();
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  EXPECT_FALSE(old.isValid());
  EXPECT_EQ(model->rowCount(at("/0")), 3);
  EXPECT_EQ(s->count(s->deleted, "/0/0"), 1);
  // A failing children update keeps the children.
  s->set("/0", {.children = {-1010, 0}});
  model->refresh();
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  EXPECT_EQ(model->rowCount(at("/0")), 3);
}

TEST_F(tree_fixture, failed_self_update_destroys_the_subtree) {
  install_and_wait();
  QSignalSpy destroyed(model.get(), &tree::itemAboutToBeDestroied);
  // A negative result counts as a failure. The children go and the destroy hook runs, but the item
  // keeps its row, uninitialized, so its path can still be looked up below.
  s->set("/0", {.self = -1011, .children = {1, 1}});
  model->refreshData(at("/0"));
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  EXPECT_EQ(model->rowCount(at("/0")), 0);
  EXPECT_EQ(s->count(s->destroyCalls, "/0"), 1);
  EXPECT_EQ(destroyed.count(), 2);  // the child row, then the item itself
  EXPECT_FALSE(model->getItem(at("/0"))->initialized());
}

TEST_F(tree_fixture, value_writes) {
  s->set("/1", {.value = 1});
  install_and_wait();
  const QModelIndex v = at("/1", 1);
  QSignalSpy about(model.get(), &tree::valueAboutToBeChanged);
  QSignalSpy done(model.get(), &tree::valueChangeDone);
  // The install read the value 1 from the script, so this write changes nothing, answers false and
  // sends neither signal.
  EXPECT_FALSE(model->setData(v, 1, ValueRole));  // equal: nothing
  EXPECT_EQ(about.count() + done.count(), 0);
  EXPECT_TRUE(model->setData(v, 2, ValueRole));
  ASSERT_EQ(done.count(), 1);
  // Argument 1 is `fromll`, false for a write through setData; argument 3 is the success flag.
  EXPECT_FALSE(done[0][1].toBool());
  EXPECT_TRUE(done[0][3].toBool());
  // From here the item's hook refuses the value. The done signal is still sent, with success
  // false, and the stored value stays at the 2 written before.
  s->set("/1", {.value = 1, .refuse = true});
  EXPECT_FALSE(model->setData(v, 3, ValueRole));
  ASSERT_EQ(done.count(), 2);
  EXPECT_FALSE(done[1][3].toBool());
  EXPECT_EQ(model->data(v, ValueRole), QVariant(2));
}

TEST_F(tree_fixture, ext_tree_calls_the_callbacks_of_the_path) {
  ext_tree::callbacks_t callbacks;
  int about = 0, done = 0;
  callbacks["/1"] = {[&](const QModelIndex&) { ++about; },
                     [&](const QModelIndex&, bool fromll, const QVariant& value, bool ok) {
                       // Counts only if all three hold, so a wrong origin, value or success flag
                       // leaves `done` at 0.
                       done += !fromll && value == QVariant(7) && ok;
                     }};
  // The tester watches the model that is about to be replaced, so it is released first; the new
  // model runs without one.
  tester.reset();
  model = std::make_unique<ext_tree>("/tl/intf0", &callbacks);
  EXPECT_EQ(model->masterQ(), "/tl/intf0");
  install_and_wait();
  EXPECT_TRUE(model->setData(at("/1", 1), 7, ValueRole));
  // No callbacks are registered under /0, so this write succeeds without moving either counter.
  EXPECT_TRUE(model->setData(at("/0", 1), 7, ValueRole));
  EXPECT_EQ(about, 1);
  EXPECT_EQ(done, 1);
}

TEST_F(tree_fixture, type_change_reinserts_the_row_and_readies_its_subtree_again) {
  install_and_wait();
  // The spies start after the install, which re-inserts rows of its own when the items first get a
  // type.
  QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
  QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
  QSignalSpy ready(model.get(), &tree::itemReady);
  // The type was "node" at the install, so this read changes it. The 0 keeps the child list, so
  // the one removal and one insertion counted below come from the re-inserted row alone.
  s->set("/0", {.children = {0, 1}, .type = "integer"});
  model->refreshData(at("/0"));
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  EXPECT_EQ(removed.count(), 1);
  EXPECT_EQ(inserted.count(), 1);
  EXPECT_EQ(model->data(at("/0", 1), TypeRole).toString(), "integer");
  EXPECT_TRUE(at("/0/0").isValid());  // descendants stay indexed
  // /0 and /0/0 from the reinsertion, then the updates of /0 and of /0/0.
  EXPECT_EQ(ready.count(), 4);
}

TEST_F(tree_fixture, row_removed_while_its_refresh_runs_is_kept_until_refreshing_ends) {
  install_and_wait();
  auto gate = s->gate("/0/0");
  // Closed only now, because the install has to pass through the same gate to finish.
  gate->close();
  model->refreshData(at("/0"));
  // The worker is now inside the self update of /0/0 and stays there until the gate opens, so the
  // removal below surely happens in the middle of a refresh.
  ASSERT_TRUE(wait_for([&] { return gate->arrived() == 1; }));
  EXPECT_TRUE(model->data(at("/0/0"), RefreshingRole).toBool());
  // The row leaves the model at once; only the deletion of the item object waits.
  ASSERT_TRUE(model->removeRows(0, 1, at("/0")));
  EXPECT_EQ(model->rowCount(at("/0")), 0);
  EXPECT_EQ(s->count(s->deleted, "/0/0"), 0);  // the worker still uses it
  gate->open();
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  EXPECT_EQ(s->count(s->deleted, "/0/0"), 1);
  EXPECT_EQ(model->rowCount(at("/0")), 0);
}

// An item's hooks walk up through its parents on the worker (handle()), so removing
// any ancestor of the item under refresh must keep the whole chain alive until the
// worker is done with it.
struct removal_case {
  // Becomes part of the test's name, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  bool notice;         // a change notice re-reads the item, else a data refresh of /0
  const char* held;    // the item the worker is held in
  const char* parent;  // whose rows go ("" for the root)
  // The range given to removeRows: row 0 with count 2 under the root takes both /0 and /1.
  int row, count;
};

struct ancestor_removal : tree_fixture, ::testing::WithParamInterface<removal_case> {};

TEST_P(ancestor_removal, keeps_the_chain_alive_until_the_worker_is_done) {
  const removal_case c = GetParam();
  // Replaces the childless entry from SetUp, so the tree gets a third level, /0/0/0. The `ll` flag
  // lets these items send change notices.
  s->set("/0/0", {.children = {1, 1}, .ll = true});
  s->set("/0/0/0", {.ll = true});
  install_and_wait();
  ASSERT_TRUE(at(c.held).isValid());
  auto gate = s->gate(c.held);
  gate->close();
  std::thread producer;
  if (c.notice)
    producer = std::thread([&] { s->notify(c.held); });
  else
    model->refreshData(at("/0"));
  // Both triggers end here with the worker held in the item. The producer can be joined right
  // after, since its notice has already been taken up.
  ASSERT_TRUE(wait_for([&] { return gate->arrived() == 1; }));
  if (producer.joinable()) producer.join();
  // The root has no entry in the path index, so it is named by an invalid index instead of a
  // lookup.
  const QModelIndex parent = std::string(c.parent).empty() ? QModelIndex() : at(c.parent);
  ASSERT_TRUE(model->removeRows(c.row, c.count, parent));
  // The path is forgotten as soon as the rows go, while the objects behind it must still exist.
  // /0/0 is either the held item or its parent, so it has to survive in each case.
  EXPECT_FALSE(model->toIndex(c.held).isValid());
  EXPECT_EQ(s->count(s->deleted, c.held), 0);
  EXPECT_EQ(s->count(s->deleted, "/0/0"), 0);
  gate->open();
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  // Once past the gate, the scripted item checks each ancestor path against the deletions. For
  // /0/0/0 these are /0/0, /0 and the root's empty path.
  EXPECT_EQ(s->count(s->orphaned, c.held), 0) << "the worker walked into a deleted ancestor";
  // Exactly one deletion each: a kept item must be neither leaked nor deleted a second time with
  // its parent.
  for (const char* gone : {"/0/0/0", "/0/0"}) EXPECT_EQ(s->count(s->deleted, gone), 1) << gone;
  EXPECT_EQ(s->count(s->deleted, ""), 0);
}

// In the case with parent "/0", row 0 is /0/0, the direct parent of the held item. The other cases
// remove /0 and everything below it.
INSTANTIATE_TEST_SUITE_P(
    tree_fixture, ancestor_removal,
    ::testing::Values(removal_case{"refresh_of_a_child_parent_removed", false, "/0/0", "", 0, 1},
                      removal_case{"refresh_of_a_grandchild_grandparent_removed", false, "/0/0/0", "", 0, 1},
                      removal_case{"refresh_of_a_grandchild_every_root_row_removed", false, "/0/0/0", "", 0, 2},
                      removal_case{"notice_of_a_grandchild_parent_removed", true, "/0/0/0", "/0", 0, 1},
                      removal_case{"notice_of_a_grandchild_grandparent_removed", true, "/0/0/0", "", 0, 1}),
    [](const ::testing::TestParamInfo<removal_case>& info) { return std::string(info.param.name); });

TEST_F(tree_fixture, pending_refresh_of_the_root_is_dropped_with_a_warning) {
  install_and_wait();
  auto gate = s->gate("/1");
  gate->close();
  model->refreshData(at("/1"));
  ASSERT_TRUE(wait_for([&] { return gate->arrived() == 1; }));
  // One task runs at a time, so this request waits under its item's path. The root's path is not
  // indexed, so the lookup fails when its turn comes and the root keeps the single read of the
  // install.
  model->refresh();
  gate->open();
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  EXPECT_TRUE(legacy_testing::logged("WARNING", "can't find it in tree: "));
  EXPECT_EQ(s->count(s->selfCalls, ""), 1);
}

TEST_F(tree_fixture, destroy_while_refreshing_is_refused) {
  install_and_wait();
  auto gate = s->gate("/1");
  gate->close();
  model->refreshData(at("/1"));
  ASSERT_TRUE(wait_for([&] { return gate->arrived() == 1; }));
  // /0 is not the item under refresh, yet the call is refused: a running refresh blocks destroy
  // for the whole tree. The same call succeeds below once refreshing has ended.
  model->destroy(at("/0"));
  EXPECT_EQ(s->count(s->destroyCalls, "/0"), 0);
  gate->open();
  ASSERT_TRUE(wait_for([&] { return !model->isRefreshing(); }));
  model->destroy(at("/0"));
  EXPECT_EQ(s->count(s->destroyCalls, "/0"), 1);
  EXPECT_EQ(model->rowCount(at("/0")), 0);
}

TEST_F(tree_fixture, low_level_notice_rereads_the_item_and_reports_the_new_value) {
  s->set("/1", {.value = 1, .ll = true});
  install_and_wait();
  QSignalSpy done(model.get(), &tree::valueChangeDone);
  s->set("/1", {.value = 9, .ll = true});
  std::thread producer([&] { s->notify("/1"); });
  // The join cannot block on the GUI thread: the notice is only queued, and the re-read starts
  // when the wait below processes events.
  producer.join();
  ASSERT_TRUE(wait_for([&] { return done.count() == 1; }));
  // `fromll` is true here, which tells a change reported from below from a write through setData.
  EXPECT_TRUE(done[0][1].toBool());
  EXPECT_EQ(done[0][2], QVariant(9));
  EXPECT_EQ(model->data(at("/1", 1), ValueRole), QVariant(9));
  // One read from the install and one from the notice.
  EXPECT_EQ(s->count(s->selfCalls, "/1"), 2);
}

TEST_F(tree_fixture, notice_queued_for_a_removed_item_is_dropped) {
  s->set("/0/0", {.ll = true});
  install_and_wait();
  // The notice is queued first; the item goes before the GUI thread sees it.
  std::thread producer([&] { s->notify("/0/0"); });
  // After the join the notice is surely queued, and no events are processed before the removal,
  // which fixes the order under test.
  producer.join();
  ASSERT_TRUE(model->removeRows(0, 1, at("/0")));
  // No refresh is running, so the item is deleted at once. The queued notice then finds no item
  // under its path and starts nothing, which leaves the read count at 1.
  EXPECT_EQ(s->count(s->deleted, "/0/0"), 1);
  legacy_testing::spin();
  EXPECT_FALSE(model->isRefreshing());
  EXPECT_EQ(s->count(s->selfCalls, "/0/0"), 1);
}

TEST_F(tree_fixture, destroying_the_model_while_a_refresh_waits_joins_the_worker) {
  install_and_wait();
  auto gate = s->gate("/1");
  gate->close();
  model->refreshData(at("/1"));
  ASSERT_TRUE(wait_for([&] { return gate->arrived() == 1; }));
  // model.reset() blocks this thread until the worker returns, so another thread has to open the
  // gate. It holds its own reference to the latch, and the delay gives the destructor time to
  // begin while the worker is still held.
  std::thread opener([gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate->open();
  });
  tester.reset();
  model.reset();
  opener.join();
  // The item that was under refresh and the root are each deleted once by the time the destructor
  // returns.
  EXPECT_EQ(s->count(s->deleted, "/1"), 1);
  EXPECT_EQ(s->count(s->deleted, ""), 1);
}

}  // namespace
