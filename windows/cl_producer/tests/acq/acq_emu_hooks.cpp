/*
 * Passes each hook on to its vcl::test counterpart, converting only DMA kinds and log records, so
 * callers compile against plain types alone.
 */
#include "acq_emu_hooks.hpp"

#include "vantix_cl/cl_emu_test.hpp"

namespace acq_hooks {

void reset() { vcl::test::reset(); }
void clear_logs() { vcl::test::clear_logs(); }
std::vector<dma_record> dma_log() {
  std::vector<dma_record> out;
  // Kinds are cast by number, here and back in refuse_dma(), so both dma_kind enums must keep
  // their enumerators in the same order.
  for (const auto& r : vcl::test::dma_log())
    out.push_back({static_cast<dma_kind>(r.kind), r.ok, r.count, r.addresses, r.index});
  return out;
}
void refuse_dma(dma_kind kind, std::uint32_t skip) {
  vcl::test::refuse_dma(static_cast<vcl::test::dma_kind>(kind), skip);
}
void report_index(std::uint32_t index) { vcl::test::report_index(index); }
bool drop_link(std::uint32_t instance, std::uint32_t link, bool dropped) {
  return vcl::test::drop_link(instance, link, dropped);
}
void camera_feed(std::uint32_t instance, std::uint32_t channel, bool on) {
  vcl::test::camera_feed(instance, channel, on);
}

}  // namespace acq_hooks
