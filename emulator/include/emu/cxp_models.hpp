// Hook the card model calls to build the CoaXPress cameras of a card.
#pragma once

#include <memory>
#include <vector>

#include "emu/card.hpp"

namespace emu {

// Builds the models of every camera of `cfg.cameras` whose kind is "cxp":
// maps their devices on `c` and sets their DMA channels' frame sources. Throws
// std::runtime_error with a clear text when a camera's own keys are invalid.
std::vector<std::shared_ptr<camera_model>> make_cxp_cameras(card& c, const card_config& cfg);

}  // namespace emu
