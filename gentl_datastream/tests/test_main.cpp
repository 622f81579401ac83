/*
 * Keeps a Qt application object alive while run_all produces the exit code.
 */
#include <QCoreApplication>

#include "log_capture.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return test_log::run_all(argc, argv, "gentl_datastream_tests");
}
