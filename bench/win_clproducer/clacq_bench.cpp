// Frames per second through the producer's acquisition (delivery thread, a
// stream ring, a consumer thread queueing each buffer back) against the
// emulated DMA engine's own completion rate read through the card access
// layer (dma_start, then wait, capture_get_buf, capture_add_buf), same
// scenario and run, 64x64 and 2048x1024 Mono8:
//   scripts/winrun build-win/bench/clacq_bench.exe
// The consumer's road through the .cti (EventGetData, DSQueueBuffer: gentl_grab's
// loop, the grabber set to the camera's size) is measured against the same card rate.
// A second card figure takes the completions on one thread and hands the buffers
// back on another, as the producer does (delivery thread, consumer's
// DSQueueBuffer): what the emulated card costs when two threads use it at once.
// Each figure is the best of a few short rounds, the rounds of all roads
// interleaved, so a burst of load elsewhere does not decide a ratio.
// Then the process's CPU while a .cti acquisition gets no frames and the consumer waits in
// EventGetData, and while stopped. Last, the cost of one wake-up between two threads: a Win32
// event against a slim lock with a condition variable (under wine the event is a server round trip).
//
// Under wine every Win32 event operation, sleeping wait and contended C-runtime lock is a round
// trip to the one wineserver (WINEDEBUG=+server counts them; an event wake-up measured 55-880 us
// against 17-97 us for a slim lock with a condition variable on a loaded machine). The consumer's
// road once took ~25 server requests per frame (0.15 of the card at 64x64). Process-private
// events, critical sections on the frame path and lock-free run flags in the producer, then slim
// locks and condition variables in the emulated driver and card (plat_sync) brought the whole run
// from ~7 requests per frame to ~1 (64x64: 0.15 -> 0.66; 2048x1024: 0.25-0.38 -> 0.90-0.97).
// What is left is the driver's completion signal to the client's Win32 event, which the card's
// own loop pays too, and at 64x64 two more thread hand-overs per frame on the consumer's road
// (delivery thread, consumer) than the one-thread card loop, which drains several completions per
// wake-up.
// Each request through the emulated driver cost about 10 us here (three VirtualQuery checks of
// its records; 0.6 us since a record on the caller's stack needs none), as much as the card loop's
// get or add: the delivery thread's two register reads per frame (lost count, bytes written) cost
// the consumer's road ~20 us a frame (the card loop with them fell from ~15,000 to ~10,000
// frames/s). They are now one burst request. Both sleeping waits of the frame path (the delivery
// thread's on the card's event, EventGetData's on the listener) first spin up to 40 us while
// frames came within about a wake-up at the last wait, and stop spinning after one spin finds
// nothing: an acquisition without frames costs no CPU (the "process CPU" line, 0.000 of a core
// with the consumer waiting). Interleaved runs, best of 3 rounds each, on a machine whose two
// benchmark cores also ran other work: 64x64 0.41/0.52/0.49 -> 0.66/0.65/0.72 of the card
// (11,700-14,100 -> 15,300-18,900 frames/s); 2048x1024 0.72/0.88/0.75 -> 0.83/0.81/0.80. The spin
// alone, same build: 64x64 13,100-14,600 -> 14,100-16,200 frames/s. 0.9 at 64x64 is not reached:
// the remaining request per frame and the two hand-overs still cost more than the card's loop.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>

#include "acq_emu_hooks.hpp"
#include "cti_consumer.hpp"
#include "cl_producer/acquisition_link.hpp"
#include "cl_producer/base.hpp"
#include "fake_stream.hpp"

using namespace clwin;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kBuffers = 8;
constexpr auto kRun = std::chrono::seconds(1);
constexpr int kRounds = 3;

bool open_link(cl_link_ctx& ctx, int link) {
  ctx.card.link_index = link;
  ctx.card.dma_channel = link;
  if (zt_create_cl_dma(&ctx, 0) != 0) return false;
  acq_hooks::camera_feed(0, static_cast<std::uint32_t>(link), true);
  return true;
}

// The card's DMA on one link over kBuffers buffers of `frame` bytes, all handed to it.
struct card_dma {
  cl_link_ctx ctx;
  std::vector<std::vector<std::uint8_t>> buffers;
  bool started = false;

  card_dma(int link, std::uint64_t frame) : buffers(kBuffers, std::vector<std::uint8_t>(frame)) {
    if (!open_link(ctx, link)) return;
    std::vector<std::uint64_t> addresses;
    for (auto& b : buffers) addresses.push_back(reinterpret_cast<std::uintptr_t>(b.data()));
    started = dma_start(&ctx, addresses.data(), kBuffers, static_cast<std::uint32_t>(frame)) == 0;
    for (std::uint32_t i = 0; started && i < kBuffers; ++i) capture_add_buf(&ctx, i);
  }
  ~card_dma() {
    if (started) dma_stop(&ctx);
    zt_destroy_cl_dma(&ctx);
  }
};

// The card's own rate: every completion taken and handed back at once.
double raw_rate(int link, std::uint64_t frame) {
  card_dma card(link, frame);
  if (!card.started) return 0;
  std::uint64_t frames = 0;
  const auto t0 = clock_type::now();
  while (clock_type::now() - t0 < kRun) {
    WaitForSingleObject(card.ctx.card.dma_event, 100);
    std::uint32_t index = 0, pending = 0;
    while (capture_get_buf(&card.ctx, &index, &pending) == 0 && pending != 0) {
      ++frames;
      capture_add_buf(&card.ctx, index);
    }
  }
  return frames / std::chrono::duration<double>(clock_type::now() - t0).count();
}

// The card's rate with the producer's split: completions taken on a second
// thread, each buffer handed back on this one.
double raw_split_rate(int link, std::uint64_t frame) {
  card_dma card(link, frame);
  if (!card.started) return 0;
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE filled = CONDITION_VARIABLE_INIT;
  std::deque<std::uint32_t> done;
  std::atomic<bool> run{true};
  std::thread taker([&] {
    while (run) {
      WaitForSingleObject(card.ctx.card.dma_event, 100);
      std::uint32_t index = 0, pending = 0;
      while (run && capture_get_buf(&card.ctx, &index, &pending) == 0 && pending != 0) {
        AcquireSRWLockExclusive(&lock);
        done.push_back(index);
        ReleaseSRWLockExclusive(&lock);
        WakeConditionVariable(&filled);
      }
    }
  });
  std::uint64_t frames = 0;
  const auto t0 = clock_type::now();
  while (clock_type::now() - t0 < kRun) {
    AcquireSRWLockExclusive(&lock);
    if (done.empty()) SleepConditionVariableSRW(&filled, &lock, 100, 0);
    const bool got = !done.empty();
    const std::uint32_t index = got ? done.front() : 0;
    if (got) done.pop_front();
    ReleaseSRWLockExclusive(&lock);
    if (!got) continue;
    ++frames;
    capture_add_buf(&card.ctx, index);
  }
  const double rate = frames / std::chrono::duration<double>(clock_type::now() - t0).count();
  run = false;
  SetEvent(card.ctx.card.dma_event);
  taker.join();
  return rate;
}

class bench_stream : public acqtest::fake_stream {
 public:
  bool buffer_trace() override { return false; }
  void log(unsigned, const char*, int, const char*) override {}
  std::uint64_t now_ns() override { return counter_now_ns(); }
};

double acquisition_rate(int link, std::uint64_t frame) {
  cl_link_ctx ctx;
  if (!open_link(ctx, link)) return 0;
  link_dma card(ctx);
  bench_stream stream;
  stream.payload = frame;
  stream.announce(kBuffers, frame);
  for (std::size_t n = 0; n < kBuffers; ++n) stream.queue(n);
  std::uint64_t frames = 0;
  double seconds = 0;
  {
    stream_acquisition acq(stream, card, stream.stream_lock);
    if (acq.start(0, 0) != 0) return 0;
    const auto t0 = clock_type::now();
    while (clock_type::now() - t0 < kRun) {
      const auto got = stream.fetch(std::chrono::milliseconds(100));
      if (!got) continue;
      ++frames;
      stream.queue(*got, &acq);
    }
    seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
    acq.stop(0);
  }
  zt_destroy_cl_dma(&ctx);
  return frames / seconds;
}

double process_cpu_seconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto seconds = [](const FILETIME& t) {
    return ((std::uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// Frames per second through the producer file's exports on device `link`. With `idle_cpu`, after
// the frames the consumer keeps the buffers and waits on for a while: the process's CPU per second
// of that wait, and then stopped, go to idle_cpu[0] and [1] (no spinning without frames).
double cti_rate(int link, std::uint32_t width, std::uint32_t height, double* idle_cpu = nullptr) {
  clw_test::cti p;
  if (!p.load(clw_test::emu_cti())) {
    std::fprintf(stderr, "clacq_bench: cannot load %s\n", clw_test::emu_cti().string().c_str());
    return 0;
  }
  double rate = 0;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  bool8_t changed = 0;
  char id[256] = {};
  size_t size = sizeof id;
  const std::string device = "device" + std::to_string(link);
  if (p.GCInitLib() == 0 && p.TLOpen(&tl) == 0 && p.TLUpdateInterfaceList(tl, &changed, 1000) == 0 &&
      p.TLGetInterfaceID(tl, 0, id, &size) == 0 && p.TLOpenInterface(tl, id, &iface) == 0 &&
      p.IFUpdateDeviceList(iface, &changed, 1000) == 0 &&
      p.IFOpenDevice(iface, device.c_str(), DEVICE_ACCESS_CONTROL, &dev) == 0) {
    // The grabber's set-up takes the camera's size (CLImageWidth, CLImageHeight).
    size_t four = 4;
    p.GCWritePort(dev, 0x3E0000FFFE0040ull, &width, &four);
    four = 4;
    p.GCWritePort(dev, 0x3E0000FFFE0050ull, &height, &four);
    size_t payload = 0;
    size = sizeof payload;
    INFO_DATATYPE type = 0;
    if (p.DevOpenDataStream(dev, "stream0", &ds) == 0 &&
        p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size) == 0 && payload != 0) {
      for (std::uint32_t i = 0; i < kBuffers; ++i) {
        BUFFER_HANDLE b = nullptr;
        if (p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b) == 0) p.DSQueueBuffer(ds, b);
      }
      const GC_ERROR reg = p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev);
      const GC_ERROR start = reg == 0 ? p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE) : reg;
      if (start != 0) std::fprintf(stderr, "clacq_bench: start %d\n", static_cast<int>(start));
      if (start == 0) {
        std::uint64_t frames = 0;
        const auto t0 = clock_type::now();
        while (clock_type::now() - t0 < kRun) {
          EVENT_NEW_BUFFER_DATA data{};
          size_t n = sizeof data;
          if (p.EventGetData(ev, &data, &n, 100) != 0) continue;
          ++frames;
          p.DSQueueBuffer(ds, data.BufferHandle);
        }
        rate = frames / std::chrono::duration<double>(clock_type::now() - t0).count();
        if (idle_cpu) {
          // No buffer goes back to the card: once the last ones are taken, no frame comes.
          EVENT_NEW_BUFFER_DATA data{};
          size_t n = sizeof data;
          while (p.EventGetData(ev, &data, &n, 50) == 0) n = sizeof data;
          const double cpu0 = process_cpu_seconds();
          const auto i0 = clock_type::now();
          while (clock_type::now() - i0 < kRun) {
            n = sizeof data;
            p.EventGetData(ev, &data, &n, 100);
          }
          const double waiting =
              (process_cpu_seconds() - cpu0) / std::chrono::duration<double>(clock_type::now() - i0).count();
          // Less what the process spends over the same time with the acquisition stopped (the
          // emulated card's own threads).
          p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
          const double cpu1 = process_cpu_seconds();
          const auto s0 = clock_type::now();
          Sleep(static_cast<DWORD>(std::chrono::milliseconds(kRun).count()));
          idle_cpu[0] = waiting;
          idle_cpu[1] = (process_cpu_seconds() - cpu1) / std::chrono::duration<double>(clock_type::now() - s0).count();
        } else {
          p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT);
        }
      }
      p.DSClose(ds);
    }
  }
  if (rate == 0) std::fprintf(stderr, "clacq_bench: no frames through the .cti on %s\n", device.c_str());
  if (tl) p.TLClose(tl);
  p.GCCloseLib();
  p.unload();
  return rate;
}

// Microseconds per wake-up of a second thread that answers at once.
double event_wakeup_us() {
  constexpr int kTrips = 2000;
  const HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr), pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::thread other([&] {
    for (int i = 0; i < kTrips; ++i) {
      WaitForSingleObject(ping, INFINITE);
      SetEvent(pong);
    }
  });
  const auto t0 = clock_type::now();
  for (int i = 0; i < kTrips; ++i) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  const double us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / (2.0 * kTrips);
  other.join();
  CloseHandle(ping);
  CloseHandle(pong);
  return us;
}

double slim_wakeup_us() {
  constexpr int kTrips = 2000;
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
  int turn = 0;  // 1: the other thread's
  const auto pass = [&](int to, int awaited) {
    AcquireSRWLockExclusive(&lock);
    turn = to;
    WakeConditionVariable(&changed);
    while (turn != awaited) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock);
  };
  std::thread other([&] {
    AcquireSRWLockExclusive(&lock);
    while (turn != 1) SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&lock);
    for (int i = 0; i < kTrips - 1; ++i) pass(0, 1);
    AcquireSRWLockExclusive(&lock);
    turn = 0;
    WakeConditionVariable(&changed);
    ReleaseSRWLockExclusive(&lock);
  });
  const auto t0 = clock_type::now();
  for (int i = 0; i < kTrips; ++i) pass(1, 0);
  const double us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / (2.0 * kTrips);
  other.join();
  return us;
}

}  // namespace

int main() {
  g_log().console = false;
  if (const char* named = std::getenv("PCIE_DMA_EMULATION"); !named || !*named)
    _putenv_s("PCIE_DMA_EMULATION", CLACQ_SCENARIO);
  if (const char* path = std::getenv("GENICAM_GENTL64_PATH"); !path || !*path)
    _putenv_s("GENICAM_GENTL64_PATH", CLW_BUILD_LIB);
  struct size_case {
    const char* name;
    int link;
    std::uint32_t width, height;
  };
  bool all_moved = true;
  for (const size_case& c : {size_case{"64x64 Mono8", 0, 64, 64}, size_case{"2048x1024 Mono8", 1, 2048, 1024}}) {
    const std::uint64_t frame = std::uint64_t(c.width) * c.height;
    double raw = 0, split = 0, acq = 0, consumer = 0;
    for (int round = 0; round < kRounds; ++round) {
      raw = std::max(raw, raw_rate(c.link, frame));
      split = std::max(split, raw_split_rate(c.link, frame));
      acq = std::max(acq, acquisition_rate(c.link, frame));
      consumer = std::max(consumer, cti_rate(c.link, c.width, c.height));
    }
    const auto ratio = [raw](double v) { return raw > 0 ? v / raw : 0.0; };
    std::printf(
        "%-16s card %.0f frames/s; card, get and add on two threads %.0f (ratio %.2f); acquisition %.0f "
        "(ratio %.2f); consumer through the .cti %.0f (ratio %.2f; %.2f of the two-thread card)\n",
        c.name, raw, split, ratio(split), acq, ratio(acq), consumer, ratio(consumer),
        split > 0 ? consumer / split : 0.0);
    if (raw <= 0 || split <= 0 || acq <= 0 || consumer <= 0) {
      // A road that moved no frame measured nothing: say so rather than report a ratio of 0.
      std::fprintf(stderr,
                   "clacq_bench: %s: a road moved no frame (card %.0f, two threads %.0f, acquisition %.0f, "
                   "consumer %.0f frames/s); see the producer's log\n",
                   c.name, raw, split, acq, consumer);
      all_moved = false;
    }
  }
  double idle[2] = {};
  cti_rate(0, 64, 64, idle);
  std::printf("process CPU in cores: acquisition without frames, consumer in EventGetData %.3f; stopped %.3f\n",
              idle[0], idle[1]);
  std::printf("one wake-up of another thread: Win32 event %.1f us, slim lock and condition variable %.1f us\n",
              event_wakeup_us(), slim_wakeup_us());
  return all_moved ? 0 : 1;
}
