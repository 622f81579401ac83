// Frames per second through the producer's acquisition (delivery thread, a
// stream ring, a consumer thread queueing each buffer back) against the
// emulated DMA engine's own completion rate read through the card access
// layer (dma_start, then wait, capture_get_buf, capture_add_buf), same
// scenario and run, 64x64 and 2048x1024 Mono8:
//   scripts/winrun build-win/bench/clacq_bench.exe
// The full road through EventGetData and DSQueueBuffer of the .cti needs the
// data stream module; this measures the acquisition it will hold.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "acq_emu_hooks.hpp"
#include "cl_producer/acquisition_link.hpp"
#include "cl_producer/base.hpp"
#include "fake_stream.hpp"

using namespace clwin;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kBuffers = 8;
constexpr auto kRun = std::chrono::seconds(2);

bool open_link(cl_link_ctx& ctx, int link) {
  ctx.card.link_index = link;
  ctx.card.dma_channel = link;
  if (zt_create_cl_dma(&ctx, 0) != 0) return false;
  acq_hooks::camera_feed(0, static_cast<std::uint32_t>(link), true);
  return true;
}

// The card's own rate: every completion taken and handed back at once.
double raw_rate(int link, std::uint64_t frame) {
  cl_link_ctx ctx;
  if (!open_link(ctx, link)) return 0;
  std::vector<std::vector<std::uint8_t>> buffers(kBuffers, std::vector<std::uint8_t>(frame));
  std::vector<std::uint64_t> addresses;
  for (auto& b : buffers) addresses.push_back(reinterpret_cast<std::uintptr_t>(b.data()));
  if (dma_start(&ctx, addresses.data(), kBuffers, static_cast<std::uint32_t>(frame)) != 0) return 0;
  for (std::uint32_t i = 0; i < kBuffers; ++i) capture_add_buf(&ctx, i);
  std::uint64_t frames = 0;
  const auto t0 = clock_type::now();
  while (clock_type::now() - t0 < kRun) {
    WaitForSingleObject(ctx.card.dma_event, 100);
    std::uint32_t index = 0, pending = 0;
    while (capture_get_buf(&ctx, &index, &pending) == 0 && pending != 0) {
      ++frames;
      capture_add_buf(&ctx, index);
    }
  }
  const double seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  dma_stop(&ctx);
  zt_destroy_cl_dma(&ctx);
  return frames / seconds;
}

class bench_stream : public acqtest::fake_stream {
 public:
  bool buffer_trace() override { return false; }
  void log(unsigned, const char*, int, const char*) override {}
  std::uint64_t now_ns() override { return counter_now_ns(); }
};

double acquisition_rate(int link, std::uint64_t frame) {
  cl_link_ctx ctx;
  if (!open_link(ctx, link)) return 0;
  link_dma card(ctx);
  bench_stream stream;
  stream.payload = frame;
  stream.announce(kBuffers, frame);
  for (std::size_t n = 0; n < kBuffers; ++n) stream.queue(n);
  std::uint64_t frames = 0;
  double seconds = 0;
  {
    stream_acquisition acq(stream, card, stream.stream_lock);
    if (acq.start(0, 0) != 0) return 0;
    const auto t0 = clock_type::now();
    while (clock_type::now() - t0 < kRun) {
      const auto got = stream.fetch(std::chrono::milliseconds(100));
      if (!got) continue;
      ++frames;
      stream.queue(*got, &acq);
    }
    seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    acq.stop(0);
  }
  zt_destroy_cl_dma(&ctx);
  return frames / seconds;
}

}  // namespace

int main() {
  g_log().console = false;
  if (const char* named = std::getenv("PCIE_DMA_EMULATION"); !named || !*named)
    _putenv("PCIE_DMA_EMULATION=" CLACQ_SCENARIO);
  struct size_case {
    const char* name;
    int link;
    std::uint64_t frame;
  };
  for (const size_case& c : {size_case{"64x64 Mono8", 0, 64 * 64}, size_case{"2048x1024 Mono8", 1, 2048 * 1024}}) {
    const double raw = raw_rate(c.link, c.frame);
    const double acq = acquisition_rate(c.link, c.frame);
    std::printf("%-16s card %.0f frames/s, acquisition %.0f frames/s, ratio %.2f\n", c.name, raw, acq,
                raw > 0 ? acq / raw : 0.0);
  }
  return 0;
}
