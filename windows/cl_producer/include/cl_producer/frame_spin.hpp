// A short spin before a sleeping wait on the frame path. Under wine a sleep and its wake-up cost
// tens of microseconds (a server round trip each for a Win32 event, a futex wake and a thread
// switch for a slim lock's condition variable), more than the gap between two small frames; a
// thread that polls for a few microseconds first takes the next frame without sleeping.
//
// The gate spins only while what it waits for came soon at the last wait: a spin that finds
// nothing turns it off, and only a sleep that ended within twice the limit turns it on again. So
// an acquisition without frames sleeps at once (no CPU while idle), and frames that come slower
// than the limit cost at most one failed spin per two waits. Cost: while frames come faster than
// the limit, up to kLimit of one core per wait, spent in the processor's pause.
#pragma once

#include <chrono>

namespace clwin {

class frame_spin {
 public:
  using clock = std::chrono::steady_clock;
  // About one wake-up of another thread under wine on an idle machine.
  static constexpr std::chrono::microseconds kLimit{40};

  // Polls `ready` until it answers true (true) or the limit passes (false); false at once while
  // the gate is off. The owner calls this and slept() from one thread at a time.
  template <class Ready>
  bool spin(Ready ready) {
    if (!on_) return false;
    const auto end = clock::now() + kLimit;
    do {
      if (ready()) return true;
      for (int i = 0; i < 16; ++i) relax();
    } while (clock::now() < end);
    on_ = false;
    return false;
  }

  // After a sleeping wait: `waited`, from the first look that found nothing to what came.
  void slept(clock::duration waited) { on_ = waited <= 2 * kLimit; }
  // After a sleeping wait that ended without what it waited for (a time-out, a stop).
  void came_nothing() { on_ = false; }

 private:
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  bool on_ = true;
};

}  // namespace clwin
