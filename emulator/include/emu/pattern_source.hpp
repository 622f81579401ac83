// The default frame source: a test pattern generator.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "emu/card.hpp"
#include "emu/frame_source.hpp"

namespace emu {

// Bytes per pixel of a pixel format name; 0 when the name is not supported.
unsigned pixel_format_bytes(const std::string& pixel_format);

// Image lines in the order a camera of SFNC tap geometry `tap_format` sends them
// (0: 1X_1Y, 9: 1X_1Y2, 10: 1X_2YE; the driver's tap format codes): with two Y
// regions the upper region runs top-down and the lower one top-down (9) or
// bottom-up (10), one line of each in turn.
std::vector<std::uint32_t> tap_line_order(std::uint32_t tap_format, std::uint32_t height);

// Pattern names: "ramp" (horizontal ramp moving one step per frame), "diagonal",
// "bars" (eight vertical bars), "checker" (32-pixel squares, inverting per frame),
// "flat" (every pixel at level 128). True for a known name.
bool pattern_known(const std::string& pattern);

// Generates frames of width x height in the pixel format. Every frame carries its
// frame number as a little-endian u64 in its first 8 bytes (fewer when the
// destination is shorter). With fps > 0 frames are due at that rate; a frame that
// falls due while no buffer waits is dropped (its number is skipped). With fps 0
// it runs free. Optional fault: drop_every = n drops one frame after every n
// frames (1: every other frame). Each frame reports the numbers skipped before it.
class pattern_source : public frame_source {
 public:
  pattern_source(std::uint32_t width, std::uint32_t height, std::string pixel_format, std::string pattern, double fps,
                 std::uint32_t drop_every = 0);
  explicit pattern_source(const camera_config& cam);

  bool running() const override { return running_.load(); }
  std::optional<clock::time_point> next_due() const override;
  std::size_t fill(void* dst, std::size_t size, frame_info& info) override;
  std::size_t fill_strided(void* dst, std::size_t size, std::size_t stride, frame_info& info) override;
  void on_dma_start() override;
  // Fills the next frame with image line y at buffer line row_map[y] (y when the map is
  // empty); lines mapped past the buffer are left out.
  std::size_t fill_mapped(void* dst, std::size_t size, std::size_t stride, const std::vector<std::uint32_t>& row_map,
                          frame_info& info);

  // A camera model switches acquisition on and off (default: on).
  void set_running(bool on) { running_.store(on); }

  // A camera model changes the image (its width, height or pixel format
  // registers); an unknown pixel format keeps the old one. Takes effect with the
  // next frame.
  void set_geometry(std::uint32_t width, std::uint32_t height, const std::string& pixel_format);
  void set_fps(double fps);

  std::size_t frame_bytes() const;
  std::size_t line_bytes() const override;
  std::uint64_t frames_delivered() const { return delivered_.load(); }

 private:
  void make_line(std::uint64_t frame);

  mutable std::mutex mu_;  // guards everything below but the two atomics
  std::uint32_t width_, height_;
  std::string pixel_format_, pattern_;
  // The pattern as a number: the fill looks at it on every line.
  enum class shape : std::uint8_t {
    flat,
    ramp,
    bars,
    diagonal,
    checker
  } shape_;
  double fps_;
  std::uint32_t drop_every_;
  unsigned bpp_;
  std::size_t line_bytes_, frame_bytes_;
  std::atomic<bool> running_{true};
  std::atomic<std::uint64_t> delivered_{0};

  clock::time_point epoch_;
  std::uint64_t next_frame_ = 0;
  std::vector<std::uint8_t> line_;  // one pattern period of lines, built per frame
};

}  // namespace emu
