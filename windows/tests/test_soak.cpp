// A bounded, seeded soak: closes during blocked waits, claims racing closes,
// user events added and removed while the DPC signals them. Nothing may hang,
// and no slot, index or channel may have two owners.
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "cl_test_util.hpp"

using namespace cltest;
using namespace std::chrono_literals;

TEST(Soak, ClosesClaimsAndEventsRacingTheInterruptPath) {
  scenario sc("cl_one.json");
  vcl::test::camera_feed(0, 1, true);  // channel 1 runs a ring throughout
  dma_session ring(1, 64 * 64, 4);
  handle ring_owner;
  ASSERT_TRUE(ring.start(ring_owner, true).ok);
  handle uart;
  pio_write(uart, 0x1017, 0);  // UART 0 open: its transmit source fires whenever enabled

  std::atomic<int> slot_holders[2] = {0, 0};
  std::atomic<int> index_holders[4] = {0, 0, 0, 0};
  std::atomic<bool> two_owners{false};
  std::atomic<int> waits_ended{0};
  constexpr int kRounds = 40;

  // Closes during a wait without limit on the same handle.
  std::thread closer([&] {
    std::mt19937 rng(11);
    for (int i = 0; i < kRounds / 4; ++i) {
      dma_session d(0, 64 * 64, 1);
      auto h = std::make_unique<handle>();
      if (!d.start(*h, false).ok) continue;  // another thread holds channel 0 this round
      const vcl_handle raw = h->h;
      std::thread waiter([&d, raw, &waits_ended] {
        PCIE_DMA_WAIT w{d.channel, 0xFFFFFFFFu};
        std::uint32_t status = 0, bytes = 0;
        vcl_device_io_control(raw, IOCTL_PCIE_DMA_WAIT, &w, sizeof w, &status, sizeof status, &bytes);
        ++waits_ended;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 20));
      vcl_close(raw);
      waiter.join();
      h->h = VCL_INVALID_HANDLE;
    }
  });

  // Claims of serial slots and user-event indices, with closes in between.
  auto claimer = [&](unsigned seed) {
    std::mt19937 rng(seed);
    const std::uint64_t ev = vcl_event_create(0, 0);
    for (int i = 0; i < kRounds; ++i) {
      handle h;
      const std::uint32_t slot = rng() % 2, index = rng() % 4;
      const bool got_slot = io_in(h, IOCTL_PCIE_RTDEV_CREATE, PCIE_RTDEV{slot, 1u << slot}).ok;
      if (got_slot && ++slot_holders[slot] > 1) two_owners = true;
      const bool got_index = io_in(h, IOCTL_PCIE_ADD_USER_EVENT, PCIE_USER_EVENT{index, 0, ev}).ok;
      if (got_index && ++index_holders[index] > 1) two_owners = true;
      pio_write(h, 0x704, 0xF);  // enable the fired sources again while the DPC may run
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
      // Ownership ends with the removal or the close; counted down just before.
      if (got_index) {
        --index_holders[index];
        if (rng() % 2) io_in(h, IOCTL_PCIE_REMOVE_USER_EVENT, index);
      }
      if (got_slot) --slot_holders[slot];
      h.close();
    }
    vcl_event_close(ev);
  };
  std::thread c1(claimer, 21), c2(claimer, 22), c3(claimer, 23);

  // Fetches ring completions meanwhile.
  std::atomic<bool> stop{false};
  std::thread fetcher([&] {
    while (!stop) {
      PCIE_DMA_GET_BUF got{};
      if (!ring.get(ring_owner, got).ok) vcl_event_wait(ring.event, 50);
    }
  });

  closer.join();
  c1.join();
  c2.join();
  c3.join();
  stop = true;
  fetcher.join();
  EXPECT_FALSE(two_owners.load());
  EXPECT_GT(waits_ended.load(), 0);
  EXPECT_TRUE(ring.stop(ring_owner).ok);
  pio_write(uart, 0x1017, 1);
}
