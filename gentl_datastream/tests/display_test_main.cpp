#include <QGuiApplication>
#include <QQuickWindow>

#include "log_capture.h"

// Never the developer's display: the display-free tests draw with the software scene graph on
// the offscreen platform.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  QGuiApplication app(argc, argv);
  return test_log::run_all(argc, argv, "gentl_datastream_pp_tests");
}
