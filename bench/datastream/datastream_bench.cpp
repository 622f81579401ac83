// Acquisition and recording speed, each as a ratio against a baseline measured in the same run:
// - frames the capture publishes per second against a plain GenTL consumer loop (announce 8,
//   queue, wait for new-buffer events, re-queue: gentl_grab's loop) on the same stream of the
//   emulated card, 64x64 and 4096x3072 Mono8, free-running (each size in a child process);
//   beside it the same loop holding half of its buffers as the capture's buffer manager did,
//   and the capture announcing 16 buffers, of
//   which the producer then holds at least as many as the plain loop's 8 most of the time; the
//   sides take turns in short rounds;
// - recorder throughput (1920x1080 Mono8 to a 320x240 MPEG-1 file) against the ffmpeg program
//   encoding the same raw frames with the same settings.
//
// Where the capture's time goes at 64x64 (perf record --call-graph dwarf): the capture thread's
// own work (then seven DSGetBufferInfo calls, publishing, the recycling walk) is about a tenth of its
// samples, ~0.6 us a frame; the rest is waiting in EventGetData and futex wakes in DSQueueBuffer.
// No allocation or signal per frame. The buffer manager once kept the newest half of the pool
// ready whatever was held (the producer then held 3-7 of 8 buffers, 0.53-0.71 of the plain loop);
// it now keeps only the newest frame and what consumers hold, and the newest half only while a
// consumer that walks on from a frame it holds (saver, recorder) holds one. The producer then holds
// 7 of 8 against the plain loop's 7-8; the plain loop holding half its buffers stays as the
// measure of what the old rule cost.
//
// 64x64 on a quiet machine (2026-12-17, three runs): 0.73 (0.65-0.77), aim not reached. The emulated
// camera stopped comparing its pattern's name on every pixel and line, and the plain loop rose from
// 148,000 to up to 185,000 frames/s while the capture stays at 115,000-121,000: its own work per
// frame (then seven buffer-information calls, publishing, the recycling walk, about 3 us against the
// plain loop's 5.4) now decides the rate, not the wake-ups.
//
// A buffer's memory address is now asked at its first frame after the announce, not every frame
// (six calls a frame: time stamp, pixel format and its namespace, width, height and padding are
// the frame's own, and a producer may change them while the stream runs). Capture thread in
// callgrind: 6,490 instructions a frame before, 5,930 after, about 5,300 of them inside the
// producer's calls (a DSGetBufferInfo costs about 480: its API lock, handle checks, the stream's
// lock), against 2,450 for the plain loop's wait and re-queue. The capture against itself asking
// the address every frame, rounds in turn in one process on two shared cores: 1.06 (0.99-1.14,
// eight runs); against the plain loop 0.78 there.
//
// Those calls are not what holds the 64x64 figure: the capture skipping every buffer-information
// call after its first frames, as an experiment only, gave 0.82-0.84 of the plain loop against
// 0.81-0.86 for the real capture (three runs each, in turn, on four cores of a quiet machine). The
// capture keeps the newest frame ready for a display that may ask for it, so the producer fills 7
// of the 8 buffers and each goes back a frame later than the plain loop's; with 16 buffers the
// capture reached 0.71-0.94 (three quiet runs, 2026-12-17). At 8 buffers, 0.9 would need the
// newest frame handed back while no display holds it, which loses the frame a display asks for next.
#include <QCoreApplication>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../child_run.h"
#include "ffmpeg_output_stream.h"
#include "gentl_datastream/ds_info.h"
#include "stream_session.h"
#include "vv_log/viewer_log.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
constexpr double round_seconds = 0.25;
constexpr int rounds = 11;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// gentl_grab's loop on the stream: its own 8 buffers, events, re-queue at once. With
// `hold_half` it holds delivered buffers as the capture's buffer manager did with no consumer:
// once more than half of them are delivered, all but the newest go back, oldest first.
double plain_loop_rate(const zentrova::cti& cti, void* ds, size_t payload, const genapi::CNodeMapRef& camera,
                       bool hold_half) {
  constexpr size_t nbuf = 8;
  std::vector<std::vector<uint8_t>> mem(nbuf, std::vector<uint8_t>(payload));
  std::vector<BUFFER_HANDLE> bufs(nbuf);
  std::deque<BUFFER_HANDLE> held;
  EVENT_HANDLE evt = nullptr;
  if (cti.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &evt) != 0) return 0;
  for (size_t i = 0; i < nbuf; ++i) {
    cti.DSAnnounceBuffer(ds, mem[i].data(), payload, nullptr, &bufs[i]);
    cti.DSQueueBuffer(ds, bufs[i]);
  }
  cti.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
  zentrova::exe_node(camera, "AcquisitionStart");  // the capture's stop stopped the camera
  uint64_t frames = 0;
  const auto t0 = clock_type::now();
  while (seconds_since(t0) < round_seconds) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    if (cti.EventGetData(evt, &data, &size, 5000) != 0) break;
    ++frames;
    if (!hold_half) {
      cti.DSQueueBuffer(ds, data.BufferHandle);
      continue;
    }
    held.push_back(data.BufferHandle);
    for (; 2 * held.size() > nbuf && held.size() > 1; held.pop_front()) cti.DSQueueBuffer(ds, held.front());
  }
  const double rate = frames / seconds_since(t0);
  zentrova::exe_node(camera, "AcquisitionStop");
  cti.DSStopAcquisition(ds, ACQ_STOP_FLAGS_KILL);
  cti.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
  for (auto b : bufs) cti.DSRevokeBuffer(ds, b, nullptr, nullptr);
  cti.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
  return rate;
}

// Frames the capture publishes per second over one round; `payload` takes the stream's.
double capture_rate(zentrova::ds_capture& capture, uint64_t& payload) {
  capture.start();
  const auto started = clock_type::now();
  while (!(capture.capturing() && capture.frameCount() > 0) && capture.running() && seconds_since(started) < 10) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const uint64_t f0 = capture.frameCount();
  const auto t0 = clock_type::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(round_seconds));
  const double rate = (capture.frameCount() - f0) / seconds_since(t0);
  QCoreApplication::processEvents();
  payload = capture.plsize();
  capture.stop();
  return rate;
}

// One frame size: prints "capture WxH <capture> <plain> <plain holding half> <capture with 16
// buffers>", frames/s each. The four run in turn, the first of a round rotating, for several
// short rounds; each figure is that side's fastest round, since load on the machine only ever
// slows a round.
int measure_capture(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ds_tools::stream_session session;
  if (!session.open(DS_BENCH_CTI)) {
    std::fprintf(stderr, "datastream_bench: %s\n", session.error().c_str());
    return 1;
  }
  auto capture = session.make_capture();  // the default 8 buffers
  auto capture16 = session.make_capture();
  capture16->setAnnounceBufferCount(16);
  capture->prepare();
  capture16->prepare();
  constexpr int sides = 4;
  double best[sides] = {};
  uint64_t payload = 0;
  capture_rate(*capture, payload);  // learns the payload size; warms up
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < sides; ++k) {
      const int side = (r + k) % sides;
      double rate = 0;
      if (side == 0)
        rate = capture_rate(*capture, payload);
      else if (side == 3)
        rate = capture_rate(*capture16, payload);
      else
        rate = plain_loop_rate(*session.cti(), session.stream_handle(), payload, session.remote_map(), side == 2);
      best[side] = std::max(best[side], rate);
    }
  std::printf("capture %s %.1f %.1f %.1f %.1f\n", argv[2], best[0], best[1], best[2], best[3]);
  return 0;
}

// Recorder against ffmpeg on the same 1920x1080 frames; answers (recorder fps, ffmpeg fps).
std::pair<double, double> measure_recorder(const std::string& dir) {
  constexpr int w = 1920, h = 1080, n = 100;
  std::vector<std::vector<uint8_t>> frames(4, std::vector<uint8_t>(size_t(w) * h));
  for (size_t k = 0; k < frames.size(); ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) frames[k][size_t(y) * w + x] = uint8_t((x + y + 16 * k) & 0xFF);
  {
    std::ofstream raw(dir + "/frames.raw", std::ios::binary);
    for (int i = 0; i < n; ++i)
      raw.write(reinterpret_cast<const char*>(frames[i % frames.size()].data()), std::streamsize(w) * h);
  }
  const auto t0 = clock_type::now();
  std::unique_ptr<zentrova::DsRecorderContext> ctx(
      zentrova::create_recorder(dir + "/rec.mpg", {}, 25, 0x01080001, w, h, 320, 240));
  if (!ctx) return {0, 0};
  uint64_t next = 0;
  for (int i = 0; i < n; ++i) {
    zentrova::ds_buf b;
    b.pixel_fmt = 0x01080001;
    b.width = w;
    b.height = h;
    b.stride = w;
    b.plsize = uint64_t(w) * h;
    b.base = frames[i % frames.size()].data();
    b.ts = 1'000'000'000ull + uint64_t(i) * 40'000'000ull;
    ctx->feed(&b, next);
  }
  ctx->close();
  const double recorder = n / seconds_since(t0);
  const auto t1 = clock_type::now();
  bench_support::run(
      "ffmpeg -v error -y -f rawvideo -pix_fmt gray -s 1920x1080 -r 25 -i '" + dir +
      "/frames.raw' -vf scale=320:240:flags=bicubic -c:v mpeg1video -pix_fmt yuv420p -b:v 400k -g 12 -mbd 2 -f mpeg '" +
      dir + "/ffmpeg.mpg'");
  const double ffmpeg = n / seconds_since(t1);
  return {recorder, ffmpeg};
}

}  // namespace

int main(int argc, char** argv) {
  zentrova::log_init({}, {zentrova::log_file_path("datastream_bench", "datastream_bench.log")});
  if (argc == 3 && std::string(argv[1]) == "--capture") {
    const int rc = measure_capture(argc, argv);
    zentrova::log_shutdown();
    return rc;
  }
  char dir[] = "/tmp/datastream_bench_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::printf("== ratios (aim: capture >= 0.9 of the plain loop, recorder >= 0.8 of ffmpeg)\n");
  for (auto [w, h] : {std::pair{64, 64}, std::pair{4096, 3072}}) {
    const std::string env = "PCIE_DMA_EMULATION='" + bench_support::scenario(dir, w, h) +
                            "' GENICAM_GENTL64_PATH_ZENTROVA_CFG='" + DS_BENCH_CFG + "' HOME='" + dir + "' ";
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string out = bench_support::run(env + "'" + argv[0] + "' --capture " + size);
    char label[64] = {};
    double cap = 0, plain = 0, held = 0, cap16 = 0;
    // The producer may print lines of its own first.
    const size_t at = out.find("capture ");
    if (at != std::string::npos &&
        std::sscanf(out.c_str() + at, "capture %63s %lf %lf %lf %lf", label, &cap, &plain, &held, &cap16) == 5 &&
        plain > 0 && held > 0) {
      std::printf("capture %s Mono8: %.0f frames/s, plain GenTL loop %.0f frames/s, ratio %.2f\n", label, cap, plain,
                  cap / plain);
      std::printf(
          "capture %s Mono8 against the plain loop holding half its buffers as the capture once did: "
          "%.0f frames/s, ratio %.2f\n",
          label, held, cap / held);
      std::printf(
          "capture %s Mono8 with 16 buffers (the producer then holds 7 to 15, the plain loop 8): "
          "%.0f frames/s, ratio %.2f to the plain loop\n",
          label, cap16, cap16 / plain);
    } else
      std::printf("capture %s: measurement failed (%s)\n", size.c_str(), out.c_str());
  }
  const auto [recorder, ffmpeg] = measure_recorder(dir);
  std::printf(
      "recorder 1920x1080 Mono8 -> 320x240 mpeg1video: %.1f frames/s, ffmpeg program %.1f frames/s, ratio %.2f\n",
      recorder, ffmpeg, ffmpeg > 0 ? recorder / ffmpeg : 0.0);
  std::filesystem::remove_all(dir);
  zentrova::log_shutdown();
  return 0;
}
