// CoaXPress back end, capture half: buffer announce/revoke/queue/wait on its DMA channel, DMA start and
// stop, the stream geometry and the pending ring.
#include <cstring>
#include <mutex>
#include <new>

#include "linkstack/cxp_data_stream.hpp"
#include "linkstack/cxp_driver.hpp"
#include "cxp_capture.h"
#include "zt_gentl_api.h"
#include "zt_log.h"

// Feeds announced buffers to one DMA channel and hands finished ones back. When an acquisition has
// more buffers than the driver may hold, the surplus waits in a ring: capture_add_buf stores an
// index at the tail, refill moves the head entry into the driver, and a buffer taken out by
// capture_get_buf frees a place for the next. queue_lock guards the ring positions, while
// in_flight is also changed outside it. The reset here takes no lock, so it must not run while
// buffers are being queued or awaited.
void pending_ring::reset(int32_t buffers) {
  if (buffers < 0) buffers = 0;
  if (!entries || capacity != buffers) {
    entries.reset(buffers > 0 ? new pending_entry[static_cast<size_t>(buffers)]() : nullptr);
    capacity = buffers;
  }
  count = 0;
  in_flight = 0;
  head = 0;
  tail = 0;
  taking = 0;
}

namespace {

pdd_rtd_t rtd_of(const backend_dev_t* ctx) { return pdd_rtd_t{ctx->link.dev, ctx->link.channel, ctx->link.rtdev}; }

// With no more buffers than the driver limit, all of them fit in the driver at once and the ring
// is bypassed; in_flight is not maintained in that case.
bool ring_in_use(const backend_dev_t* ctx) {
  return ctx->pending && ctx->pending->capacity > pending_driver_limit;
}

// Moves the oldest ring entry into the driver while fewer than the limit are
// there. The caller's result stands when nothing may move.
int refill(backend_dev_t* ctx, int result) {
  // Held across the driver call too, so two threads cannot hand entries over out of order. Callers
  // must have checked ring_in_use, because pending is dereferenced without a test.
  std::lock_guard<std::mutex> l(ctx->queue_lock);
  pending_ring& ring = *ctx->pending;
  if (ring.in_flight.load() >= pending_driver_limit) return result;
  if (!ring.entries) return GC_ERR_NOT_INITIALIZED;
  ring.taking = 0;
  if (ring.count.load() <= 0) return result;
  const pending_entry entry = ring.entries[static_cast<size_t>(ring.head)];
  ring.head = (ring.head + 1) % ring.capacity;
  ring.count.fetch_sub(1);
  ring.taking = 1;
  if (pcie_dma_add_buf(ctx->link.dev, ctx->link.channel, entry.index)) {
    // Counted only after the driver has accepted the buffer; the matching decrement is in
    // capture_get_buf.
    ring.in_flight.fetch_add(1);
    ring.taking = 0;
    return 0;
  }
  // The driver refused: the entry goes back to the ring, at its end.
  ring.taking = 0;
  if (ring.count.load() < ring.capacity) {
    ring.entries[static_cast<size_t>(ring.tail)] = entry;
    ring.tail = (ring.tail + 1) % ring.capacity;
    ring.count.fetch_add(1);
  }
  return -3;
}

}  // namespace

int capture_announce_buf(backend_dev_t* ctx, const pio_buf_fmt* fmt, void* address, uint64_t size,
                         uint32_t* index) {
  if (!ctx || !ctx->link.dev) return -1;
  if (!fmt || !index) return -2;
  return pio_announce_buf2(ctx->link.dev, ctx->link.channel, fmt, address, size, index) ? 0 : -2;
}

int capture_revoke_buf(backend_dev_t* ctx, uint32_t index) {
  if (!ctx || !ctx->link.dev) return -1;
  return pio_revoke_buf(ctx->link.dev, ctx->link.channel, index) ? 0 : -2;
}

// With refill_only the index is ignored and at most one waiting entry moves. Otherwise a small
// acquisition goes straight to the driver, while a larger one passes through the ring even when
// the driver has room, so buffers queued earlier go first.
int capture_add_buf(backend_dev_t* ctx, uint32_t index, bool refill_only) {
  if (!ctx || !ctx->link.dev) return -1;
  if (!refill_only) {
    if (!ring_in_use(ctx)) return pcie_dma_add_buf(ctx->link.dev, ctx->link.channel, index) ? 0 : -3;
    pending_ring& ring = *ctx->pending;
    if (!ring.entries) return GC_ERR_NOT_INITIALIZED;
    int result = 0;
    {
      std::lock_guard<std::mutex> l(ctx->queue_lock);
      if (ring.count.load() + ring.taking < ring.capacity) {
        ring.entries[static_cast<size_t>(ring.tail)] = pending_entry{0, index};
        ring.tail = (ring.tail + 1) % ring.capacity;
        ring.count.fetch_add(1);
      } else {
        result = GC_ERR_BUSY;
      }
    }
    // The lock had to be released above: refill takes queue_lock itself, and a std::mutex cannot
    // be locked twice by one thread.
    return refill(ctx, result);
  }
  if (!ring_in_use(ctx)) return 0;
  return refill(ctx, 0);
}

int capture_get_buf(backend_dev_t* ctx, uint32_t* index, uint32_t timeout) {
  if (!ctx || !ctx->link.dev || !index) return -1;
  const int rc = pcie_dma_get_buf(ctx->link.dev, ctx->link.channel, index, timeout);
  if (rc == 0) {
    if (ring_in_use(ctx)) {
      // The place is given up before the refill, which would otherwise still see the limit reached
      // and move nothing. The refill's result is dropped, since the caller's buffer has arrived
      // either way.
      ctx->pending->in_flight.fetch_sub(1);
      capture_add_buf(ctx, 0, true);
    }
    return 0;
  }
  if (rc == -4) return GC_ERR_ABORT;
  if (rc == -110 || rc == -85 || rc == -62) return GC_ERR_TIMEOUT;
  ZT_LOG_ERROR("pio_get_buf failed: {}", -rc);
  return GC_ERR_ERROR;
}

int dma_start(backend_dev_t* ctx) {
  if (!ctx || !ctx->link.dev) return -1;
  if (!pcie_dma_start(ctx->link.dev, ctx->link.channel)) {
    ZT_LOG_ERROR("start DMA engine failed!");
    pcie_dma_stop(ctx->link.dev, ctx->link.channel);
    return -4;
  }
  // Must not stay 0, as it is the divisor below: 60 gives 1000000 / 60 = 16666. dma_stop clears
  // the rate, so a restart without a new one falls back to 60 again.
  if (ctx->link.frame_rate == 0) ctx->link.frame_rate = 60;
  std::lock_guard<std::mutex> l(ctx->reg_lock);
  const pdd_rtd_t rtd = rtd_of(ctx);
  if (card_mcb_read(rtd, 0x2800) == 1) {
    if (card_mcb_read(rtd, 0x2803) == 0) card_mcb_write(rtd, 0x2803, 1000000u / ctx->link.frame_rate);
    if (card_mcb_read(rtd, 0x2802) == 0) card_mcb_write(rtd, 0x2802, 125000u);
    if (card_mcb_read(rtd, 0x2804) == 0) card_mcb_write(rtd, 0x2805, 1u);
  }
  return 0;
}

int config_cxp_data_stream(backend_dev_t* ctx, const _cxp_ds_argv* argv, pio_buf_fmt* fmt) {
  if (!ctx || !ctx->link.dev || !argv || !fmt) return -1;
  // The link library's list of stream objects is not thread-safe.
  static std::mutex list_lock;
  // The mutex is static and so covers all devices. It is taken before reg_lock; code that needs
  // both must keep this order or risk a deadlock.
  std::lock_guard<std::mutex> l(list_lock);
  void* stream = nullptr;
  const int rc = create_cxp_data_stream(&stream, ctx->link.dev, ctx->link.channel, ctx->link.rtdev);
  if (rc != 0) return rc;
  set_cxp_ds_argv(stream, *argv);
  {
    std::lock_guard<std::mutex> r(ctx->reg_lock);
    start_cxp_data_stream(stream, *fmt);
  }
  destroy_cxp_data_stream(stream);
  return 0;
}
