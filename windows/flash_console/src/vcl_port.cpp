#include "vcl_port.hpp"

#include "ioctl_card.hpp"
#include "vantix_cl/cl_emu.h"
#include "vantix_cl/cxp_standin.h"

namespace flash_console {
namespace {

// The Camera Link driver's handles, or the CoaXPress stand-in's.
class VclCard : public IoctlCard {
 public:
  VclCard(vcl_handle h, bool coaxpress) : h_(h), coaxpress_(coaxpress) {}
  ~VclCard() override { coaxpress_ ? vcl_cxp_close(h_) : vcl_close(h_); }

 protected:
  bool request(uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) override {
    uint32_t returned = 0;
    return (coaxpress_ ? vcl_cxp_io_control(h_, code, in, in_len, out, out_len, &returned)
                       : vcl_device_io_control(h_, code, in, in_len, out, out_len, &returned)) != 0;
  }

 private:
  vcl_handle h_;
  bool coaxpress_;
};

}  // namespace

std::unique_ptr<Card> VclCardPort::open(Family family, uint32_t index, Output&) {
  const bool coaxpress = family == kCoaXPress;
  vcl_handle h = coaxpress ? vcl_cxp_open_interface(index) : vcl_open_interface(index);
  if (h == VCL_INVALID_HANDLE) return nullptr;
  return std::make_unique<VclCard>(h, coaxpress);
}

}  // namespace flash_console
