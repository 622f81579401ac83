// Acquisition start and stop, the all-discard flush, the delivery thread and
// the status thread of a data stream. Lock order: stream lock, then the
// acquisition lock; the status thread takes only the acquisition lock, the
// delivery thread reads its flags without it, and both take the host's ring
// and listener locks inside its own calls.
#include "cl_producer/acquisition.hpp"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <thread>

#include "cl_producer/frame_spin.hpp"
#include "numtext/numtext.hpp"
#include "zt_gentl_api.h"

namespace clwin {
namespace {

enum : unsigned {
  kDebug = 1,
  kInfo = 2,
  kWarn = 3,
  kError = 4
};

std::atomic<int> g_refuse_thread{-1};

// The card access answers its own codes (0 or small numbers of either sign); a consumer gets a
// GenTL one (-1001 and below).
int gentl_dma_status(int status) { return status == 0 || status <= GC_ERR_ERROR ? status : GC_ERR_IO; }

// The columns every status line shares after its label part.
#define CLW_STATUS_COLUMNS                                                                               \
  " FrameNumber: [%lld], FrameAbandon: [%lld], CRC0: [%lld], CRC1: [%lld], CRC2: [%lld], CRC3: [%lld], " \
  "Temperature: [%s], FanSpeed: [%s]\n"

}  // namespace

void stream_acquisition::refuse_next_thread_start(int kind) { g_refuse_thread = kind; }

stream_acquisition::stream_acquisition(acquisition_host& host, acq_dma& dma, recursive_lock& stream_lock)
    : host_(host), dma_(dma), stream_lock_(stream_lock) {}

stream_acquisition::~stream_acquisition() {
  stop(0);
  // Threads that were started without an acquisition (start_thread alone).
  stop_thread(kStatusThread);
  stop_thread(kDeliveryThread);
}

void stream_acquisition::logf(unsigned level, int line, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  host_.log(level, __FILE__, line, text);
}

bool stream_acquisition::acquiring() { return acquiring_; }

bool stream_acquisition::thread_running(int kind) {
  if (kind != kDeliveryThread && kind != kStatusThread) return false;
  std::lock_guard lock(acq_lock_);
  return slot(kind).thread.joinable();
}

std::vector<std::uint64_t> stream_acquisition::dma_addresses() {
  std::lock_guard lock(stream_lock_);
  return addresses_;
}

int stream_acquisition::feed(std::uint32_t index) {
  std::lock_guard lock(acq_lock_);
  return acquiring_ ? dma_.add(index) : 0;
}

bool stream_acquisition::start_thread(int kind) {
  if (kind != kDeliveryThread && kind != kStatusThread) return true;
  std::lock_guard lock(acq_lock_);
  thread_slot& s = slot(kind);
  if (s.thread.joinable()) return true;
  if (kind == kStatusThread) {
    // A stop signal left from a thread that had already ended would end the new one at once.
    std::lock_guard stop_lock(stop_m_);
    stop_signalled_ = false;
  }
  s.run = true;
  int refused = kind;
  const std::uint64_t generation = s.generation;
  if (g_refuse_thread.compare_exchange_strong(refused, -1) || !s.thread.start([this, kind, generation] {
        kind == kDeliveryThread ? run_delivery(generation) : run_status(generation);
      })) {
    s.run = false;
    return false;
  }
  return true;
}

bool stream_acquisition::stop_thread(int kind) {
  if (kind != kDeliveryThread && kind != kStatusThread) return true;
  module_thread t;
  {
    std::lock_guard lock(acq_lock_);
    thread_slot& s = slot(kind);
    s.run = false;
    ++s.generation;
    t = std::move(s.thread);
  }
  // Wake the thread from its wait, so the join cannot wait for ever.
  if (kind == kDeliveryThread) {
    dma_.signal_completion();
    host_.wake_ring();
  } else {
    std::lock_guard stop_lock(stop_m_);
    stop_signalled_ = true;
  }
  stop_cv_.notify_all();
  t.join();
  return true;
}

int stream_acquisition::start(int flags, std::uint64_t count) {
  std::lock_guard lock(stream_lock_);
  if (acquiring()) return GC_ERR_RESOURCE_IN_USE;
  if (host_.announced_count() == 0) return GC_ERR_BUFFER_TOO_SMALL;
  if (!dma_.ready() || !host_.has_device_entry()) return GC_ERR_NOT_INITIALIZED;
  logf(kInfo, __LINE__, "Start %s --------------------------------\n", host_.stream_id().c_str());
  logf(kInfo, __LINE__, "DSStartAcquisition flags=%d, acq=%d, (TID:%d)\n", flags, static_cast<int>(count),
       static_cast<int>(host_.thread_id()));
  if (!host_.check_format()) return GC_ERR_NOT_AVAILABLE;
  payload_ = host_.payload_size();
  image_size_ = std::min(host_.image_size(), payload_);
  image_height_ = host_.image_height();

  std::vector<announced_buffer> buffers;
  try {
    buffers = host_.index_announced();
  } catch (const std::bad_alloc&) {
    return GC_ERR_OUT_OF_MEMORY;
  }
  // The card writes a whole payload into every buffer it is given: a smaller
  // one would be overrun, so the start is refused and the consumer told why.
  bool too_small = false;
  for (const announced_buffer& b : buffers) {
    if (b.size < payload_) {
      too_small = true;
      logf(kError, __LINE__, "DMA add buf handle error: 0x%p, %lld < %lld(payloadSize)\n",
           reinterpret_cast<void*>(static_cast<std::uintptr_t>(b.base)), static_cast<long long>(b.size),
           static_cast<long long>(payload_));
    } else {
      logf(kDebug, __LINE__, "DMA add buf handle: 0x%p, %lld\n",
           reinterpret_cast<void*>(static_cast<std::uintptr_t>(b.base)), static_cast<long long>(b.size));
    }
  }
  if (too_small) return GC_ERR_BUFFER_TOO_SMALL;
  try {
    addresses_.clear();
    addresses_.reserve(buffers.size());
    for (const announced_buffer& b : buffers) addresses_.push_back(b.base);
    bases_ = addresses_;
  } catch (const std::bad_alloc&) {
    addresses_.clear();
    return GC_ERR_OUT_OF_MEMORY;
  }
  host_.set_params_locked(true);

  const auto n = static_cast<long long>(addresses_.size());
  int status = host_.apply_cl_setup();
  bool dma_running = false;
  if (status == 0) {
    logf(kInfo, __LINE__, "dma_start num=%lld, size=%lld\n", n, static_cast<long long>(payload_));
    status = dma_.start(addresses_.data(), static_cast<std::uint32_t>(addresses_.size()),
                        static_cast<std::uint32_t>(payload_));
    if (status == 0) {
      dma_running = true;
      logf(kInfo, __LINE__, "dma_start OK\n");
    } else {
      logf(kError, __LINE__, "dma_start: %d\n", status);
      host_.error_words(GC_ERR_IO, "the card's DMA engine did not start (" + std::to_string(status) + ")");
      status = gentl_dma_status(status);
    }
  }
  if (status == 0) {
    std::lock_guard acq(acq_lock_);
    acquiring_ = true;
    restart_suppress_ = 0;
  }
  if (status == 0 && !start_thread(kDeliveryThread)) status = GC_ERR_ERROR;
  if (status == 0 && !start_thread(kStatusThread))
    logf(kError, __LINE__, "status thread not started, no health lines for this acquisition\n");
  if (status == 0) {
    logf(kInfo, __LINE__, "dma_start(ring) num=%lld, size=%lld\n", n, static_cast<long long>(payload_));
    logf(kInfo, __LINE__, "ring_back_length num=%lld\n", n);
    for (std::uint32_t index : host_.queued_indexes()) {
      if (dma_.add(index) != 0) {
        status = GC_ERR_NOT_INITIALIZED;
        break;
      }
    }
  }
  logf(kInfo, __LINE__, "Set Geometry_1X_1Y\n");
  if (status != 0) {
    // Nothing of a failed start stays running: a new start must find the stream stopped.
    end_acquisition(dma_running);
    host_.set_params_locked(false);
    addresses_.clear();
    bases_.clear();
  }
  return status;
}

// Stops the DMA, clears the acquiring flag and ends both threads, in the stop
// order: DMA first (waking the delivery thread), then the ring, then the
// status thread, then the delivery thread.
void stream_acquisition::end_acquisition(bool dma_running) {
  {
    std::lock_guard acq(acq_lock_);
    if (dma_running) {
      const int r = dma_.stop();
      if (r != 0) logf(kError, __LINE__, "dma stop error:%d\n", r);
    }
    acquiring_ = false;
  }
  // A stop request the card fails may never signal the completion event; the
  // delivery thread re-checks its flags on this spare wake-up.
  dma_.signal_completion();
  host_.wake_ring();
  stop_thread(kStatusThread);
  logf(kDebug, __LINE__, "begin close DS_THREAD_PLAY\n");
  stop_thread(kDeliveryThread);
}

int stream_acquisition::stop(int) {
  std::lock_guard lock(stream_lock_);
  if (!acquiring()) return GC_ERR_RESOURCE_IN_USE;
  if (!host_.has_ring()) return GC_ERR_NOT_IMPLEMENTED;
  logf(kDebug, __LINE__, "begin dma stop\n");
  end_acquisition(true);
  addresses_.clear();
  bases_.clear();
  if (host_.has_device_entry()) {
    host_.set_params_locked(false);
    host_.device_pulse_clear();
  }
  return 0;
}

int stream_acquisition::flush_all_discard() {
  std::lock_guard lock(stream_lock_);
  logf(kInfo, __LINE__, "Start Flush\n");
  std::lock_guard acq(acq_lock_);
  logf(kInfo, __LINE__, "Flush m_is_start:%d, flag:%d\n", acquiring_ ? 1 : 0, restart_suppress_);
  if (acquiring_ && restart_suppress_ == 0) {
    dma_.stop();
    addresses_.clear();
  }
  host_.empty_ring();
  if (!acquiring_) return 0;
  int result = 0;
  try {
    for (const announced_buffer& b : host_.index_announced()) addresses_.push_back(b.base);
  } catch (const std::bad_alloc&) {
    addresses_.clear();
    result = GC_ERR_OUT_OF_MEMORY;
  }
  if (result == 0)
    result = dma_.start(addresses_.data(), static_cast<std::uint32_t>(addresses_.size()),
                        static_cast<std::uint32_t>(payload_));
  if (result != 0) {
    logf(kError, __LINE__, "Fifo ReStart Error: %d\n", result);
    result = gentl_dma_status(result);
  }
  // The consumer learns that the DMA did not restart (no frame would come).
  return result;
}

bool stream_acquisition::delivery_may_run(std::uint64_t generation) {
  return host_.is_open() && delivery_.run && delivery_.generation == generation && acquiring_;
}

std::uint64_t stream_acquisition::total_lost() const {
  return lost_earlier_runs_.load() + card_lost_before_.load() + card_lost_.load() + lost_.load();
}

// The frame's id counts every frame the camera sent since the start, the lost ones included, so a
// frame the card could not deliver leaves a gap; its size is what the card says it wrote.
void stream_acquisition::stamp_from_card(frame_stamp& stamp) {
  std::uint64_t lost = 0, bytes = 0;
  if (dma_.frame_counts(&lost, &bytes)) {
    const std::uint64_t before = card_lost_.load();
    if (lost < before) card_lost_before_ += before;  // the DMA restarted, and its counter with it
    card_lost_ = lost;
  } else {
    bytes = 0;
  }
  stamp.frame_id = ++delivered_ + card_lost_before_.load() + card_lost_.load();
  stamp.filled = image_size_;
  const std::uint64_t height = image_height_;
  stamp.lines = height;
  if (bytes != 0 && height != 0 && image_size_ >= height) {
    const std::uint64_t line = image_size_ / height;
    stamp.lines = std::min(height, bytes / line);
    stamp.filled = stamp.lines * line;
  }
  stamp.incomplete = stamp.lines < height;
}

bool stream_acquisition::deliver(std::uint32_t index, std::uint32_t pending, bool drain) {
  const std::uint64_t now = host_.now_ns();
  if (time_base_ == 0) time_base_ = now;
  frame_stamp stamp;
  stamp.ns = now - time_base_;
  stamp.us = stamp.ns / 1000;
  stamp_from_card(stamp);
  ++frames_;
  if (host_.buffer_trace())
    logf(kDebug, __LINE__, "PLAYER: Get Data %s(idx:%d, last_num:%d, frame_id(%d)), lost frame(%d)\n",
         drain ? "OK!!" : "OK!", static_cast<int>(index), static_cast<int>(pending), static_cast<int>(stamp.frame_id),
         0);
  // The card's word is never trusted as an index into the announced list.
  const bool listed = index < bases_.size();
  const int result = listed ? host_.complete(index, stamp) : GC_ERR_INVALID_PARAMETER;
  if (result != 0) {
    // The buffer is not in the input pool: it is the consumer's, or flushed.
    // It is not handed back to the card, which would overwrite it.
    const std::uint64_t lost = ++lost_;
    logf(kError, __LINE__, "PLAYER: index(%d) pbuf(0x%p) not found(res:%d), lost %d frame\n", static_cast<int>(index),
         listed ? reinterpret_cast<void*>(static_cast<std::uintptr_t>(bases_[index])) : nullptr, result,
         static_cast<int>(lost));
    return false;
  }
  ++total_delivered_;
  host_.notify_new_buffer();
  return true;
}

int stream_acquisition::run_delivery(std::uint64_t generation) {
  logf(kInfo, __LINE__, "[Hds:0x%p]PLAYER:in play dma threader\n", host_.handle());
  if (!host_.has_ring() || !dma_.ready()) return GC_ERR_NOT_INITIALIZED;
  time_base_ = host_.time_base_ns();
  // What the last acquisition lost stays counted for the stream; this one starts at 0.
  lost_earlier_runs_ += card_lost_before_.exchange(0) + card_lost_.exchange(0) + lost_.exchange(0);
  delivered_ = 0;
  frames_ = 0;
  frame_spin spin;
  bool empty = false;  // the card had nothing at the last look, since `empty_since`
  frame_spin::clock::time_point empty_since;
  while (delivery_may_run(generation)) {
    std::uint32_t index = 0, pending = 0;
    const auto completed = [&] { return dma_.get(&index, &pending) == 0 && pending != 0; };
    if (completed()) {
      if (empty) spin.slept(frame_spin::clock::now() - empty_since);
      empty = false;
      deliver(index, pending, false);
      continue;
    }
    if (!empty) {
      empty = true;
      empty_since = frame_spin::clock::now();
      // Frames came within a wake-up's time at the last wait: poll the card before sleeping. A
      // completion taken so leaves the card's event set; the next wait returns at once for it.
      bool got = false;
      if (spin.spin([&] { return (got = completed()) || !delivery_may_run(generation); })) {
        if (got) {
          empty = false;
          deliver(index, pending, false);
        }
        continue;
      }
    }
    if (!dma_.wait_completion()) {
      // A broken completion event: poll the card instead of spinning on it.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    while (acquiring()) {
      if (dma_.get(&index, &pending) != 0 || pending == 0) break;
      if (empty) spin.slept(frame_spin::clock::now() - empty_since);
      empty = false;
      if (!deliver(index, pending, true) || pending < 2) break;
    }
  }
  logf(kInfo, __LINE__, "[Hds:0x%p]PLAYER: out play thread\n", host_.handle());
  return 0;
}

int stream_acquisition::run_status(std::uint64_t generation) {
  std::string label;
  int link = 0;
  card_health health;
  const auto status_run = [this, generation] {
    std::lock_guard acq(acq_lock_);
    return status_.run && status_.generation == generation;
  };
  const auto sample = [&] {
    link = dma_.link_status();
    host_.health(health);
    if (label.empty()) label = host_.status_label();
  };
  // A run shorter than one pass still names its card and device, and reports its link and card.
  if (host_.has_device_entry()) sample();
  while (host_.has_device_entry()) {
    bool last = false;
    {
      std::unique_lock stop_lock(stop_m_);
      last = stop_cv_.wait_for(stop_lock, std::chrono::milliseconds(2000), [this] { return stop_signalled_; });
      stop_signalled_ = false;  // auto-reset
    }
    // A thread told to end writes its last lines whether or not the signal came first.
    if (!status_run()) last = true;
    if (!last) sample();
    const long long abandon = host_.frame_abandon();
    const auto frames = static_cast<long long>(frames_.load());
    const auto c = [&health](int i) { return static_cast<long long>(health.crc[i]); };
    // "%.3f" in the C form whatever locale the consumer runs in: the log is read by machines too.
    const std::string temperature = numtext::fixed(health.temperature, 3),
                      fan_speed = numtext::fixed(health.fan_speed, 3);
    if (link != 0)
      logf(kError, __LINE__, "[%s][Offline:%d]" CLW_STATUS_COLUMNS, label.c_str(), link, frames, abandon, c(0), c(1),
           c(2), c(3), temperature.c_str(), fan_speed.c_str());
    else
      logf(kInfo, __LINE__, "[%s][Online]" CLW_STATUS_COLUMNS, label.c_str(), frames, abandon, c(0), c(1), c(2), c(3),
           temperature.c_str(), fan_speed.c_str());
    if (last) {
      logf(kWarn, __LINE__, "[%s][End]" CLW_STATUS_COLUMNS, label.c_str(), frames, abandon, c(0), c(1), c(2), c(3),
           temperature.c_str(), fan_speed.c_str());
      break;
    }
  }
  logf(kInfo, __LINE__, "DSStop: Out FrameInfo Thread\n");
  return 0;
}

}  // namespace clwin
