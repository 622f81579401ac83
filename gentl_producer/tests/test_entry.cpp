// Entry-layer internals: the exception guard and the lock order of port writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "gentl_state.h"
#include "temp_dir.h"
#include "zt_gentl.h"

namespace {

TEST(Guard, ExceptionsBecomeCodesAndAreRecorded) {
  gentl::state().last_error = 0;
  EXPECT_EQ(gentl::guarded("t", []() -> GC_ERROR { throw std::runtime_error("boom"); }), GC_ERR_ERROR);
  EXPECT_EQ(gentl::state().last_error.load(), GC_ERR_ERROR);
  EXPECT_EQ(gentl::guarded("t", []() -> GC_ERROR { throw std::bad_alloc(); }), GC_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(gentl::state().last_error.load(), GC_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(gentl::guarded("t", []() -> GC_ERROR { throw 42; }), GC_ERR_ERROR);
  EXPECT_EQ(gentl::guarded("t", []() -> GC_ERROR { return 7; }), 7);
}

TEST(Guard, LocksAreReleasedWhenAnExceptionLeaves) {
  EXPECT_EQ(gentl::guarded("t",
                           []() -> GC_ERROR {
                             std::scoped_lock locks(gentl::state().api_lock, gentl::state().port_lock);
                             throw std::runtime_error("inside the locks");
                           }),
            GC_ERR_ERROR);
  std::atomic<bool> taken{false};
  std::thread other([&] {
    std::scoped_lock locks(gentl::state().api_lock, gentl::state().port_lock);
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}

// GCWritePort can reach the user-set load and save, which take the API lock.
// It takes the API lock together with the port lock up front, so it never
// holds the port lock while waiting for the API lock: a thread that holds the
// API lock and then wants the port lock (DevGetPort, feature access) cannot
// deadlock against it.
TEST(LockOrder, PortWriteTakesTheApiLockFirst) {
  temp_env env;
  ASSERT_EQ(GCInitLib(), 0);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(TLOpen(&tl), 0);
  std::atomic<bool> written{false};
  std::thread writer;
  {
    std::lock_guard<std::recursive_mutex> api(gentl::state().api_lock);
    writer = std::thread([&] {
      size_t size = 0;
      int32_t v = 0;
      GCWritePort(tl, 0x1e0004ffff0001ull, &v, &size);
      written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written.load());
    // The port lock stays free meanwhile: API-then-port nesting goes through.
    std::lock_guard<std::recursive_mutex> port(gentl::state().port_lock);
  }
  writer.join();
  EXPECT_TRUE(written.load());
  // Reads take only the port lock and do not wait for module calls.
  {
    std::lock_guard<std::recursive_mutex> api(gentl::state().api_lock);
    std::atomic<bool> read{false};
    std::thread reader([&] {
      uint16_t v = 0;
      size_t size = sizeof v;
      EXPECT_EQ(GCReadPort(tl, 0x1e0001ffff0001ull, &v, &size), 0);
      read = true;
    });
    reader.join();
    EXPECT_TRUE(read.load());
  }
  EXPECT_EQ(TLClose(tl), 0);
  EXPECT_EQ(GCCloseLib(), 0);
}

}  // namespace
