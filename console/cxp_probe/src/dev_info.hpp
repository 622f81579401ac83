// The diagnostic console's card record, its status reader and the discovery runner.
#pragma once

#include <busmaster/pcie_dma.h>
#include <card_lock/card_lock.hpp>
#include <linkstack/cxp_discovery.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// What the console uses of the card access and link libraries. The program runs on the real
// ones; tests put a fake register bus or a fake link library in their place.
class card_access {
 public:
  virtual ~card_access() = default;
  virtual bool open(pcie_dma_device** dev, std::uint32_t index);
  virtual bool channel_info(pcie_dma_device* dev, pdd_channel_info_t* info);
  virtual std::uint32_t io_version();
  virtual std::uint32_t cxp_version();
  // Card registers through the link library (stream and link indices 0).
  virtual std::uint32_t reg_read(pcie_dma_device* dev, std::uint32_t address);
  virtual void reg_write(pcie_dma_device* dev, std::uint32_t address, std::uint32_t value);
  virtual std::uint32_t link_read(pcie_dma_device* dev, std::uint32_t link, std::uint32_t reg);
  // Card registers straight through the card access library.
  virtual std::uint32_t mcb_read(pcie_dma_device* dev, std::uint32_t address);
  virtual bool mcb_write(pcie_dma_device* dev, std::uint32_t address, std::uint32_t value);
  // Fan: the card access library answers the manual flag first.
  virtual bool fan_state(pcie_dma_device* dev, bool* manual, std::uint32_t* duty, float* speed, float* temperature);
  virtual bool fan_manual(pcie_dma_device* dev, std::uint32_t duty);
  virtual bool fan_auto(pcie_dma_device* dev);
  // Link library.
  virtual int create_device(cxp_device** device, pdd_rtd_t& rtd, std::uint32_t link_count, std::uint32_t link_mask);
  virtual int get_argv(cxp_device* device, _cxp_discovery_argv* argv);
  virtual int set_argv(cxp_device* device, _cxp_discovery_argv argv);
  virtual int discover(cxp_device* device);
  virtual void destroy_device(cxp_device* device);
};

// The access in use (the real libraries unless a test set another); set_card_access(nullptr)
// goes back to the real ones.
card_access& card_api();
void set_card_access(card_access* access);

struct link_power {
  std::uint32_t state = 0;  // 0 PowerOff, 1 Sensing, 2 PoInit, 3 Power24V
  float voltage_mv = 0;
  float current_ma = 0;
};

struct link_counters {
  std::uint64_t packets = 0;
  std::uint64_t crc_errors = 0;
  std::uint64_t fec_corrected = 0;
  std::uint64_t fec_uncorrected = 0;
  std::uint64_t size_errors = 0;
  std::uint64_t idle_errors = 0;
};

struct dev_info {
  pcie_dma_device* dev = nullptr;
  std::uint32_t index = 0;
  pdd_channel_info_t channel{};
  std::string cxp_version;
  std::string io_version;
  std::string driver_version;
  std::string fpga_version;
  std::string fpga_dfx;
  std::string build_date;
  std::string build_time;
  std::string pcie_speed;
  std::string pcie_payload;
  std::int32_t pcie_width = 0;
  bool fan_auto = false;
  std::int32_t fan_duty = 0;
  // What the console last wrote to the fan: a manual duty, kFanAutoSent, or -1 before any write.
  std::int32_t fan_duty_sent = -1;
  static constexpr std::int32_t kFanAutoSent = -2;
  float fan_rps = 0;
  float chip_temp = 0;
  std::uint32_t power_word = 0;
  std::vector<link_power> links;
  std::uint32_t stream_status = 0;
  std::uint32_t link_status = 0;
  std::uint32_t frame_rate = 0;
  std::uint32_t frame_count = 0;
  std::uint32_t lost_frames = 0;
  std::uint32_t trigger_sent = 0;
  std::uint32_t trigger_acked = 0;
  std::uint32_t frame_size = 0;
  std::uint32_t buffer_used = 0;
  std::uint32_t buffer_state = 0;
  std::uint32_t free_descriptors = 0;
  std::array<link_counters, 4> counters{};
  std::int32_t retry_count = 0;
  std::int32_t reconnect_interval_ms = 0;
  bool stage1 = false;
  bool stage2 = false;
  bool speed_auto = false;
  std::int32_t speed_index = 0;
  bool links_auto = false;
  std::uint32_t link_mask = 0;
  std::int32_t serdes_lock_ms = 0;
  cxp_device* cxp = nullptr;
  _cxp_discovery_argv argv{};
  std::thread discovery_thread;
  std::atomic<bool> discovery_done{false};
  bool control_refused = false;  // the last control was refused: what the screen shows is not the card's

  dev_info() = default;
  // Records are only moved while the card list is built, never while a discovery runs.
  dev_info(dev_info&& o) noexcept;
  dev_info& operator=(dev_info&&) = delete;
};

// Card status reader.
bool open_card(dev_info& d, std::uint32_t index);
void read_status(dev_info& d);
// The controls below write the card beside other controls, never while another program programs it
// (the card lock of the system, card_lock/): a refused control writes nothing, logs why in words
// naming the card, and sets `control_refused` (cleared by the next control that writes).
cardlock::lock control_hold(dev_info& d, const char* not_done);
bool clear_counters(dev_info& d);
const char* link_state_name(std::uint32_t state);
int read_power_mode(dev_info& d);
void read_fan_control(dev_info& d, bool* fan_auto, int* fan_duty);
// False when refused.
bool set_power(dev_info& d, int mode);
// Sends the fan mode and duty when they changed; a manual duty within 2 of the one last sent is not
// sent (a held key), unless `exact` (the end of an adjustment: the card must end at what is shown).
bool set_fan(dev_info& d, bool fan_auto, int duty, bool exact = false);
std::string version_text(std::uint32_t v);
// Register 16: speed text, width and payload text.
void decode_pcie_link(std::uint32_t word, std::string& speed, std::int32_t& width, std::string& payload);
// FPGA version text of register 273 on a card of `type`.
std::string fpga_version_text(std::uint32_t v, std::uint16_t type);

// Discovery runner.
void start_discovery(dev_info& d);
void exe_discovery(dev_info& d);
bool discovery_busy(dev_info& d);
void join_discovery(dev_info& d);
void join_all_discoveries(std::vector<dev_info>& devices);
// At the end of the program, after every discovery has been joined: the cards' link devices go.
void release_link_devices(std::vector<dev_info>& devices);
// Bit-rate code of a speed entry (0 = CXP-1 ... 6 and above = Hazel).
std::uint32_t bit_rate_code(std::int32_t speed_index);
// The outcome line of a discovery result.
std::string discovery_outcome(int result);
