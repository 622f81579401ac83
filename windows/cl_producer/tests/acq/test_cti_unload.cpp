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

// The system down to a stream that delivers frames, with a device watch thread running too.
void start_acquiring(cti& p) {
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  ASSERT_NO_FATAL_FAILURE(open_interface0(p, tl, iface));
  ASSERT_NO_FATAL_FAILURE(open_device0(p, iface, dev));
  using set_int_fn = GC_ERROR (*)(void*, const char*, std::int64_t);
  const auto set_int = reinterpret_cast<set_int_fn>(p.symbol("zt_genapi_set_integer"));
  ASSERT_NE(set_int, nullptr);
  ASSERT_EQ(set_int(dev, "CLImageWidth", 512), 0);
  ASSERT_EQ(set_int(dev, "CLImageHeight", 128), 0);
  EVENT_HANDLE lost = nullptr;
  ASSERT_EQ(p.GCRegisterEvent(dev, static_cast<EVENT_TYPE>(4003), &lost), 0);
  DS_HANDLE ds = nullptr;
  EVENT_HANDLE ev = nullptr;
  ASSERT_NO_FATAL_FAILURE(acquire_first_frame(p, dev, ds, ev));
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
