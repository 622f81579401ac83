// The card driver's device interface on the emulated cards of PCIE_DMA_EMULATION
// (vantix_cl_emu): the same requests the Win32 version sends through DeviceIoControl.
#pragma once

#include "vport/core.hpp"

namespace vport {

class emu_device_io : public device_io {
 public:
  void* open(uint32_t n) override;
  bool request(void* handle, uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) override;
  uint32_t last_error() override;
  void close(void* handle) override;
};

}  // namespace vport
