/*
 * One thread sleeps until the earliest job in a time-ordered map is due, takes it out and calls
 * the callback. Callers change the map under the mutex and wake the thread when they add a job. A
 * periodic job puts its successor back before it fires, so a running timer holds one entry.
 */
#include "trigger_unit.hpp"

#include <cmath>

namespace emu {

namespace {
// Zero for a negative, NaN or infinite time: a pulse is then due at once.
trigger_unit::clock::duration micros(double us) {
  if (!(us > 0) || !std::isfinite(us)) return trigger_unit::clock::duration::zero();
  return std::chrono::duration_cast<trigger_unit::clock::duration>(std::chrono::duration<double, std::micro>(us));
}
}  // namespace

// thread_ is declared last, so run() finds the other members already built.
trigger_unit::trigger_unit(fire_fn fire) : fire_(std::move(fire)), thread_([this] { run(); }) {}

trigger_unit::~trigger_unit() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void trigger_unit::pulse(std::uint32_t group, double delay_us, double exposure_us) {
  std::lock_guard lock(mu_);
  jobs_.emplace(clock::now() + micros(delay_us), job{group, clock::duration::zero(), 0, false, exposure_us});
  cv_.notify_all();
}

void trigger_unit::start_timer(std::uint32_t group, double period_us, std::uint32_t count, double exposure_us) {
  std::lock_guard lock(mu_);
  std::erase_if(jobs_, [&](const auto& j) { return j.second.group == group && j.second.period.count() != 0; });
  const auto period = micros(period_us);
  if (period.count() == 0) return;  // no period: the timer cannot run
  // `left` excludes this pulse: count 3 gives 2, 1, 0, and the job with 0 is not put back.
  jobs_.emplace(clock::now(), job{group, period, count == 0 ? 0 : count - 1, count == 0, exposure_us});
  cv_.notify_all();
}

void trigger_unit::clear(std::uint32_t group) {
  std::lock_guard lock(mu_);
  std::erase_if(jobs_, [&](const auto& j) { return j.second.group == group; });
}

std::uint64_t trigger_unit::pulses_sent() const {
  std::lock_guard lock(mu_);
  return sent_;
}

void trigger_unit::run() {
  std::unique_lock lock(mu_);
  while (!stop_) {
    if (jobs_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = jobs_.begin();
    const auto when = first->first;
    if (clock::now() < when) {
      cv_.wait_until(lock, when);
      continue;
    }
    job j = first->second;
    jobs_.erase(first);
    if (j.period.count() != 0 && (j.endless || j.left > 0)) {
      if (!j.endless) --j.left;
      // Stepped from the due time, not from now, so late wake-ups do not add up.
      jobs_.emplace(when + j.period, j);
    }
    ++sent_;
    // The callback may call pulse() or clear(), which take this non-recursive mutex.
    lock.unlock();
    fire_(j.group, j.exposure_us);
    lock.lock();
  }
}

}  // namespace emu
