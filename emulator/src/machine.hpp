// The emulated machine of a scenario file, for front ends other than the
// Linux driver's (the Windows driver's BAR0 front end).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace emu {

class card_model;

// The cards of `scenario` by node index: the same card objects the Linux
// driver front end serves, loaded on first use. Empty when the scenario cannot
// be used (the reason is printed on standard error).
std::map<std::uint32_t, std::shared_ptr<card_model>> machine_cards(const std::string& scenario);

}  // namespace emu
