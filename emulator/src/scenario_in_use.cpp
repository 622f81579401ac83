// The one reading of the variable that names the emulated machine. A file of its own: programs that
// only name the scenario in a message link this and none of the machine.
#include <cstdlib>

#include "emu/driver.hpp"

namespace emu {

std::string scenario_in_use() {
  const char* named = std::getenv("PCIE_DMA_EMULATION");
  return named != nullptr ? std::string(named) : std::string();
}

}  // namespace emu
