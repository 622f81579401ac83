// The acquisition's card side straight on the emulated driver's interface
// (vcl_*): channel 0 of the first card, its completion event and link status.
#pragma once

#include <cstring>
#include <vector>

#include "cl_producer/acquisition.hpp"
#include "vantix_cl/cl_emu.h"
#include "vantix_cl/pcie_ioctl.h"

namespace acqtest {

// Owns both the interface handle and the event and releases them in its destructor, which is why
// copying is deleted: a second copy would close them twice.
class emu_card : public clwin::acq_dma {
 public:
  // A failed open does not throw; ready() reports it, and the event exists either way.
  emu_card() : h_(vcl_open_interface(0)), event_(vcl_event_create(0, 0)) {}
  ~emu_card() override {
    // The interface is closed before the event, since start() hands event_ to the driver through
    // that interface.
    if (h_ != VCL_INVALID_HANDLE) vcl_close(h_);
    vcl_event_close(event_);
  }
  emu_card(const emu_card&) = delete;
  emu_card& operator=(const emu_card&) = delete;

  bool ready() override { return h_ != VCL_INVALID_HANDLE; }
  int start(const std::uint64_t* addresses, std::uint32_t count, std::uint32_t buffer_size) override {
    // One block holds a 24-byte header and then the 64-bit buffer addresses: with count 4 the
    // copies below fill 24 + 32 = 56 bytes.
    std::vector<std::uint8_t> record(PCIE_DMA_START_SIZE(count));
    PCIE_DMA_START s{};
    s.channel = 0;
    s.buffer_size = buffer_size;
    s.count = count;
    s.ring = 0;
    s.event_handle = event_;
    std::memcpy(record.data(), &s, 24);
    std::memcpy(record.data() + 24, addresses, 8u * count);
    return io(IOCTL_PCIE_DMA_START, record.data(), record.size(), nullptr, 0) ? 0 : -4;
  }
  int stop() override {
    const std::uint32_t channel = 0;
    return io(IOCTL_PCIE_DMA_STOP, &channel, 4, nullptr, 0) ? 0 : -1;
  }
  int add(std::uint32_t index) override {
    const PCIE_DMA_BUF_REF ref{0, index};
    PCIE_DMA_ADD_BUF out{};
    return io(IOCTL_PCIE_DMA_ADD_BUF, &ref, sizeof ref, &out, sizeof out) ? 0 : -1;
  }
  int get(std::uint32_t* index, std::uint32_t* pending) override {
    const std::uint32_t channel = 0;
    PCIE_DMA_GET_BUF out{};
    // On failure index and pending stay untouched, so a caller may read them only after a 0.
    if (!io(IOCTL_PCIE_DMA_GET_BUF, &channel, 4, &out, sizeof out)) return -1;
    *index = out.index;
    *pending = out.queue_count;
    return 0;
  }
  // This is the event start() gives the driver, and signal_completion() sets it too, so a wake
  // does not prove that a buffer is ready; get() tells.
  bool wait_completion() override { return vcl_event_wait(event_, 0xFFFFFFFFu) == 0; }
  void signal_completion() override { vcl_event_set(event_); }
  int link_status() override {
    const PCIE_PIO_MCB_IN in{0x1102, 0};
    PCIE_PIO_MCB_OUT out{0};
    return io(IOCTL_PCIE_PIO_MCB_READ, &in, sizeof in, &out, sizeof out) ? static_cast<int>(out.value) : -1;
  }

 private:
  // The returned byte count is dropped; callers zero their output records and go by the success
  // flag.
  bool io(std::uint32_t code, const void* in, std::size_t in_length, void* out, std::size_t out_length) {
    std::uint32_t bytes = 0;
    return vcl_device_io_control(h_, code, in, static_cast<std::uint32_t>(in_length), out,
                                 static_cast<std::uint32_t>(out_length), &bytes) != 0;
  }
  vcl_handle h_;
  std::uint64_t event_;
};

}  // namespace acqtest
