// The emulator's own logger: what the emulated card notices (registers nobody models, scenario
// changes it refuses while cards are open) goes here, never into the output of the program that
// uses the card.
#pragma once

#include <string>

#include <ztlog/log.hpp>

namespace emu {

// The "emulator" logger, writing to "emulator.log" in /var/log/nonbrand/ when that folder is
// writable, else in $XDG_STATE_HOME/<program>/ (default ~/.local/state/<program>/). Null when
// neither folder can be used: the records are then dropped.
ztlog::logger* log();
// The file that logger writes (empty when there is none).
std::string log_path();

}  // namespace emu
