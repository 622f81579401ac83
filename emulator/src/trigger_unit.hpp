// The card's trigger generator: one per link group (run-time device). It sends trigger pulses to
// the group's cameras on a software request or from the card's own timer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace emu {

class trigger_unit {
 public:
  using clock = std::chrono::steady_clock;
  // Called on the unit's own thread for each pulse, without locks held.
  using fire_fn = std::function<void(std::uint32_t group, double exposure_us)>;

  explicit trigger_unit(fire_fn fire);
  ~trigger_unit();
  trigger_unit(const trigger_unit&) = delete;
  trigger_unit& operator=(const trigger_unit&) = delete;

  // One pulse after `delay_us`.
  void pulse(std::uint32_t group, double delay_us, double exposure_us);
  // Pulses every `period_us`, the first at once; `count` pulses, 0 without end. Replaces a
  // timer the group runs.
  void start_timer(std::uint32_t group, double period_us, std::uint32_t count, double exposure_us);
  // Stops the group's timer and drops the pulses it has not sent yet.
  void clear(std::uint32_t group);
  // Pulses sent so far (all groups).
  std::uint64_t pulses_sent() const;

 private:
  struct job {
    std::uint32_t group;
    clock::duration period;  // zero: a single pulse
    std::uint32_t left;      // pulses still to send after this one; 0 without end when periodic
    bool endless;
    double exposure_us;
  };
  void run();

  fire_fn fire_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<clock::time_point, job> jobs_;
  std::uint64_t sent_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace emu
