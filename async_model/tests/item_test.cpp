#include "test_support.h"

using namespace async_model;

namespace {

TEST(Item, ANewItemHasTheThreeStateRolesInOneColumn) {
  item it(nullptr);
  EXPECT_EQ(it.columnCount(), 1);
  EXPECT_EQ(it.data(0, RefreshingRole), QVariant(false));
  EXPECT_EQ(it.data(0, RefreshingChildrenCountRole), QVariant(0));
  EXPECT_EQ(it.data(0, InitializedRole), QVariant(false));
  EXPECT_FALSE(it.data(5, 256).isValid());
  EXPECT_FALSE(it.data(0, PathRole).isValid());
  item other(nullptr);
  EXPECT_GT(other.id(), it.id());
}

TEST(Item, ValueRoleOnlyThroughTheUncheckedSetter) {
  item it(nullptr);
  EXPECT_FALSE(it.setData(0, ValueRole, 1));
  EXPECT_FALSE(it.data(0, ValueRole).isValid());
  it.setDataUnchecked(1, ValueRole, 7);
  EXPECT_EQ(it.data(1, ValueRole), QVariant(7));
  EXPECT_TRUE(it.setData(0, TypeRole, "x"));
  EXPECT_EQ(it.columnCount(), 2);
}

TEST(Item, ColumnsAreNumbersNotPositions) {
  item root(nullptr);
  root.insertChildren(0, 2, 1);
  root.setDataUnchecked(1, TypeRole, "t");
  EXPECT_TRUE(root.insertColumns(2, 3));
  EXPECT_EQ(root.columnCount(), 5);
  EXPECT_EQ(root.child(1)->columnCount(), 5);
  EXPECT_TRUE(root.removeColumns(0, 1));
  EXPECT_EQ(root.columnCount(), 5);
  EXPECT_EQ(root.data(1, TypeRole), QVariant("t"));
  EXPECT_FALSE(root.child(0)->data(0, RefreshingRole).isValid());
  item_list removed;
  root.removeChildren(0, 2, removed);
  for (item* i : removed) delete i;
}

// A column made by insertColumns counts while empty; erasing from it, or its last value, removes it.
TEST(Item, AnEmptyColumnCountsUntilItIsErased) {
  item it(nullptr);
  it.setDataUnchecked(1, TypeRole, "t");
  EXPECT_TRUE(it.insertColumns(1, 2));  // clears column 1, makes column 2
  EXPECT_EQ(it.columnCount(), 3);
  EXPECT_FALSE(it.data(1, TypeRole).isValid());
  it.setDataUnchecked(2, TypeRole, "a");
  EXPECT_EQ(it.data(2, TypeRole), QVariant("a"));
  it.eraseData(2, TypeRole);  // its last value
  EXPECT_EQ(it.columnCount(), 2);
  it.eraseData(1, DisplayNameRole);  // a role it never had: the empty column still goes
  EXPECT_EQ(it.columnCount(), 1);
  it.eraseData(0, InitializedRole);
  EXPECT_EQ(it.columnCount(), 1);
  EXPECT_EQ(it.data(0, RefreshingRole), QVariant(false));
}

// Values set in any order of columns and roles read back each under its own key.
TEST(Item, ValuesSetInAnyOrderReadBackByColumnAndRole) {
  item it(nullptr);
  const int keys[][2] = {{3, 300}, {0, 5000}, {3, 1}, {1, 7}, {0, 1}, {3, 299}, {1, 8}, {2, 0}};
  for (const auto& k : keys) it.setDataUnchecked(k[0], k[1], k[0] * 1000 + k[1]);
  it.setDataUnchecked(3, 1, -1);  // replaced, not added
  for (const auto& k : keys)
    EXPECT_EQ(it.data(k[0], k[1]), QVariant(k[0] == 3 && k[1] == 1 ? -1 : k[0] * 1000 + k[1])) << k[0] << "," << k[1];
  EXPECT_FALSE(it.data(3, 2).isValid());
  EXPECT_FALSE(it.data(4, 1).isValid());
  EXPECT_EQ(it.columnCount(), 4);
  EXPECT_TRUE(it.removeColumns(3, 1));
  EXPECT_EQ(it.columnCount(), 3);
  EXPECT_EQ(it.data(2, 0), QVariant(2000));
}

// Every kind of value reads back with its own type and text: an item keeps small ones in place,
// texts by reference to their shared data, anything else as a QVariant.
TEST(Item, ValuesReadBackWithTheirTypes) {
  QString cut = QString("xx") + QString(40, QChar(u'z'));
  cut.remove(0, 2);  // may leave the data after the front of its allocation
  const QVariant values[] = {
      QVariant(true),
      QVariant(false),
      QVariant(-7),
      QVariant(static_cast<qlonglong>(1) << 40),
      QVariant(static_cast<uint>(7)),
      QVariant(2.5),
      QVariant(QString()),
      QVariant(QString("")),
      QVariant(QStringLiteral("integerSpin")),
      QVariant(QString("eight ch")),
      QVariant(QString("nine char")),
      QVariant(QString::fromUtf8("\xc2\xb5s")),     // Latin-1
      QVariant(QString::fromUtf8("\xce\xa9 ohm")),  // not Latin-1
      QVariant(QString(300, QChar(u'a'))),
      QVariant(QString(70000, QChar(u'b'))),
      QVariant(cut),
      QVariant(QStringList{"a", "b"}),
      QVariant(),
  };
  item it(nullptr);
  const int columns[] = {1, 70000};  // past 16 bits too
  for (int column : columns) {
    int role = 1000;
    for (const QVariant& v : values) it.setDataUnchecked(column, role++, v);
  }
  for (int column : columns) {
    int role = 1000;
    for (const QVariant& v : values) {
      const QVariant back = it.data(column, role++);
      EXPECT_EQ(back.metaType(), v.metaType()) << v.typeName();
      EXPECT_EQ(back, v) << v.toString().toStdString();
      if (v.metaType() == QMetaType::fromType<QString>()) {
        EXPECT_EQ(back.toString().isNull(), v.toString().isNull()) << v.toString().toStdString();
      }
    }
  }
  EXPECT_EQ(it.columnCount(), 70001);
  // A text replaced, and the item gone, leave the shared data to its other owners.
  QString shared(100, QChar(u'q'));
  it.setDataUnchecked(0, TypeRole, shared);
  it.setDataUnchecked(0, TypeRole, 1);
  EXPECT_EQ(shared, QString(100, QChar(u'q')));
  EXPECT_EQ(it.data(0, TypeRole), QVariant(1));
}

TEST(Item, ChildrenInsertRemoveMove) {
  item root(nullptr);
  EXPECT_TRUE(root.insertChildren(0, 3, 1));
  EXPECT_FALSE(root.insertChildren(5, 1, 1));
  std::vector<item*> kids{root.child(0), root.child(1), root.child(2)};
  EXPECT_EQ(kids[2]->childNumber(), 2);
  EXPECT_EQ(kids[0]->parent(), &root);

  EXPECT_TRUE(root.moveChildren(0, 1, 2));  // a b c -> b c a
  EXPECT_EQ(root.child(0), kids[1]);
  EXPECT_EQ(root.child(2), kids[0]);
  EXPECT_TRUE(root.moveChildren(1, 2, 0));  // b c a -> c a b
  EXPECT_EQ(root.child(0), kids[2]);
  EXPECT_EQ(root.child(1), kids[0]);
  EXPECT_FALSE(root.moveChildren(0, 2, 2));  // destination range past the end
  EXPECT_FALSE(root.moveChildren(1, 1, 1));

  item_list removed{kids[0]};
  EXPECT_TRUE(root.removeChildren(0, 0, removed));
  EXPECT_TRUE(removed.empty());
  EXPECT_EQ(root.childCount(), 3);
  EXPECT_FALSE(root.removeChildren(2, 2, removed));
  EXPECT_TRUE(root.removeChildren(0, 3, removed));
  EXPECT_EQ(removed, (item_list{kids[2], kids[0], kids[1]}));
  for (item* i : removed) delete i;
}

// Every child knows its row through insertions, moves and removals anywhere, so the model never
// searches its siblings for it; a removed child has none.
TEST(Item, ChildNumbersFollowEveryChange) {
  item root(nullptr);
  const auto rows_hold = [&] {
    for (int r = 0; r < root.childCount(); ++r)
      if (root.child(r)->childNumber() != r) return false;
    return true;
  };
  ASSERT_TRUE(root.insertChildren(0, 4, 1));
  ASSERT_TRUE(root.insertChildren(2, 3, 1));  // in the middle
  EXPECT_TRUE(rows_hold());
  ASSERT_TRUE(root.insertChildren(0, 1, 1));  // in front
  EXPECT_TRUE(rows_hold());
  ASSERT_TRUE(root.moveChildren(1, 2, 5));
  EXPECT_TRUE(rows_hold());
  ASSERT_TRUE(root.moveChildren(6, 2, 0));
  EXPECT_TRUE(rows_hold());
  item_list removed;
  ASSERT_TRUE(root.removeChildren(2, 3, removed));
  EXPECT_TRUE(rows_hold());
  EXPECT_EQ(root.childCount(), 5);
  for (item* i : removed) {
    EXPECT_EQ(i->childNumber(), -1);
    delete i;
  }
  ASSERT_TRUE(root.removeChildren(0, root.childCount(), removed));
  for (item* i : removed) delete i;
}

// Lists of 100,000 ids compare by lookup: the same list, one removal and one insertion.
TEST(Item, LargeIdListsCompare) {
  id_list old_ids, new_ids;
  for (int i = 0; i < 100'000; ++i) old_ids.push_back("feature" + std::to_string(i));
  new_ids = old_ids;
  EXPECT_EQ(compare_ids(old_ids, new_ids, false), ucr_t{});
  new_ids.erase(new_ids.begin() + 500);
  new_ids.push_back("another");
  EXPECT_EQ(compare_ids(old_ids, new_ids, false), (ucr_t{{500}, {99'999}}));
}

struct compare_row {
  id_list old_ids, new_ids;
  bool replace;
  ucr_t expected;
  const char* logged;  // error record, or null
};

TEST(CompareIds, Table) {
  const compare_row rows[] = {
      {{}, {}, false, {{}, {}}, nullptr},
      {{"a", "b", "c"}, {"b", "d", "c", "e"}, false, {{0}, {1, 3}}, nullptr},
      {{"a", "b", "c"}, {"a", "c"}, false, {{1}, {}}, nullptr},
      {{"a", "b"}, {"a", "b"}, true, {{0, 1}, {0, 1}}, nullptr},
      {{}, {"x", "y"}, false, {{}, {0, 1}}, nullptr},
      {{"x", "y"}, {}, false, {{0, 1}, {}}, nullptr},
      // A reordering cannot be told as removals and insertions: all replaced.
      {{"a", "b"},
       {"b", "a"},
       false,
       {{0, 1}, {0, 1}},
       "the order of id string 'a' and 'b' changed which is not supported"},
      {{"a", "b", "c"},
       {"c", "a", "b", "d"},
       false,
       {{0, 1, 2}, {0, 1, 2, 3}},
       "the order of id string 'b' and 'c' changed which is not supported"},
      // Twins (two unreadable ids both "") are no reordering, but cannot be told apart either.
      {{"", ""}, {"", ""}, false, {{0, 1}, {0, 1}}, "the id string '' is listed twice, all children are replaced"},
      {{"a"}, {"a", "a"}, false, {{0}, {0, 1}}, "the id string 'a' is listed twice, all children are replaced"},
      {{"q", "q", "r"}, {"r"}, false, {{0, 1, 2}, {0}}, "the id string 'q' is listed twice, all children are replaced"},
  };
  for (const auto& r : rows) {
    const auto before = test::log_records().size();
    EXPECT_EQ(compare_ids(r.old_ids, r.new_ids, r.replace), r.expected)
        << ::testing::PrintToString(r.old_ids) << " -> " << ::testing::PrintToString(r.new_ids);
    const auto records = test::log_records();
    if (r.logged) {
      ASSERT_EQ(records.size(), before + 1);
      EXPECT_EQ(records.back(), (std::pair<std::string, std::string>{"ERROR", r.logged}));
    } else {
      EXPECT_EQ(records.size(), before);
    }
  }
}

}  // namespace
