/*
 * Fills the fakes from a state file, then hands the manager to QML and loads the window.
 */
#include "preview.hpp"

#include <QQmlContext>
#include <QUrl>

bool seed_preview(preview_machine& m, const std::string& state_path, std::string* error) {
  if (!state_path.empty() && !vport::load_state(state_path, m.cards, m.store, m.db, error)) return false;
  return true;
}

bool load_main(QQmlApplicationEngine& engine, vport::SerialManager& manager) {
  // Set before the load, so that Main finds the name when its bindings first run.
  engine.rootContext()->setContextProperty("serialManager", &manager);
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/vport_util/Main.qml")));
  // load returns nothing; a failure shows as an empty list of root objects.
  return !engine.rootObjects().isEmpty();
}
