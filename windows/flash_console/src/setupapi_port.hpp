// The cards of a Windows machine: the n-th present instance of a driver's device interface,
// found with SetupAPI and opened with CreateFileA.
#pragma once

#include "flash_console/flash_core.hpp"

namespace flash_console {

class SetupApiCardPort : public CardPort {
 public:
  std::unique_ptr<Card> open(Family family, uint32_t index, Output& out) override;
};

}  // namespace flash_console
