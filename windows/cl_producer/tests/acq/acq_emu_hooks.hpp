// The emulated driver's DMA log and faults for the wine tests, reached from a
// file that includes no windows.h (the driver layer's types clash with it).
#pragma once

#include <cstdint>
#include <vector>

namespace acq_hooks {

enum class dma_kind : std::uint32_t {
  start,
  add,
  get,
  stop
};
struct dma_record {
  dma_kind kind;
  bool ok;
  std::uint32_t count;
  std::vector<std::uint64_t> addresses;
  std::uint32_t index;
};

void reset();
void clear_logs();
std::vector<dma_record> dma_log();
void refuse_dma(dma_kind kind, std::uint32_t skip = 0);
void report_index(std::uint32_t index);
bool drop_link(std::uint32_t instance, std::uint32_t link, bool dropped);
void camera_feed(std::uint32_t instance, std::uint32_t channel, bool on);

}  // namespace acq_hooks
