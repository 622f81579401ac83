// The acquisition's card side: one card access call each.
#include "cl_producer/acquisition_link.hpp"

#include "cl_producer/card_access.hpp"
#include "cl_producer/link_status.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace clwin {

bool link_dma::ready() { return ctx_.card.device != nullptr && ctx_.card.device != INVALID_HANDLE_VALUE; }

int link_dma::start(const std::uint64_t* addresses, std::uint32_t count, std::uint32_t buffer_size) {
  return dma_start(&ctx_, addresses, count, buffer_size);
}

int link_dma::stop() { return dma_stop(&ctx_); }

int link_dma::add(std::uint32_t index) { return capture_add_buf(&ctx_, index); }

int link_dma::get(std::uint32_t* index, std::uint32_t* pending) { return capture_get_buf(&ctx_, index, pending); }

bool link_dma::wait_completion() {
  const HANDLE event = ctx_.card.dma_event;
  return event && event != INVALID_HANDLE_VALUE && WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0;
}

void link_dma::signal_completion() {
  if (ctx_.card.dma_event && ctx_.card.dma_event != INVALID_HANDLE_VALUE) SetEvent(ctx_.card.dma_event);
}

int link_dma::link_status() { return cl_get_link_status(&ctx_); }

namespace {
// Of the buffer the last completion handed out, in the channel window (the remap adds the DMA
// channel): the lost-frame count as it stood when the card filled it (bits 23..0, since the DMA
// start) and the bytes the card wrote into it.
constexpr std::uint32_t kLostBeforeRegister = 0x2024;
constexpr std::uint32_t kFilledBytesRegister = 0x2025;
}  // namespace

bool link_dma::frame_counts(std::uint64_t* lost, std::uint64_t* last_bytes) {
  if (!ready() || !lost || !last_bytes) return false;
  const std::uint32_t lost_at = card_remap(ctx_.card.link_index, ctx_.card.dma_channel, kLostBeforeRegister);
  const std::uint32_t bytes_at = card_remap(ctx_.card.link_index, ctx_.card.dma_channel, kFilledBytesRegister);
  std::uint32_t words[2] = {};
  std::lock_guard lock(ctx_.register_lock);
  // Both words in one request when they lie side by side, as the channel window puts them: each
  // request is a trip through the driver for every frame (under wine about as dear as the frame's
  // completion query itself).
  if (bytes_at == lost_at + 1) {
    const pcie_mcb_xfer_header h{0, 1, 4, 0, lost_at, sizeof words};
    if (!device_io(ctx_.card.device, IOCTL_PCIE_MCB_XFER, &h, sizeof h, words, sizeof words)) return false;
  } else {
    // A failed request is no count (the plain register read would answer 0 for it).
    const auto read = [this](std::uint32_t reg, std::uint32_t* value) {
      const PCIE_PIO_MCB_IN in{reg, 0};
      PCIE_PIO_MCB_OUT out{0};
      if (!device_io(ctx_.card.device, IOCTL_PCIE_PIO_MCB_READ, &in, sizeof in, &out, sizeof out)) return false;
      *value = out.value;
      return true;
    };
    if (!read(lost_at, &words[0]) || !read(bytes_at, &words[1])) return false;
  }
  *lost = words[0] & 0xFFFFFFu;
  *last_bytes = words[1];
  return true;
}

std::uint64_t counter_now_ns() {
  LARGE_INTEGER frequency, count;
  if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&count) || frequency.QuadPart <= 0) return 0;
  const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
  const auto c = static_cast<std::uint64_t>(count.QuadPart);
  return c / f * 1000000000ull + c % f * 1000000000ull / f;
}

}  // namespace clwin
