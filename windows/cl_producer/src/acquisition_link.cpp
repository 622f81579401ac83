// The acquisition's card side: one card access call each.
#include "cl_producer/acquisition_link.hpp"

#include "cl_producer/link_status.hpp"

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

std::uint64_t counter_now_ns() {
  LARGE_INTEGER frequency, count;
  if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&count) || frequency.QuadPart <= 0) return 0;
  const auto f = static_cast<std::uint64_t>(frequency.QuadPart);
  const auto c = static_cast<std::uint64_t>(count.QuadPart);
  return c / f * 1000000000ull + c % f * 1000000000ull / f;
}

}  // namespace clwin
