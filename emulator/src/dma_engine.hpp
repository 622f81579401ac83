// The DMA engine of one channel of an emulated card.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "busmaster/pcie_dma_ioctl.h"
#include "emu/frame_source.hpp"

namespace emu {

// Buffers are announced with an index, queued, and filled in queue order from
// the channel's frame source on the engine's own thread while the channel is
// started. The functions answer 0 or an errno value.
class dma_channel {
 public:
  // `cancelled` tells whether the channel's cancel bit is set; `completed` is
  // called (without locks held) after each filled buffer.
  dma_channel(std::uint32_t channel, std::function<bool()> cancelled, std::function<void()> completed);
  ~dma_channel();
  dma_channel(const dma_channel&) = delete;
  dma_channel& operator=(const dma_channel&) = delete;

  void set_source(std::shared_ptr<frame_source> src);
  std::shared_ptr<frame_source> source() const;

  int announce(const pio_buf_fmt& fmt, std::uint64_t address, std::uint64_t size, std::uint32_t& index);
  int revoke(std::uint32_t index);
  int add(std::uint32_t index);
  int get(std::uint32_t timeout_ms, std::uint32_t& index);
  int start();
  int stop();
  // Stops the engine and forgets every buffer (the card's file was closed).
  void reset();
  // Wakes waiters so they see a new cancel state.
  void wake();

  struct stats {
    std::uint64_t filled = 0;
    std::uint64_t last_frame = 0;
    std::uint64_t last_bytes = 0;
  };
  stats statistics() const;

  // What the channel holds now: started, buffers queued, buffers filled and not yet collected
  // and the bytes in those.
  struct occupancy {
    bool started = false;
    std::uint32_t queued = 0;
    std::uint32_t filled = 0;
    std::uint64_t filled_bytes = 0;
  };
  occupancy occupancy_now() const;
  // Started and not stopped, read without the engine's lock.
  bool started() const { return started_.load(); }

  // The channel's lost-frame counter: frame numbers its source skipped since the channel was
  // last started (frames dropped by faults, or due while no buffer waited). A write sets it.
  std::uint64_t lost_frames() const { return lost_.load(); }
  void set_lost_frames(std::uint64_t n) { lost_.store(n); }
  // The lost-frame counter as it stood when the buffer get() handed out last was filled: the
  // frames lost before that buffer's frame.
  std::uint64_t lost_before_taken() const { return taken_lost_.load(); }

  // The card's colour conversion (ISP block: IspBayerEnable, IspOutputFormat): while on, the
  // camera's Bayer frame (red first, RGGB) is converted into three samples per pixel at the
  // buffer's stride, blue first unless `rgb`. Takes effect from the next buffer filled.
  void set_colour_conversion(bool on, bool rgb) { colour_.store(on ? (rgb ? 2 : 1) : 0); }

 private:
  enum class state {
    idle,
    queued,
    filling,
    done
  };
  struct buffer {
    std::uint8_t* address;
    std::uint64_t size;
    pio_buf_fmt fmt;
    state st;
    std::uint64_t written = 0;      // bytes of the last fill
    std::uint64_t lost_before = 0;  // the lost-frame counter after the last fill
  };
  static constexpr std::size_t kMaxBuffers = 4096;

  void run();
  std::size_t fill_converted(frame_source& src, std::uint8_t* dst, std::size_t size, const pio_buf_fmt& fmt, bool rgb,
                             frame_info& info);
  void stop_locked(std::unique_lock<std::mutex>& lock);

  const std::uint32_t channel_;
  std::function<bool()> cancelled_;
  std::function<void()> completed_;

  mutable std::mutex mu_;
  std::condition_variable engine_cv_;  // the engine thread waits here
  std::condition_variable done_cv_;    // get() and revoke() wait here
  std::shared_ptr<frame_source> src_;
  std::map<std::uint32_t, buffer> bufs_;
  std::deque<std::uint32_t> queue_, done_;
  std::atomic<bool> started_{false};  // written under mu_
  bool starting_ = false;
  bool stop_requested_ = false;
  std::thread engine_;
  stats stats_;
  std::atomic<std::uint64_t> lost_{0};
  std::atomic<std::uint64_t> taken_lost_{0};
  std::atomic<int> colour_{0};     // 0 off, 1 BGR, 2 RGB
  std::vector<std::uint8_t> raw_;  // the camera's frame before conversion (engine thread only)
};

}  // namespace emu
