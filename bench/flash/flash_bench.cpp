// A 7 MiB burn through flash_core (pieces of 128 KiB, progress lines) against one raw firmware
// write of the same bytes through the card interface, on the emulated Camera Link card, in the
// same run. Ratio = raw time / burn time (1: the pieces cost nothing).
//
// Aim 0.8, not reached: the burn reads every byte back after programming it, so it costs a raw
// write plus a raw read, and cannot beat write / (write + read). The driver's write itself already
// reads its bytes back, so the write is erase + program + read, and on the emulated card a program
// and a read move the same words through the same three SPI register accesses per 4 bytes: the
// flash's own busy time (10 us a page, 2 ms a 64 KiB block, far below a real chip's) is what makes
// a write dearer than a read. Measured on 2026-12-16 (three runs, pinned to 4 cores, load 8):
// write 2.26-2.76 s, read 1.02-1.06 s, burn 3.57-3.86 s, ratio 0.63-0.72 (median 0.72) against
// 0.68-0.73 from write / (write + read); before the emulated flash answered a read a transfer at a
// time (byte by byte, asking the clock for each), the read took 1.5-1.7 s and the burn 0.64. A
// real card's flash reads many times faster than it programs and erases, where the same burn
// stays near its raw write.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "flash_console/flash_core.hpp"
#include "vantix_cl/cl_emu.h"
#include "vantix_cl/pcie_ioctl.h"
#include "vcl_port.hpp"

namespace {

constexpr uint32_t kSize = flash_console::kFirmwareRegionSize;

struct Null : flash_console::Output {
  void out(std::string_view) override {}
  void err(std::string_view) override {}
};

std::vector<uint8_t> image() {
  std::vector<uint8_t> v(kSize);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 13 + (i >> 12));
  return v;
}

std::string g_file;

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  char dir[] = "/tmp/flash_bench_XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  const std::string scenario = std::string(dir) + "/bench.json";
  std::ofstream(scenario) << R"({"cards": [{"type": 400, "serial": "ZJBENCH"}]})";
  ::setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
  g_file = std::string(dir) + "/fw.bin";
  const auto data = image();
  std::ofstream(g_file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
}

// One request of the whole firmware region to the card interface per iteration.
void raw_request(benchmark::State& state, uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                 const char* refused) {
  vcl_handle h = vcl_open_interface(0);
  if (h == VCL_INVALID_HANDLE) {
    state.SkipWithError("no emulated card");
    return;
  }
  for (auto _ : state) {
    uint32_t returned = 0;
    if (!vcl_device_io_control(h, code, in.data(), static_cast<uint32_t>(in.size()), out.data(),
                               static_cast<uint32_t>(out.size()), &returned))
      state.SkipWithError(refused);
  }
  vcl_close(h);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

// The request's head: offset 0, the whole region.
std::vector<uint8_t> region_head(size_t room_after) {
  std::vector<uint8_t> in(8 + room_after);
  const uint32_t head[2] = {0, kSize};
  std::memcpy(in.data(), head, 8);
  return in;
}

void BM_raw_firmware_write_baseline(benchmark::State& state) {
  setup();
  const auto data = image();
  std::vector<uint8_t> in = region_head(data.size()), none;
  std::memcpy(in.data() + 8, data.data(), data.size());
  raw_request(state, IOCTL_PCIE_FIRMWARE_WRITE, in, none, "write refused");
}

// The burn reads every byte back after programming it (the driver's acceptance is not the flash's
// content): one raw read of the firmware region, to set beside the write. A burn cannot beat
// write / (write + read) of the raw baseline.
void BM_raw_firmware_read(benchmark::State& state) {
  setup();
  std::vector<uint8_t> out(kSize);
  raw_request(state, IOCTL_PCIE_FIRMWARE_READ, region_head(0), out, "read refused");
}

void BM_burn_7MiB(benchmark::State& state) {
  setup();
  for (auto _ : state) {
    flash_console::VclCardPort port;
    Null out;
    if (flash_console::run({"flash_console_emu", "burn", "-id", "ZJBENCH", "-file", g_file}, port, out) != 0)
      state.SkipWithError("burn failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}

BENCHMARK(BM_raw_firmware_write_baseline)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_burn_7MiB)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_raw_firmware_read)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
