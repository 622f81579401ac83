#include "busmaster/card_identity.hpp"

#include <gentl_common/card_types.h>

#include <string>
#include <utility>

#include "emu/driver.hpp"

namespace busmaster {

cardlock::card card_identity(std::uint32_t node, std::uint32_t card_type, std::string_view serial, std::string label) {
  // The same choice as the driver seam's: a scenario is named, the emulator serves it.
  const std::string scenario = emu::scenario_in_use();
  if (!scenario.empty())
    return cardlock::emulated_card(emu::card_store(scenario, node), scenario, node, std::move(label));
  const bool camera_link = is_camera_link_family(card_family(card_type, first_card_family));
  return cardlock::machine_card(camera_link ? "cl" : "cxp", serial, std::move(label),
                                "/dev/pcie_dma" + std::to_string(node));
}

}  // namespace busmaster
