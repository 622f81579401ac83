// Where a DMA channel of an emulated card takes its frames from.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace emu {

struct frame_info {
  std::uint64_t frame_number = 0;  // the camera's frame counter
  std::uint64_t timestamp_ns = 0;  // steady-clock time the frame was taken
  std::uint64_t skipped = 0;       // frame numbers lost since the previous frame of this source
};

// The line layout of a buffer as the driver was told it when the buffer was announced
// (`pio_buf_fmt`): the line stride and the tap format (0 lines in order, 9 two Y regions
// interleaved top-down, 10 two Y regions, the second read from the bottom up).
struct buffer_layout {
  std::size_t stride = 0;  // 0: lines packed
  std::uint32_t tap_format = 0;
};

// The DMA engine of a channel runs on a thread of its own while the channel is
// started (request 0 to request 1). For every buffer queued to it, it waits until
// the source is running and its next frame is due, then calls fill() into the
// buffer. All calls of one source come from that one engine thread, except
// on_dma_start/on_dma_stop, which come from the thread that starts or stops the
// channel while the engine thread is not running.
struct frame_source {
  using clock = std::chrono::steady_clock;

  virtual ~frame_source();

  // False while the camera does not acquire: the engine waits and fills nothing.
  virtual bool running() const = 0;

  // When the next frame is due; no value means free run (due now).
  virtual std::optional<clock::time_point> next_due() const = 0;

  // Writes the next frame into dst, never more than `size` bytes, and returns the
  // bytes written. `info` receives the frame's number and time stamp.
  virtual std::size_t fill(void* dst, std::size_t size, frame_info& info) = 0;

  // The same into a buffer announced with a line stride (`stride` bytes from one
  // line to the next; 0 = lines packed). A source
  // that knows its line length places line y at y * stride and leaves the
  // padding as it was; the default fills packed lines. Returns the bytes up to
  // the end of the last line written, never more than `size`.
  virtual std::size_t fill_strided(void* dst, std::size_t size, std::size_t stride, frame_info& info) {
    (void)stride;
    return fill(dst, size, info);
  }

  // The same with the buffer's tap format: a source whose camera sends its lines in a tap
  // geometry places them as a card set up for `layout.tap_format` would, so a buffer announced
  // for another geometry receives a scrambled frame. The engine calls this one; the default
  // ignores the tap format.
  virtual std::size_t fill_buffer(void* dst, std::size_t size, const buffer_layout& layout, frame_info& info) {
    return fill_strided(dst, size, layout.stride, info);
  }

  // Bytes of one line as fill() writes it; 0 when the source cannot say. A card whose line
  // length is set to another value crops or pads the source's lines to it.
  virtual std::size_t line_bytes() const { return 0; }

  // The card wrote `bytes` in `lines` of the frame last filled into its buffer, after cutting or
  // padding the frame's lines to the card's line length (a card front end that does so calls it
  // after fill). A source that reports the frame's size to the card takes this count instead.
  virtual void on_frame_written(std::size_t bytes, std::size_t lines) {
    (void)bytes;
    (void)lines;
  }

  // The channel was started or stopped (requests 0 and 1).
  virtual void on_dma_start() {}
  virtual void on_dma_stop() {}
};

}  // namespace emu
