// The card at /dev/pcie_dma<node> as the card lock names it (card_lock/): the machine's card of
// its family and serial number, or, where the library serves the emulator (PCIE_DMA_EMULATION),
// the emulated card of that scenario.
#pragma once

#include <card_lock/card_lock.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace busmaster {

// `card_type` and `serial` as the card's channel information holds them; `label` names the card in
// the program's messages.
cardlock::card card_identity(std::uint32_t node, std::uint32_t card_type, std::string_view serial, std::string label);

}  // namespace busmaster
