// Frames per second through a GenTL producer as a consumer drives it (the .cti loaded with
// dlopen, only its exported functions: announce, queue, new-buffer events, re-queue) against
// the emulator's bare fill rate through libbusmaster (announce, add, get) in the same run.
// 4096x3072 Mono8 and 64x64 Mono8; for the small frames also the producer's cost per frame.
//
// Where the time goes at 64x64 (perf record): the producer's own code is under 1 % of the samples;
// the cost is one more thread hand-over per frame. The bare path has one (the engine wakes the
// consumer in get_buf); the producer has two: the engine wakes the delivery thread "playOfCtiDS"
// (blocked in capture_get_buf), which completes the buffer and wakes the consumer in EventGetData.
// Each is a futex wake and a context switch. Locks are uncontended and nothing is allocated per
// frame. Reaching 0.8 would mean handing buffers from the engine to the consumer's wait without
// the delivery thread, which stamps frame IDs and time stamps: that thread is the design.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "busmaster/pcie_dma.h"
#include "producer_library.h"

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
  return elapsed > 0 ? frames / elapsed : 0;
}

// The consumer path through the producer's exports: device `device` (one camera per card).
double producer_rate(const tools::producer_library& p, TL_HANDLE tl, uint32_t device) {
  IF_HANDLE iface = nullptr;
  std::string id, error;
  if (!tools::find_device(p, tl, device, iface, id, error)) {
    std::fprintf(stderr, "producer_stream_bench: %s\n", error.c_str());
    return 0;
  }
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE remote = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  std::vector<BUFFER_HANDLE> bufs;
  double rate = 0;
  char sid[64] = {};
  size_t size = sizeof sid;
  size_t payload = 0;
  INFO_DATATYPE type = 0;
  if (p.IFOpenDevice(iface, id.c_str(), DEVICE_ACCESS_CONTROL, &dev) == GC_ERR_SUCCESS &&
      p.DevGetPort(dev, &remote) == GC_ERR_SUCCESS && p.DevGetDataStreamID(dev, 0, sid, &size) == GC_ERR_SUCCESS &&
      p.DevOpenDataStream(dev, sid, &ds) == GC_ERR_SUCCESS) {
    size = sizeof payload;
    p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size);
    for (int i = 0; i < buffers; ++i) {
      BUFFER_HANDLE b = nullptr;
      if (p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b) != GC_ERR_SUCCESS) break;
      bufs.push_back(b);
      p.DSQueueBuffer(ds, b);
    }
    if (p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev) == GC_ERR_SUCCESS &&
        p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) == GC_ERR_SUCCESS) {
      uint64_t frames = 0;
      const auto t0 = clock_type::now();
      double elapsed = 0;
      while (elapsed < run_seconds) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        if (p.EventGetData(ev, &data, &size, 5000) != GC_ERR_SUCCESS) break;
        ++frames;
        p.DSQueueBuffer(ds, data.BufferHandle);
        elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
      }
      p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
      rate = elapsed > 0 ? frames / elapsed : 0;
    }
  }
  tools::close_stream(p, ds, ev != nullptr, bufs);
  if (dev) p.DevClose(dev);
  p.IFClose(iface);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cti = argc > 1 && argv[1][0] != '-' ? argv[1] : PRODUCER_STREAM_CTI;
  std::string dir;
  const std::string scenario = write_scenario(dir);
  if (scenario.empty()) return 1;
  setenv("PCIE_DMA_EMULATION", scenario.c_str(), 1);
  if (!std::getenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG"))
    setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", PRODUCER_STREAM_CFG, 1);
  setenv("HOME", dir.c_str(), 1);  // the producer's user configuration stays in the run's folder
  tools::producer_library p;
  std::string error;
  TL_HANDLE tl = nullptr;
  if (!p.load(cti, error) || p.GCInitLib() != GC_ERR_SUCCESS || p.TLOpen(&tl) != GC_ERR_SUCCESS) {
    std::fprintf(stderr, "producer_stream_bench: %s\n", error.empty() ? "the producer does not open" : error.c_str());
    return 1;
  }
  // Alternating rounds, best of each: the machine is shared.
  double big_bare = 0, big_producer = 0, small_bare = 0, small_producer = 0;
  for (int round = 0; round < 2; ++round) {
    big_bare = std::max(big_bare, bare_rate(0, 4096, 3072));
    big_producer = std::max(big_producer, producer_rate(p, tl, 0));
    small_bare = std::max(small_bare, bare_rate(1, 64, 64));
    small_producer = std::max(small_producer, producer_rate(p, tl, 1));
  }
  p.TLClose(tl);
  p.GCCloseLib();
  std::printf("4096x3072 Mono8: bare engine %.1f frames/s, producer %.1f frames/s, ratio %.3f (aim >= 0.9)\n", big_bare,
              big_producer, big_bare > 0 ? big_producer / big_bare : 0.0);
  const double cost_us = (small_producer > 0 && small_bare > 0) ? (1e6 / small_producer - 1e6 / small_bare) : 0;
  std::printf(
      "64x64 Mono8: bare engine %.0f frames/s, producer %.0f frames/s, ratio %.3f (aim >= 0.8), "
      "producer cost %.2f us/frame\n",
      small_bare, small_producer, small_bare > 0 ? small_producer / small_bare : 0.0, cost_us);
  std::filesystem::remove_all(dir);
  return 0;
}
