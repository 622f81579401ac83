// Helpers for the driver's tests: a scenario per test, handles, requests and
// DMA sessions through the Win32-shaped interface.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vantix_cl/cl_emu.h"
#include "vantix_cl/cl_emu_test.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace cltest {

// Points PCIE_DMA_EMULATION at a scenario of the tests for one test.
struct scenario {
  // The logs are cleared last, so what has_text finds later comes from this scenario and not from
  // an earlier test.
  explicit scenario(const std::string& name) {
    vcl::test::reset();
    const std::string path = std::string(CL_TEST_SCENARIOS) + "/" + name;
#ifdef _WIN32
    _putenv_s("PCIE_DMA_EMULATION", path.c_str());
#else
    setenv("PCIE_DMA_EMULATION", path.c_str(), 1);
#endif
    vcl::test::clear_logs();
  }
  // Declare the scenario first in a test: locals are destroyed in reverse order, so the handles
  // close before this reset.
  ~scenario() { vcl::test::reset(); }
};

// Owns one open interface. Copying is deleted because two copies would close the same handle
// twice. The number counts interfaces, not cards: a card that did not start has none and is
// skipped.
struct handle {
  vcl_handle h = VCL_INVALID_HANDLE;
  explicit handle(std::uint32_t n = 0) : h(vcl_open_interface(n)) {}
  ~handle() { close(); }
  // Marking the handle invalid makes a second call, or the destructor after an explicit close, do
  // nothing.
  void close() {
    if (h != VCL_INVALID_HANDLE) vcl_close(h);
    h = VCL_INVALID_HANDLE;
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  bool ok() const { return h != VCL_INVALID_HANDLE; }
};

struct result {
  bool ok;
  std::uint32_t error;  // last error when !ok
  std::uint32_t bytes;
};

inline result io(const handle& h, std::uint32_t code, const void* in, std::size_t in_len, void* out,
                 std::size_t out_len) {
  // A filler that stays visible in result.bytes if the call does not write the count.
  std::uint32_t bytes = 0xDEADBEEF;
  const int ok = vcl_device_io_control(h.h, code, in, std::uint32_t(in_len), out, std::uint32_t(out_len), &bytes);
  return result{ok != 0, ok ? 0u : vcl_get_last_error(), bytes};
}

// Sends exactly sizeof(T) bytes, so the argument's type sets the input length: pass
// std::uint32_t(0) where the request takes a 32-bit index.
template <class T>
result io_in(const handle& h, std::uint32_t code, const T& in) {
  return io(h, code, &in, sizeof in, nullptr, 0);
}

// Win32 errors the driver's statuses become.
constexpr std::uint32_t kInvalidParameter = 87, kDeviceBusy = 170, kBadCommand = 22, kGenFailure = 31,
                        kInvalidFunction = 1, kTooSmall = 122, kSemTimeout = 121, kNoAccess = 998, kInvalidHandle = 6,
                        kAborted = 995;

inline bool has_text(const std::string& part) {
  for (const auto& t : vcl::test::debug_texts())
    if (t.find(part) != std::string::npos) return true;
  return false;
}

// Buffers and an event for one DMA channel; started through IOCTL_PCIE_DMA_START.
// Declare a session before the handle that starts it: the card writes into the
// buffers until the channel stops or the handle closes.
struct dma_session {
  // The record holds the addresses of these bytes, so the vectors must not be resized while a
  // channel runs.
  std::vector<std::vector<std::uint8_t>> buffers;
  std::uint64_t event = 0;
  std::uint32_t channel = 0;

  dma_session(std::uint32_t ch, std::size_t size, std::uint32_t count) : channel(ch) {
    // The 0xEE fill makes bytes that the card has not written recognisable.
    buffers.assign(count, std::vector<std::uint8_t>(size, 0xEE));
    event = vcl_event_create(0, 0);
  }
  ~dma_session() { vcl_event_close(event); }
  // Lays out the start request: a 24-byte header, then one 8-byte address per buffer. With three
  // buffers the addresses sit at offsets 24, 32 and 40. It needs at least one buffer, because the
  // size is taken from the first.
  std::vector<std::uint8_t> record(bool ring) const {
    std::vector<std::uint8_t> rec(PCIE_DMA_START_SIZE(buffers.size()));
    PCIE_DMA_START s{};
    s.channel = channel;
    s.buffer_size = std::uint32_t(buffers.front().size());
    s.count = std::uint32_t(buffers.size());
    s.ring = ring ? 1 : 0;
    s.event_handle = event;
    std::memcpy(rec.data(), &s, 24);
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      const std::uint64_t a = reinterpret_cast<std::uintptr_t>(buffers[i].data());
      std::memcpy(rec.data() + 24 + 8 * i, &a, 8);
    }
    return rec;
  }
  result start(const handle& h, bool ring) const {
    auto rec = record(ring);
    return io(h, IOCTL_PCIE_DMA_START, rec.data(), rec.size(), nullptr, 0);
  }
  result stop(const handle& h) const { return io(h, IOCTL_PCIE_DMA_STOP, &channel, 4, nullptr, 0); }
  result add(const handle& h, std::uint32_t index, PCIE_DMA_ADD_BUF* out = nullptr) const {
    PCIE_DMA_BUF_REF ref{channel, index};
    PCIE_DMA_ADD_BUF o{};
    auto r = io(h, IOCTL_PCIE_DMA_ADD_BUF, &ref, sizeof ref, &o, sizeof o);
    // Copied on failure too, so the caller's record is then overwritten with whatever the request
    // left in the zeroed one.
    if (out) *out = o;
    return r;
  }
  result get(const handle& h, PCIE_DMA_GET_BUF& out) const {
    return io(h, IOCTL_PCIE_DMA_GET_BUF, &channel, 4, &out, sizeof out);
  }
  result wait(const handle& h, std::uint32_t timeout_ms, std::uint32_t* status = nullptr) const {
    PCIE_DMA_WAIT w{channel, timeout_ms};
    std::uint32_t s = 0;
    auto r = io(h, IOCTL_PCIE_DMA_WAIT, &w, sizeof w, &s, sizeof s);
    if (status) *status = s;
    return r;
  }
  // Reads the first 8 bytes of a buffer; an index past the last buffer throws.
  std::uint64_t frame_number(std::uint32_t index) const {
    std::uint64_t f = 0;
    std::memcpy(&f, buffers.at(index).data(), 8);
    return f;
  }
};

inline result set_format(const handle& h, PCIE_DMA_FORMAT f) { return io_in(h, IOCTL_PCIE_DMA_FORMAT, f); }

inline std::uint32_t pio_read(const handle& h, std::uint32_t reg) {
  PCIE_PIO_MCB_IN in{reg, 0};
  // A failed read returns all ones, which keeps it apart from the 0 that a register beyond BAR0
  // gives.
  std::uint32_t v = 0xFFFFFFFF;
  io(h, IOCTL_PCIE_PIO_MCB_READ, &in, sizeof in, &v, 4);
  return v;
}

// The result is dropped, so a test has to check the effect of the write.
inline void pio_write(const handle& h, std::uint32_t reg, std::uint32_t value) {
  PCIE_PIO_MCB_IN in{reg, value};
  io(h, IOCTL_PCIE_PIO_MCB_WRITE, &in, sizeof in, nullptr, 0);
}

}  // namespace cltest
