// QuickTest runner of the views (under xvfb-run, OpenGL scene graph): the module vantix_viewer and
// GenTLDataStream compiled in, the stand-ins of views_fakes.h as module LegacyTest, and a fake
// controller as "gentlCombo" for the main window.
#include <QLocale>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include "views_fakes.h"

Q_IMPORT_QML_PLUGIN(GenTLDataStreamPlugin)
Q_IMPORT_QML_PLUGIN(vantix_viewerPlugin)

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    async_model::register_qml_types();
    qmlRegisterType<FakeCapture>("LegacyTest", 1, 0, "FakeCapture");
    qmlRegisterType<FakeSaver>("LegacyTest", 1, 0, "FakeSaver");
    qmlRegisterType<FakeTree>("LegacyTest", 1, 0, "FakeTree");
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine->rootContext()->setContextProperty(QStringLiteral("gentlCombo"), new FakeCombo(engine));
    // Where screenshots go (empty: none are written).
    engine->rootContext()->setContextProperty(QStringLiteral("screensFolder"),
                                              QString::fromLocal8Bit(qgetenv("LEGACY_SCREENS")));
  }
};

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
  // Numbers are typed and read as in an English locale, whatever the machine's.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QTEST_SET_MAIN_SOURCE_PATH
  Setup setup;
  return quick_test_main_with_setup(argc, argv, "legacy_views", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "views_main.moc"
