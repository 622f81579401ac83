// ClSerVnx_emu.dll: the emulated cards of PCIE_DMA_EMULATION through
// vantix_cl_emu.dll, shared with every other client of the process (the
// producer's claims and this library's exclude each other per channel).
#include "card_access.hpp"
#include "vantix_cl/cl_emu.h"

namespace clser {

HANDLE open_device_interface(uint32_t n) {
  vcl_handle h = vcl_open_interface(n);
  return h == VCL_INVALID_HANDLE ? INVALID_HANDLE_VALUE : static_cast<HANDLE>(h);
}

bool device_request(HANDLE dev, uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) {
  uint32_t returned = 0;
  return vcl_device_io_control(dev, code, in, in_len, out, out_len, &returned) != 0;
}

void close_device(HANDLE dev) { vcl_close(dev); }

}  // namespace clser
