// Frame delivery through the capture library (frame thread and callback)
// against a plain GenTL consumer loop (EventGetData + DSQueueBuffer) on the
// same test producer running flat out. The ratio is the library's cost per
// frame; both see the same producer.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <thread>

#include "gentl_cap.h"
#include "kcap_api.h"
#include "zt_gentl_api.h"

namespace {

// Both benchmarks load the same producer and ask it for frames without a pause, each with eight
// buffers. The direct one walks the GenTL handles from system to stream and then waits, reads the
// base address and queues again in the timed loop. The other lets the capture library do that work
// and only watches g_frames, which the callback raises. One iteration stands for one frame on both
// sides, so their times compare directly.
constexpr int kBuffers = 8;

void* fake() {
  // Opened once for the whole process; a null result is kept too, so each benchmark checks it and
  // skips.
  static void* handle = dlopen(KCAP_FAKE_CTI, RTLD_NOW);
  return handle;
}

template <typename T>
T sym(const char* name) {
  // Nothing checks the cast, so T has to be the exact function pointer type of the named export.
  return reinterpret_cast<T>(dlsym(fake(), name));
}

void flat_out() { sym<void (*)(const char*, int64_t)>("fake_set")("frame_interval_us", 0); }

void BM_DirectConsumer(benchmark::State& state) {
  if (!fake()) {
    state.SkipWithError("fake producer not loaded");
    return;
  }
  flat_out();
  sym<PGCInitLib>("GCInitLib")();
  TL_HANDLE tl = nullptr;
  sym<PTLOpen>("TLOpen")(&tl);
  char id[128] = {};
  // In GenTL calls the size goes in as the room available and comes back as the bytes used, so it
  // is set again before each call that reuses it.
  size_t size = sizeof id;
  sym<PTLGetInterfaceID>("TLGetInterfaceID")(tl, 0, id, &size);
  IF_HANDLE iface = nullptr;
  sym<PTLOpenInterface>("TLOpenInterface")(tl, id, &iface);
  size = sizeof id;
  sym<PIFGetDeviceID>("IFGetDeviceID")(iface, 0, id, &size);
  DEV_HANDLE dev = nullptr;
  sym<PIFOpenDevice>("IFOpenDevice")(iface, id, DEVICE_ACCESS_CONTROL, &dev);
  size = sizeof id;
  sym<PDevGetDataStreamID>("DevGetDataStreamID")(dev, 0, id, &size);
  DS_HANDLE ds = nullptr;
  sym<PDevOpenDataStream>("DevOpenDataStream")(dev, id, &ds);
  size_t payload = 0;
  INFO_DATATYPE type = 0;
  size = sizeof payload;
  sym<PDSGetInfo>("DSGetInfo")(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size);
  auto queue = sym<PDSQueueBuffer>("DSQueueBuffer");
  for (int i = 0; i < kBuffers; ++i) {
    BUFFER_HANDLE b = nullptr;
    sym<PDSAllocAndAnnounceBuffer>("DSAllocAndAnnounceBuffer")(ds, payload, nullptr, &b);
    queue(ds, b);
  }
  EVENT_HANDLE event = nullptr;
  sym<PGCRegisterEvent>("GCRegisterEvent")(ds, EVENT_NEW_BUFFER, &event);
  // The buffers are queued and the event registered before the start, so the first frame finds
  // both in place.
  sym<PDSStartAcquisition>("DSStartAcquisition")(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
  auto get_data = sym<PEventGetData>("EventGetData");
  auto buffer_info = sym<PDSGetBufferInfo>("DSGetBufferInfo");
  for (auto _ : state) {
    EVENT_NEW_BUFFER_DATA data{};
    size = sizeof data;
    // A wait of five seconds without a frame ends the run with an error instead of hanging it.
    if (get_data(event, &data, &size, 5000) != GC_ERR_SUCCESS) {
      state.SkipWithError("no frame");
      break;
    }
    void* base = nullptr;
    size = sizeof base;
    buffer_info(ds, data.BufferHandle, BUFFER_INFO_BASE, &type, &base, &size);
    benchmark::DoNotOptimize(base);
    queue(ds, data.BufferHandle);
  }
  state.SetItemsProcessed(state.iterations());
  sym<PGCCloseLib>("GCCloseLib")();
}

std::atomic<uint64_t> g_frames{0};
void on_frame(void*, void*, void* base, uint64_t) {
  benchmark::DoNotOptimize(base);
  // The release pairs with the acquire load in BM_KcapCallback's waiting loop.
  g_frames.fetch_add(1, std::memory_order_release);
}

void BM_KcapCallback(benchmark::State& state) {
  if (!fake()) {
    state.SkipWithError("fake producer not loaded");
    return;
  }
  flat_out();
  if (!CGentlCap::init_sdk(KCAP_FAKE_CTI) || !kcap_init()) {
    state.SkipWithError("init failed");
    return;
  }
  void* cap = kcap_create_by_card(0);
  // The function can run more than once per process, so the count starts over, and does so before
  // the start, after which callbacks may already add to it.
  g_frames = 0;
  // Null user pointer: the thread runs until stopped.
  if (!cap || !kcap_start_capture(cap, on_frame, nullptr, kBuffers, 1, false)) {
    state.SkipWithError("start failed");
    return;
  }
  uint64_t seen = 0;
  for (auto _ : state) {
    while (g_frames.load(std::memory_order_acquire) == seen) std::this_thread::yield();
    // Advances by one and does not jump to g_frames, so no frame is lost from the count: with seen
    // at 2 and g_frames at 5, the next three iterations pass without waiting.
    ++seen;
  }
  state.SetItemsProcessed(state.iterations());
  kcap_stop_capture(cap);
  kcap_close_by_card(cap);
  kcap_done();
}

BENCHMARK(BM_DirectConsumer)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_KcapCallback)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
