// A data stream for the acquisition's tests: announced buffers, an input pool
// and an output queue with the ring's waits, stamps per entry, log lines kept
// in memory, and a scripted card for the fault paths.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cl_producer/acquisition.hpp"

namespace acqtest {

using namespace std::chrono_literals;

struct log_line {
  unsigned level;
  std::string text;
};

// The stamp is written and read under the stream's ring_m_; index stays 0 until index_announced()
// numbers the entry.
struct entry {
  std::vector<std::uint8_t> memory;
  std::uint64_t size = 0;
  std::uint32_t index = 0;
  clwin::frame_stamp stamp;
};

// An entry moves from pool_ to out_ in complete() and leaves out_ in fetch(); queue() puts it back
// into the pool. ring_m_ guards both lists, the stamps and the counters beside them, while log_m_
// guards the log, the parameter lock state and the pulse count.
class fake_stream : public clwin::acquisition_host {
 public:
  clwin::recursive_lock stream_lock;
  std::atomic<bool> format_ok{true};
  std::atomic<int> cl_setup_result{0};
  std::uint64_t payload = 64 * 64;
  std::uint64_t open_time = 0;  // 0: the first delivery's time
  std::atomic<bool> device_entry{true};
  std::atomic<bool> ring{true};

  // Grows entries without a lock, while other methods index it from the acquisition's side, so
  // announce before starting.
  void announce(std::size_t count, std::uint64_t size) {
    for (std::size_t i = 0; i < count; ++i) {
      auto e = std::make_unique<entry>();
      e->memory.assign(size, 0xEE);
      e->size = size;
      entries.push_back(std::move(e));
    }
  }
  // The stream's queue call: into the pool, then to the card while acquiring.
  int queue(std::size_t n, clwin::stream_acquisition* acq = nullptr) {
    std::lock_guard stream_guard(stream_lock);  // as the stream's queue call runs
    {
      std::lock_guard lock(ring_m_);
      // Refusing a number already pooled (-1004 is GenTL's resource-in-use code) keeps each number
      // in pool_ at most once, so complete() needs to erase only one match.
      if (std::find(pool_.begin(), pool_.end(), n) != pool_.end()) return -1004;
      pool_.push_back(static_cast<std::uint32_t>(n));
    }
    ring_cv_.notify_all();
    // ring_m_ is released by now: it is not recursive, and host methods such as queued_indexes()
    // take it, so a call back from feed() while it was held would deadlock.
    return acq ? acq->feed(entries[n]->index) : 0;
  }
  // The consumer's fetch: the oldest delivered entry, waiting up to `wait`.
  std::optional<std::uint32_t> fetch(std::chrono::milliseconds wait) {
    std::unique_lock lock(ring_m_);
    // The predicate makes wakes from queue(), wake_ring() or empty_ring() go back to waiting while
    // out_ is empty; only a delivery or the timeout ends the wait. A wait of 0 just polls.
    if (!ring_cv_.wait_for(lock, wait, [this] { return !out_.empty(); })) return std::nullopt;
    const std::uint32_t n = out_.front();
    out_.pop_front();
    return n;
  }
  std::size_t pool_size() {
    std::lock_guard lock(ring_m_);
    return pool_.size();
  }
  std::size_t out_size() {
    std::lock_guard lock(ring_m_);
    return out_.size();
  }
  clwin::frame_stamp stamp_of(std::size_t n) {
    std::lock_guard lock(ring_m_);
    return entries[n]->stamp;
  }
  std::uint64_t address_of(std::size_t n) const { return reinterpret_cast<std::uintptr_t>(entries[n]->memory.data()); }
  std::vector<log_line> lines() {
    std::lock_guard lock(log_m_);
    return log_;
  }
  std::size_t count_lines(const std::string& part) {
    std::lock_guard lock(log_m_);
    return std::size_t(std::count_if(log_.begin(), log_.end(),
                                     [&](const log_line& l) { return l.text.find(part) != std::string::npos; }));
  }
  int params_locked() {
    std::lock_guard lock(log_m_);
    return params_locked_;
  }
  int pulse_clears() {
    std::lock_guard lock(log_m_);
    return pulse_clears_;
  }
  std::size_t discarded() {
    std::lock_guard lock(ring_m_);
    return discarded_;
  }
  std::size_t notified() {
    std::lock_guard lock(ring_m_);
    return notified_;
  }

  // acquisition_host
  void* handle() override { return this; }
  bool is_open() override { return true; }
  bool has_ring() override { return ring; }
  bool has_device_entry() override { return device_entry; }
  std::string stream_id() override { return "stream0"; }
  bool check_format() override { return format_ok; }
  std::uint64_t payload_size() override { return payload; }
  std::size_t announced_count() override { return entries.size(); }
  // Each index equals the entry's position in entries. complete() depends on this, because it
  // looks up the card's index directly among the positions in pool_.
  std::vector<clwin::announced_buffer> index_announced() override {
    std::vector<clwin::announced_buffer> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entries[i]->index = static_cast<std::uint32_t>(i);
      out.push_back({address_of(i), entries[i]->size});
    }
    return out;
  }
  // Keeps the order in which the entries were queued, oldest first.
  std::vector<std::uint32_t> queued_indexes() override {
    std::lock_guard lock(ring_m_);
    std::vector<std::uint32_t> out;
    for (std::uint32_t n : pool_) out.push_back(entries[n]->index);
    return out;
  }
  // Delivers by index, not by queue order: with pool {0, 1, 2}, complete(1) leaves pool {0, 2} and
  // appends 1 to out_. An empty pool gives -1004, an index not in the pool -1008, and neither
  // changes anything.
  int complete(std::uint32_t index, const clwin::frame_stamp& stamp) override {
    std::lock_guard lock(ring_m_);
    if (pool_.empty()) return -1004;
    const auto it = std::find(pool_.begin(), pool_.end(), index);
    if (it == pool_.end()) return -1008;
    pool_.erase(it);
    // Stamped only once the entry is known to be in the pool, so a report for a buffer the
    // consumer holds leaves that frame's stamp alone.
    entries[index]->stamp = stamp;
    out_.push_back(index);
    ring_cv_.notify_all();
    return 0;
  }
  // Only counts the call; complete() has already woken the waiting fetch().
  void notify_new_buffer() override {
    std::lock_guard lock(ring_m_);
    ++notified_;
  }
  void wake_ring() override { ring_cv_.notify_all(); }
  void empty_ring() override {
    {
      std::lock_guard lock(ring_m_);
      // Counted before the clear, and from out_ alone: with two entries pooled and three
      // delivered, discarded_ grows by 3.
      discarded_ += out_.size();
      pool_.clear();
      out_.clear();
    }
    ring_cv_.notify_all();
  }
  void set_params_locked(bool locked) override {
    std::lock_guard lock(log_m_);
    params_locked_ = locked ? 1 : 0;
  }
  int apply_cl_setup() override { return cl_setup_result; }
  void device_pulse_clear() override {
    std::lock_guard lock(log_m_);
    ++pulse_clears_;
  }
  std::uint64_t time_base_ns() override { return open_time; }
  std::uint64_t now_ns() override {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
  }
  std::uint32_t thread_id() override { return 1234; }
  // Sets different values in crc[0] and crc[3], so swapped columns show; crc[1] and crc[2] keep
  // what the caller had in them.
  void health(clwin::card_health& out) override {
    out.crc[0] = 1;
    out.crc[3] = 4;
    out.temperature = 41.5;
    out.fan_speed = 3000;
  }
  std::string status_label() override { return "ZJ2403-0003#CAM1"; }
  std::int64_t frame_abandon() override { return 0; }
  bool buffer_trace() override { return true; }
  void log(unsigned level, const char*, int, const char* text) override {
    std::lock_guard lock(log_m_);
    // The text is copied into a string, so the caller's buffer may go away after the call.
    log_.push_back({level, text});
  }

  // The position here is the number that pool_, out_ and fetch() use, so entries must not be
  // removed or reordered while any are queued.
  std::vector<std::unique_ptr<entry>> entries;

 private:
  std::mutex ring_m_;
  std::condition_variable ring_cv_;
  std::deque<std::uint32_t> pool_, out_;
  std::size_t notified_ = 0;
  std::size_t discarded_ = 0;  // delivered entries a flush took from the output queue
  // Separate from ring_m_, so log() can be called while the ring is locked.
  std::mutex log_m_;
  std::vector<log_line> log_;
  // -1 until set_params_locked() is first called, then 0 or 1, so a test can tell "unlocked" from
  // "never touched".
  int params_locked_ = -1;
  int pulse_clears_ = 0;
};

// A card whose DMA engine the test drives: it completes the buffers the test
// names, and refuses what the test asks it to.
class scripted_card : public clwin::acq_dma {
 public:
  std::atomic<bool> has_card{true};
  std::atomic<int> start_result{0};
  std::atomic<int> stop_result{0};
  std::atomic<bool> stop_signals{true};      // a failing stop request may never signal
  // Not covered by m_, so set it before the acquisition can call add().
  std::optional<std::size_t> refuse_add_at;  // the n-th add (0-based) is refused

  // The card fills the buffer of `index` (as it would report it).
  void complete(std::uint32_t index) {
    {
      std::lock_guard lock(m_);
      // The index is stored under the same lock as the signal, so a woken waiter finds it with
      // get().
      done_.push_back(index);
      signalled_ = true;
    }
    cv_.notify_all();
  }
  std::vector<std::uint32_t> added() {
    std::lock_guard lock(m_);
    return added_;
  }
  std::vector<std::vector<std::uint64_t>> starts() {
    std::lock_guard lock(m_);
    return starts_;
  }
  int stops() {
    std::lock_guard lock(m_);
    return stops_;
  }
  bool running() {
    std::lock_guard lock(m_);
    return running_;
  }
  void set_link_status(int s) {
    std::lock_guard lock(m_);
    link_ = s;
  }

  bool ready() override { return has_card; }
  int start(const std::uint64_t* addresses, std::uint32_t count, std::uint32_t) override {
    std::lock_guard lock(m_);
    // A refused start leaves no trace: starts() does not grow and running() stays as it was.
    if (start_result != 0) return start_result;
    starts_.emplace_back(addresses, addresses + count);
    running_ = true;
    return 0;
  }
  int stop() override {
    {
      std::lock_guard lock(m_);
      // Counted and marked as not running even when the request is scripted to fail.
      ++stops_;
      running_ = false;
      // Leaves a thread in wait_completion() blocked until complete() or signal_completion() wakes
      // it.
      if (stop_result != 0 && !stop_signals) return stop_result;
      // Wakes the waiter with no new finished buffer, so its get() may answer -1.
      signalled_ = true;
    }
    cv_.notify_all();
    return stop_result;
  }
  int add(std::uint32_t index) override {
    std::lock_guard lock(m_);
    // The counter moves only while refuse_add_at is set, and it counts the refused add as well:
    // with 2, the first two adds pass, the third fails and later ones pass again.
    if (refuse_add_at && *refuse_add_at == adds_seen_++) return -1;
    added_.push_back(index);
    return 0;
  }
  int get(std::uint32_t* index, std::uint32_t* pending) override {
    std::lock_guard lock(m_);
    if (done_.empty()) return -1;
    *index = done_.front();
    *pending = static_cast<std::uint32_t>(done_.size());
    // Popped after pending is taken, so pending includes the buffer being returned: three finished
    // buffers give 3, 2, 1, and then get() fails.
    done_.pop_front();
    return 0;
  }
  bool wait_completion() override {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return signalled_; });
    // Clearing the flag makes each signal good for one wake, and a signal sent before the wait is
    // kept. Several complete() calls can merge into one wake, so the caller must call get() until
    // it fails to see every buffer.
    signalled_ = false;
    return true;
  }
  void signal_completion() override {
    {
      std::lock_guard lock(m_);
      signalled_ = true;
    }
    cv_.notify_all();
  }
  int link_status() override {
    std::lock_guard lock(m_);
    return link_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::uint32_t> done_;
  bool signalled_ = false;
  std::vector<std::uint32_t> added_;
  std::vector<std::vector<std::uint64_t>> starts_;
  std::size_t adds_seen_ = 0;
  int stops_ = 0;
  bool running_ = false;
  int link_ = 0;
};

// Waits up to `limit` for a condition (a watchdog, not a timing check).
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a limit of 0.
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace acqtest
