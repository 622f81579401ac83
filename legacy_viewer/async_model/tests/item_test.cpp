// async_model::item on its own: data, the self-update rule, insertion and
// removal with deferred children.
#include <gtest/gtest.h>

#include "script_item.h"

using namespace async_model;
using legacy_testing::script;
using legacy_testing::script_item;

namespace {

// GoogleTest builds a new fixture for each test, so call and deletion counts start from nothing.
// The script is shared by pointer and outlives the items, which lets a test read `deleted` after
// an item is gone.
struct item_fixture : ::testing::Test {
  std::shared_ptr<script> s = std::make_shared<script>();
};

TEST_F(item_fixture, column_count_and_missing_data) {
  item it;
  EXPECT_EQ(it.columnCount(), 1);
  EXPECT_FALSE(it.data(0, Qt::DisplayRole).isValid());
  EXPECT_TRUE(it.setData(1, ValueRole, 5));
  EXPECT_EQ(it.columnCount(), 2);
  EXPECT_FALSE(it.data(1, TypeRole).isValid());
  // Reading a column that was never written answers an invalid QVariant.
  EXPECT_FALSE(it.data(3, ValueRole).isValid());
  EXPECT_EQ(it.data(1, ValueRole), QVariant(5));
}

TEST_F(item_fixture, set_datas_merges) {
  item it;
  it.setData(0, TypeRole, "a");
  it.setData(1, ValueRole, 1);
  // The braces nest as column, role, value. Column 1 has ValueRole replaced and StepRole added,
  // while column 0, absent from the argument, keeps its data.
  it.setDatas({{1, {{ValueRole, 2}, {StepRole, 3}}}});
  EXPECT_EQ(it.data(0, TypeRole), QVariant("a"));
  EXPECT_EQ(it.data(1, ValueRole), QVariant(2));
  EXPECT_EQ(it.data(1, StepRole), QVariant(3));
}

TEST_F(item_fixture, update_self_skips_initialized_items_unless_forced) {
  script_item it(s, "/a", nullptr);
  struct row {
    int result;
    bool force;
    int calls_after;
    bool initialized_after;
  };
  // First: not initialized, so called; a non-positive result leaves it not initialized.
  s->set("/a", {.self = 0});
  item_data_t d;
  EXPECT_EQ(it.updateSelf(d, false), 0);
  EXPECT_FALSE(it.initialized());
  s->set("/a", {.self = -1005});
  EXPECT_EQ(it.updateSelf(d, false), -1005);
  EXPECT_FALSE(it.initialized());
  s->set("/a", {.self = 1});
  EXPECT_EQ(it.updateSelf(d, false), 1);
  EXPECT_TRUE(it.initialized());
  EXPECT_FALSE(d.empty());
  // The results 0, -1005 and 1 each reached the hook, because only a positive result marks the
  // item initialized.
  EXPECT_EQ(s->count(s->selfCalls, "/a"), 3);
  // Initialized: skipped and datas emptied.
  EXPECT_EQ(it.updateSelf(d, false), 0);
  // `d` still held the data of the previous successful call, so this shows that a skipped update
  // clears the caller's map.
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(s->count(s->selfCalls, "/a"), 3);
  EXPECT_EQ(it.updateSelf(d, true), 1);
  EXPECT_EQ(s->count(s->selfCalls, "/a"), 4);
  it.destroy();
  EXPECT_FALSE(it.initialized());
  EXPECT_EQ(s->count(s->destroyCalls, "/a"), 1);
}

TEST_F(item_fixture, insert_out_of_range_deletes_the_new_items) {
  script_item parent(s, "", nullptr);
  QList<item*> items{new script_item(s, "/x", &parent), new script_item(s, "/y", &parent)};
  // The parent has no children, so the only valid position is 0 and this asks for 1. Ownership
  // passes to the call even when it fails: it deletes the items and empties the list.
  EXPECT_FALSE(parent.insertChildList(parent.childCount() + 1, items));
  EXPECT_TRUE(items.isEmpty());
  EXPECT_EQ(s->count(s->deleted, "/x"), 1);
  EXPECT_EQ(s->count(s->deleted, "/y"), 1);
  // The script names children by position, so the refused insert at 1 had already created /1 and
  // /2 and must delete them again.
  EXPECT_FALSE(parent.insertChildren(1, 2, 2));
  EXPECT_EQ(s->count(s->deleted, "/1"), 1);
  EXPECT_EQ(parent.childCount(), 0);
  EXPECT_TRUE(parent.insertChildren(0, 3, 2));
  ASSERT_EQ(parent.childCount(), 3);
  EXPECT_EQ(parent.child(2)->path(), "/2");
  EXPECT_EQ(parent.child(2)->childNumber(), 2);
  EXPECT_EQ(parent.child(3), nullptr);
  EXPECT_EQ(parent.child(-1), nullptr);
  EXPECT_EQ(parent.childNumber(), 0);
  std::vector<item*> deferred;
  parent.removeChildren(0, 3, deferred);
}

TEST_F(item_fixture, removing_a_refreshing_child_defers_it_and_unregisters_notices) {
  script_item parent(s, "", nullptr);
  ASSERT_TRUE(parent.insertChildren(0, 3, 1));
  s->set("/1", {.ll = true});
  item* running = parent.child(1);
  running->registerLlChanged([](item*) {});
  // removeChildren goes by this mark: the marked child is handed back alive, while /0 is deleted
  // on the spot.
  running->setData(0, RefreshingRole, true);
  // The leftover nullptr shows that the vector is replaced, not appended to; otherwise its size
  // would be 2 below.
  std::vector<item*> deferred{nullptr};
  ASSERT_TRUE(parent.removeChildren(0, 3, deferred));
  ASSERT_EQ(deferred.size(), 1u);
  EXPECT_EQ(deferred[0], running);
  EXPECT_EQ(parent.childCount(), 0);
  EXPECT_EQ(s->count(s->deleted, "/0"), 1);
  EXPECT_EQ(s->count(s->deleted, "/1"), 0);
  // The callback is gone as soon as the item is removed, although the item itself still exists.
  EXPECT_FALSE(s->notify("/1"));
  // A deferred item belongs to the caller, who has to delete it.
  delete running;
  EXPECT_EQ(s->count(s->deleted, "/1"), 1);
}

TEST_F(item_fixture, refused_value_is_not_stored) {
  script_item it(s, "/a", nullptr);
  s->set("/a", {.refuse = true});
  EXPECT_FALSE(it.setData(1, ValueRole, 3));
  EXPECT_FALSE(it.data(1, ValueRole).isValid());
  // The script refuses ValueRole in column 1 only, so the same role in column 0 is stored.
  EXPECT_TRUE(it.setData(0, ValueRole, 3));
}

TEST_F(item_fixture, columns_inserted_and_removed_through_the_subtree) {
  script_item parent(s, "", nullptr);
  ASSERT_TRUE(parent.insertChildren(0, 1, 1));
  parent.child(0)->setData(2, ValueRole, 1);
  // Called on the parent, yet the child's column 2 reads empty afterwards, so the change reaches
  // the children.
  parent.insertColumns(2, 1);
  EXPECT_FALSE(parent.child(0)->data(2, ValueRole).isValid());
  EXPECT_EQ(parent.columnCount(), 3);
  // Takes columns 1 and 2 of the three, which leaves one.
  parent.removeColumns(1, 2);
  EXPECT_EQ(parent.columnCount(), 1);
  std::vector<item*> deferred;
  parent.removeChildren(0, 1, deferred);
}

}  // namespace
