// A user's program that leaves while its frame thread still runs: it starts a
// capture, waits for a few frames and returns from main without kcap_done.
// Exits 0 when it got that far; the caller checks that the exit stays clean.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "kcap_api.h"

namespace {

std::atomic<int> g_frames{0};

void on_frame(void*, void*, void*, uint64_t) { ++g_frames; }

}  // namespace

int main() {
  if (!kcap_init()) {
    std::fprintf(stderr, "kcap_init failed\n");
    return 2;
  }
  void* cap = kcap_create_by_card(0);
  if (!cap) {
    std::fprintf(stderr, "no capture for card 0\n");
    return 3;
  }
  int user = 0;
  // Far more than arrive: the thread is still fetching frames when main returns.
  if (!kcap_start_capture(cap, on_frame, &user, 4, 1000000, false)) {
    std::fprintf(stderr, "start failed\n");
    return 4;
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (g_frames.load() < 3 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (g_frames.load() < 3) {
    std::fprintf(stderr, "no frames\n");
    return 5;
  }
  return 0;
}
