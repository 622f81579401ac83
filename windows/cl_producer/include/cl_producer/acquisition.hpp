// The moving half of a data stream: acquisition start and stop, the
// all-discard flush, the DMA delivery thread and the two-second status thread.
// Portable: the card's DMA engine and the stream's bookkeeping come in through
// two small interfaces, so the same code runs in the producer over the card
// access layer and in native tests over fakes or the emulated driver.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cl_producer/module_thread.hpp"
#include "cl_producer/sync.hpp"

namespace clwin {

// The card's DMA engine of one link, as the acquisition uses it. Results are
// the card access layer's (0 success).
class acq_dma {
 public:
  virtual ~acq_dma() = default;
  virtual bool ready() = 0;  // the link has a card handle
  virtual int start(const std::uint64_t* addresses, std::uint32_t count, std::uint32_t buffer_size) = 0;
  virtual int stop() = 0;
  virtual int add(std::uint32_t index) = 0;
  // The index of a completed buffer and the completions pending with it; non-zero when none is.
  virtual int get(std::uint32_t* index, std::uint32_t* pending) = 0;
  // Waits without a time limit on the completion event (auto-reset); false when the wait failed.
  virtual bool wait_completion() = 0;
  virtual void signal_completion() = 0;
  // 0 while the camera link is online.
  virtual int link_status() = 0;
  // What the card counts of the buffer the last get() handed out: `lost`, the frames it could not
  // deliver since the DMA start up to that buffer's frame (no buffer waiting, a frame dropped on
  // the way), and `last_bytes`, the bytes it wrote into that buffer. False when the card cannot tell.
  virtual bool frame_counts(std::uint64_t* lost, std::uint64_t* last_bytes) {
    (void)lost;
    (void)last_bytes;
    return false;
  }
};

struct announced_buffer {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
};

struct frame_stamp {
  std::uint64_t ns = 0, us = 0, frame_id = 0;
  std::uint64_t filled = 0;  // bytes of the frame in the buffer
  std::uint64_t lines = 0;   // the lines the card wrote
  bool incomplete = false;   // fewer lines than the stream's height came
};

// What the status line reports of the card besides the link.
struct card_health {
  std::int64_t crc[4] = {};
  double temperature = 0;
  double fan_speed = 0;
};

// The data stream as the acquisition sees it. Calls from the delivery and
// status threads (complete, notify_new_buffer, is_open, now_ns, health,
// status_label, frame_abandon, log, buffer_trace) must never take the stream
// lock: a stop joins those threads while it holds it.
class acquisition_host {
 public:
  virtual ~acquisition_host() = default;
  virtual void* handle() = 0;           // the stream handle, for log lines
  virtual bool is_open() = 0;           // the stream's open flag
  virtual bool has_ring() = 0;          // the buffer ring exists
  virtual bool has_device_entry() = 0;  // a stream entry with its device
  virtual std::string stream_id() = 0;
  virtual bool check_format() = 0;
  virtual std::uint64_t payload_size() = 0;
  // The bytes of one frame as the card writes it (its lines packed), at most the payload.
  virtual std::uint64_t image_size() { return payload_size(); }
  // The stream's height in lines (0: unknown, every delivery counts as a whole image).
  virtual std::uint64_t image_height() { return 0; }
  virtual std::size_t announced_count() = 0;
  // The announced buffers in announce order; each entry's index becomes its position.
  virtual std::vector<announced_buffer> index_announced() = 0;
  // Indexes of the input pool's entries in pool order.
  virtual std::vector<std::uint32_t> queued_indexes() = 0;
  // Stamps the announced entry at `index` and moves it from the input pool
  // to the output queue without waiting (the ring's complete with a 0 ms
  // wait): an entry the card reports is in the pool already, and a wait on
  // an empty pool resets the ring's event and could miss a stop's wake-up
  // for ever. 0, or the ring's code.
  virtual int complete(std::uint32_t index, const frame_stamp& stamp) = 0;
  virtual void notify_new_buffer() = 0;
  virtual void wake_ring() = 0;                     // wakes every ring waiter, keeps both lists
  virtual void empty_ring() = 0;                    // empties the input pool and the output queue
  virtual void set_params_locked(bool locked) = 0;  // TLParamsLocked of remote device, device, stream
  virtual int apply_cl_setup() = 0;
  virtual void device_pulse_clear() = 0;
  virtual std::uint64_t time_base_ns() = 0;  // the device's open time
  virtual std::uint64_t now_ns() = 0;
  virtual std::uint32_t thread_id() = 0;
  virtual void health(card_health& out) = 0;
  virtual std::string status_label() = 0;  // card serial "#" device serial
  virtual std::int64_t frame_abandon() = 0;
  virtual bool buffer_trace() = 0;
  virtual void log(unsigned level, const char* file, int line, const char* text) = 0;
  // Why a call of the consumer fails, for its last error.
  virtual void error_words(int code, const std::string& words) {
    (void)code;
    (void)words;
  }
};

class stream_acquisition {
 public:
  enum : int {
    kDeliveryThread = 0,
    kStatusThread = 999
  };

  // `stream_lock` is the stream's lock: start and flush run under it, and a
  // stop holds it throughout, so start, stop and flush never overlap.
  stream_acquisition(acquisition_host& host, acq_dma& dma, recursive_lock& stream_lock);
  ~stream_acquisition();
  stream_acquisition(const stream_acquisition&) = delete;
  stream_acquisition& operator=(const stream_acquisition&) = delete;

  int start(int flags, std::uint64_t count);
  int stop(int flags);
  int flush_all_discard();
  bool start_thread(int kind);
  bool stop_thread(int kind);

  bool acquiring();
  // A buffer queued while acquiring goes to the card at once: 0 when not
  // acquiring, else the card's answer.
  int feed(std::uint32_t index);
  std::uint64_t delivered_frames() const { return frames_.load(); }
  std::uint64_t lost_frames() const { return lost_.load(); }
  // Since the stream was made: frames handed to the output queue, and frames lost (those the card
  // counted as lost and those it reported into a buffer that was not the card's to fill).
  std::uint64_t total_delivered() const { return total_delivered_.load(); }
  std::uint64_t total_lost() const;
  bool thread_running(int kind);
  // Addresses the card was given at the last start or flush restart.
  std::vector<std::uint64_t> dma_addresses();

  // Tests: the next start of a thread of `kind` fails as if the system refused it.
  static void refuse_next_thread_start(int kind);

 private:
  // The flags are written under the acquisition lock and read without it by
  // the delivery thread for every frame.
  struct thread_slot {
    module_thread thread;
    std::atomic<bool> run{false};
    std::atomic<std::uint64_t> generation{0};  // a thread runs only while its start's generation holds
  };
  thread_slot& slot(int kind) { return kind == kDeliveryThread ? delivery_ : status_; }
  int run_delivery(std::uint64_t generation);
  int run_status(std::uint64_t generation);
  bool deliver(std::uint32_t index, std::uint32_t pending, bool drain);
  void stamp_from_card(frame_stamp& stamp);
  bool delivery_may_run(std::uint64_t generation);
  void end_acquisition(bool dma_running);
  void logf(unsigned level, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

  acquisition_host& host_;
  acq_dma& dma_;
  recursive_lock& stream_lock_;
  // Held by a consumer's feed over its card request: the delivery thread does not wait for it.
  recursive_lock acq_lock_;
  std::atomic<bool> acquiring_{false};
  int restart_suppress_ = 0;
  thread_slot delivery_, status_;
  std::vector<std::uint64_t> addresses_;  // the card's address array
  // The announced bases while acquiring, read by the delivery thread: the
  // announced list cannot change then, and a flush rebuilds only the array.
  std::vector<std::uint64_t> bases_;
  std::uint64_t payload_ = 0;
  std::uint64_t image_size_ = 0;  // what each delivery fills, fixed while acquiring
  std::uint64_t image_height_ = 0;
  // The status thread's stop event (auto-reset).
  std::mutex stop_m_;
  std::condition_variable stop_cv_;
  bool stop_signalled_ = false;
  // Delivery state.
  std::uint64_t time_base_ = 0;
  std::uint64_t delivered_ = 0;
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<std::uint64_t> lost_{0};
  // The card's lost-frame count of this acquisition: the counter restarts with every DMA start
  // (a flush restarts it), so what it had counted before is kept in `card_lost_before_`.
  std::atomic<std::uint64_t> card_lost_{0}, card_lost_before_{0};
  std::atomic<std::uint64_t> total_delivered_{0};
  std::atomic<std::uint64_t> lost_earlier_runs_{0};
};

}  // namespace clwin
