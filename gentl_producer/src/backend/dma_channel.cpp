/*
 * Moves buffer indexes between the caller and the driver's DMA queue, holding back in a ring those
 * that exceed the driver's limit. After prepare has sized the ring, queue appends an index and
 * refill passes the oldest one on; each successful take frees a driver place and calls refill
 * again. Without a ring in use, queue goes straight to the driver. Ring positions change under
 * m_queue_lock, except in the reset that prepare makes, so prepare must not overlap queue or take.
 */
#include "dma_channel.h"

#include <cerrno>

#include <ztlog/log.hpp>

#include "card_backend.h"

void pending_ring::reset(int32_t buffers) {
  if (buffers < 0) buffers = 0;
  // An array of the right size is reused with its old entries; they are unreachable once count is
  // zero.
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

int dma_channel::announce(const pio_buf_fmt* fmt, void* address, uint64_t size, uint32_t* index) {
  if (!m_dev) return code(backend_error::no_card);
  if (!fmt || !index) return code(backend_error::refused);
  return pio_announce_buf2(m_dev, m_channel, fmt, address, size, index) ? 0 : code(backend_error::refused);
}

int dma_channel::revoke(uint32_t index) {
  if (!m_dev) return code(backend_error::no_card);
  return pio_revoke_buf(m_dev, m_channel, index) ? 0 : code(backend_error::refused);
}

// The ring is made even for small sets, but used only above the limit: with a limit of 500, 800
// buffers go through it and 500 go directly to the driver.
void dma_channel::prepare(int32_t buffers) {
  if (m_limit <= 0) return;
  if (!m_ring) m_ring = std::make_unique<pending_ring>();
  m_ring->reset(buffers);
}

// Moves the oldest ring entry into the driver while fewer than the limit are
// there. The caller's result stands when nothing may move.
int dma_channel::refill(int result) {
  std::lock_guard<std::mutex> l(m_queue_lock);
  pending_ring& ring = *m_ring;
  // At the limit the entry stays in the ring until take lowers in_flight.
  if (ring.in_flight.load() >= m_limit) return result;
  if (!ring.entries) return GC_ERR_NOT_INITIALIZED;
  ring.taking = 0;
  if (ring.count.load() <= 0) return result;
  const pending_entry entry = ring.entries[static_cast<size_t>(ring.head)];
  ring.head = (ring.head + 1) % ring.capacity;
  ring.count.fetch_sub(1);
  ring.taking = 1;
  if (pcie_dma_add_buf(m_dev, m_channel, entry.index)) {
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
  return code(backend_error::queue_refused);
}

int dma_channel::queue(uint32_t index) {
  if (!m_dev) return code(backend_error::no_card);
  if (!ring_in_use()) return pcie_dma_add_buf(m_dev, m_channel, index) ? 0 : code(backend_error::queue_refused);
  pending_ring& ring = *m_ring;
  if (!ring.entries) return GC_ERR_NOT_INITIALIZED;
  int result = 0;
  {
    std::lock_guard<std::mutex> l(m_queue_lock);
    if (ring.count.load() + ring.taking < ring.capacity) {
      ring.entries[static_cast<size_t>(ring.tail)] = pending_entry{0, index};
      ring.tail = (ring.tail + 1) % ring.capacity;
      ring.count.fetch_add(1);
    } else {
      result = GC_ERR_BUSY;
    }
  }
  return refill(result);
}

// The one place where the driver's wait results become GenTL codes.
int dma_channel::take(uint32_t* index, uint32_t timeout_ms) {
  if (!m_dev || !index) return code(backend_error::no_card);
  // Waits without m_queue_lock, so other threads can queue buffers meanwhile.
  const int rc = pcie_dma_get_buf(m_dev, m_channel, index, timeout_ms);
  if (rc == 0) {
    if (ring_in_use()) {
      // Must precede refill, which would otherwise still see a full driver queue and move nothing.
      m_ring->in_flight.fetch_sub(1);
      refill(0);
    }
    return 0;
  }
  if (rc == -EINTR) return GC_ERR_ABORT;  // the stream was cancelled
  if (rc == -ETIMEDOUT || rc == -ERESTART || rc == -ETIME) return GC_ERR_TIMEOUT;
  LOG_ERROR(producer_logger(), "pio_get_buf failed: {}", -rc);
  return GC_ERR_ERROR;
}

bool dma_channel::start() { return m_dev && pcie_dma_start(m_dev, m_channel); }

bool dma_channel::stop() { return m_dev && pcie_dma_stop(m_dev, m_channel); }

void dma_channel::cancel() {
  if (m_dev) pcie_cancel_stream(m_dev, m_channel);
}

void dma_channel::clear_cancel() {
  if (m_dev) pcie_clear_cancel_stream(m_dev, m_channel);
}
