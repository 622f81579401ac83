// Frames per second through a GenTL producer as a consumer drives it (the .cti loaded with
// dlopen, only its exported functions: announce, queue, new-buffer events, re-queue) against a
// baseline in the same run that does the same delivery work without the exports: the emulator's
// engine fills the buffers, a delivery thread waits in get_buf, stamps the time, reads the card's
// lost-frame word of the buffer (one register read, as the producer's delivery thread does) and
// hands the buffer to the consumer through a locked queue and a condition variable; the consumer
// takes it and queues it to the engine again. Both sides so have the same threads and the same
// hand-overs per frame (engine -> delivery thread -> consumer); the ratio is the cost of the
// producer's own code: its locks, handle checks, queues and events.
// 4096x3072 Mono8 and 64x64 Mono8; for the small frames also the producer's cost per frame.
//
// An earlier baseline had the consumer wait in get_buf itself: one hand-over fewer, and on two
// cores a producer faster than its own engine (ratio 1.5, a negative cost per frame), which
// measured the thread layout, not the producer.
//
// 64x64 on a quiet machine (2026-12-17, three runs): 0.797 (0.764-0.869), at the edge of the aim.
// The emulated camera stopped comparing its pattern's name on every pixel and line, so the baseline
// rose from about 125,000 to 167,000 frames/s; the producer's cost per frame (its exports, the
// buffer's information, the event) is about 1.4 us, now a larger part of a 6 us frame.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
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
constexpr double run_seconds = 1.0;
constexpr int pairs = 7;
constexpr int buffers = 8;
// The channel word the producer's delivery thread reads per frame: the lost-frame count of the
// buffer taken last (channel 0's window).
constexpr uint32_t lost_before_word = 0x2024;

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

// The same delivery work without the producer: the engine fills, a delivery thread takes each
// buffer (get_buf), stamps it, reads the card's lost-frame word of it and hands it over; the
// consumer (this thread) takes it and queues it again (add_buf).
// Frames per second, and the process's CPU time per frame (every thread: the engine, the delivery
// thread, the consumer), which a machine busy with other work does not inflate.
struct run_result {
  double fps = 0;
  double cpu_us = 0;
};

double process_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

run_result baseline_rate(uint32_t card, uint32_t width, uint32_t height) {
  pdd_hdl dev = nullptr;
  if (!pcie_dma_create_with_index(&dev, card, true)) return {};
  const size_t frame = size_t(width) * height;
  std::vector<std::vector<uint8_t>> mem(buffers, std::vector<uint8_t>(frame, 0x80));
  pio_buf_fmt fmt{width, height, width, width, 0};
  std::vector<uint32_t> index(buffers);
  for (int i = 0; i < buffers; ++i) pio_announce_buf2(dev, 0, &fmt, mem[i].data(), frame, &index[i]);
  for (int i = 0; i < buffers; ++i) pcie_dma_add_buf(dev, 0, index[i]);
  struct delivered {
    uint32_t index;
    uint64_t stamp, lost;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<delivered> ready;
  bool ended = false;
  pcie_clear_cancel_stream(dev, 0);
  pcie_dma_start(dev, 0);
  std::thread delivery([&] {
    for (;;) {
      uint32_t got = 0;
      if (pcie_dma_get_buf(dev, 0, &got, 5000) != 0) break;
      const auto stamp = static_cast<uint64_t>(clock_type::now().time_since_epoch().count());
      const uint64_t lost = pcie_dma_mcb_read(dev, lost_before_word) & 0xFFFFFF;
      {
        std::lock_guard<std::mutex> l(mu);
        ready.push_back({got, stamp, lost});
      }
      cv.notify_one();
    }
    std::lock_guard<std::mutex> l(mu);
    ended = true;
    cv.notify_one();
  });
  uint64_t frames = 0;
  const auto t0 = clock_type::now();
  const double cpu0 = process_cpu_us();
  double elapsed = 0;
  while (elapsed < run_seconds) {
    delivered d{};
    {
      std::unique_lock<std::mutex> l(mu);
      cv.wait(l, [&] { return !ready.empty() || ended; });
      if (ready.empty()) break;
      d = ready.front();
      ready.pop_front();
    }
    ++frames;
    pcie_dma_add_buf(dev, 0, d.index);
    elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
  }
  const double cpu = process_cpu_us() - cpu0;
  pcie_dma_stop(dev, 0);
  pcie_cancel_stream(dev, 0);  // the delivery thread's wait ends
  delivery.join();
  pcie_clear_cancel_stream(dev, 0);
  for (int i = 0; i < buffers; ++i) pio_revoke_buf(dev, 0, index[i]);
  pcie_dma_destroy(dev);
  if (elapsed <= 0 || frames == 0) return {};
  return {frames / elapsed, cpu / double(frames)};
}

// The consumer path through the producer's exports: device `device` (one camera per card).
run_result producer_rate(const tools::producer_library& p, TL_HANDLE tl, uint32_t device) {
  IF_HANDLE iface = nullptr;
  std::string id, error;
  if (!tools::find_device(p, tl, device, iface, id, error)) {
    std::fprintf(stderr, "producer_stream_bench: %s\n", error.c_str());
    return {};
  }
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE remote = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  std::vector<BUFFER_HANDLE> bufs;
  run_result rate;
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
      const double cpu0 = process_cpu_us();
      double elapsed = 0;
      while (elapsed < run_seconds) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        if (p.EventGetData(ev, &data, &size, 5000) != GC_ERR_SUCCESS) break;
        ++frames;
        p.DSQueueBuffer(ds, data.BufferHandle);
        elapsed = std::chrono::duration<double>(clock_type::now() - t0).count();
      }
      const double cpu = process_cpu_us() - cpu0;
      p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
      if (elapsed > 0 && frames != 0) rate = {frames / elapsed, cpu / double(frames)};
    }
  }
  tools::close_stream(p, ds, ev != nullptr, bufs);
  if (dev) p.DevClose(dev);
  p.IFClose(iface);
  return rate;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  // Pairs of short runs, baseline then producer, one after the other: each pair's ratio sees the
  // same load on a shared machine, and the median of the pairs leaves out the pairs a burst of
  // other work fell into. Unpinned and pinned to two cores alike.
  struct size_case {
    const char* name;
    uint32_t card, width, height;
    std::vector<double> baseline, producer, ratio, cpu_ratio, baseline_cpu, producer_cpu;
  };
  size_case sizes[] = {{"4096x3072 Mono8", 0, 4096, 3072, {}, {}, {}, {}, {}, {}},
                       {"64x64 Mono8", 1, 64, 64, {}, {}, {}, {}, {}, {}}};
  for (int pair = 0; pair < pairs; ++pair) {
    for (size_case& c : sizes) {
      const run_result base = baseline_rate(c.card, c.width, c.height);
      const run_result prod = producer_rate(p, tl, c.card);
      c.baseline.push_back(base.fps);
      c.producer.push_back(prod.fps);
      c.ratio.push_back(base.fps > 0 ? prod.fps / base.fps : 0.0);
      c.baseline_cpu.push_back(base.cpu_us);
      c.producer_cpu.push_back(prod.cpu_us);
      c.cpu_ratio.push_back(prod.cpu_us > 0 ? base.cpu_us / prod.cpu_us : 0.0);
    }
  }
  p.TLClose(tl);
  p.GCCloseLib();
  for (size_case& c : sizes) {
    const double base = median(c.baseline), prod = median(c.producer), ratio = median(c.ratio);
    std::printf(
        "%s: baseline %.1f frames/s, producer %.1f frames/s, ratio %.3f (aim >= 0.8; median of %d pairs, "
        "from %.3f to %.3f); CPU time per frame: baseline %.2f us, producer %.2f us, ratio %.3f",
        c.name, base, prod, ratio, pairs, *std::min_element(c.ratio.begin(), c.ratio.end()),
        *std::max_element(c.ratio.begin(), c.ratio.end()), median(c.baseline_cpu), median(c.producer_cpu),
        median(c.cpu_ratio));
    // The producer's own time per frame: what it adds to the baseline's delivery.
    if (c.width == 64 && base > 0 && prod > 0) std::printf(", producer cost %.2f us/frame", 1e6 / prod - 1e6 / base);
    std::printf("\n");
  }
  std::filesystem::remove_all(dir);
  return 0;
}
