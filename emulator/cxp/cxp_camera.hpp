// Emulated CoaXPress camera: bootstrap and feature registers, control-packet answers, its own
// zipped GenApi description, link topology and speed, and the frames it streams.
#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace emu::cxp {

// PFNC codes of the pixel formats the camera offers.
namespace pfnc {
constexpr uint32_t Mono8 = 0x01080001;
constexpr uint32_t Mono10 = 0x01100003;
constexpr uint32_t Mono12 = 0x01100005;
constexpr uint32_t Mono16 = 0x01100007;
constexpr uint32_t BayerRG8 = 0x01080009;
constexpr uint32_t RGB8 = 0x02180014;
}  // namespace pfnc

// Feature register addresses of the camera (manufacturer area).
namespace reg {
constexpr uint32_t Width = 0x6000;
constexpr uint32_t Height = 0x6004;
constexpr uint32_t OffsetX = 0x6008;
constexpr uint32_t OffsetY = 0x600C;
constexpr uint32_t PixelFormat = 0x6010;
constexpr uint32_t PayloadSize = 0x6014;
constexpr uint32_t DeviceScanType = 0x6018;
constexpr uint32_t TLParamsLocked = 0x601C;
constexpr uint32_t AcquisitionMode = 0x6020;
constexpr uint32_t AcquisitionStart = 0x6024;
constexpr uint32_t AcquisitionStop = 0x6028;
constexpr uint32_t TriggerMode = 0x602C;
constexpr uint32_t TriggerSource = 0x6030;
constexpr uint32_t ExposureTime = 0x6034;
constexpr uint32_t Gain = 0x6038;
constexpr uint32_t TestPattern = 0x603C;
constexpr uint32_t DeviceTapGeometry = 0x6040;
constexpr uint32_t TriggerSoftware = 0x6044;
constexpr uint32_t AcquisitionFrameRate = 0x6048;
constexpr uint32_t Image1StreamID = 0x6050;
constexpr uint32_t WidthMax = 0x6060;
constexpr uint32_t HeightMax = 0x6064;
constexpr uint32_t AcquisitionStatus = 0x6068;
constexpr uint32_t FeatureEnd = 0x6100;
constexpr uint32_t UrlText = 0x1000;
constexpr uint32_t XmlFile = 0x8000;
}  // namespace reg

// Acknowledge codes the camera answers with.
namespace ack {
constexpr uint8_t read_ok = 0x00;
constexpr uint8_t write_ok = 0x01;
constexpr uint8_t wait = 0x04;
constexpr uint8_t invalid_address = 0x40;
constexpr uint8_t not_writable = 0x41;
constexpr uint8_t invalid_value = 0x42;
constexpr uint8_t bad_size = 0x43;
}  // namespace ack

struct cxp_camera_config {
  uint32_t links = 4;               // links the camera recommends (ConnectionConfigDefault)
  uint32_t connected_links = 4;     // links actually cabled and working (fault: fewer than asked)
  uint32_t speed = 0x48;            // bit-rate code of ConnectionConfigDefault
  uint32_t discovery_speed = 0x48;  // bit-rate code after power-up and ConnectionReset
  uint32_t revision = 0x00010001;   // CoaXPress revision (major << 16 | minor)
  uint32_t versions_supported = 0;  // VersionsSupported bits; 0: derived from the revision
  uint32_t ctrl_packet_size_max = 512;
  bool hsup = false;     // high-speed upconnection capability (fibre)
  bool pocxp = true;     // powered over the cable: needs Power24V on its master link
  int16_t power_ma = 0;  // current it draws on each powered link
  uint32_t width = 640;
  uint32_t height = 480;
  uint32_t width_max = 4096;
  uint32_t height_max = 3072;
  uint32_t pixel_format = pfnc::Mono8;
  double fps = 30.0;
  uint32_t pattern = 1;       // TestPattern entry value
  uint32_t tap_geometry = 0;  // DeviceTapGeometry entry value
  int trigger_source = -1;    // -1: TriggerMode Off; else TriggerMode On from this TriggerSource
  std::string vendor = "Zentrova";
  std::string model = "ZX-CXP Emulated Camera";
  std::string serial = "CXP00000001";
  std::string version = "1.0.0";
  std::string manufacturer_info = "Emulated CoaXPress camera";
  bool acquiring_at_start = true;  // free-running from power-up, like the card's pattern cameras
  uint32_t drop_every = 0;         // fault: every n-th frame number is dropped
  // Faults.
  uint32_t crc_errors = 0;       // the next N read acknowledges fail their CRC check
  uint32_t crc_error_above = 0;  // read acknowledges carrying more bytes fail their CRC (0: off)
  uint32_t wait_acks = 0;        // the next N commands are answered by a wait acknowledge first
  uint32_t wait_ms = 50;         // time announced by each wait acknowledge
};

// One acknowledge packet as the link receives it, start marker first.
struct ack_packet {
  std::vector<uint32_t> words;
  bool crc_error = false;
  std::chrono::steady_clock::time_point ready_at;
};

// Geometry of the current image as the registers hold it.
struct frame_format {
  uint32_t width;
  uint32_t height;
  uint32_t pixel_format;
  uint32_t bytes_per_pixel;
  uint64_t payload_size;
};

class cxp_camera {
 public:
  explicit cxp_camera(const cxp_camera_config& cfg);

  const cxp_camera_config& config() const { return m_cfg; }

  // Link state -------------------------------------------------------------------------
  // Whether camera link k (0 = the camera's first link) is up, and at which bit-rate code.
  bool link_up(uint32_t k) const;
  uint32_t bit_rate() const;
  uint32_t active_links() const;
  bool hsup_enabled() const;
  void drop_link(uint32_t k);
  void restore_link(uint32_t k);
  bool link_dropped(uint32_t k) const;
  // True while one of the links the camera streams over is dropped: no frame gets through.
  bool stream_broken() const;
  // Power over the cable: without it every link is down; when it returns the camera starts
  // again at its discovery speed.
  void set_powered(bool on);

  // Faults injected while running.
  void inject_crc_errors(uint32_t count);
  void set_crc_error_above(uint32_t bytes);
  void inject_wait_acks(uint32_t count, uint32_t ms);

  // Control packets --------------------------------------------------------------------
  // Answers one command received on camera link k; returns the acknowledge packets it sends.
  std::vector<ack_packet> handle_command(uint32_t k, bool tagged, uint8_t tag, const std::vector<uint32_t>& words);

  // Register access without a packet (tests, the frame source).
  uint32_t read_u32(uint32_t address) const;
  std::vector<uint8_t> read_bytes(uint32_t address, uint32_t size) const;

  // Acquisition ------------------------------------------------------------------------
  bool acquiring() const;
  frame_format format() const;
  double frame_rate() const;
  // Takes one pending software trigger; true when a triggered frame may be produced.
  bool trigger_mode_on() const;
  bool take_trigger();
  uint32_t triggers_pending() const;
  // A trigger pulse from the frame grabber over the link: counts as a trigger when the camera
  // waits for triggers from the link (TriggerMode On, TriggerSource CXPin), and the exposure
  // the grabber's pulse gives becomes the camera's ExposureTime.
  void link_trigger(double exposure_us);
  // Fills dst with frame n of the current pattern (at most size bytes); returns bytes written.
  size_t render_frame(uint64_t n, uint8_t* dst, size_t size) const;
  // Called by the stream once a frame is delivered (ends a single-frame acquisition).
  void frame_delivered();

  static const std::vector<uint8_t>& genapi_zip();
  static std::string genapi_file_name() { return "zt_cxp_camera.zip"; }

 private:
  enum class access {
    none,
    ro,
    rw
  };
  access region_access(uint32_t address, uint32_t size) const;
  uint8_t write_register(uint32_t address, uint32_t value);
  uint8_t write_block(uint32_t address, const std::vector<uint8_t>& data);
  void put_u32(uint32_t address, uint32_t value);
  uint32_t get_u32(uint32_t address) const;
  void put_float(uint32_t address, float value);
  float get_float(uint32_t address) const;
  void put_text(uint32_t address, uint32_t size, const std::string& text);
  void update_payload();
  void connection_reset();
  ack_packet make_ack(bool tagged, uint8_t tag, uint8_t code, const std::vector<uint8_t>* data, bool crc_error,
                      std::chrono::steady_clock::time_point ready) const;

  mutable std::mutex m_mutex;
  cxp_camera_config m_cfg;
  std::vector<uint8_t> m_mem;
  uint32_t m_active_links;
  uint32_t m_rate;
  uint32_t m_dropped_mask = 0;
  bool m_unpowered = false;
  uint32_t m_crc_left;
  uint32_t m_wait_left;
  uint32_t m_triggers = 0;
  bool m_acquiring = false;
};

}  // namespace emu::cxp
