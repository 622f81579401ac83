// DMA calls of the Camera Link back end as the data stream module uses them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "busmaster/pcie_dma.h"
#include "cl/zt_cl_impl.h"

struct pending_entry {
  uint64_t tag;
  uint32_t index;
};

// Buffers waiting for the driver (the data stream resets it at every start).
struct pending_ring {
  std::unique_ptr<pending_entry[]> entries;
  std::atomic<int32_t> count{0};
  std::atomic<int32_t> in_flight{0};
  int32_t capacity = 0;
  int32_t head = 0;
  int32_t tail = 0;
  int32_t taking = 0;

  void reset(int32_t buffers);
};

int capture_announce_buf(backend_dev_t* ctx, const pio_buf_fmt* fmt, void* address, uint64_t size,
                         uint32_t* index);
int capture_revoke_buf(backend_dev_t* ctx, uint32_t index);
// refill: a call of the delivery path that only tops up the driver's queue;
// the Camera Link driver queue takes every buffer at once, so it does nothing.
int capture_add_buf(backend_dev_t* ctx, uint32_t index, bool refill);
int capture_get_buf(backend_dev_t* ctx, uint32_t* index, uint32_t timeout);
int dma_start(backend_dev_t* ctx);
