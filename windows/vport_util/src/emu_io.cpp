/*
 * Passes the device_io calls on to the vcl_ emulation, with null as the one value for an interface
 * that did not open.
 */
#include "vport/emu_io.hpp"

#include "vantix_cl/cl_emu.h"

namespace vport {

void* emu_device_io::open(uint32_t n) {
  vcl_handle h = vcl_open_interface(n);
  return h == VCL_INVALID_HANDLE ? nullptr : h;
}

bool emu_device_io::request(void* handle, uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len) {
  // The call reports a byte count here; it is dropped, and callers learn only success or failure.
  uint32_t returned = 0;
  return vcl_device_io_control(handle, code, in, in_len, out, out_len, &returned) != 0;
}

uint32_t emu_device_io::last_error() { return vcl_get_last_error(); }

void emu_device_io::close(void* handle) { vcl_close(handle); }

}  // namespace vport
