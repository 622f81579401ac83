// A bare CmmWindow (600 x 400 at 100,100, a button in the middle) for the window-manager test:
// it stays open until closed.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

#include "vv_qml/viewer_qml.h"

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  zentrova::setup_viewer_style();
  QQmlApplicationEngine engine;
  zentrova::setup_viewer_engine(engine);
  engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import VantixViewer
CmmWindow {
    x: 100; y: 100; width: 600; height: 400
    visible: true
    title: "cmm host"
    Button { objectName: "contentButton"; anchors.centerIn: parent; text: "content" }
}
)");
  if (engine.rootObjects().isEmpty()) return 2;
  return QGuiApplication::exec();
}
