// Cards of the emulated machine through vantix_cl_emu (the Camera Link driver in user mode).
// The CoaXPress cards' driver is outside the system and has no stand-in here yet: that family
// has no cards.
#pragma once

#include "flash_console/flash_core.hpp"

namespace flash_console {

class VclCardPort : public CardPort {
 public:
  std::unique_ptr<Card> open(Family family, uint32_t index, Output& out) override;
};

}  // namespace flash_console
