// Frames per second through the data stream's whole path (queue, engine,
// delivery thread, new-buffer event, re-queue) against the emulator's bare
// fill rate through libbusmaster (announce, add, get) in the same run.
// 4096x3072 Mono8: the ratio; 64x64 Mono8: frames per second and the cost
// per frame of the producer path.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "stream_fixture.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr double run_seconds = 2.0;
constexpr int buffers = 8;

// Card 0: 4096x3072 Mono8; card 1: 64x64 Mono8; both free-running.
std::string write_scenario(std::string& dir_out) {
  char dir[] = "/tmp/producer_stream_bench_XXXXXX";
  if (!mkdtemp(dir)) return {};
  dir_out = dir;
  const std::string path = dir_out + "/bench.json";
  std::ofstream(path) << R"({"cards": [
    {"type": 385, "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 4096, "height": 3072,
                               "pixel_format": "Mono8", "fps": 0, "pattern": "ramp"}]},
    {"type": 385, "cameras": [{"kind": "cxp", "link": 0, "links": 1, "width": 64, "height": 64,
                               "pixel_format": "Mono8", "fps": 0, "pattern": "ramp"}]}]})";
  return path;
}

// The engine alone: announce, queue, collect and re-queue through libbusmaster.
double bare_rate(uint32_t card, uint32_t width, uint32_t height) {
  pdd_hdl dev = nullptr;
  if (!pcie_dma_create_with_index(&dev, card, true)) return 0;
  const size_t frame = size_t(width) * height;
  std::vector<std::vector<uint8_t>> mem(buffers, std::vector<uint8_t>(frame));
  pio_buf_fmt fmt{width, height, width, width, 0};
  std::vector<uint32_t> index(buffers);
  for (int i = 0; i < buffers; ++i) pio_announce_buf2(dev, 0, &fmt, mem[i].data(), frame, &index[i]);
  for (int i = 0; i < buffers; ++i) pcie_dma_add_buf(dev, 0, index[i]);
  pcie_dma_start(dev, 0);
  uint64_t frames = 0;
  const auto t0 = clock_type::now();
  double elapsed = 0;
  while (elapsed < run_seconds) {
    uint32_t got = 0;
    if (pcie_dma_get_buf(dev, 0, &got, 5000) != 0) break;
    ++frames;
    pcie_dma_add_buf(dev, 0, got);
    elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
  }
  pcie_dma_stop(dev, 0);
  for (int i = 0; i < buffers; ++i) pio_revoke_buf(dev, 0, index[i]);
  pcie_dma_destroy(dev);
  return frames / elapsed;
}

// The producer path: stream buffers, delivery thread, listener, re-queue.
double stream_rate(uint32_t card, uint32_t width, uint32_t height) {
  card_link ctx;
  if (!ctx.open_card(card)) return 0;
  scripted_device device;
  device.ctx = &ctx;
  device.ints["Width"] = width;
  device.ints["Height"] = height;
  stream_descriptor desc;
  double rate = 0;
  {
    CGentlDataStream stream;
    if (!stream.open("stream0", &ctx, &desc, &device) || !stream.calc_payloadsize()) return 0;
    for (int i = 0; i < buffers; ++i) {
      BUFFER_HANDLE b = nullptr;
      stream.DSAllocAndAnnounceBuffer(stream.payload_size(), nullptr, &b);
      stream.DSQueueBuffer(b);
    }
    EVENT_HANDLE e = nullptr;
    stream.register_new_buffer(&e);
    auto listener = stream.find_listener(e);
    stream.DSStartAcquisition(0, GENTL_INFINITE);
    uint64_t frames = 0;
    const auto t0 = clock_type::now();
    double elapsed = 0;
    while (elapsed < run_seconds) {
      new_buffer_data d{};
      if (listener->get_new_buf(&d, 5000) != 0) break;
      ++frames;
      stream.DSQueueBuffer(d.buffer);
      elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
    }
    stream.DSStopAcquisition();
    rate = frames / elapsed;
  }
  ctx.release();
  return rate;
}

}  // namespace

int main() {
  std::string dir;
  const std::string scenario = write_scenario(dir);
  if (scenario.empty()) return 1;
  setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
  // Alternating rounds, best of each: the machine is shared.
  double big_bare = 0, big_stream = 0, small_bare = 0, small_stream = 0;
  for (int round = 0; round < 2; ++round) {
    big_bare = std::max(big_bare, bare_rate(0, 4096, 3072));
    big_stream = std::max(big_stream, stream_rate(0, 4096, 3072));
    small_bare = std::max(small_bare, bare_rate(1, 64, 64));
    small_stream = std::max(small_stream, stream_rate(1, 64, 64));
  }
  std::printf("4096x3072 Mono8: bare engine %.1f frames/s, GenTL path %.1f frames/s, ratio %.3f (aim >= 0.9)\n",
              big_bare, big_stream, big_bare > 0 ? big_stream / big_bare : 0.0);
  const double cost_us = (small_stream > 0 && small_bare > 0) ? (1e6 / small_stream - 1e6 / small_bare) : 0;
  std::printf("64x64 Mono8: bare engine %.0f frames/s, GenTL path %.0f frames/s, ratio %.3f, "
              "producer cost %.2f us/frame (aim < 5 us)\n",
              small_bare, small_stream, small_bare > 0 ? small_stream / small_bare : 0.0, cost_us);
  std::filesystem::remove_all(dir);
  return 0;
}
