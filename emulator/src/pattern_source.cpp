// Test pattern frames. Each frame builds its pattern lines once and copies them
// row by row, so the fill runs close to memcpy speed.
#include "emu/pattern_source.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

namespace emu {

namespace {

struct format_entry {
  const char* name;
  unsigned bytes;
};
// This table decides what is accepted: a name not listed gets 0 from pixel_format_bytes(), and the
// scenario parser refuses it.
constexpr format_entry kFormats[] = {
    {"Mono8", 1},     {"BayerRG8", 1},  {"BayerGR8", 1},  {"BayerGB8", 1},  {"BayerBG8", 1},   {"Mono10", 2},
    {"Mono12", 2},    {"Mono14", 2},    {"Mono16", 2},    {"BayerRG10", 2}, {"BayerGR10", 2},  {"BayerGB10", 2},
    {"BayerBG10", 2}, {"BayerRG12", 2}, {"BayerGR12", 2}, {"BayerGB12", 2}, {"BayerBG12", 2},  {"BayerRG16", 2},
    {"BayerGR16", 2}, {"BayerGB16", 2}, {"BayerBG16", 2}, {"YUV422_8", 2},  {"YCbCr422_8", 2}, {"RGB8", 3},
    {"BGR8", 3},      {"RGBa8", 4},     {"BGRa8", 4},
};

// Frames of this size and above are written with streaming stores: like a DMA
// engine they bypass the cache, and they skip reading the destination first.
constexpr std::size_t kStreamingFrame = std::size_t(1) << 20;

// Copies n bytes; the bulk with non-temporal stores when available.
void stream_copy(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
#if defined(__SSE2__)
  // Streaming stores need a destination aligned to 16 bytes, so the bytes up to the next boundary
  // are copied first. An address ending in 0x5 gets 11 of them; for an aligned one the outer % 16
  // turns 16 into 0.
  const std::size_t head = std::min(n, (16 - reinterpret_cast<std::uintptr_t>(dst) % 16) % 16);
  std::memcpy(dst, src, head);
  dst += head;
  src += head;
  n -= head;
  for (; n >= 64; n -= 64, dst += 64, src += 64) {
    const auto* s = reinterpret_cast<const __m128i*>(src);
    auto* d = reinterpret_cast<__m128i*>(dst);
    // The source is loaded unaligned, because the head copy aligned the destination alone.
    _mm_stream_si128(d, _mm_loadu_si128(s));
    _mm_stream_si128(d + 1, _mm_loadu_si128(s + 1));
    _mm_stream_si128(d + 2, _mm_loadu_si128(s + 2));
    _mm_stream_si128(d + 3, _mm_loadu_si128(s + 3));
  }
#endif
  // The tail below 64 bytes, or the whole copy without SSE2.
  std::memcpy(dst, src, n);
}

constexpr const char* kPatterns[] = {"ramp", "diagonal", "bars", "checker", "flat"};
// An 8-bit level repeats after 256 steps, so shifting a diagonal row by y % 256 is enough.
constexpr std::uint32_t kDiagonalPeriod = 256;
constexpr std::uint32_t kCheckerSize = 32;

bool ends_with(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  // The size test comes first, as the subtraction would wrap for a shorter string.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Writes one pixel of 8-bit `level` in the pixel format.
void encode(const std::string& fmt, unsigned bpp, std::uint8_t level, std::uint8_t* out) {
  switch (bpp) {
    case 1: out[0] = level; return;
    case 2: {
      if (fmt.rfind("YUV", 0) == 0 || fmt.rfind("YCbCr", 0) == 0) {
        out[0] = 128;
        out[1] = level;
        return;
      }
      // Moves the 8-bit level to the top of the sample's range: level 0xFF becomes 0x3FC in 10
      // bits, 0xFF0 in 12 and 0x3FC0 in 14.
      unsigned shift = 8;
      if (ends_with(fmt, "10"))
        shift = 2;
      else if (ends_with(fmt, "12"))
        shift = 4;
      else if (ends_with(fmt, "14"))
        shift = 6;
      // For 16 bits the byte is repeated, so 0xFF reaches the full 0xFFFF and 0x80 gives 0x8080.
      // The low byte is stored first.
      std::uint16_t v = shift == 8 ? std::uint16_t(level << 8 | level) : std::uint16_t(level << shift);
      out[0] = std::uint8_t(v);
      out[1] = std::uint8_t(v >> 8);
      return;
    }
    default: {
      // The channels differ, so a mix-up of RGB and BGR shows in the picture: level 0 gives red 0,
      // green 255, blue 128.
      const std::uint8_t r = level, g = std::uint8_t(255 - level), b = std::uint8_t(level ^ 0x80);
      const bool bgr = fmt.rfind("BGR", 0) == 0;
      out[0] = bgr ? b : r;
      out[1] = g;
      out[2] = bgr ? r : b;
      if (bpp == 4) out[3] = 255;
    }
  }
}

}  // namespace

unsigned pixel_format_bytes(const std::string& pixel_format) {
  for (const auto& f : kFormats)
    if (pixel_format == f.name) return f.bytes;
  return 0;
}

bool pattern_known(const std::string& pattern) {
  return std::find_if(std::begin(kPatterns), std::end(kPatterns), [&](const char* p) { return pattern == p; }) !=
         std::end(kPatterns);
}

// Members are initialised in the order the class declares them, so pattern_ has to be declared
// before shape_, and pixel_format_ before the sizes derived from it. Bad input falls back: an
// unknown pattern to "ramp", an unknown format to 1 byte per pixel, and a rate that is not finite
// or not above 0 to 0, meaning no schedule.
pattern_source::pattern_source(std::uint32_t width, std::uint32_t height, std::string pixel_format, std::string pattern,
                               double fps, std::uint32_t drop_every)
    : width_(width),
      height_(height),
      pixel_format_(std::move(pixel_format)),
      pattern_(pattern_known(pattern) ? std::move(pattern) : std::string("ramp")),
      shape_(pattern_ == "ramp"       ? shape::ramp
             : pattern_ == "bars"     ? shape::bars
             : pattern_ == "diagonal" ? shape::diagonal
             : pattern_ == "checker"  ? shape::checker
                                      : shape::flat),
      fps_(fps > 0 && std::isfinite(fps) ? fps : 0),
      drop_every_(drop_every),
      bpp_(std::max(1u, pixel_format_bytes(pixel_format_))),
      line_bytes_(std::size_t(width_) * bpp_),
      frame_bytes_(line_bytes_ * height_),
      epoch_(clock::now()) {}

// A drop_every that is absent or not an unsigned number counts as 0, which drops nothing.
pattern_source::pattern_source(const camera_config& cam)
    : pattern_source(
          cam.width, cam.height, cam.pixel_format, cam.pattern, cam.fps,
          cam.faults->is_object() && cam.faults.contains("drop_every") && cam.faults["drop_every"].is_number_unsigned()
              ? cam.faults["drop_every"].get<std::uint32_t>()
              : 0) {}

void pattern_source::set_geometry(std::uint32_t width, std::uint32_t height, const std::string& pixel_format) {
  std::lock_guard lock(mu_);
  width_ = width;
  height_ = height;
  // An unknown format leaves the earlier one in place, while the new width and height still apply.
  if (pixel_format_bytes(pixel_format) != 0) pixel_format_ = pixel_format;
  bpp_ = std::max(1u, pixel_format_bytes(pixel_format_));
  line_bytes_ = std::size_t(width_) * bpp_;
  frame_bytes_ = line_bytes_ * height_;
}

void pattern_source::set_fps(double fps) {
  std::lock_guard lock(mu_);
  const auto now = clock::now();
  fps_ = fps > 0 && std::isfinite(fps) ? fps : 0;
  // The next frame is due one period from now.
  const double t = fps_ > 0 ? (double(next_frame_) - 1.0) / fps_ : 0;
  // Moving epoch_ lets the frame numbers run on across a change of rate. With next_frame_ 11 and
  // 10 fps, t is 1.0 s and next_due() gives epoch_ + 1.1 s, which is 0.1 s from now.
  epoch_ = now - std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(t));
}

std::size_t pattern_source::frame_bytes() const {
  std::lock_guard lock(mu_);
  return frame_bytes_;
}

std::size_t pattern_source::line_bytes() const {
  std::lock_guard lock(mu_);
  return line_bytes_;
}

std::optional<frame_source::clock::time_point> pattern_source::next_due() const {
  std::lock_guard lock(mu_);
  if (fps_ <= 0) return std::nullopt;
  // Each due time is computed from epoch_, not from the previous frame, so rounding errors do not
  // add up.
  const double t = double(next_frame_) / fps_;
  return epoch_ + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(t));
}

void pattern_source::on_dma_start() {
  std::lock_guard lock(mu_);
  // Keep the frame counter; the next frame is due at once.
  const double t = fps_ > 0 ? double(next_frame_) / fps_ : 0;
  // Shifting epoch_ also keeps the time during which the DMA stood still from being counted as
  // skipped frames.
  epoch_ = clock::now() - std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(t));
}

// Builds the lines the rows of frame `frame` are copied from.
void pattern_source::make_line(std::uint64_t frame) {
  // The low 8 bits are enough to move the ramp and the diagonal, which therefore repeat every 256
  // frames. The caller holds mu_.
  const auto f = std::uint8_t(frame);
  if (shape_ == shape::diagonal) {
    // level(x, y) = x + y + f: row y is this buffer from pixel y % period on.
    line_.resize((std::size_t(width_) + kDiagonalPeriod) * bpp_);
    for (std::uint32_t i = 0; i < width_ + kDiagonalPeriod; ++i)
      encode(pixel_format_, bpp_, std::uint8_t(i + f), &line_[std::size_t(i) * bpp_]);
  } else if (shape_ == shape::checker) {
    line_.resize(2 * line_bytes_);  // even bands, odd bands
    for (std::uint32_t band = 0; band < 2; ++band)
      for (std::uint32_t x = 0; x < width_; ++x) {
        // Squares change with x, with the band and with each frame. In frame 0 the even band has
        // level 0 for x 0 to 31 and 255 for 32 to 63; frame 1 is the inverse.
        const bool on = ((x / kCheckerSize + band + frame) & 1) != 0;
        encode(pixel_format_, bpp_, on ? 255 : 0, &line_[band * line_bytes_ + std::size_t(x) * bpp_]);
      }
  } else {
    line_.resize(line_bytes_);
    for (std::uint32_t x = 0; x < width_; ++x) {
      // Flat keeps this level. Bars split the width into eight steps from 0 to 255: at width 800,
      // x = 350 falls in bar 3 and gets 3 * 255 / 7 = 109.
      std::uint8_t level = 128;
      if (shape_ == shape::ramp)
        level = std::uint8_t(x + f);
      else if (shape_ == shape::bars)
        level = std::uint8_t((std::uint64_t(x) * 8 / std::max(1u, width_)) * 255 / 7);
      encode(pixel_format_, bpp_, level, &line_[std::size_t(x) * bpp_]);
    }
  }
}

std::size_t pattern_source::fill(void* dst, std::size_t size, frame_info& info) {
  // Stride 0 is below the line size, so fill_mapped() packs the rows.
  return fill_strided(dst, size, 0, info);
}

std::size_t pattern_source::fill_strided(void* dst, std::size_t size, std::size_t stride, frame_info& info) {
  static const std::vector<std::uint32_t> in_order;
  return fill_mapped(dst, size, stride, in_order, info);
}

// Gives for each line in sequence the row it belongs to, in the form fill_mapped() takes as
// row_map. Formats 9 and 10 alternate between the halves, the lower one running downwards for 9
// and upwards for 10. Height 5 gives 0 3 1 4 2 for format 9 and 0 4 1 3 2 for format 10; the
// bounds test stops the odd middle row from appearing twice or running past the end.
std::vector<std::uint32_t> tap_line_order(std::uint32_t tap_format, std::uint32_t height) {
  std::vector<std::uint32_t> order;
  order.reserve(height);
  if (tap_format != 9 && tap_format != 10) {
    for (std::uint32_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  const std::uint32_t upper = (height + 1) / 2;
  for (std::uint32_t k = 0; k < upper; ++k) {
    order.push_back(k);
    const std::uint32_t lower = tap_format == 9 ? upper + k : height - 1 - k;
    if (lower >= upper && lower < height) order.push_back(lower);
  }
  return order;
}

std::size_t pattern_source::fill_mapped(void* dst, std::size_t size, std::size_t stride,
                                        const std::vector<std::uint32_t>& row_map, frame_info& info) {
  std::lock_guard lock(mu_);
  const auto now = clock::now();
  std::uint64_t frame = next_frame_;
  if (fps_ > 0) {
    // Frames that fell due while no buffer waited are dropped.
    const double elapsed = std::chrono::duration<double>(now - epoch_).count();
    // At 10 fps, 1.25 s after epoch_ gives due 12; with next_frame_ 9, frames 9 to 11 are then
    // reported as skipped. The max() below keeps the number from going back.
    const auto due = std::uint64_t(std::max(0.0, std::floor(elapsed * fps_)));
    frame = std::max(frame, due);
  }
  // With drop_every_ 3, frames 3, 7, 11 and so on are left out, so three are delivered for each
  // one lost. The sum is made in 64 bits, so the largest drop_every_ does not wrap to 0.
  if (drop_every_ > 0 && (frame + 1) % (std::uint64_t(drop_every_) + 1) == 0) ++frame;
  info.skipped = frame - next_frame_;
  next_frame_ = frame + 1;

  make_line(frame);
  auto* out = static_cast<std::uint8_t*>(dst);
  if (stride < line_bytes_) stride = line_bytes_;  // packed
  // A map whose size is not the frame height is ignored and the rows go in order; this is how
  // fill_strided() passes its empty map.
  const bool mapped = row_map.size() == height_;
  // The last row needs its pixels but no padding: 3 rows of 100 bytes at stride 128 span 356
  // bytes, not 384.
  const std::size_t span = height_ == 0 ? 0 : (std::size_t(height_) - 1) * stride + line_bytes_;
  const std::size_t total = std::min(size, span);
  const bool streaming = total >= kStreamingFrame;
  std::size_t done = 0;
  for (std::uint32_t y = 0; y < height_; ++y) {
    const std::size_t at = std::size_t(mapped ? row_map[y] : y) * stride;
    if (at >= total) {
      // Mapped rows come in any order, so a later one may still fit; in plain order everything
      // after this row lies outside too.
      if (mapped) continue;
      break;
    }
    const std::uint8_t* src = line_.data();
    if (shape_ == shape::diagonal)
      src += std::size_t(y % kDiagonalPeriod) * bpp_;
    else if (shape_ == shape::checker)
      src += ((y / kCheckerSize) & 1) * line_bytes_;
    const std::size_t n = std::min(line_bytes_, total - at);
    if (streaming)
      stream_copy(out + at, src, n);
    else
      std::memcpy(out + at, src, n);
    // The highest end reached, since with a map the last row copied need not be the lowest in the
    // buffer.
    done = std::max(done, at + n);
  }
#if defined(__SSE2__)
  if (streaming) _mm_sfence();  // the frame is complete before it is handed on
#endif
  // The frame number replaces the first 8 bytes, low byte first, so this has to follow the row
  // copies. Fewer bytes are stamped when the line or the filled part is shorter.
  for (std::size_t b = 0; b < 8 && b < done && b < line_bytes_; ++b) out[b] = std::uint8_t(frame >> (8 * b));

  info.frame_number = frame;
  // A camera with a frame rate stamps a frame when its schedule takes it, as a real camera's own
  // clock does, not when a busy host got round to filling the buffer (that moved camera time).
  const auto taken =
      fps_ > 0
          ? epoch_ + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(double(frame) / fps_))
          : now;
  // min() keeps the stamp out of the future: drop_every_ can push the frame number past the one
  // due now.
  info.timestamp_ns = std::uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::min(taken, now).time_since_epoch()).count());
  delivered_.fetch_add(1);
  return done;
}

}  // namespace emu
