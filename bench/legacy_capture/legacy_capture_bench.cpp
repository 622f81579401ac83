// Frames per second published by the older viewer's capture (legacy_viewer/gentl_datastream's
// ds_capture, 8 buffers, no consumer) against gentl_grab's loop (8 buffers of its own, wait for
// new-buffer events, re-queue at once) on the same stream of the emulated card, in the same
// process: 64x64 and 4096x3072 Mono8, free-running, each size in a child process of its own.
// The two sides take turns in short rounds; each side's fastest round counts, since load on the
// machine only ever slows a round.
//
// The capture once handed buffers back only when more than half of them were ready (0.52-0.69 of
// the loop at 64x64, as the loop holding half its buffers); its buffer manager now keeps the newest
// half only while a consumer that walks on from a frame it holds (the saver) holds one.
//
// A frame asks only its time stamp since a buffer's memory address is asked at its first delivery
// after the announce: capture thread in callgrind 3,790 instructions a frame before, 3,270 after;
// the rate did not move (0.99 of the capture asking the address every frame, rounds in turn in one
// process on two shared cores, eight runs): the producer's and the emulator's threads decide it.
#include <QCoreApplication>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../child_run.h"
#include "../legacy_modules.h"
#include "ds_capture.h"
#include "zt_cti_loader.h"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr double round_seconds = 0.25;
constexpr int rounds = 11;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

using modules = bench_support::legacy_modules;

// gentl_grab's loop: its own 8 buffers, events, re-queue at once.  With `hold_half` it holds
// delivered buffers as the capture's buffer manager did with no consumer: once more than half
// of them are delivered, all but the newest go back, oldest first.
double plain_loop_rate(const modules& m, size_t payload, bool hold_half) {
  constexpr size_t nbuf = 8;
  std::vector<std::vector<uint8_t>> mem(nbuf, std::vector<uint8_t>(payload));
  std::vector<BUFFER_HANDLE> bufs(nbuf);
  std::deque<BUFFER_HANDLE> held;
  EVENT_HANDLE evt = nullptr;
  if (zt_cti::GCRegisterEvent(m.ds, EVENT_NEW_BUFFER, &evt) < 0) return 0;
  for (size_t i = 0; i < nbuf; ++i) {
    zt_cti::DSAnnounceBuffer(m.ds, mem[i].data(), payload, nullptr, &bufs[i]);
    zt_cti::DSQueueBuffer(m.ds, bufs[i]);
  }
  zt_cti::DSStartAcquisition(m.ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
  zt_cti::zt_genapi_call_command(m.camera, "AcquisitionStart");
  uint64_t frames = 0;
  const auto t0 = clock_type::now();
  while (seconds_since(t0) < round_seconds) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    if (zt_cti::EventGetData(evt, &data, &size, 5000) < 0) break;
    ++frames;
    if (!hold_half) {
      zt_cti::DSQueueBuffer(m.ds, data.BufferHandle);
      continue;
    }
    held.push_back(data.BufferHandle);
    if (2 * held.size() > nbuf)
      for (; held.size() > 1; held.pop_front()) zt_cti::DSQueueBuffer(m.ds, held.front());
  }
  const double rate = frames / seconds_since(t0);
  zt_cti::zt_genapi_call_command(m.camera, "AcquisitionStop");
  zt_cti::DSStopAcquisition(m.ds, ACQ_STOP_FLAGS_KILL);
  zt_cti::DSFlushQueue(m.ds, ACQ_QUEUE_ALL_DISCARD);
  for (auto b : bufs) zt_cti::DSRevokeBuffer(m.ds, b, nullptr, nullptr);
  zt_cti::GCUnregisterEvent(m.ds, EVENT_NEW_BUFFER);
  return rate;
}

// Frames the capture publishes per second over one round; `payload` takes the run's.
double capture_rate(zentrova::ds_capture& capture, size_t& payload) {
  capture.prepare(8);
  capture.start();
  const auto started = clock_type::now();
  while (!(capture.capturing() && capture.frameCount() > 0) && seconds_since(started) < 10) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const uint64_t f0 = capture.frameCount();
  const auto t0 = clock_type::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(round_seconds));
  const double rate = (capture.frameCount() - f0) / seconds_since(t0);
  payload = static_cast<size_t>(capture.plsize());
  capture.stop();
  QCoreApplication::processEvents();
  return rate;
}

// One frame size: prints "bench-result WxH <capture> <plain> <plain holding half>", frames/s each.
int measure(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::filesystem::path cti(BENCH_CTI);
  ::setenv("GENICAM_GENTL64_PATH_CTI", (cti.parent_path().string() + "/").c_str(), 1);
  if (!zt_cti::load_cti(cti.filename().c_str()) || zt_cti::GCInitLib() < 0) {
    std::fprintf(stderr, "legacy_capture_bench: cannot load %s\n", BENCH_CTI);
    return 1;
  }
  constexpr int sides = 3;
  double best[sides] = {};
  {
    modules m;
    if (!m.open()) {
      std::fprintf(stderr, "legacy_capture_bench: cannot open the first stream\n");
      return 1;
    }
    zentrova::ds_capture capture(m.dev, m.camera, m.ds);
    size_t payload = 0;
    capture_rate(capture, payload);  // learns the payload size; warms up
    for (int r = 0; r < rounds && payload; ++r)
      for (int k = 0; k < sides; ++k) {
        const int side = (r + k) % sides;
        const double rate = side == 0 ? capture_rate(capture, payload) : plain_loop_rate(m, payload, side == 2);
        best[side] = std::max(best[side], rate);
      }
  }
  zt_cti::GCCloseLib();
  zt_cti::unload_cti();
  std::printf("bench-result %s %.1f %.1f %.1f\n", argv[2], best[0], best[1], best[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--capture") return measure(argc, argv);
  char dir[] = "/tmp/legacy_capture_bench_XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  int rc = 0;
  std::printf("== ratios (aim: capture >= 0.9 of gentl_grab's loop)\n");
  for (auto [w, h] : {std::pair{64, 64}, std::pair{4096, 3072}}) {
    const std::string env = "PCIE_DMA_EMULATION='" + bench_support::scenario(dir, w, h) +
                            "' GENICAM_GENTL64_PATH_ZENTROVA_CFG='" + BENCH_CFG + "' HOME='" + dir + "' ";
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string out = bench_support::run(env + "'" + argv[0] + "' --capture " + size + " 2>/dev/null");
    char label[64] = {};
    double cap = 0, plain = 0, held = 0;
    // The producer and the logger print lines of their own too.
    const size_t at = out.find("bench-result ");
    if (at != std::string::npos &&
        std::sscanf(out.c_str() + at, "bench-result %63s %lf %lf %lf", label, &cap, &plain, &held) == 4 && plain > 0 &&
        held > 0) {
      std::printf("legacy capture %s Mono8: %.0f frames/s, gentl_grab's loop %.0f frames/s, ratio %.2f\n", label, cap,
                  plain, cap / plain);
      std::printf(
          "legacy capture %s Mono8 against the loop holding half its buffers as the capture once did: "
          "%.0f frames/s, ratio %.2f\n",
          label, held, cap / held);
    } else {
      std::printf("legacy capture %s: measurement failed\n", size.c_str());
      rc = 1;
    }
  }
  std::filesystem::remove_all(dir);
  return rc;
}
