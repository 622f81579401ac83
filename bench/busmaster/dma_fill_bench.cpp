// The emulator's DMA fill of 4096x3072 Mono8 buffers against a plain memcpy of
// the same size, in the same run. Prints fill rate / memcpy rate.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "busmaster/pcie_dma.h"
#include "emu/pattern_source.hpp"

namespace {

// Three benchmarks move the same 4096x3072 frame through a ring of four buffers: a copy, the bare
// generator, and the queue-and-collect cycle of the emulated card. While they run, ratio_reporter
// keeps one time per frame by benchmark name, and main afterwards divides the copy's time by each
// of the others. BM_DmaFill creates the scenario directory on its first call and leaves the path
// in g_scenario_dir, from which main removes it at the end.
constexpr std::uint32_t kWidth = 4096, kHeight = 3072;
// The cast comes first so that the product is computed as size_t: 4096 * 3072 = 12,582,912 bytes,
// one byte per pixel.
constexpr std::size_t kFrame = std::size_t(kWidth) * kHeight;
constexpr int kBuffers = 4;

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> src(kFrame, 0x5A);
  // Every destination byte is written here, before timing starts, so the loop does not pay for the
  // first touch of the pages.
  std::vector<std::vector<std::uint8_t>> dst(kBuffers, std::vector<std::uint8_t>(kFrame, 1));
  int n = 0;
  for (auto _ : state) {
    std::memcpy(dst[n].data(), src.data(), kFrame);
    benchmark::DoNotOptimize(dst[n].data());
    // Makes the compiler treat memory as read here, so the copy cannot be dropped as unused.
    benchmark::ClobberMemory();
    n = (n + 1) % kBuffers;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrame));
}

// The pattern generator alone.
void BM_PatternFill(benchmark::State& state) {
  emu::pattern_source src(kWidth, kHeight, "Mono8", "ramp", 0);
  std::vector<std::vector<std::uint8_t>> dst(kBuffers, std::vector<std::uint8_t>(kFrame, 1));
  emu::frame_info info;
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.fill(dst[n].data(), kFrame, info));
    benchmark::ClobberMemory();
    n = (n + 1) % kBuffers;
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrame));
}

std::string g_scenario_dir;

std::string write_scenario() {
  char dir[] = "/tmp/busmaster_bench_XXXXXX";
  // mkdtemp replaces the X characters in place, so dir has to be a writable array. On failure the
  // path is empty and g_scenario_dir stays empty, which makes main skip its cleanup.
  if (::mkdtemp(dir) == nullptr) return {};
  g_scenario_dir = dir;
  const std::string path = g_scenario_dir + "/bench.json";
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // path is handed on.
  std::ofstream(path) << R"({"cards": [{"type": 384, "cameras": [{"kind": "cxp", "link": 0, "links": 4,
      "width": 4096, "height": 3072, "pixel_format": "Mono8", "fps": 0, "pattern": "ramp"}]}]})";
  return path;
}

// Through libbusmaster and the emulated driver: buffers queued to the engine,
// collected and queued again, as a producer's delivery thread does.
void BM_DmaFill(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count; the
  // static keeps it to one directory and file.
  static const std::string scenario = write_scenario();
  ::setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
  pdd_hdl h = nullptr;
  if (!pcie_dma_create_with_index(&h, 0, true)) {
    state.SkipWithError("no emulated card");
    return;
  }
  std::vector<std::vector<std::uint8_t>> bufs(kBuffers, std::vector<std::uint8_t>(kFrame, 1));
  const pio_buf_fmt fmt{kWidth, kHeight, kWidth, kWidth, 0};
  for (auto& b : bufs) {
    std::uint32_t index = 0;
    pio_announce_buf2(h, 0, &fmt, b.data(), kFrame, &index);
  }
  pcie_dma_start(h, 0);
  pcie_clear_cancel_stream(h, 0);
  // Queues by the numbers 0 to 3, not by the indexes the announce calls returned, so it counts on
  // numbering from 0.
  for (std::uint32_t i = 0; i < kBuffers; ++i) pcie_dma_add_buf(h, 0, i);
  for (auto _ : state) {
    std::uint32_t index = 0;
    if (pcie_dma_get_buf(h, 0, &index, 10000) != 0) {
      state.SkipWithError("get_buf failed");
      break;
    }
    // The index just collected goes straight back, so the same four buffers stay in circulation.
    pcie_dma_add_buf(h, 0, index);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kFrame));
  // Stop and cancel come before the revokes, and all of it before bufs goes out of scope, since
  // the engine was given raw pointers into it.
  pcie_dma_stop(h, 0);
  pcie_cancel_stream(h, 0);
  for (std::uint32_t i = 0; i < kBuffers; ++i) pio_revoke_buf(h, 0, i);
  pcie_dma_destroy(h);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PatternFill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DmaFill)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Keeps each run's time per frame for the ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  // Keyed by the full name, to which the library appends the run's options; hence the prefix
  // search in main.
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.iterations > 0 && !r.error_occurred) seconds[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // rfind with position 0 matches only at the start of the name. A benchmark that was filtered out
  // or failed gives 0.0, and its ratio line is then left out.
  auto find = [&](const char* prefix) {
    for (const auto& [name, t] : reporter.seconds)
      if (name.rfind(prefix, 0) == 0) return t;
    return 0.0;
  };
  const double copy = find("BM_Memcpy"), pattern = find("BM_PatternFill"), dma = find("BM_DmaFill");
  // Both sides move equal bytes per iteration, so the rate ratio is the inverse of the time ratio:
  // 2 ms for the copy against 2.5 ms gives 0.80.
  if (copy > 0 && pattern > 0) std::printf("pattern fill / memcpy rate: %.2f\n", copy / pattern);
  if (copy > 0 && dma > 0) std::printf("emulator DMA fill / memcpy rate: %.2f (aim: at least 0.8)\n", copy / dma);
  benchmark::Shutdown();
  if (!g_scenario_dir.empty()) {
    std::remove((g_scenario_dir + "/bench.json").c_str());
    ::rmdir(g_scenario_dir.c_str());
  }
  return 0;
}
