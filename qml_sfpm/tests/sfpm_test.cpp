/*
 * Exercises the filter kit on a small feature tree, from C++ and from QML. Kit joins a source, a
 * proxy and three filters; tests change the filters or the source and compare the rows that
 * remain, flattened by kept() in depth-first order. Without `delayed` a change shows at once,
 * whereas the delayed and QML tests must run processEvents before they look. Recursive filtering
 * is on throughout, so expected lists also name ancestors that do not match themselves.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>

#include "qml_sfpm/sfpm.h"

// Refers to the plugin by name so that a static build links it in and registers its types; the QML
// test imports them.
Q_IMPORT_QML_PLUGIN(SortFilterProxyModelPlugin)

namespace {

// Starts above Qt::UserRole to stay clear of the roles Qt defines itself.
enum Roles {
  NameRole = Qt::UserRole + 1,
  VisibilityRole,
  FavoriteRole
};

// A feature tree of the shape the feature page filters: categories with features below.
class FeatureModel : public QStandardItemModel {
 public:
  // Builds ten rows in column 0, the figure the tests expect when nothing is filtered. Width and
  // ExposureTime are the only favourites.
  FeatureModel() {
    setColumnCount(2);
    auto* root = add(invisibleRootItem(), "Root", "Beginner", false);
    auto* img = add(root, "ImageFormatControl", "Beginner", false);
    add(img, "Width", "Beginner", true);
    add(img, "Height", "Beginner", false);
    add(img, "PixelFormat", "Expert", false);
    auto* acq = add(root, "AcquisitionControl", "Beginner", false);
    add(acq, "AcquisitionMode", "Beginner", false);
    add(acq, "TriggerSelector", "Guru", false);
    add(acq, "ExposureTime", "Expert", true);
    add(root, "DeviceReset", "Invisible", false);
  }
  QHash<int, QByteArray> roleNames() const override {
    return {{Qt::DisplayRole, "display"},
            {NameRole, "pname"},
            {VisibilityRole, "visibility"},
            {FavoriteRole, "isFavorite"}};
  }
  QStandardItem* add(QStandardItem* parent, const QString& name, const QString& vis, bool fav) {
    auto* it = new QStandardItem(name);
    it->setData(name, NameRole);
    it->setData(vis, VisibilityRole);
    it->setData(fav, FavoriteRole);
    // The parent takes ownership of both items. The second column holds the same text in each row,
    // so a filter that looked at it would be noticed.
    parent->appendRow({it, new QStandardItem(QStringLiteral("value"))});
    return it;
  }
};

// Names of every kept row, depth first.
QStringList kept(const QAbstractItemModel& m, const QModelIndex& parent = {}) {
  QStringList out;
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    out << i.data().toString();
    out << kept(m, i);
  }
  return out;
}

// Member order matters at the end: the filters are destroyed first, while the proxy that receives
// their `destroyed` signals still exists, and the source goes last.
struct Kit {
  FeatureModel source;
  sfpm::SortFilterProxyModel proxy;
  sfpm::RegExpFilter search;
  sfpm::RegExpFilter level;
  sfpm::ValueFilter favourite;
  Kit() {
    proxy.setRecursiveFilteringEnabled(true);
    search.setRoleName("display");
    search.setCaseSensitivity(Qt::CaseInsensitive);
    level.setRoleName("visibility");
    level.setCaseSensitivity(Qt::CaseInsensitive);
    favourite.setRoleName("isFavorite");
    favourite.setValue(true);
    // With favourites off and both patterns empty, a fresh Kit keeps all the rows.
    favourite.setEnabled(false);
    proxy.appendFilter(&search);
    proxy.appendFilter(&level);
    proxy.appendFilter(&favourite);
    proxy.setSourceModel(&source);
  }
};

// `expected` is compared as a list, so its names must stand in depth-first order.
struct FilterCase {
  const char* search;
  const char* level;
  bool favouritesOnly;
  QStringList expected;
};

class KitTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(KitTable, KeepsMatchingRowsAndTheirAncestors) {
  const FilterCase& c = GetParam();
  // A fresh Kit for each case; its proxy is not delayed, so each setter below has already
  // refiltered when kept() reads the rows.
  Kit kit;
  kit.search.setPattern(QString::fromUtf8(c.search));
  kit.level.setPattern(QString::fromUtf8(c.level));
  kit.favourite.setEnabled(c.favouritesOnly);
  EXPECT_EQ(kept(kit.proxy), c.expected);
}

// Search patterns are what the feature page builds from the typed text: one look-ahead per
// distinct character, as often as it was typed.
INSTANTIATE_TEST_SUITE_P(
    FeaturePage, KitTable,
    ::testing::Values(
        // Empty search, beginner: expert, guru and invisible rows go, categories stay.
        FilterCase{"^.*",
                   "Beginner",
                   false,
                   {"Root", "ImageFormatControl", "Width", "Height", "AcquisitionControl", "AcquisitionMode"}},
        // "ll" needs two l: no name here has two.
        FilterCase{"^(?=.*l.*l).*", "Beginner|Expert|Guru", false, {}},
        // one l: names holding an l, and the ancestors that lead to them.
        FilterCase{"^(?=.*l).*",
                   "Beginner|Expert|Guru",
                   false,
                   {"Root", "ImageFormatControl", "PixelFormat", "AcquisitionControl", "TriggerSelector"}},
        // "wi" in any order, any case.
        FilterCase{"^(?=.*w)(?=.*i).*", "Beginner", false, {"Root", "ImageFormatControl", "Width"}},
        // Expert level adds expert rows; a category whose own level passes is still dropped
        // when nothing below it matches the search.
        FilterCase{
            "^(?=.*p)(?=.*x)(?=.*s).*", "Beginner|Expert", false, {"Root", "AcquisitionControl", "ExposureTime"}},
        // Guru: the guru trigger selector shows up.
        FilterCase{
            "^(?=.*g)(?=.*s).*", "Beginner|Expert|Guru", false, {"Root", "AcquisitionControl", "TriggerSelector"}},
        // Invisible rows are never shown by any level pattern.
        FilterCase{"^(?=.*d)(?=.*v)(?=.*c).*", "Beginner|Expert|Guru", false, {}},
        // Favourites only: favourites and their ancestors.
        FilterCase{"^.*",
                   "Beginner|Expert|Guru",
                   true,
                   {"Root", "ImageFormatControl", "Width", "AcquisitionControl", "ExposureTime"}},
        // A pattern that does not compile filters nothing by itself.
        FilterCase{"^(?=.*(",
                   "Beginner",
                   false,
                   {"Root", "ImageFormatControl", "Width", "Height", "AcquisitionControl", "AcquisitionMode"}}));

TEST(Kit, TwoLNeedsTwoL) {
  Kit kit;
  // item(0, 0) is "Root", so the new row becomes its last child. Root has no l and stays only as
  // the ancestor of "AllPixels".
  kit.source.add(kit.source.item(0, 0), "AllPixels", "Beginner", false);
  kit.level.setPattern("Beginner");
  kit.search.setPattern("^(?=.*l.*l).*");
  EXPECT_EQ(kept(kit.proxy), (QStringList{"Root", "AllPixels"}));
  kit.search.setPattern("^(?=.*l).*");
  EXPECT_TRUE(kept(kit.proxy).contains("ImageFormatControl"));
}

TEST(Kit, FiltersReadColumnZero) {
  Kit kit;
  // Column 1 holds "value" in every row; a filter on display must not see it.
  kit.search.setPattern("^value$");
  // Zero top-level rows means that not even Root survived, so nothing matched at any depth.
  EXPECT_EQ(kit.proxy.rowCount(), 0);
}

TEST(Kit, UnknownRoleIsAnEmptyValue) {
  Kit kit;
  kit.search.setRoleName("noSuchRole");
  kit.search.setPattern("x");
  // The missing role gives an empty text, in which "x" finds no match.
  EXPECT_EQ(kit.proxy.rowCount(), 0);
  kit.search.setPattern("");
  // An empty pattern matches the empty text, so the single top-level row, Root, is back.
  EXPECT_EQ(kit.proxy.rowCount(), 1);
}

TEST(Kit, RoleNamesAndSetDataPassThrough) {
  Kit kit;
  EXPECT_EQ(kit.proxy.roleNames(), kit.source.roleNames());
  const QModelIndex root = kit.proxy.index(0, 0);
  // Column 1 of the first row below Root: filters judge column 0, yet the other columns must
  // remain reachable and writable through the proxy.
  const QModelIndex value = kit.proxy.index(0, 1, kit.proxy.index(0, 0, root));
  ASSERT_TRUE(value.isValid());
  EXPECT_TRUE(kit.proxy.setData(value, QStringLiteral("42"), Qt::DisplayRole));
  EXPECT_EQ(kit.proxy.mapToSource(value).data().toString(), QStringLiteral("42"));
}

// Follows one delayed batch: three changes, no pass during this turn, then a single pass when the
// events are processed.
TEST(Kit, DelayedCoalescesChangesIntoOnePassNextTurn) {
  Kit kit;
  kit.proxy.setDelayed(true);
  ASSERT_EQ(kept(kit.proxy).size(), 10);
  const int before = kit.proxy.filterPasses();
  kit.search.setPattern("^(?=.*w).*");
  kit.level.setPattern("Beginner");
  kit.favourite.setEnabled(true);
  // Nothing applied within this turn, also for rows first mapped now.
  EXPECT_EQ(kit.proxy.filterPasses(), before);
  EXPECT_EQ(kept(kit.proxy).size(), 10);
  kit.source.add(kit.source.item(0, 0), "Gain", "Guru", false);
  // "Gain" fails the pending filters, having neither a w nor the level Beginner, but it is judged
  // by the last applied ones and so appears as the eleventh row.
  EXPECT_EQ(kept(kit.proxy).size(), 11);
  QCoreApplication::processEvents();
  EXPECT_EQ(kit.proxy.filterPasses(), before + 1);
  // Width alone has a w, is Beginner and is a favourite; the other two are its ancestors.
  EXPECT_EQ(kept(kit.proxy), (QStringList{"Root", "ImageFormatControl", "Width"}));
}

TEST(Kit, NotDelayedAppliesAtOnce) {
  Kit kit;
  kit.search.setPattern("^(?=.*h).*");
  EXPECT_TRUE(kept(kit.proxy).contains("Height"));
  EXPECT_FALSE(kept(kit.proxy).contains("PixelFormat"));
}

TEST(Kit, DestroyedFilterStopsFiltering) {
  FeatureModel source;
  sfpm::SortFilterProxyModel proxy;
  proxy.setRecursiveFilteringEnabled(true);
  proxy.setSourceModel(&source);
  auto f = std::make_unique<sfpm::ValueFilter>();
  f->setRoleName("isFavorite");
  f->setValue(true);
  proxy.appendFilter(f.get());
  // Two favourites, their two categories and Root make five.
  EXPECT_EQ(kept(proxy).size(), 5);
  // The destructor's `destroyed` signal removes the filter and refilters at once, with no call to
  // the proxy.
  f.reset();
  EXPECT_EQ(kept(proxy).size(), 10);
}

// A source that fills in late, row by row, as the asynchronous trees do.
TEST(Kit, ModelTesterOverLateInsertions) {
  QStandardItemModel source;
  sfpm::SortFilterProxyModel proxy;
  proxy.setRecursiveFilteringEnabled(true);
  sfpm::RegExpFilter f;
  f.setRoleName("display");
  f.setPattern("a");
  proxy.appendFilter(&f);
  proxy.setSourceModel(&source);
  // The tester checks the proxy's signals and indexes at each change and reports by Qt message,
  // which the handler below turns into test failures.
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Warning);
  auto prev = qInstallMessageHandler([](QtMsgType t, const QMessageLogContext&, const QString& m) {
    if (t >= QtWarningMsg) {
      ADD_FAILURE() << m.toStdString();
    }
  });
  auto* cat = new QStandardItem("cat");
  source.appendRow(cat);
  cat->appendRow(new QStandardItem("bbb"));
  cat->appendRow(new QStandardItem("bab"));
  auto* deeper = new QStandardItem("zzz");
  source.appendRow(deeper);
  // "bab" and "cat" contain an a, "bbb" does not, and "zzz" has no matching child yet.
  EXPECT_EQ(kept(proxy), (QStringList{"cat", "bab"}));
  deeper->appendRow(new QStandardItem("xax"));
  // The late child "xax" brings in its parent "zzz", which was refused when it was inserted.
  EXPECT_EQ(kept(proxy), (QStringList{"cat", "bab", "zzz", "xax"}));
  source.removeRow(0);
  EXPECT_EQ(kept(proxy), (QStringList{"zzz", "xax"}));
  f.setPattern("x");
  EXPECT_EQ(kept(proxy), (QStringList{"zzz", "xax"}));
  // The handler is global to the process, so the previous one is put back for later tests.
  qInstallMessageHandler(prev);
}

TEST(Kit, QmlModuleDeclaresTheKit) {
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  FeatureModel source;
  QQmlComponent c(&engine);
  // `pattern: search` binds the filter to a property of the proxy itself, so a change of that
  // property reaches the filter through the QML engine.
  c.setData(R"(
    import QtQml
    import SortFilterProxyModel 1.0
    SortFilterProxyModel {
      property string search: "^(?=.*w).*"
      delayed: true
      recursiveFilteringEnabled: true
      filters: [
        RegExpFilter { roleName: "display"; pattern: search; caseSensitivity: Qt.CaseInsensitive },
        ValueFilter { roleName: "isFavorite"; value: true; enabled: false }
      ]
    })",
            QUrl());
  // Declared after the engine and the source, the created object is destroyed before either of
  // them.
  std::unique_ptr<QObject> obj(c.create());
  ASSERT_TRUE(obj) << c.errorString().toStdString();
  auto* proxy = qobject_cast<sfpm::SortFilterProxyModel*>(obj.get());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->filterList().size(), 2);
  proxy->setSourceModel(&source);
  // The proxy is delayed, so the pass takes place only in the event loop.
  QCoreApplication::processEvents();
  EXPECT_EQ(kept(*proxy), (QStringList{"Root", "ImageFormatControl", "Width"}));
  // The binding sets an empty pattern, which matches each name. The favourites filter is disabled,
  // so all ten rows return.
  proxy->setProperty("search", "");
  QCoreApplication::processEvents();
  EXPECT_EQ(kept(*proxy).size(), 10);
}

}  // namespace

int main(int argc, char** argv) {
  // The application object must exist before the tests run, because zero timers and processEvents
  // need its event loop.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
