// QML sees the roles as AsyncModelTypes of module AsyncModel 1.0.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>

#include <fstream>
#include <memory>

#include "test_support.h"

namespace {

TEST(Qml, AsyncModelTypesGivesTheRoles) {
  async_model::register_qml_types();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath("Roles.qml");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the engine loads it.
  std::ofstream(file.toStdString()) << R"(import QtQml
import AsyncModel 1.0
QtObject {
    property int path: AsyncModelTypes.PathRole
    property int value: AsyncModelTypes.ValueRole
    property int first: AsyncModelTypes.ClassInfoBeginRole
    property int end: AsyncModelTypes.ClassInfoEndRole
    property int display: AsyncModelTypes.DisplayNameRole
}
)";
  QQmlEngine engine;
  QQmlComponent component(&engine, QUrl::fromLocalFile(file));
  // The caller owns what create() returns. Declared after the engine, the object is destroyed
  // before it.
  std::unique_ptr<QObject> object(component.create());
  ASSERT_TRUE(object) << component.errorString().toStdString();
  EXPECT_EQ(object->property("path").toInt(), 266);
  EXPECT_EQ(object->property("value").toInt(), 272);
  EXPECT_EQ(object->property("first").toInt(), 276);
  // One past the last class role, 279, so the range is half open.
  EXPECT_EQ(object->property("end").toInt(), 280);
  EXPECT_EQ(object->property("display").toInt(), 0);
}

TEST(Qml, AsyncModelTypesIsNotCreatable) {
  // Registered in each test so that either can run alone; in one process the second call has to
  // work too.
  async_model::register_qml_types();
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData("import QtQml\nimport AsyncModel 1.0\nAsyncModelTypes {}\n", QUrl("inline.qml"));
  std::unique_ptr<QObject> object(component.create());
  EXPECT_FALSE(object);
  EXPECT_NE(component.errorString().toStdString().find("AsyncModelTypes holds the item data roles only"),
            std::string::npos)
      << component.errorString().toStdString();
  // The failed creation is intended, so Qt warnings recorded up to here are dropped.
  test::clear_qt_warnings();
}

}  // namespace
