// Frames through the Camera Link card driver (start, completion, fetch, queue
// again) against the emulated card's own fill of the same frames, in the same
// run, for a 64x64 camera and a 2048x1024 camera, with 8 buffers as the producer
// announces by default (4 before: at 2048x1024 a completion's round through the
// interrupt, its DPC and the client's event took longer than the three fills the
// other buffers covered, and the card waited for buffers).
//
// At 64x64 the ratio stays far below 1: the card fills a frame in 0.4-0.9 us, and each
// frame through the driver costs a request round of its own (the completion reaches the
// waiting thread through the emulated interrupt and an event: two thread wake-ups, 5-8 us
// of wall time per frame on the build machine, 3-4 us of CPU on the client's thread). That
// per-request cost bounds the ratio at fill / (fill + request).
// At 2048x1024 the fill takes 60-80 us and the card seldom waits for a buffer (6-7 of the 8
// are queued when it takes the next; it waits when other work keeps the client off its core
// for longer than the buffers cover): the ratio is set by the CPU the completion round takes
// from the card's own thread and core on a two-core run. That round once cost about
// 8 thread switches per frame (the DPC on a thread of its own, both threads woken by each
// other's condition variable, the DPC blocking on the interrupt lock the routine still held,
// waiters woken into a lock still held), 55-80 us of CPU per frame beside the fill; with
// the DPC run on the interrupt's thread after the routine it is 2-3 switches and 22-40 us,
// the card's thread paying only the wake-up of the interrupt's thread (about a tenth of its
// time). Each request record's mapping check once cost a system call (mincore) and each
// 4 KiB descriptor of a buffer a lookup; the record on the caller's live stack now needs
// none (in the Windows build neither: VirtualQuery cost about 4 us a range under wine) and
// a buffer's run of pages is looked up once.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "emu/pattern_source.hpp"
#include "vantix_cl/cl_emu.h"
#include "vantix_cl/cl_emu_test.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace {

constexpr int kBuffers = 8;
struct geometry {
  std::uint32_t width, height, channel;
};
constexpr geometry kSmall{64, 64, 0}, kLarge{2048, 1024, 1};

std::string g_dir;

std::string write_scenario() {
  char dir[] = "/tmp/cldriver_bench_XXXXXX";
  if (::mkdtemp(dir) == nullptr) return {};
  g_dir = dir;
  const std::string path = g_dir + "/bench.json";
  std::ofstream(path) << R"({"cards": [{"type": 400, "cameras": [
      {"kind": "cl", "link": 0, "width": 64, "height": 64, "fps": 0},
      {"kind": "cl", "link": 1, "width": 2048, "height": 1024, "fps": 0}]}]})";
  return path;
}

// The card's own fill: the camera's pattern into the buffers, nothing else.
void card_fill(benchmark::State& state, geometry g) {
  emu::pattern_source src(g.width, g.height, "Mono8", "ramp", 0);
  const std::size_t size = std::size_t(g.width) * g.height;
  std::vector<std::vector<std::uint8_t>> dst(kBuffers, std::vector<std::uint8_t>(size, 1));
  emu::frame_info info;
  int n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(src.fill(dst[n].data(), size, info));
    benchmark::ClobberMemory();
    n = (n + 1) % kBuffers;
  }
}

// Through the driver: buffers queued, each completion fetched and queued again.
void driver_frames(benchmark::State& state, geometry g) {
  static const std::string scenario = write_scenario();
  ::setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
  vcl_handle h = vcl_open_interface(0);
  if (h == VCL_INVALID_HANDLE) {
    state.SkipWithError("no emulated card");
    return;
  }
  vcl::test::camera_feed(0, g.channel, true);
  const std::size_t size = std::size_t(g.width) * g.height;
  std::vector<std::vector<std::uint8_t>> bufs(kBuffers, std::vector<std::uint8_t>(size, 1));
  const std::uint64_t event = vcl_event_create(0, 0);
  std::vector<std::uint8_t> rec(PCIE_DMA_START_SIZE(kBuffers));
  PCIE_DMA_START start{g.channel, std::uint32_t(size), kBuffers, 0, event, {0}};
  std::memcpy(rec.data(), &start, 24);
  for (int i = 0; i < kBuffers; ++i) {
    const std::uint64_t a = reinterpret_cast<std::uintptr_t>(bufs[i].data());
    std::memcpy(rec.data() + 24 + 8 * i, &a, 8);
  }
  std::uint32_t got_bytes = 0;
  if (!vcl_device_io_control(h, IOCTL_PCIE_DMA_START, rec.data(), std::uint32_t(rec.size()), nullptr, 0, &got_bytes)) {
    state.SkipWithError("start failed");
    vcl_close(h);
    return;
  }
  auto add = [&](std::uint32_t index) {
    PCIE_DMA_BUF_REF ref{g.channel, index};
    PCIE_DMA_ADD_BUF out{};
    vcl_device_io_control(h, IOCTL_PCIE_DMA_ADD_BUF, &ref, sizeof ref, &out, sizeof out, &got_bytes);
  };
  for (std::uint32_t i = 0; i < kBuffers; ++i) add(i);
  for (auto _ : state) {
    PCIE_DMA_GET_BUF got{};
    while (!vcl_device_io_control(h, IOCTL_PCIE_DMA_GET_BUF, &g.channel, 4, &got, sizeof got, &got_bytes)) {
      if (vcl_event_wait(event, 10000) != 0) {
        state.SkipWithError("no frame");
        break;
      }
    }
    add(got.index);
  }
  vcl_device_io_control(h, IOCTL_PCIE_DMA_STOP, &g.channel, 4, nullptr, 0, &got_bytes);
  vcl_close(h);
  vcl_event_close(event);
  vcl::test::reset();
}

void BM_CardFill_64x64(benchmark::State& s) { card_fill(s, kSmall); }
void BM_DriverFrames_64x64(benchmark::State& s) { driver_frames(s, kSmall); }
void BM_CardFill_2048x1024(benchmark::State& s) { card_fill(s, kLarge); }
void BM_DriverFrames_2048x1024(benchmark::State& s) { driver_frames(s, kLarge); }
BENCHMARK(BM_CardFill_64x64)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_DriverFrames_64x64)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_CardFill_2048x1024)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DriverFrames_2048x1024)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(1.0);

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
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
  auto find = [&](const std::string& prefix) {
    for (const auto& [name, t] : reporter.seconds)
      if (name.rfind(prefix + "/", 0) == 0 || name == prefix) return t;
    return 0.0;
  };
  for (const char* size : {"64x64", "2048x1024"}) {
    const double fill = find(std::string("BM_CardFill_") + size), driver = find(std::string("BM_DriverFrames_") + size);
    if (fill > 0 && driver > 0)
      std::printf("frames through the driver / card fill rate, %s: ratio %.2f%s\n", size, fill / driver,
                  std::string(size) == "2048x1024" ? " (aim: at least 0.8)" : "");
  }
  benchmark::Shutdown();
  if (!g_dir.empty()) {
    std::remove((g_dir + "/bench.json").c_str());
    ::rmdir(g_dir.c_str());
  }
  return 0;
}
