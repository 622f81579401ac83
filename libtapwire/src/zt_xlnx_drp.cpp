// DRP access of a Xilinx MMCM through an address and a data register.
#include "tapwire/zt_xlnx.h"

namespace {

// With reg_mode set, the address and data registers lie one apart, otherwise four apart. Both
// helpers must choose by the same flag.
std::uint32_t addr_reg(const zt_xlnx_drp* h) { return h->base + (h->bus->reg_mode ? 0x1000u : 0x4000u); }
std::uint32_t data_reg(const zt_xlnx_drp* h) { return h->base + (h->bus->reg_mode ? 0x1001u : 0x4004u); }

}  // namespace

extern "C" {

int zt_xlnx_drp_open(zt_xlnx_drp_bus* bus, std::uint32_t base, zt_xlnx_drp* handle) {
  if (!handle) return ZT_XLNX_ERR;
  handle->bus = bus;
  handle->base = base;
  return 0;
}

int zt_xlnx_drp_close(zt_xlnx_drp* handle) {
  if (!handle) return ZT_XLNX_ERR;
  handle->bus = nullptr;
  return 0;
}

int zt_xlnx_drp_read(zt_xlnx_drp* handle, std::uint8_t, std::uint16_t address, std::uint16_t* value) {
  if (!handle || !value) return ZT_XLNX_ERR;
  // A handle without a bus, closed or opened with null, reads as 0 with success, just as writes to
  // it succeed without effect.
  if (!handle->bus) {
    *value = 0;
    return 0;
  }
  zt_xlnx_drp_bus* bus = handle->bus;
  if (!bus->read || !bus->write) return ZT_XLNX_ERR;
  // The data register acts on the address latched here, so no other access may use this register
  // pair between the two transfers.
  int r = bus->write(bus, addr_reg(handle), address);
  if (r != 0) return r;
  std::uint32_t v = 0;
  r = bus->read(bus, data_reg(handle), &v);
  if (r != 0) return r;
  *value = static_cast<std::uint16_t>(v & 0xFFFF);
  return 0;
}

int zt_xlnx_drp_write(zt_xlnx_drp* handle, std::uint8_t, std::uint16_t address, std::uint16_t value) {
  if (!handle) return ZT_XLNX_ERR;
  if (!handle->bus) return 0;
  zt_xlnx_drp_bus* bus = handle->bus;
  if (!bus->write) return ZT_XLNX_ERR;
  int r = bus->write(bus, addr_reg(handle), address);
  if (r != 0) return r;
  return bus->write(bus, data_reg(handle), value);
}

// Bits set in keep are retained from the old value, then bits is ORed in unmasked: old 0xFFFF,
// keep 0x1000 and bits 0x41 give 0x1041. A failed read returns before any value is written.
int zt_xlnx_drp_masked_write(zt_xlnx_drp* handle, std::uint8_t port, std::uint16_t address, std::uint16_t keep,
                             std::uint16_t bits) {
  std::uint16_t old = 0;
  int r = zt_xlnx_drp_read(handle, port, address, &old);
  if (r != 0) return r;
  return zt_xlnx_drp_write(handle, port, address, static_cast<std::uint16_t>((old & keep) | bits));
}

}  // extern "C"
