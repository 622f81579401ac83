// The preview window under Xvfb: the rows and their buttons, a create through a click, the
// COM items in use disabled, Chinese and back, the "not detected" text. Each state is saved
// as a PNG under build/artifacts/screens/ to be looked at.
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <functional>

#include "preview.hpp"

Q_IMPORT_QML_PLUGIN(vport_utilPlugin)

namespace {

QString state_file(const char* name) { return QString(qgetenv("VPORT_STATE_DIR")) + "/" + name; }

struct window_under_test {
  preview_machine machine;
  std::unique_ptr<vport::SerialManager> manager;
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;

  explicit window_under_test(const char* state) {
    std::string error;
    if (!seed_preview(machine, state_file(state).toStdString(), &error)) throw std::runtime_error(error);
    manager = std::make_unique<vport::SerialManager>(machine.cards, machine.store, machine.db);
    if (!load_main(engine, *manager)) throw std::runtime_error("Main did not load");
    window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window || !QTest::qWaitForWindowExposed(window)) throw std::runtime_error("no window shown");
  }
  ~window_under_test() { engine.clearComponentCache(); }

  QQuickItem* find(const QString& name, QQuickItem* from = nullptr) {
    if (!from) from = window->contentItem();
    if (from->objectName() == name && from->isVisible()) return from;
    for (auto* child : from->childItems())
      if (auto* hit = find(name, child)) return hit;
    return nullptr;
  }
  QQuickItem* wait_for(const QString& name) {
    QQuickItem* item = nullptr;
    return QTest::qWaitFor([&] { return (item = find(name)) != nullptr; }, 5000) ? item : nullptr;
  }
  QString text(const QString& name) {
    auto* item = wait_for(name);
    return item ? item->property("text").toString() : QString("<no %1>").arg(name);
  }
  void click(const QString& name) {
    auto* item = wait_for(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  bool settle(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }
  // Saves the window and answers how many of its pixels are strongly red.
  int screenshot(const QString& file) {
    QTest::qWait(200);  // let the last frame land
    QImage img = window->grabWindow();
    EXPECT_FALSE(img.isNull());
    QDir().mkpath(qgetenv("VPORT_SCREENS_DIR"));
    EXPECT_TRUE(img.save(QString(qgetenv("VPORT_SCREENS_DIR")) + "/" + file));
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        QColor c = img.pixelColor(x, y);
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
      }
    return red;
  }
};

}  // namespace

TEST(Preview, TwoCardsAddCreateLanguages) {
  window_under_test w("two_cards.json");
  EXPECT_EQ(w.window->title(), "Virtual Serial Port Util");
  EXPECT_GE(w.window->width(), 580);
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(w.text(QString("action%1").arg(row)), "Add") << row;
    auto* combo = w.wait_for(QString("comBox%1").arg(row));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->property("currentIndex").toInt(), -1);
    EXPECT_EQ(combo->property("count").toInt(), 16);
  }
  EXPECT_EQ(w.find("action4"), nullptr);
  EXPECT_FALSE(w.find("notDetected"));
  EXPECT_EQ(w.screenshot("vport-add-rows.png"), 0);

  // Add on the first row: the fake installer takes COM3 (COM1 and COM2 are in use).
  w.click("action0");
  ASSERT_TRUE(w.settle([&] { return w.text("action0") == "Delete"; }));
  ASSERT_TRUE(w.settle([&] { return !w.manager->running(); }));
  EXPECT_EQ(w.wait_for("comBox0")->property("currentText").toString(), "COM 3");
  EXPECT_EQ(w.text("action1"), "Add");
  w.screenshot("vport-after-create.png");

  // The COM numbers in use (COM1, COM2 and the row's own COM3) cannot be picked.
  auto* combo = w.wait_for("comBox0");
  QMetaObject::invokeMethod(combo->property("popup").value<QObject*>(), "open");
  ASSERT_TRUE(w.settle([&] { return w.find("comItem3") != nullptr; }));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(w.find(QString("comItem%1").arg(i))->isEnabled(), i == 3) << "COM " << i + 1;
  w.screenshot("vport-com-items.png");
  QMetaObject::invokeMethod(combo->property("popup").value<QObject*>(), "close");

  w.click("chinese");
  ASSERT_TRUE(w.settle([&] { return w.window->title() == "虚拟串口设置工具"; }));
  EXPECT_EQ(w.text("action0"), "删除");
  EXPECT_EQ(w.text("action1"), "添加");
  w.screenshot("vport-chinese.png");
  w.click("english");
  ASSERT_TRUE(w.settle([&] { return w.window->title() == "Virtual Serial Port Util"; }));
  EXPECT_EQ(w.text("action1"), "Add");
}

TEST(Preview, PortsOfAGoneCard) {
  window_under_test w("with_ports.json");
  EXPECT_EQ(w.text("action1"), "Delete");
  EXPECT_EQ(w.wait_for("comBox1")->property("currentText").toString(), "COM 5");
  EXPECT_EQ(w.text("action4"), "Delete");  // the port whose card is gone: a fifth row
  EXPECT_EQ(w.wait_for("comBox4")->property("currentText").toString(), "COM 9");
  w.screenshot("vport-gone-card.png");
}

TEST(Preview, NothingDetected) {
  window_under_test w("none.json");
  auto* label = w.wait_for("notDetected");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->property("text").toString(), "Not Detected Card and/or Virtual Serial Port");
  EXPECT_EQ(w.find("action0"), nullptr);
  auto* english = w.wait_for("english");
  ASSERT_NE(english, nullptr);
  QRectF lang = english->mapRectToScene(QRectF(0, 0, english->width(), english->height()));
  QRectF text = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
  EXPECT_FALSE(lang.intersects(text));  // the language row stays at the top
  EXPECT_LT(lang.top(), 40);
  EXPECT_GT(w.screenshot("vport-not-detected.png"), 200);  // the red text is drawn
}

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
