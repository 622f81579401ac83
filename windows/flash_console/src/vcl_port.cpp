#include "vcl_port.hpp"

#include "ioctl_card.hpp"
#include "vantix_cl/cl_emu.h"

namespace flash_console {
namespace {

class VclCard : public IoctlCard {
 public:
  explicit VclCard(vcl_handle h) : h_(h) {}
  ~VclCard() override { vcl_close(h_); }

 protected:
  bool request(uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) override {
    uint32_t returned = 0;
    return vcl_device_io_control(h_, code, in, in_len, out, out_len, &returned) != 0;
  }

 private:
  vcl_handle h_;
};

}  // namespace

std::unique_ptr<Card> VclCardPort::open(Family family, uint32_t index, Output&) {
  if (family != kCameraLink) return nullptr;
  vcl_handle h = vcl_open_interface(index);
  if (h == VCL_INVALID_HANDLE) return nullptr;
  return std::make_unique<VclCard>(h);
}

}  // namespace flash_console
