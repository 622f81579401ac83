// Loads and saves on one module while other threads read features and list them, and a
// fourth loads and releases another module's user set: no crash, no hang, values intact.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "fake_host.hpp"
#include "temp_folder.hpp"

using namespace clwin;

namespace {

// Four threads share one fake host, one set of entry buffers and one failure counter. The saver
// does its 40 rounds on the interface and then raises stop, which ends the two readers and the
// thread that works on the device. Reads must keep giving 77 while the reload runs, since the file
// holds the same value the register already has.
TEST(Storm, UserSetsBesideFeatureReads) {
  clwin_test::fake_host h;
  h.recording = false;
  clwin_test::temp_folder folder;
  const auto iface_file = folder.file("if.txt").wstring();
  const auto device_file = folder.file("dev.txt").wstring();
  h.iface_map.port.put<std::int32_t>(0x4, 77);
  h.device_map.port.put<std::int32_t>(0x4, 88);
  // Written before any thread starts, because the fourth thread only loads this file.
  ASSERT_EQ(zt_genapi_save_ini(h, &h.device_handle, device_file.c_str()), 0);
  userset_buffers buffers;
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  constexpr int kRounds = 40;

  std::thread saver([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (zt_genapi_save_ini(h, &h.iface_handle, iface_file.c_str()) != 0) ++failures;
      userset_entry* entries = nullptr;
      std::uint32_t count = 0;
      if (zt_genapi_load_ini(h, &buffers, &h.iface_handle, iface_file.c_str(), &entries, &count) != 0) ++failures;
    }
    stop = true;
  });
  auto reader = [&](void* handle, const char* feature, std::int64_t expect) {
    while (!stop) {
      std::int64_t v = 0;
      if (zt_genapi_get_integer(h, handle, feature, &v) != 0 || v != expect) ++failures;
      std::uint32_t count = 0;
      if (zt_get_features(h, handle, nullptr, &count) != 0 || count != 2) ++failures;
    }
  };
  // The 77 matches the register put above; the 7 for Hidden comes with the fixture.
  std::thread r1(reader, &h.iface_handle, "Gain", 77);
  std::thread r2(reader, &h.system_handle_, "Hidden", 7);
  std::thread other([&] {
    while (!stop) {
      if (zt_genapi_load_ini(h, &buffers, &h.device_handle, device_file.c_str(), nullptr, nullptr) != 0) ++failures;
      buffers.release(&h.device_handle);
      std::this_thread::yield();
    }
  });
  // The saver goes first, as the other loops end only after it sets stop.
  saver.join();
  r1.join();
  r2.join();
  other.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(h.iface_map.port.get<std::int32_t>(0x4), 77);
  EXPECT_EQ(h.device_map.port.get<std::int32_t>(0x4), 88);
}

}  // namespace
