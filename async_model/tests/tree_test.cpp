// The tree model's refresh protocol, stepped one command at a time where the order matters.
#include <QSignalSpy>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "test_support.h"

using namespace async_model;
using test::scripted_item;
using test::wait_for;

namespace {

class TreeModel : public test::scripted_model_test<tree> {
 protected:
  void SetUp() override {
    s.children[""] = {"a", "b", "c"};
    s.children["/a"] = {"a1", "a2"};
    s.children["/b"] = {"b1"};
    make_model(std::make_unique<tree>());
  }
  // The command paths in the order they ran.
  std::vector<std::string> selves() {
    std::vector<std::string> out;
    for (const auto& n : s.notes())
      if (n.rfind("self ", 0) == 0) out.push_back(n.substr(5));
    return out;
  }
  QModelIndex at(const std::string& path) {
    QModelIndex idx;
    std::string walked;
    size_t pos = 1;
    while (pos <= path.size()) {
      const size_t end = std::min(path.find('/', pos), path.size());
      walked = path.substr(pos, end - pos);
      bool found = false;
      for (int r = 0; r < model->rowCount(idx); ++r) {
        const QModelIndex c = model->index(r, 0, idx);
        if (model->getPath(c).substr(model->getPath(c).rfind('/') + 1) == walked) {
          idx = c;
          found = true;
          break;
        }
      }
      if (!found) return {};
      pos = end + 1;
    }
    return idx;
  }
};

TEST_F(TreeModel, RefreshVisitsTheTreeBreadthFirst) {
  model->refresh();
  ASSERT_TRUE(settle());
  EXPECT_EQ(selves(), (std::vector<std::string>{"", "/a", "/b", "/c", "/a/a1", "/a/a2", "/b/b1"}));
  EXPECT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->rowCount(at("/a")), 2);
  EXPECT_EQ(model->data(at("/b/b1"), Qt::DisplayRole).toString(), "b1");
  EXPECT_EQ(model->data(at("/b/b1"), PathRole).toString(), "/b/b1");
  EXPECT_TRUE(model->data(at("/c"), InitializedRole).toBool());
  // The worker waits under its idle name.
  ASSERT_TRUE(wait_for([] {
    const auto n = test::thread_names();
    return std::find(n.begin(), n.end(), "asynctree:idle") != n.end();
  }));
}

// A refresh hands its commands over a level at a time: the items of one batch start together,
// their results are committed in order, and the next batch starts only after the last commit.
TEST_F(TreeModel, OneBatchIsInFlightFromItsStartToTheEndOfItsCommit) {
  s.hold();
  std::vector<std::string> order;
  QObject::connect(model.get(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& tl, const QModelIndex&, const QList<int>& roles) {
                     if (roles.contains(RefreshingRole))
                       order.push_back((tl.data(RefreshingRole).toBool() ? "start " : "end ") + model->getPath(tl));
                   });
  model->refresh();
  int ran = 0;
  while (ran < 7) {
    ASSERT_TRUE(wait_for([&] { return s.entered_count() == ran; }));
    // Nothing else starts while the command waits for its permit.
    QCoreApplication::processEvents();
    EXPECT_EQ(s.entered_count(), ran);
    s.release(1);
    ++ran;
  }
  ASSERT_TRUE(settle());
  EXPECT_EQ(order,
            (std::vector<std::string>{"start /a", "start /b", "start /c", "end /a", "end /b", "end /c", "start /a/a1",
                                      "start /a/a2", "start /b/b1", "end /a/a1", "end /a/a2", "end /b/b1"}));
}

// A level wider than one hand-over goes to the worker in parts: the first siblings' results are
// committed while later siblings wait to run (a level of 100,000 features held every result until
// the last one ran), and every sibling is refreshed once, in order.
TEST_F(TreeModel, AWideLevelIsCommittedInPartsWhileItRuns) {
  constexpr int wide = 1000;
  async_model::id_list ids;
  for (int i = 0; i < wide; ++i) ids.push_back("n" + std::to_string(i));
  s.children[""] = ids;
  s.hold();
  model->refresh();
  s.release(1);
  ASSERT_TRUE(wait_for([&] { return model->rowCount() == wide; }));
  s.release(wide * 3 / 5);
  const int ran = 1 + wide * 3 / 5;
  ASSERT_TRUE(wait_for([&] { return s.entered_count() == ran; }));
  ASSERT_TRUE(wait_for([&] { return model->data(at("/n0"), InitializedRole).toBool(); }));
  EXPECT_EQ(s.entered_count(), ran);
  EXPECT_FALSE(model->data(at("/n" + std::to_string(wide - 1)), InitializedRole).toBool());
  s.release();
  ASSERT_TRUE(settle());
  std::vector<std::string> want{""};
  for (const auto& id : ids) want.push_back("/" + id);
  EXPECT_EQ(selves(), want);
  for (int r = 0; r < wide; ++r) EXPECT_TRUE(model->data(model->index(r, 0), InitializedRole).toBool()) << r;
}

TEST_F(TreeModel, ASecondRefreshIsQueuedNotMerged) {
  s.hold();
  model->refresh();
  ASSERT_TRUE(wait_for([&] { return s.entered_count() == 0 && model->isRefreshing(); }));
  model->refresh();
  s.release();
  ASSERT_TRUE(settle());
  const auto ran = selves();
  ASSERT_EQ(ran.size(), 14u);
  // The second root command runs right after the first one's commit, ahead of the children it posted.
  EXPECT_EQ(ran[0], "");
  EXPECT_EQ(ran[1], "");
  for (const char* p : {"/a", "/b", "/c", "/a/a1", "/a/a2", "/b/b1"})
    EXPECT_EQ(std::count(ran.begin(), ran.end(), p), 2) << p;
}

TEST_F(TreeModel, RefreshingChangesOnceEachWayAndCountsRiseAndFall) {
  std::vector<bool> refreshing;
  QObject::connect(model.get(), &tree::refreshingChanged, [&] { refreshing.push_back(model->isRefreshing()); });
  std::vector<int> a_counts;
  QObject::connect(model.get(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& tl, const QModelIndex&, const QList<int>& roles) {
                     if (roles.contains(RefreshingChildrenCountRole) && model->getPath(tl) == "/a")
                       a_counts.push_back(tl.data(RefreshingChildrenCountRole).toInt());
                   });
  model->refresh();
  ASSERT_TRUE(settle());
  EXPECT_EQ(refreshing, (std::vector<bool>{true, false}));
  // /a1 and /a2 are one batch: both count while it runs.
  EXPECT_EQ(a_counts, (std::vector<int>{1, 2, 1, 0}));
  EXPECT_EQ(model->root()->data(0, RefreshingChildrenCountRole).toInt(), 0);
  EXPECT_FALSE(model->root()->data(0, RefreshingRole).toBool());
}

TEST_F(TreeModel, ARemovedChildsPendingRecordIsSkipped) {
  model->refresh();
  ASSERT_TRUE(settle());
  s.journal.clear();
  s.hold();
  model->refresh(false, at("/a"));
  model->refresh(false, at("/b"));  // pending behind /a
  ASSERT_TRUE(wait_for([&] { return model->data(at("/a"), RefreshingRole).toBool(); }));
  ASSERT_TRUE(model->removeRows(1, 1));  // /b is not refreshing: it may go
  s.release();
  ASSERT_TRUE(settle());
  const auto ran = selves();
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "/b"), 0);
  EXPECT_EQ(std::count(ran.begin(), ran.end(), "/a"), 1);
  EXPECT_FALSE(model->isRefreshing());
}

TEST_F(TreeModel, AStartedSubtreeIsNotRemovedWhileRunning) {
  model->refresh();
  ASSERT_TRUE(settle());
  s.hold();
  model->refresh(false, at("/a"));
  ASSERT_TRUE(wait_for([&] { return model->data(at("/a"), RefreshingRole).toBool(); }));
  EXPECT_FALSE(model->removeRows(0, 1));
  EXPECT_TRUE(test::logged("ERROR", "/a is refreshing and cannot be removed"));
  EXPECT_EQ(model->rowCount(), 3);
  s.release();
  ASSERT_TRUE(settle());
}

// A command of a child reads the child on the worker, and the child's reads may walk up
// through its parents: removing any ancestor while it runs is refused, and allowed once it ended.
TEST_F(TreeModel, AnAncestorOfARunningCommandIsNotRemoved) {
  s.children["/a/a1"] = {"x"};
  model->refresh();
  ASSERT_TRUE(settle());
  struct row {
    const char* running;
    bool notice;  // started by a change notice from another thread, else by a refresh
    const char* parent;
    int row;
    const char* refused;  // the row named in the refusal
  };
  const row rows[] = {
      {"/a/a1", false, "", 0, "/a"},
      {"/a/a1/x", false, "", 0, "/a"},
      {"/a/a1/x", false, "/a", 0, "/a/a1"},
      {"/a/a1/x", true, "", 0, "/a"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.running) + (r.notice ? " (notice)" : " (refresh)") + " removing " + r.refused);
    s.journal.clear();
    s.hold();
    if (r.notice) {
      auto* it = static_cast<scripted_item*>(model->getItem(at(r.running)));
      const auto cb = it->callback();
      ASSERT_TRUE(cb);
      std::thread([&] { cb(it, update_cfg{false, true, false}, update_cfg{true, false, false}); }).join();
    } else {
      model->refresh(false, at(r.running));
    }
    ASSERT_TRUE(wait_for([&] { return model->data(at(r.running), RefreshingRole).toBool(); }));
    const QModelIndex parent = std::string(r.parent).empty() ? QModelIndex() : at(r.parent);
    const int rows_before = model->rowCount(parent);
    EXPECT_FALSE(model->removeRows(r.row, 1, parent));
    EXPECT_TRUE(test::logged("ERROR", std::string(r.refused) + " is refreshing and cannot be removed"));
    EXPECT_EQ(model->rowCount(parent), rows_before);
    s.release();
    ASSERT_TRUE(settle());
    const auto ran = s.notes();  // the command ran, on a live item
    EXPECT_TRUE(std::any_of(ran.begin(), ran.end(), [&](const std::string& n) {
      return n == std::string("self ") + r.running || n == std::string("self ") + r.running + " cached";
    }));
    EXPECT_TRUE(at(r.running).isValid());
  }
  const int live = test::live_items;
  ASSERT_TRUE(model->removeRows(0, 1));  // nothing runs now: /a and its subtree go
  EXPECT_EQ(test::live_items, live - 4);
  EXPECT_FALSE(at("/a").isValid());
}

TEST_F(TreeModel, SetDataPostsASetValueCommandAndAnswersFalse) {
  s.values["/a"] = 1;
  model->refresh();
  ASSERT_TRUE(settle());
  const QModelIndex value_a = at("/a").siblingAtColumn(1);
  ASSERT_EQ(model->data(value_a, ValueRole), QVariant(1));
  s.journal.clear();

  EXPECT_FALSE(model->setData(value_a, 5, ValueRole));
  ASSERT_TRUE(settle());
  EXPECT_EQ(s.notes(), (std::vector<std::string>{"set /a=5 on /a_setValue"}));
  // The model learns the value only through a refresh.
  EXPECT_EQ(model->data(value_a, ValueRole), QVariant(1));
  model->refreshData(at("/a"));
  ASSERT_TRUE(settle());
  EXPECT_EQ(model->data(value_a, ValueRole), QVariant(5));

  s.journal.clear();
  struct row {
    QModelIndex index;
    QVariant value;
    int role;
  };
  const row refused[] = {
      {value_a, 5, ValueRole},        // the value it has
      {value_a, 6, Qt::EditRole},     // another role
      {at("/a"), 6, ValueRole},       // another column
      {QModelIndex(), 6, ValueRole},  // no item
  };
  for (const auto& r : refused) EXPECT_FALSE(model->setData(r.index, r.value, r.role));
  ASSERT_TRUE(settle());
  EXPECT_TRUE(s.notes().empty());
}

TEST_F(TreeModel, ItemReadyOncePerItem) {
  std::map<std::string, int> ready;
  QObject::connect(model.get(), &tree::itemReady, [&](const QModelIndex& i) { ++ready[model->getPath(i)]; });
  model->refresh();
  ASSERT_TRUE(settle());
  model->refresh(true);  // force: every child replaced, so new items become ready once
  ASSERT_TRUE(settle());
  model->refresh();
  ASSERT_TRUE(settle());
  EXPECT_EQ(ready,
            (std::map<std::string, int>{{"/a", 2}, {"/b", 2}, {"/c", 2}, {"/a/a1", 2}, {"/a/a2", 2}, {"/b/b1", 2}}));
}

TEST_F(TreeModel, RequestsAfterStopAreDropped) {
  model->stop();
  QSignalSpy changed(model.get(), &tree::refreshingChanged);
  model->refresh();
  ASSERT_FALSE(wait_for([&] { return s.entered_count() > 0; }, std::chrono::milliseconds(200)));
  EXPECT_FALSE(model->isRefreshing());
  EXPECT_EQ(changed.count(), 0);
  model->start();
  model->refresh();
  ASSERT_TRUE(wait_for([&] { return s.entered_count() > 0; }));
  ASSERT_TRUE(settle());
}

TEST_F(TreeModel, AResultForAnItemRemovedAfterStopEndsItsCountAndTheQueueDrains) {
  model->refresh();
  ASSERT_TRUE(settle());
  s.journal.clear();
  s.hold();
  model->refresh(false, at("/a"));
  model->refresh(false, at("/c"));  // pending
  ASSERT_TRUE(wait_for([&] { return model->data(at("/a"), RefreshingRole).toBool(); }));
  std::thread permit([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s.release();
  });
  model->stop();  // waits for /a's command, whose result is still queued
  permit.join();
  ASSERT_TRUE(model->removeRows(0, 1));
  EXPECT_EQ(model->root()->data(0, RefreshingChildrenCountRole).toInt(), 0);
  ASSERT_TRUE(settle());
  const auto ran = selves();
  EXPECT_EQ(ran, (std::vector<std::string>{"/a", "/c"}));  // /c still ran: draining ignores stop()
  EXPECT_EQ(model->rowCount(), 2);
}

TEST_F(TreeModel, ACommandThatThrowsIsLoggedAndCommitsNothing) {
  s.throwing.insert("/b");
  model->refresh();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(test::logged("ERROR", "/b_refresh failed: boom"));
  EXPECT_FALSE(model->data(at("/b"), InitializedRole).toBool());
  EXPECT_EQ(model->rowCount(at("/b")), 0);
  EXPECT_TRUE(model->data(at("/c"), InitializedRole).toBool());
  EXPECT_EQ(model->rowCount(at("/a")), 2);
}

TEST_F(TreeModel, ACallbackFromAnotherThreadRefreshesTheItem) {
  model->refresh();
  ASSERT_TRUE(settle());
  s.journal.clear();
  auto* c = static_cast<scripted_item*>(model->getItem(at("/c")));
  const auto cb = c->callback();
  ASSERT_TRUE(cb);
  std::thread([&] { cb(c, update_cfg{false, true, false}, update_cfg{true, false, false}); }).join();
  ASSERT_TRUE(wait_for([&] { return !s.notes().empty(); }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(s.notes(), (std::vector<std::string>{"self /c cached"}));
}

TEST_F(TreeModel, ALateCallbackForARemovedItemIsLogged) {
  model->refresh();
  ASSERT_TRUE(settle());
  auto* b = static_cast<scripted_item*>(model->getItem(at("/b")));
  const auto cb = b->callback();
  // The notice is on its way when the row goes.
  std::thread([&] { cb(b, update_cfg{}, update_cfg{}); }).join();
  ASSERT_TRUE(model->removeRows(1, 1));
  ASSERT_TRUE(wait_for([&] { return test::logged("NOTICE", "invalid index of llchanged"); }));
  EXPECT_FALSE(model->isRefreshing());
}

// A row goes with its subtree as one removal (one row signal, whatever the subtree's size); every
// item in it is still announced, deepest first, and its indexes are invalid afterwards.
TEST_F(TreeModel, ARowGoesWithItsSubtreeInOneRemoval) {
  model->refresh();
  ASSERT_TRUE(settle());
  const QPersistentModelIndex a1(at("/a/a1")), c(at("/c"));
  ASSERT_TRUE(a1.isValid());
  QSignalSpy rows(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved);
  std::vector<std::string> announced;
  const auto watch = QObject::connect(model.get(), &tree::itemAboutToBeRemoved,
                                      [&](const QModelIndex& i) { announced.push_back(model->getPath(i)); });
  const int live = test::live_items;
  ASSERT_TRUE(model->removeRows(0, 1));
  QObject::disconnect(watch);
  EXPECT_EQ(rows.count(), 1);
  EXPECT_EQ(announced, (std::vector<std::string>{"/a/a2", "/a/a1", "/a"}));
  EXPECT_FALSE(a1.isValid());
  EXPECT_EQ(c.row(), 1);  // the rows below moved up
  EXPECT_EQ(test::live_items, live - 3);
}

TEST_F(TreeModel, DestructionAnnouncesEveryItemDeepestFirst) {
  model->refresh();
  ASSERT_TRUE(settle());
  s.journal.clear();
  std::vector<std::string> announced;
  tree* const m = model.get();  // the unique_ptr is already empty while the model goes
  QObject::connect(m, &tree::itemAboutToBeRemoved,
                   [&, m](const QModelIndex& i) { announced.push_back(m->getPath(i)); });
  checker.reset();
  model.reset();
  EXPECT_EQ(announced, (std::vector<std::string>{"/b/b1", "/a/a2", "/a/a1", "/c", "/b", "/a"}));
  const auto notes = s.notes();
  auto pos = [&](const std::string& n) { return std::find(notes.begin(), notes.end(), n) - notes.begin(); };
  for (const char* parent : {"/a", "/b"}) {
    for (const auto& n : notes) {
      if (n.rfind(std::string("~") + parent + "/", 0) == 0) {
        EXPECT_LT(pos(n), pos(std::string("~") + parent));
      }
    }
  }
  EXPECT_LT(pos("close /a"), pos("~/a"));
  EXPECT_EQ(notes.back(), "~");  // the root goes last
}

TEST_F(TreeModel, IndexAndHeaderEdges) {
  model->refresh();
  ASSERT_TRUE(settle());
  const QModelIndex a = at("/a");
  EXPECT_FALSE(model->index(2, 0, a).isValid());
  EXPECT_FALSE(model->index(0, 0, a.siblingAtColumn(1)).isValid());
  EXPECT_EQ(model->rowCount(a.siblingAtColumn(1)), 0);
  EXPECT_EQ(model->columnCount(a), 2);
  EXPECT_EQ(model->columnCount(), 2);
  EXPECT_FALSE(model->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
  EXPECT_FALSE(model->setHeaderData(0, Qt::Horizontal, "x", Qt::DisplayRole));
  QSignalSpy header(model.get(), &QAbstractItemModel::headerDataChanged);
  EXPECT_TRUE(model->setHeaderData(1, Qt::Horizontal, "Value", Qt::EditRole));
  EXPECT_TRUE(model->setHeaderData(1, Qt::Horizontal, "Value", Qt::EditRole));
  EXPECT_EQ(header.count(), 1);
  EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::EditRole).toString(), "Value");
  EXPECT_TRUE(model->flags(a) & Qt::ItemIsEditable);
  EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
}

TEST_F(TreeModel, CommitsThatRepeatStoredValuesSignalNothing) {
  model->refresh();
  ASSERT_TRUE(settle());
  QSignalSpy ready(model.get(), &tree::itemReady);
  int value_changes = 0;
  QObject::connect(model.get(), &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                     if (!roles.contains(RefreshingRole) && !roles.contains(RefreshingChildrenCountRole))
                       ++value_changes;
                   });
  model->refresh();
  ASSERT_TRUE(settle());
  EXPECT_EQ(ready.count(), 0);
  EXPECT_EQ(value_changes, 0);
}

TEST_F(TreeModel, VerboseInsertionIsLogged) {
  model->setVerbose(true);
  model->refresh();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(test::logged("INFO", "inserting child: /a/a2"));
}

}  // namespace
