/*
 * Passes buffer indexes through a queue, an engine thread and a done list, filling each buffer
 * from the channel's frame source on the way. A buffer starts idle, becomes queued in add(),
 * filling and then done in run(), and idle again when get() hands it out. mu_ guards the buffer
 * table, both lists and the statistics, but is released around calls into the source and the
 * completion callback, so callers aren't held up by a fill. start() launches the thread, and
 * stopping joins it before the lists are cleared.
 */
#include "dma_engine.hpp"

#include <cerrno>
#include <chrono>

#include "emu_log.hpp"

namespace emu {

namespace {
// How often the engine looks again at a source that does not run.
constexpr auto kIdlePoll = std::chrono::milliseconds(2);
}  // namespace

dma_channel::dma_channel(std::uint32_t channel, std::function<bool()> cancelled, std::function<void()> completed)
    : channel_(channel), cancelled_(std::move(cancelled)), completed_(std::move(completed)) {}

// Destroying a std::thread that is still joinable ends the process, so the engine has to be joined
// first.
dma_channel::~dma_channel() { reset(); }

void dma_channel::set_source(std::shared_ptr<frame_source> src) {
  std::lock_guard lock(mu_);
  src_ = std::move(src);
  engine_cv_.notify_all();
}

std::shared_ptr<frame_source> dma_channel::source() const {
  std::lock_guard lock(mu_);
  return src_;
}

int dma_channel::announce(const pio_buf_fmt& fmt, std::uint64_t address, std::uint64_t size, std::uint32_t& index) {
  if (address == 0 || size == 0) return EINVAL;
  std::lock_guard lock(mu_);
  if (bufs_.size() >= kMaxBuffers) return ENOMEM;
  if (index == PDD_INDEX_ANY) {
    // With 0, 1 and 3 taken, the loop stops at 3 and leaves 2.
    std::uint32_t free_index = 0;
    for (const auto& [i, b] : bufs_) {  // ordered: the first gap is the lowest free index
      (void)b;
      if (i != free_index) break;
      ++free_index;
    }
    index = free_index;
  } else if (bufs_.count(index)) {
    return EBUSY;
  }
  // Only the address is kept, so the caller's memory has to stay valid until the buffer is revoked
  // or reset() has run.
  bufs_.emplace(index,
                buffer{reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address)), size, fmt, state::idle});
  return 0;
}

int dma_channel::revoke(std::uint32_t index) {
  std::unique_lock lock(mu_);
  auto it = bufs_.find(index);
  if (it == bufs_.end()) return EINVAL;
  // The engine may be writing into it: the caller's memory is free only after.
  done_cv_.wait(lock, [&] { return it->second.st != state::filling; });
  // Both lists must lose the index too, because other methods look their entries up with
  // bufs_.at(), which throws for a missing one.
  std::erase(queue_, index);
  std::erase(done_, index);
  bufs_.erase(it);
  return 0;
}

int dma_channel::add(std::uint32_t index) {
  std::lock_guard lock(mu_);
  auto it = bufs_.find(index);
  if (it == bufs_.end()) return EINVAL;
  // An index therefore can't be queued twice, and a done buffer has to be collected with get()
  // before it is queued again.
  if (it->second.st != state::idle) return EBUSY;
  it->second.st = state::queued;
  queue_.push_back(index);
  engine_cv_.notify_all();
  return 0;
}

int dma_channel::get(std::uint32_t timeout_ms, std::uint32_t& index) {
  std::unique_lock lock(mu_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // cancelled_ runs with mu_ held, so it must not call a method of this channel that locks.
  auto ready = [&] { return cancelled_() || !done_.empty(); };
  if (!done_cv_.wait_until(lock, deadline, ready)) return ETIMEDOUT;
  // A cancel wins over a finished buffer, which stays in done_ for a later call.
  if (cancelled_()) return EINTR;
  index = done_.front();
  done_.pop_front();
  buffer& b = bufs_.at(index);
  b.st = state::idle;
  taken_lost_.store(b.lost_before);
  return 0;
}

void dma_channel::wake() {
  // Without the lock the notification could fall between a waiter's check and its sleep, and be
  // lost.
  std::lock_guard lock(mu_);
  done_cv_.notify_all();
}

int dma_channel::start() {
  std::unique_lock lock(mu_);
  if (started_ || starting_) return 0;  // running already: nothing to do
  starting_ = true;                     // the source hears of the start before the engine runs
  std::shared_ptr<frame_source> src = src_;
  lock.unlock();
  if (src) src->on_dma_start();
  lock.lock();
  starting_ = false;
  started_ = true;
  lost_.store(0);
  taken_lost_.store(0);
  stop_requested_ = false;
  engine_ = std::thread([this] { run(); });
  return 0;
}

void dma_channel::stop_locked(std::unique_lock<std::mutex>& lock) {
  stop_requested_ = true;
  engine_cv_.notify_all();
  // run() needs mu_ to see the stop request and leave, so joining with the lock held would
  // deadlock.
  std::thread engine = std::move(engine_);
  lock.unlock();
  if (engine.joinable()) engine.join();
  lock.lock();
  started_ = false;
  // A stopped engine drops its queue: buffers go back to the caller unfilled.
  for (auto i : queue_) bufs_.at(i).st = state::idle;
  for (auto i : done_) bufs_.at(i).st = state::idle;
  queue_.clear();
  done_.clear();
}

int dma_channel::stop() {
  std::unique_lock lock(mu_);
  if (!started_) return 0;  // stopped already
  stop_locked(lock);
  std::shared_ptr<frame_source> src = src_;
  lock.unlock();
  if (src) src->on_dma_stop();
  return 0;
}

void dma_channel::reset() {
  std::unique_lock lock(mu_);
  if (started_) stop_locked(lock);
  bufs_.clear();
  done_cv_.notify_all();
}

dma_channel::stats dma_channel::statistics() const {
  std::lock_guard lock(mu_);
  return stats_;
}

void dma_channel::run() {
  std::unique_lock lock(mu_);
  while (!stop_requested_) {
    // This copy keeps the source alive while the lock is released, even if set_source() replaces
    // it.
    std::shared_ptr<frame_source> src = src_;
    if (queue_.empty() || !src) {
      engine_cv_.wait(lock, [&] { return stop_requested_ || (!queue_.empty() && src_); });
      continue;
    }
    lock.unlock();
    const bool running = src->running();
    const auto due = running ? src->next_due() : std::nullopt;
    lock.lock();
    if (!running) {
      // The engine isn't told when a source begins to run, so it asks again after kIdlePoll; only
      // a stop cuts the wait short.
      engine_cv_.wait_for(lock, kIdlePoll, [&] { return stop_requested_; });
      continue;
    }
    if (due && *due > std::chrono::steady_clock::now()) {
      engine_cv_.wait_until(lock, *due, [&] { return stop_requested_; });
      continue;  // look again: the queue or the source may have changed
    }
    // The lock was released above, so revoke() may have emptied the queue, and front() on an empty
    // deque is undefined.
    if (queue_.empty() || src != src_) continue;
    const std::uint32_t index = queue_.front();
    queue_.pop_front();
    // The reference stays valid while the lock is released: std::map doesn't move its elements,
    // and revoke() waits as long as the state is filling.
    buffer& buf = bufs_.at(index);
    buf.st = state::filling;
    std::uint8_t* address = buf.address;
    const std::uint64_t size = buf.size;
    const buffer_layout layout{buf.fmt.stride, buf.fmt.tap_geometry};
    lock.unlock();

    frame_info info;
    const int colour = colour_.load();
    std::size_t written = colour != 0 ? fill_converted(*src, address, std::size_t(size), buf.fmt, colour == 2, info)
                                      : src->fill_buffer(address, std::size_t(size), layout, info);
    if (written > size) {  // a source must never claim more than the buffer
      LOG_ERROR(log(), "frame source of channel {} overran a buffer", channel_);
      written = std::size_t(size);
    }
    // fetch_add returns the old count, so the skipped frames are added once more: 5 lost before
    // and 2 skipped now give 7.
    const std::uint64_t lost_before = lost_.fetch_add(info.skipped) + info.skipped;

    lock.lock();
    // Leaving the filling state also lets a waiting revoke() go on, which is why the notification
    // below wakes all waiters.
    buf.st = state::done;
    buf.written = written;
    buf.lost_before = lost_before;
    done_.push_back(index);
    ++stats_.filled;
    stats_.last_frame = info.frame_number;
    stats_.last_bytes = written;
    done_cv_.notify_all();
    lock.unlock();
    completed_();
    lock.lock();
  }
}

dma_channel::occupancy dma_channel::occupancy_now() const {
  std::lock_guard lock(mu_);
  occupancy o;
  o.started = started_;
  // A buffer being filled is in neither list, so it counts as neither queued nor filled.
  o.queued = static_cast<std::uint32_t>(queue_.size());
  o.filled = static_cast<std::uint32_t>(done_.size());
  for (auto i : done_) o.filled_bytes += bufs_.at(i).written;
  return o;
}

std::size_t dma_channel::fill_converted(frame_source& src, std::uint8_t* dst, std::size_t size, const pio_buf_fmt& fmt,
                                        bool rgb, frame_info& info) {
  const std::size_t width = fmt.width, lines = fmt.lines, stride = fmt.stride;
  // A buffer announced without room for three samples a pixel gets the camera's frame as it is.
  if (width == 0 || lines == 0 || stride < 3 * width)
    return src.fill_buffer(dst, size, {stride, fmt.tap_geometry}, info);
  // The stride decides the sample size: for 640 pixels, 1920 bytes give one byte a sample and 3840
  // give two.
  const std::size_t sample = stride / (3 * width) >= 2 ? 2 : 1;
  const std::size_t raw_line = width * sample;
  // Zeroed for each frame, so whatever the source doesn't write comes out as 0 and not as part of
  // the previous frame.
  raw_.assign(raw_line * lines, 0);
  src.fill_buffer(raw_.data(), raw_.size(), {raw_line, fmt.tap_geometry}, info);
  auto at = [&](std::size_t y, std::size_t x) -> unsigned {
    // The clamps serve odd sizes: in the last column of a 5-pixel line, x 5 falls back to 4.
    const std::uint8_t* p = raw_.data() + std::min(y, lines - 1) * raw_line + std::min(x, width - 1) * sample;
    return sample == 2 ? unsigned(p[0]) | unsigned(p[1]) << 8 : p[0];
  };
  const std::size_t rows = std::min(lines, size / stride);
  const std::size_t pixel = 3 * sample;
  for (std::size_t y = 0; y < rows; ++y) {
    std::uint8_t* out = dst + y * stride;
    const std::size_t cy = y & ~std::size_t(1);
    for (std::size_t x = 0; x < width; ++x, out += pixel) {
      // Each 2x2 cell of the mosaic (R G / G B) gives its colour to its four pixels.
      const std::size_t cx = x & ~std::size_t(1);
      const unsigned r = at(cy, cx), g = (at(cy, cx + 1) + at(cy + 1, cx)) / 2, b = at(cy + 1, cx + 1);
      const unsigned c[3] = {rgb ? r : b, g, rgb ? b : r};
      for (std::size_t k = 0; k < 3; ++k) {
        out[k * sample] = std::uint8_t(c[k]);
        if (sample == 2) out[k * sample + 1] = std::uint8_t(c[k] >> 8);
      }
    }
  }
  // The last row counts without its padding: 4 rows of 100 one-byte pixels at stride 512 give 3 *
  // 512 + 300 = 1836. Zero rows are handled apart because rows - 1 would wrap.
  const std::size_t written = rows == 0 ? 0 : (rows - 1) * stride + width * pixel;
  // The frame number travels in the first bytes, as on every emulated frame.
  for (std::size_t b = 0; b < 8 && b < written; ++b) dst[b] = std::uint8_t(info.frame_number >> (8 * b));
  return written;
}

}  // namespace emu
