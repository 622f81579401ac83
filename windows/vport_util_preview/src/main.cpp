// vport_util_preview: the virtual serial port manager's window on Linux, over the fakes
// seeded from a state file (the Windows program needs Qt for Windows, which is not here).
#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstring>

#include "preview.hpp"

Q_IMPORT_QML_PLUGIN(vport_utilPlugin)

int main(int argc, char** argv) {
  std::string state;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
      state = argv[++i];
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: vport_util_preview [--state FILE.json]\n");
      return 0;
    }
  }
  preview_machine machine;
  std::string error;
  if (!seed_preview(machine, state, &error)) {
    std::fprintf(stderr, "vport_util_preview: %s\n", error.c_str());
    return 2;
  }
  auto manager = std::make_unique<vport::SerialManager>(machine.cards, machine.store, machine.db);
  int status;
  {
    auto app = std::make_unique<QGuiApplication>(argc, argv);
    auto engine = std::make_unique<QQmlApplicationEngine>();
    if (!load_main(*engine, *manager)) return 1;
    status = app->exec();
    engine.reset();
    app.reset();
  }
  manager.reset();
  return status;
}
