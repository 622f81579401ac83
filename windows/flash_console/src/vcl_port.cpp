/*
 * Opens emulated cards through one of two driver interfaces, chosen by card family, and wraps the
 * handle in a card object that sends its requests and the final close to the interface that opened
 * it. The card keeps its index beside the handle because its place in the scenario is looked up by
 * index, not by handle. A separate check puts into words why a scenario yields no card; opening a
 * card does not call it.
 */
#include "vcl_port.hpp"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "console.hpp"
#include "emu/driver.hpp"
#include "emu/scenario.hpp"
#include "ioctl_card.hpp"
#include "vantix_cl/cl_emu.h"
#include "vantix_cl/cxp_standin.h"

namespace flash_console {
namespace {

// The Camera Link driver's handles, or the CoaXPress stand-in's.
class VclCard : public IoctlCard {
 public:
  VclCard(vcl_handle h, bool coaxpress, uint32_t index) : h_(h), coaxpress_(coaxpress), index_(index) {}
  ~VclCard() override { coaxpress_ ? vcl_cxp_close(h_) : vcl_close(h_); }
  // The emulated card: its store folder, shared by every process on the scenario (fwflash,
  // another flash console, natively or under wine); without a store it lives in this process.
  std::optional<cardlock::card> identity(Family, const std::string& id) const override {
    const std::string scenario = emu::scenario_in_use();
    uint32_t node = 0;
    std::string store(32768, '\0');  // beyond any path the system takes
    const int found = coaxpress_ ? vcl_cxp_card_place(index_, &node, store.data(), uint32_t(store.size()))
                                 : vcl_card_place(index_, &node, store.data(), uint32_t(store.size()));
    if (scenario.empty() || !found) return std::nullopt;
    // The path ends at the first NUL of the 32768-character buffer; without this cut the padding
    // behind it would go into the card's identity.
    store.resize(std::strlen(store.c_str()));
    return cardlock::emulated_card(store, scenario, node, "device " + id);
  }

 protected:
  bool request(uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) override {
    uint32_t returned = 0;
    return (coaxpress_ ? vcl_cxp_io_control(h_, code, in, in_len, out, out_len, &returned)
                       : vcl_device_io_control(h_, code, in, in_len, out, out_len, &returned)) != 0;
  }

 private:
  vcl_handle h_;
  bool coaxpress_;
  uint32_t index_;
};

}  // namespace

std::string VclCardPort::scenario_problem() {
  const char* variable = std::getenv("PCIE_DMA_EMULATION");
  const std::string scenario = emu::scenario_in_use();
  const char* advice = ": name a scenario file of emulated cards (for example emulator/scenarios/default.json)";
  if (variable == nullptr) return std::string("PCIE_DMA_EMULATION is not set") + advice;
  if (scenario.empty()) return std::string("PCIE_DMA_EMULATION is empty") + advice;
  // A scenario that cannot be loaded throws; the exception's text becomes the answer, so the
  // caller has one string to print whatever went wrong.
  try {
    if (emu::load_scenario(scenario).empty()) return scenario + " holds no card; no card emulated";
  } catch (const std::exception& e) {
    return std::string(e.what()) + "; no card emulated";
  }
  return {};
}

std::unique_ptr<Card> VclCardPort::open(Family family, uint32_t index, Output&) {
  const bool coaxpress = family == kCoaXPress;
  vcl_handle h = coaxpress ? vcl_cxp_open_interface(index) : vcl_open_interface(index);
  // No card object is built around an invalid handle, so the destructor closes only handles that
  // were opened.
  if (h == VCL_INVALID_HANDLE) return nullptr;
  return std::make_unique<VclCard>(h, coaxpress, index);
}

}  // namespace flash_console
