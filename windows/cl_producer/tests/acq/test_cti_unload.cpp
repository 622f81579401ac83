// A consumer that unloads the producer file while it acquires, without
// TLClose: the producer's threads keep the file loaded while they run, and
// GCCloseLib stops them so the next FreeLibrary unloads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "consumer_open.hpp"
#include "cti_consumer.hpp"
#include "heap_use.hpp"
#include "process_threads.hpp"

using namespace clw_test;

namespace {

bool module_loaded(const fs::path& file) { return GetModuleHandleW(fs::absolute(file).wstring().c_str()) != nullptr; }

// The system down to the first device, its grabber set to the camera's 512 x 128.
void open_sized_device(cti& p, TL_HANDLE& tl, IF_HANDLE& iface, DEV_HANDLE& dev) {
  ASSERT_NO_FATAL_FAILURE(open_interface0(p, tl, iface));
  ASSERT_NO_FATAL_FAILURE(open_device0(p, iface, dev));
  using set_int_fn = GC_ERROR (*)(void*, const char*, std::int64_t);
  const auto set_int = reinterpret_cast<set_int_fn>(p.symbol("zt_genapi_set_integer"));
  ASSERT_NE(set_int, nullptr);
  ASSERT_EQ(set_int(dev, "CLImageWidth", 512), 0);
  ASSERT_EQ(set_int(dev, "CLImageHeight", 128), 0);
}

// The system down to a stream that delivers frames, with a device watch thread running too.
void start_acquiring(cti& p) {
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_sized_device(p, tl, iface, dev));
  EVENT_HANDLE lost = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(dev, static_cast<EVENT_TYPE>(4003), &lost), 0);
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  ASSERT_NO_FATAL_FAILURE(acquire_first_frame(p, dev, ds, ev));
}

// A consumer's whole round on a loaded library: the system down to a stream, four buffers,
// three frames taken and handed back, then stop, flush, revoke, unregister and every close.
void acquire_then_close_all(cti& p) {
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_sized_device(p, tl, iface, dev));
  DS_HANDLE ds = nullptr;
  ASSERT_EQ(p.DevOpenDataStream(dev, "stream0", &ds), 0);
  std::uint64_t payload = 0;
  size_t size = sizeof payload;
  INFO_DATATYPE type = 0;
  ASSERT_EQ(p.DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), 0);
  BUFFER_HANDLE bufs[4] = {};
  for (BUFFER_HANDLE& b : bufs) {
    ASSERT_EQ(p.DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b), 0);
    ASSERT_EQ(p.DSQueueBuffer(ds, b), 0);
  }
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  ASSERT_EQ(p.DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  for (int i = 0; i < 3; ++i) {
    EVENT_NEW_BUFFER_DATA data{};
    size = sizeof data;
    ASSERT_EQ(p.EventGetData(ev, &data, &size, 10000), 0);
    ASSERT_EQ(p.DSQueueBuffer(ds, data.BufferHandle), 0);
  }
  ASSERT_EQ(p.DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  ASSERT_EQ(p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD), 0);
  ASSERT_EQ(p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER), 0);
  for (BUFFER_HANDLE b : bufs) ASSERT_EQ(p.DSRevokeBuffer(ds, b, nullptr, nullptr), 0);
  ASSERT_EQ(p.DSClose(ds), 0);
  ASSERT_EQ(p.DevClose(dev), 0);
  ASSERT_EQ(p.IFClose(iface), 0);
  ASSERT_EQ(p.TLClose(tl), 0);
  ASSERT_EQ(p.GCCloseLib(), 0);
}

}  // namespace

// Twenty rounds, alternating: FreeLibrary alone (the file stays while its
// threads run; loaded again, GCCloseLib stops them and FreeLibrary unloads
// it), and GCCloseLib then FreeLibrary (unloaded at once).
TEST(Unload, FreeLibraryWhileAcquiringInALoop) {
  use_scenario(std::string(CLW_SCENARIOS) + "/fast_camera.json");
  producer_folder folder(emu_cti());
  std::set<DWORD> baseline;
  for (unsigned round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool close_first = round % 2 == 1;
    {
      cti p;
      ASSERT_TRUE(p.load(folder.cti_file)) << GetLastError();
      ASSERT_NO_FATAL_FAILURE(start_acquiring(p));
      if (close_first) {
        EXPECT_EQ(p.GCCloseLib(), 0);  // without TLClose
      }
      p.unload();
    }
    if (!close_first) {
      EXPECT_TRUE(module_loaded(folder.cti_file));
      Sleep(100);  // frames keep coming into the unloaded consumer's buffers meanwhile
      cti again;
      ASSERT_TRUE(again.load(folder.cti_file));
      EXPECT_EQ(again.GCInitLib(), GC_ERR_RESOURCE_IN_USE);  // the same library, still initialised
      EXPECT_EQ(again.GCCloseLib(), 0);
      again.unload();
    }
    EXPECT_FALSE(module_loaded(folder.cti_file));
    // The emulated driver's own threads stay after the first round; the producer's are all gone.
    if (round == 0)
      baseline = process_threads();
    else
      EXPECT_TRUE(new_threads(baseline, process_threads()).empty());
  }
}

// The two soaks below measure the whole process's heaps, at rest (no acquisition, no producer
// thread, the heaps holding still), between the end of a warm-up and the last cycle, so a busy
// machine does not change what is counted.
//
// Load, acquire, close and unload, over and over. What a load used to leave behind was the C++
// runtime's exception reserve of the log library file (73 KiB) and the runtime's mutex records
// (27 blocks, 77.5 KB a cycle); some 19 small records (2.5 KB) a load still stay, all the thread
// runtime's own (its thread records, key table and locks, made once per loaded copy and never
// given back). The bound is 8 KiB a cycle: three times what stays (a busy machine may leave a
// thread record or two more), a ninth of the old leak.
// ZT_LOAD_CYCLES sets the number of cycles (default 40; 500 for the long run).
TEST(Unload, LoadAcquireUnloadCyclesKeepMemoryFlat) {
  use_scenario(std::string(CLW_SCENARIOS) + "/fast_camera.json");
  producer_folder folder(emu_cti());
  const char* env = std::getenv("ZT_LOAD_CYCLES");
  const unsigned cycles = env && std::atoi(env) > 0 ? static_cast<unsigned>(std::atoi(env)) : 40;
  constexpr unsigned kWarmUp = 5;
  heap_use start;
  for (unsigned c = 0; c < kWarmUp + cycles; ++c) {
    SCOPED_TRACE("cycle " + std::to_string(c));
    if (c == kWarmUp) start = heap_settled();
    cti p;
    ASSERT_TRUE(p.load(folder.cti_file)) << GetLastError();
    ASSERT_NO_FATAL_FAILURE(start_acquiring(p));
    ASSERT_EQ(p.GCCloseLib(), 0);
    p.unload();
    ASSERT_FALSE(module_loaded(folder.cti_file));
  }
  const heap_use growth = heap_settled() - start;
  std::printf("heap growth over %u load/acquire/unload cycles: %lld blocks, %lld bytes\n", cycles, growth.blocks,
              growth.bytes);
  EXPECT_LT(growth.bytes, 8192LL * cycles);
}

// Open and close the system over and over in one loaded library. Each cycle used to keep three
// mutex records (3 blocks, 136 B); none stays now. Counted in blocks: one container of the process
// grows by doubling (about 120 B a cycle in bytes, no block), which a byte bound would mistake for
// a leak. The bound, one block per 20 cycles, is far above the noise and far below the old leak.
// ZT_OPEN_CYCLES sets the number of cycles (default 1000).
TEST(Unload, InitOpenCloseCyclesKeepMemoryFlat) {
  use_scenario(std::string(CLW_SCENARIOS) + "/fast_camera.json");
  producer_folder folder(emu_cti());
  const char* env = std::getenv("ZT_OPEN_CYCLES");
  const unsigned cycles = env && std::atoi(env) > 0 ? static_cast<unsigned>(std::atoi(env)) : 1000;
  constexpr unsigned kWarmUp = 100;
  cti p;
  ASSERT_TRUE(p.load(folder.cti_file)) << GetLastError();
  heap_use start;
  for (unsigned c = 0; c < kWarmUp + cycles; ++c) {
    SCOPED_TRACE("cycle " + std::to_string(c));
    if (c == kWarmUp) start = heap_settled();
    TL_HANDLE tl = nullptr;
    IF_HANDLE iface = nullptr;
    ASSERT_NO_FATAL_FAILURE(open_interface0(p, tl, iface));
    ASSERT_EQ(p.TLClose(tl), 0);
    ASSERT_EQ(p.GCCloseLib(), 0);
  }
  const heap_use growth = heap_settled() - start;
  p.unload();
  std::printf("heap growth over %u GCInitLib/TLOpen/TLClose/GCCloseLib cycles: %lld blocks, %lld bytes\n", cycles,
              growth.blocks, growth.bytes);
  EXPECT_LT(growth.blocks, static_cast<long long>(cycles / 20));
}

// What the system counts as the process's committed memory over load, acquire, close and unload
// cycles, taken every 100 cycles and at the end of a warm-up of 50. A copy of the runtime in each
// loaded file that kept its thread records, locks and reserves used to leave some 40 KiB a cycle
// and end the process near 1,100 loads; the bound, 12 KiB a cycle over the 150 measured, is
// broken by a third of that and leaves room for the pages a heap keeps once it has grown.
// ZT_COMMIT_CYCLES sets the number of cycles (default 200; 2000 for the long run).
TEST(Unload, LoadAcquireUnloadCyclesKeepCommittedMemoryFlat) {
  use_scenario(std::string(CLW_SCENARIOS) + "/fast_camera.json");
  producer_folder folder(emu_cti());
  const char* env = std::getenv("ZT_COMMIT_CYCLES");
  const unsigned cycles = env && std::atoi(env) > 50 ? static_cast<unsigned>(std::atoi(env)) : 200;
  constexpr unsigned kWarmUp = 50;
  long long at_warm_up = 0;
  for (unsigned c = 1; c <= cycles; ++c) {
    SCOPED_TRACE("cycle " + std::to_string(c));
    {
      cti p;
      ASSERT_TRUE(p.load(folder.cti_file)) << GetLastError();
      ASSERT_NO_FATAL_FAILURE(acquire_then_close_all(p));
      p.unload();
      ASSERT_FALSE(module_loaded(folder.cti_file));
    }
    if (c == kWarmUp || c % 100 == 0 || c == cycles) {
      const long long now = committed_bytes();
      ASSERT_GT(now, 0) << GetLastError();
      if (c == kWarmUp) at_warm_up = now;
      std::printf("committed after %u load/acquire/unload cycles: %lld bytes\n", c, now);
      std::fflush(stdout);
    }
  }
  const long long growth = committed_bytes() - at_warm_up;
  std::printf("committed growth from cycle %u to %u: %lld bytes (%lld a cycle)\n", kWarmUp, cycles, growth,
              growth / static_cast<long long>(cycles - kWarmUp));
  EXPECT_LT(growth, 12288LL * (cycles - kWarmUp));
}
