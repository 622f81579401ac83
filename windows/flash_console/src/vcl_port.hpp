// Cards of the emulated machine through vantix_cl_emu: the Camera Link cards through the
// Camera Link driver in user mode, the CoaXPress cards through the stand-in for their own driver
// (vantix_cl/cxp_standin.h).
#pragma once

#include <string>

#include "flash_console/flash_core.hpp"

namespace flash_console {

class VclCardPort : public CardPort {
 public:
  std::unique_ptr<Card> open(Family family, uint32_t index, Output& out) override;
  // Why no card can be emulated, in words (empty when the scenario names at least one card): the
  // variable unset or empty, the file missing, not JSON or holding no card.
  static std::string scenario_problem();
};

}  // namespace flash_console
