// CoaXPress back end: the per-device context and the capture calls of the
// data stream (buffer announce, queue, wait, DMA start and stop, stream
// geometry) with the pending ring that feeds large buffer sets to the driver.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "busmaster/pcie_dma.h"

class cxp_device;
struct _cxp_ds_argv;

// Queued buffer indexes waiting for a place in the driver's queue.
struct pending_entry {
  uint64_t tag;
  uint32_t index;
};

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

// At most this many ring buffers are in the driver at a time; smaller sets go
// to the driver directly.
inline constexpr int32_t pending_driver_limit = 500;

// Per-device back-end context (the first member is the card's run-time device).
struct backend_dev_t {
  pdd_hdl dev = nullptr;
  uint32_t channel = 0;
  uint32_t rtdev = 0;
  cxp_device* device = nullptr;
  uint32_t frame_rate = 0;
  std::mutex remote_lock;
  std::mutex reg_lock;
  std::mutex queue_lock;
  std::unique_ptr<pending_ring> pending;
};

// Card register word access of the device's DMA channel window (size <= 4).
int local_port_write(backend_dev_t* ctx, uint32_t address, const void* data, uint64_t* size);
int local_port_read(backend_dev_t* ctx, uint32_t address, void* buffer, uint64_t* size);

int capture_announce_buf(backend_dev_t* ctx, const pio_buf_fmt* fmt, void* address, uint64_t size,
                         uint32_t* index);
int capture_revoke_buf(backend_dev_t* ctx, uint32_t index);
int capture_add_buf(backend_dev_t* ctx, uint32_t index, bool refill);
int capture_get_buf(backend_dev_t* ctx, uint32_t* index, uint32_t timeout);
int dma_start(backend_dev_t* ctx);
int dma_stop(backend_dev_t* ctx);
int config_cxp_data_stream(backend_dev_t* ctx, const _cxp_ds_argv* argv, pio_buf_fmt* fmt);
