// A Camera Link camera controlled with GenCP over its serial line.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "emu/card.hpp"

namespace emu::cl {

// Byte timing on the serial line is not modelled; the rate matters only in that
// both ends must use the same one (within 3 %), or the bytes are lost.
struct serial_bytes {
  std::vector<std::uint8_t> bytes;
  std::uint32_t rate;  // bits per second the bytes were sent at
};

// Camera register map (big-endian on the line).
enum : std::uint64_t {
  CAM_MANIFEST = 0x10000,
  CAM_SBRM = 0x20000,
  CAM_FEATURES = 0x40000,
  CAM_WIDTH = 0x40000,
  CAM_HEIGHT = 0x40004,
  CAM_WIDTH_MAX = 0x40008,
  CAM_HEIGHT_MAX = 0x4000C,
  CAM_PIXEL_FORMAT = 0x40010,
  CAM_TAP_GEOMETRY = 0x40014,
  CAM_ACQ_START = 0x4001C,
  CAM_ACQ_STOP = 0x40020,
  CAM_EXPOSURE = 0x40024,
  CAM_TEST_PATTERN = 0x40028,
  CAM_ACQ_STATUS = 0x4002C,
  CAM_PIXEL_CLOCK = 0x40030,
  CAM_XML = 0x100000,
};

// The state a frame source reads from the camera.
struct camera_state {
  std::uint32_t width, height, pixel_format, tap_geometry, pattern_index, pixel_clock_hz;
  bool acquiring;
  std::uint64_t generation;  // changes whenever an image setting changes
};

class gencp_camera {
 public:
  explicit gencp_camera(const camera_config& cfg);

  // Bytes from the host at `host_rate`; answers are appended to `out`.
  void on_host_bytes(const std::uint8_t* data, std::size_t n, std::uint32_t host_rate, std::vector<serial_bytes>& out);
  // The host opened or released the serial port (a break on the line): the
  // camera returns to its power-on rate.
  void on_port_closed();

  std::uint32_t rate() const;
  camera_state state() const;
  std::uint32_t supported_mask() const { return supported_mask_; }

  static const std::string& xml();
  static const char* pattern_name(std::uint32_t index);
  static std::uint32_t pixel_format_code(const std::string& name);
  static std::string pixel_format_name(std::uint32_t code);

 private:
  void handle(const std::uint8_t* cmd, std::size_t n, std::vector<serial_bytes>& out);
  std::uint16_t read_mem(std::uint64_t addr, std::uint32_t n, std::vector<std::uint8_t>& scd);
  std::uint16_t write_mem(std::uint64_t addr, const std::uint8_t* data, std::uint32_t n, bool& switch_rate,
                          std::uint32_t& new_rate);
  std::uint32_t get32(std::uint64_t addr) const;
  void put32(std::uint64_t addr, std::uint32_t v);
  void put_text(std::uint64_t addr, const std::string& s);

  mutable std::mutex mu_;
  std::map<std::uint64_t, std::uint8_t> mem_;  // bootstrap, SBRM, manifest, features
  std::vector<std::uint8_t> rx_;               // partial command from the host
  std::uint32_t power_on_rate_, rate_;
  std::uint32_t supported_mask_;
  std::uint32_t response_time_ms_;
  std::uint64_t acks_ = 0, commands_ = 0;
  std::uint64_t generation_ = 0;
  bool acquiring_ = false;
  // Faults.
  std::uint32_t stray_every_ = 0, pending_every_ = 0, pending_ms_ = 0, drop_every_ = 0;
  std::uint64_t error_address_ = ~0ull;
  std::uint16_t error_status_ = 0;
};

}  // namespace emu::cl
