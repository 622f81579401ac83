// A 7 MiB burn through flash_core (pieces of 128 KiB, progress lines) against one raw firmware
// write of the same bytes through the card interface, on the emulated Camera Link card, in the
// same run. Ratio = raw time / burn time (1: the pieces cost nothing).
//
// Aim 0.8, not reached: 0.75 (12-16, three runs at a load of 12 to 17 on 8 cores: write 2.55 s,
// burn 3.43 s, raw read 0.86 s). The burn reads every byte back after programming it, and the
// driver's write already reads each piece back itself, so the write holds one read and the burn
// two: the burn cannot beat write / (write + read), 0.75 here, and it meets that bound (the pieces
// and progress lines cost nothing measurable). The driver queues one request at a time, so the
// read-back cannot overlap the next piece's write, and larger reads save only a few transfers per
// 128 KiB. The emulated card's read is now only register transfers (three per 4 bytes, as the
// card's SPI controller takes them; it fetched each byte from the flash store before, when the
// read cost 0.56-0.79 of the write and the burn 0.64-0.69); 0.8 needs a read under a third of the
// program, which the emulator's register path, the same for both, does not give. A real card
// programs its flash many times slower than it reads it.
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
