/*
 * Checks path lookup, per-item class flags and role names of a tree whose children come from a
 * script. A test edits the scripted child lists, refreshes the model and waits for settle() before
 * it reads, because items arrive asynchronously. The class flags are held by path and travel as a
 * JSON object of path lists, so they can be set before their items exist.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <memory>

#include "test_support.h"

using namespace async_model;
using test::wait_for;

namespace {

class ExtTree : public test::scripted_model_test<ext_tree> {
 protected:
  void SetUp() override {
    // Keys are parent paths and values are child ids, which gives the items /a, /b and /a/x.
    s.children[""] = {"a", "b"};
    s.children["/a"] = {"x"};
    make_model(std::make_unique<ext_tree>("modules", nullptr));
  }
  // Counts signals that name the role. In Qt an empty role list means that everything may have
  // changed, and such a signal is not counted here.
  int class_changes(QSignalSpy& spy, int role) {
    int n = 0;
    for (const auto& args : spy)
      if (args.at(2).value<QList<int>>().contains(role)) ++n;
    return n;
  }
};

TEST_F(ExtTree, AnItemIsFindableFromItsFirstReadyCommitUntilItGoes) {
  EXPECT_EQ(model->masterQ(), "modules");
  // Holds the scripted work back, so the tree can be looked at between the commit of the root and
  // those of its children.
  s.hold();
  model->refresh();
  s.release(1);  // the root only: /a and /b exist but are not ready
  ASSERT_TRUE(wait_for([&] { return model->rowCount() == 2; }));
  EXPECT_FALSE(model->indexOfPath("/a").isValid());
  // Taken after the indexOfPath() call, so the difference is due to toIndex() alone, which must
  // log one error for an unknown path.
  const auto before = test::log_records().size();
  EXPECT_FALSE(model->toIndex("/a", 0).isValid());
  EXPECT_EQ(test::log_records().size(), before + 1);
  EXPECT_TRUE(test::logged("ERROR", "can't find it in tree: /a"));
  s.release();
  ASSERT_TRUE(settle());

  const QModelIndex a = model->indexOfPath("/a");
  ASSERT_TRUE(a.isValid());
  EXPECT_EQ(a.column(), 0);
  EXPECT_EQ(model->getPath(a), "/a");
  EXPECT_EQ(model->toIndex("/a/x", 1).column(), 1);
  EXPECT_EQ(model->toIndex("/a/x", 1).row(), 0);
  EXPECT_EQ(model->data("/a/x", 0, PathRole).toString(), "/a/x");

  // The subtree goes: every path of it leaves the index.
  s.children[""] = {"b"};
  // The script still lists x under /a, so removing /a from the top list has to take both paths
  // away, and listing it again brings both back.
  model->refresh();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(model->indexOfPath("/a").isValid());
  EXPECT_FALSE(model->indexOfPath("/a/x").isValid());
  EXPECT_TRUE(model->indexOfPath("/b").isValid());
  // It comes back: indexed again once ready.
  s.children[""] = {"b", "a"};
  model->refresh();
  ASSERT_TRUE(settle());
  EXPECT_EQ(model->indexOfPath("/a/x").row(), 0);
  // The row follows the new order b, a, not the row 0 that /a had before.
  EXPECT_EQ(model->indexOfPath("/a").row(), 1);
}

TEST_F(ExtTree, ClassInformationPerItem) {
  model->refresh();
  ASSERT_TRUE(settle());
  const QModelIndex b = model->indexOfPath("/b");
  QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
  EXPECT_FALSE(model->data(b, IsFavoriteRole).toBool());
  EXPECT_TRUE(model->setData(b, true, IsFavoriteRole));
  EXPECT_TRUE(model->data(b, IsFavoriteRole).toBool());
  EXPECT_FALSE(model->data(model->indexOfPath("/a"), IsFavoriteRole).toBool());
  EXPECT_TRUE(model->setData(b, true, IsFavoriteRole));  // the same again: no signal
  EXPECT_EQ(class_changes(changed, IsFavoriteRole), 1);
  // No other class was written, so isFavorite is the one key here. After setClassInfo() all four
  // keys are listed, even those without paths.
  EXPECT_EQ(QJsonDocument(model->getClassInfo()).toJson(QJsonDocument::Compact).toStdString(),
            R"({"isFavorite":["/b"]})");
  // The role past the class roles belongs to the tree.
  EXPECT_FALSE(model->data(b, ClassInfoEndRole).isValid());
  EXPECT_TRUE(model->setData(b, false, IsFavoriteRole));
  EXPECT_EQ(class_changes(changed, IsFavoriteRole), 2);
  EXPECT_FALSE(model->data(b, IsFavoriteRole).toBool());
}

TEST_F(ExtTree, ClassInformationSetReadAndReplaced) {
  model->refresh();
  ASSERT_TRUE(settle());
  QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
  // Mixes the awkward inputs: a path listed twice, an empty list, an element that is no string, an
  // unknown key, and isFavorite left out.
  const auto info =
      QJsonDocument::fromJson(R"({"isUsual":["/a","/b","/a"],"isTrigger":[],"isAdvanced":["/a/x",5],"other":["/a"]})")
          .object();
  model->setClassInfo(info);
  EXPECT_TRUE(model->data(model->indexOfPath("/a"), IsUsualRole).toBool());
  EXPECT_TRUE(model->data(model->indexOfPath("/a/x"), IsAdvancedRole).toBool());
  // A flag belongs to its own path and is not inherited: /a is usual, its child is not.
  EXPECT_FALSE(model->data(model->indexOfPath("/a/x"), IsUsualRole).toBool());
  // One signal each for /a and /b; the repeated /a adds none.
  EXPECT_EQ(class_changes(changed, IsUsualRole), 2);
  EXPECT_EQ(class_changes(changed, IsAdvancedRole), 1);  // the non-string element names no item
  // The repeated path appears once, and the unknown key is dropped.
  EXPECT_EQ(QJsonDocument(model->getClassInfo()).toJson(QJsonDocument::Compact).toStdString(),
            R"({"isAdvanced":["","/a/x"],"isFavorite":[],"isTrigger":[],"isUsual":["/a","/b"]})");

  changed.clear();
  // The new information replaces the old instead of being merged, so an empty object clears every
  // flag and signals the items that lose one.
  model->setClassInfo(QJsonObject());
  EXPECT_EQ(class_changes(changed, IsUsualRole), 2);
  EXPECT_EQ(class_changes(changed, IsAdvancedRole), 1);
  EXPECT_EQ(QJsonDocument(model->getClassInfo()).toJson(QJsonDocument::Compact).toStdString(),
            R"({"isAdvanced":[],"isFavorite":[],"isTrigger":[],"isUsual":[]})");
  EXPECT_FALSE(model->data(model->indexOfPath("/a"), IsUsualRole).toBool());
}

TEST_F(ExtTree, PathsAreAnsweredBeforeTheirItemsExist) {
  // There is no item yet, so the missing path is logged, but the flag is kept and shows once /b
  // exists.
  model->setClassInfo(QJsonDocument::fromJson(R"({"isTrigger":["/b"]})").object());
  EXPECT_TRUE(test::logged("ERROR", "can't find it in tree: /b"));
  model->refresh();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(model->data(model->indexOfPath("/b"), IsTriggerRole).toBool());
}

TEST_F(ExtTree, RoleNamesMatchTheTable) {
  const auto names = model->roleNames();
  // Numbers are written out instead of enum names, so a renumbered role fails here. 280 is absent
  // because it is ClassInfoEndRole, which marks the end of the class roles and has no name.
  const std::map<int, QByteArray> expected = {{0, "display"},       {3, "toolTip"},
                                              {256, "refreshing"},  {257, "refreshingChildrenCount"},
                                              {258, "initialized"}, {259, "type"},
                                              {260, "tlType"},      {261, "tlPath"},
                                              {262, "nameSpace"},   {263, "pname"},
                                              {264, "description"}, {265, "visibility"},
                                              {266, "path"},        {267, "accessMode"},
                                              {268, "maximum"},     {269, "minimum"},
                                              {270, "step"},        {271, "displayPrecision"},
                                              {272, "value"},       {273, "unit"},
                                              {274, "stringValue"}, {275, "valueList"},
                                              {276, "isUsual"},     {277, "isTrigger"},
                                              {278, "isAdvanced"},  {279, "isFavorite"},
                                              {281, "writeError"}};
  for (const auto& [role, name] : expected) EXPECT_EQ(names.value(role), name) << role;
  EXPECT_FALSE(names.contains(ClassInfoEndRole));
  int ours = 0;
  // Qt reserves the numbers below 256 for its own roles.
  for (auto it = names.begin(); it != names.end(); ++it) ours += it.key() >= 256;
  // 256 to 281 are 26 numbers, less the unnamed 280. A role added without a row in the table
  // changes this count.
  EXPECT_EQ(ours, 25);
}

}  // namespace
