// CoaXPress back end, capture half: the data stream's buffer traffic on the
// device's DMA channel (announce, revoke, queue, wait), DMA start and the
// stream geometry, with the pending ring that feeds large buffer sets to the
// driver. The connection context and the card register words are in
// cxp/zt_cxp_impl.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "busmaster/pcie_dma.h"
#include "cxp/zt_cxp_impl.h"

struct _cxp_ds_argv;

// Queued buffer indexes waiting for a place in the driver's queue.
struct pending_entry {
  uint64_t tag;
  uint32_t index;
};

// Created in the device's context by the first start, kept across starts;
// freed when the stream closes.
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

int capture_announce_buf(backend_dev_t* ctx, const pio_buf_fmt* fmt, void* address, uint64_t size,
                         uint32_t* index);
int capture_revoke_buf(backend_dev_t* ctx, uint32_t index);
int capture_add_buf(backend_dev_t* ctx, uint32_t index, bool refill);
int capture_get_buf(backend_dev_t* ctx, uint32_t* index, uint32_t timeout);
int dma_start(backend_dev_t* ctx);
int config_cxp_data_stream(backend_dev_t* ctx, const _cxp_ds_argv* argv, pio_buf_fmt* fmt);
