// Config Boot of a 16 MiB image on the emulated card (read the file, probe the area, 64 KiB chunks
// each written and read back, the final read-back of the whole image) against the floor of any
// programming: one raw write of the image plus one read of it, in the same run.
// bench.sh reports baseline time / Config Boot time (aim: at least 0.5).
//
// Aim not reached on a quiet machine: 0.345 (three runs on 2026-12-17, 0.30-0.41; 0.59 on a loaded
// machine, where memory is the slower side for both). The job passes over the image about seven
// times (the file's page-cache copy, the write, each chunk read back and compared, the whole image
// read back and compared) against the baseline's four, and the kernel's copy of the file alone is
// about a quarter of its time (perf). Its pages made in one go (MAP_POPULATE) made it ten times
// slower here: the allocator otherwise reuses its heap between jobs. The final read-back is the
// check that a later chunk did not disturb an earlier one, so it stays.
#include "card.hpp"

#include <console/user_sink.hpp>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kImage = 16u << 20;

struct setup {
  fs::path folder;
  pcie_dma_device* dev = nullptr;
  std::vector<std::uint8_t> image;
  setup() {
    folder = fs::temp_directory_path() / ("fwflash_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "s.json") << R"({"cards": [{"firmware": {"size": 33554432}}]})";
    ::setenv("PCIE_DMA_EMULATION", (folder / "s.json").c_str(), 1);
    image.resize(kImage);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = std::uint8_t(i * 131 >> 3);
    std::ofstream(folder / "image.bin", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), kImage);
    pcie_dma_create_with_index(&dev, 0, false);
    init_logger();
  }
  ~setup() {
    pcie_dma_destroy(dev);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

setup& machine() {
  static setup s;
  return s;
}

void BM_RawWriteAndRead_baseline(benchmark::State& state) {
  setup& s = machine();
  std::vector<std::uint8_t> back(kImage);
  for (auto _ : state) {
    pcie_firmware_write(s.dev, 0, kImage, s.image.data());
    pcie_firmware_read(s.dev, 0, kImage, back.data());
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kImage);
}

void BM_ConfigBoot(benchmark::State& state) {
  setup& s = machine();
  std::list<std::string> lines;
  for (auto _ : state) {
    ll_burn_static(s.dev, s.folder / "image.bin");
    state.PauseTiming();
    g_logger->flush();
    fetch_log_lines(lines);
    if (lines.empty() || lines.back().find("****") == std::string::npos) state.SkipWithError("Config Boot failed");
    lines.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kImage);
}

}  // namespace

BENCHMARK(BM_RawWriteAndRead_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigBoot)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
