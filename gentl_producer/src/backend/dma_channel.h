// The DMA channel of one device over libbusmaster: buffer announce, revoke,
// queue and take, start and stop. Channels whose driver queue is bounded feed
// larger buffer sets through a pending ring the channel owns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "busmaster/pcie_dma.h"

struct pending_entry {
  uint64_t tag;
  uint32_t index;
};

// Queued buffer indexes waiting for a place in the driver's queue.
struct pending_ring {
  std::unique_ptr<pending_entry[]> entries;
  std::atomic<int32_t> count{0};
  std::atomic<int32_t> in_flight{0};
  int32_t capacity = 0;
  int32_t head = 0;
  int32_t tail = 0;
  int32_t taking = 0;

  // Empties the ring for a new acquisition with room for `buffers` entries.
  void reset(int32_t buffers);
};

// At most this many ring buffers are in a bounded driver queue at a time;
// smaller sets go to the driver directly.
inline constexpr int32_t pending_driver_limit = 500;

class dma_channel {
 public:
  // driver_queue_limit 0: the driver takes every buffer at once (no ring).
  explicit dma_channel(int32_t driver_queue_limit) : m_limit(driver_queue_limit) {}
  dma_channel(const dma_channel&) = delete;
  dma_channel& operator=(const dma_channel&) = delete;

  void attach(pdd_hdl device, uint32_t channel) {
    m_dev = device;
    m_channel = channel;
  }
  void detach() { m_dev = nullptr; }
  pdd_hdl device() const { return m_dev; }
  uint32_t channel() const { return m_channel; }

  int announce(const pio_buf_fmt* fmt, void* address, uint64_t size, uint32_t* index);
  int revoke(uint32_t index);
  // Hands a buffer to the engine (through the ring when it is in use);
  // GC_ERR_BUSY for a full ring, backend_error::queue_refused for a refusal.
  int queue(uint32_t index);
  // Waits for a filled buffer: 0, GC_ERR_TIMEOUT, GC_ERR_ABORT or GC_ERR_ERROR.
  int take(uint32_t* index, uint32_t timeout_ms);
  // Sets the ring up for an acquisition of `buffers` buffers.
  void prepare(int32_t buffers);
  bool start();
  bool stop();
  void cancel();
  void clear_cancel();
  const pending_ring* ring() const { return m_ring.get(); }

 private:
  bool ring_in_use() const { return m_ring && m_limit > 0 && m_ring->capacity > m_limit; }
  int refill(int result);

  pdd_hdl m_dev = nullptr;
  uint32_t m_channel = 0;
  int32_t m_limit;
  std::mutex m_queue_lock;  // the ring's positions
  std::unique_ptr<pending_ring> m_ring;
};
