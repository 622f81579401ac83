// The preview's machine: the fakes seeded from a state file, the manager over them and the
// window of the vport_util QML module.
#pragma once

#include <QQmlApplicationEngine>

#include <memory>
#include <string>

#include "vport/fakes.hpp"
#include "vport/serial_manager.hpp"

struct preview_machine {
  vport::fake_card_source cards;
  vport::fake_com_database db;
  vport::fake_port_store store{&db};
};

// Seeds the machine from the state file (empty path: no cards, no ports); false with *error.
bool seed_preview(preview_machine& m, const std::string& state_path, std::string* error);
// Sets "serialManager" and loads Main; false when the window does not load.
bool load_main(QQmlApplicationEngine& engine, vport::SerialManager& manager);
