#include <QGuiApplication>
#include <QQuickWindow>

#include "log_capture.h"

// Run under Xvfb (xvfb-run): the OpenGL scene graph on the X server's display, drawn by Mesa.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  QGuiApplication app(argc, argv);
  return test_log::run_all(argc, argv, "gentl_datastream_gl_tests");
}
