// A device mapped on a range of an emulated card's register bus.
#pragma once

#include <cstdint>

namespace emu {

// Addresses are word addresses as libbusmaster passes them (byte address / 4),
// absolute on the card's bus, not relative to the mapped range.
//
// The card serialises all accesses to its bus: read, write and the burst hooks
// of one card are never called concurrently. They may be called from any thread
// (the caller's threads of libbusmaster), so state shared with a frame source
// (which runs on the DMA engine's thread) must be guarded by the device itself.
// A device must not block for long: it holds the card's bus.
struct bus_device {
  virtual ~bus_device();

  virtual std::uint32_t read(std::uint32_t word_addr) = 0;
  virtual void write(std::uint32_t word_addr, std::uint32_t value) = 0;

  // Burst access (request 8). `width` is 1, 2 or 4 bytes per unit; `data`
  // holds `count` units. The default splits the burst into word accesses: each
  // unit is one access whose low `width` bytes carry the unit; an incrementing
  // burst advances one word per unit, a fixed burst stays on `word_addr` (a FIFO).
  virtual void burst_read(std::uint32_t word_addr, bool incrementing, unsigned width, void* data, std::uint32_t count);
  virtual void burst_write(std::uint32_t word_addr, bool incrementing, unsigned width, const void* data,
                           std::uint32_t count);
};

}  // namespace emu
