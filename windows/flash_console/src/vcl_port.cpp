#include "vcl_port.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "console.hpp"
#include "ioctl_card.hpp"
#include "vantix_cl/cl_emu.h"
#include "vantix_cl/cxp_standin.h"

namespace flash_console {
namespace {

// The Camera Link driver's handles, or the CoaXPress stand-in's.
class VclCard : public IoctlCard {
 public:
  VclCard(vcl_handle h, bool coaxpress, std::string place) : h_(h), coaxpress_(coaxpress), place_(std::move(place)) {}
  ~VclCard() override { coaxpress_ ? vcl_cxp_close(h_) : vcl_close(h_); }
  std::string place() const override { return place_; }

 protected:
  bool request(uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) override {
    uint32_t returned = 0;
    return (coaxpress_ ? vcl_cxp_io_control(h_, code, in, in_len, out, out_len, &returned)
                       : vcl_device_io_control(h_, code, in, in_len, out, out_len, &returned)) != 0;
  }

 private:
  vcl_handle h_;
  bool coaxpress_;
  std::string place_;
};

// The emulated card's flash is the scenario's store folder when it has one, shared by every
// process on that scenario; without one it lives in this process alone.
std::string emulated_place(Family family, uint32_t index) {
  const char* scenario = std::getenv("PCIE_DMA_EMULATION");
  if (!scenario) return {};
  std::string place = std::string(scenario) + (family == kCoaXPress ? "|cxp|" : "|cl|") + std::to_string(index);
  bool stored = false;
  try {
    std::ifstream in(fs_path(scenario), std::ios::binary);
    const auto doc = nlohmann::json::parse(in, nullptr, false);
    stored = doc.is_object() && doc.contains("store");
  } catch (const std::exception&) {
  }
  if (!stored) place = std::string(kProcessPlace) + place;
  return place;
}

}  // namespace

std::unique_ptr<Card> VclCardPort::open(Family family, uint32_t index, Output&) {
  const bool coaxpress = family == kCoaXPress;
  vcl_handle h = coaxpress ? vcl_cxp_open_interface(index) : vcl_open_interface(index);
  if (h == VCL_INVALID_HANDLE) return nullptr;
  return std::make_unique<VclCard>(h, coaxpress, emulated_place(family, index));
}

}  // namespace flash_console
