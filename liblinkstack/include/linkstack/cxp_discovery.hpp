// Link-group controller: camera discovery, bootstrap, connection configuration, remote access.
#pragma once
#include <cstdint>

#include "linkstack/cxp_driver.hpp"
#include "linkstack/cxp_interrupt.hpp"

// Camera bootstrap registers.
namespace cxp_bootstrap {
constexpr uint32_t Standard = 0x0000;
constexpr uint32_t Revision = 0x0004;
constexpr uint32_t XmlUrlAddress = 0x0018;
constexpr uint32_t DeviceVendorName = 0x2000;
constexpr uint32_t DeviceModelName = 0x2020;
constexpr uint32_t DeviceManufacturerInfo = 0x2040;
constexpr uint32_t DeviceVersion = 0x2070;
constexpr uint32_t DeviceFirmwareVersion = 0x2090;
constexpr uint32_t DeviceSerialNumber = 0x20B0;
constexpr uint32_t DeviceUserID = 0x20C0;
constexpr uint32_t Image1StreamIDAddress = 0x301C;
constexpr uint32_t Image2StreamIDAddress = 0x3020;
constexpr uint32_t ConnectionReset = 0x4000;
constexpr uint32_t DeviceConnectionID = 0x4004;
constexpr uint32_t MasterHostConnectionID = 0x4008;
constexpr uint32_t ControlPacketSizeMax = 0x400C;
constexpr uint32_t StreamPacketSizeMax = 0x4010;
constexpr uint32_t ConnectionConfig = 0x4014;
constexpr uint32_t ConnectionConfigDefault = 0x4018;
constexpr uint32_t CapabilityRegister = 0x403C;
constexpr uint32_t FeatureControlRegister = 0x4040;
constexpr uint32_t VersionsSupported = 0x4044;
constexpr uint32_t VersionUsed = 0x4048;
}  // namespace cxp_bootstrap

enum _CxpInitStage : uint32_t {
  CXP_INIT_STAGE_1 = 1,
  CXP_INIT_STAGE_2 = 2,
  CXP_INIT_STAGE_ALL = 3,
};

// Result codes of link-group operations.
enum : int {
  ERROR_ONE_DEVICE_ONLY = -1,
  ERROR_NO_DEVICE_FOUND = -2,
  ERROR_WR_REMOTE_DEVICE = -3,
  ERROR_VERSION_COMPATIBLE = -4,
  ERROR_SETTING_PARAMETER = -5,
  ERROR_DISCOVERY_NEGOTIATE = -6,
  ERROR_OVER_MAX_CTRL_SIZE = -7,
  ERROR_MULTI_DEVICE_FOUND = -8,
  ERROR_RT_DEV_CONFLICT = -9,
  WARNING_CXP_DOWNGRADE = -10,
  ERROR_OUT_OF_MEMORY = -11,
};

constexpr uint32_t CXP_MAX_GROUP_LINKS = 8;

struct _cxp_link_entry {
  uint32_t link_status;
  uint32_t device_connection_id;
};

struct _connection_status {
  uint32_t connection_num;
  uint32_t connection_mask;
  uint32_t master_found;
  uint32_t master_link;
  uint32_t ctrl_packet_size_max;
  uint32_t ctrl_payload_size_max;
  uint32_t bit_rate;
  uint32_t hsup_state;
  _cxp_link_entry links[CXP_MAX_GROUP_LINKS];
};
static_assert(sizeof(_connection_status) == 96);

struct _cxp_version_status {
  uint32_t revision;
  uint32_t versions_supported;
  uint32_t version_used;
};

struct _cxp_discovery_argv {
  uint32_t init_stage;
  uint32_t bit_rate;
  uint32_t connection_num;
  uint8_t use_default_bit_rate;
  uint8_t use_default_connections;
  uint32_t stream_packet_size_max;
  uint8_t hsup_enable;
  uint8_t fec_enable;
  uint8_t auto_image_stream_id;
  uint32_t image1_stream_id;
  uint32_t image2_stream_id;
  uint32_t gth_reset_delay_ms;
};
static_assert(sizeof(_cxp_discovery_argv) == 36);

class cxp_device {
 public:
  cxp_device(const pdd_rtd_t& rtd, uint32_t link_count, uint32_t link_mask);
  cxp_device(const cxp_device&) = delete;
  cxp_device& operator=(const cxp_device&) = delete;
  virtual ~cxp_device();

  virtual int start_cxp_discovery(_CxpInitStage stage);
  virtual int cxp_connection_config();
  virtual int cxp_remote_device_access(uint32_t address, uint32_t* buffer, uint32_t length, uint8_t swap,
                                       uint8_t is_read);
  virtual bool is_cxp_link_phy_right();

  int set_discovery_argv(const _cxp_discovery_argv& argv);
  _cxp_discovery_argv get_discovery_argv() const { return tCxpArgv; }
  _connection_status get_connection_status() const { return m_status; }
  _connection_status get_connection_status_first() const { return m_status_first; }
  _cxp_version_status get_version_status() const { return tVersionStatus; }
  pdd_hdl get_pcie_device(uint32_t* channel) const;
  uint32_t get_discovery_init_state() const { return m_discovery_init_state; }
  uint32_t get_master_host_connection_id() const { return master_host_connection_id; }
  uint32_t get_link_mask() const { return m_link_mask; }
  uint32_t get_link_count() const { return m_link_count; }
  uint32_t rtdev_index() const { return m_rtd.rtdev; }

  void reset_connection_status();
  void reset_cxp_vesion_status();
  void cxp_lamp_set_link_state(uint32_t state);
  void cxp_lamp_update_detected();
  int config_image_stream_id();
  int start_cxp_discovery_safe(bool relaxed);
  int trigger_delay_mode(uint32_t mode);

 protected:
  bool link_used(uint32_t link) const { return (m_link_mask >> link) & 1u; }
  void point_records_at(uint32_t link);
  int read_reg(uint32_t address, uint32_t& value);
  int write_reg(uint32_t address, uint32_t value);
  void route_links_to_group();
  void set_high_rate_select(uint32_t code);
  // Choose connection count n and bit-rate code r for stage 2; false when reading the default failed.
  bool choose_connection(uint32_t& n, uint32_t& r, bool hex_caps_logs);
  // Stage 2 link checks after the new configuration is up. Logs go to error_level when strict.
  int check_configured_links(uint32_t n, bool errors_as_error, bool hex_caps_logs);
  int bootstrap_master(bool fibre_texts);
  void apply_packet_size(uint32_t value);
  virtual bool link_detected(uint32_t link);
  // Whether the link's receiver gets a signal at all (over fibre: its PHY); a
  // link that does not is not read while looking for the master.
  virtual bool link_receives(uint32_t) { return true; }
  // Stage 1 walk over the group's links: each link's detect word and, behind
  // a detected link, the camera's connection ID, until the master (ID 0) shows.
  int find_master(bool hex_caps_logs);
  // Remote access in control-packet chunks, without the readiness checks of the virtual access.
  int access_chunks(uint32_t address, uint32_t* buffer, uint32_t length, uint8_t swap, uint8_t is_read);
  void reset_status_keep_packet_sizes();

  pdd_rtd_t m_rtd;
  uint32_t m_discovery_init_state = 0;
  uint32_t master_host_connection_id;
  uint32_t m_link_count;
  uint32_t m_link_mask;
  uint32_t m_usable_links = 0;
  _connection_status m_status{};
  _connection_status m_status_first{};
  _cxp_version_status tVersionStatus{};
  _cxp_discovery_argv tCxpArgv{};
  _cxp_ctrl_pkt_cmd m_cmd{};
  _cxp_reg_rd_info m_rd_info{};
  cxp_interrupt m_intr;
};

// Exported entry points.
int create_cxp_device(cxp_device** out, pdd_rtd_t& rtd, uint32_t link_count, uint32_t link_mask);
int destroy_cxp_device(cxp_device* device);
int set_discovery_argv(cxp_device* device, _cxp_discovery_argv argv);
int get_discovery_argv(cxp_device* device, _cxp_discovery_argv* argv);
int start_cxp_discovery(cxp_device* device);
int start_cxp_discovery_strict(cxp_device* device);
int cxp_connection_config(cxp_device* device);
int cxp_remote_device_read(cxp_device* device, uint32_t address, uint32_t* buffer, uint32_t length, uint8_t swap);
int cxp_remote_device_write(cxp_device* device, uint32_t address, uint32_t* buffer, uint32_t length, uint8_t swap);
void get_connection_status(cxp_device* device, _connection_status* status);
void get_connection_status_first(cxp_device* device, _connection_status* status);
void get_version_status(cxp_device* device, _cxp_version_status* status);
uint32_t get_discovery_init_state(cxp_device* device);
uint32_t get_master_host_connection_id(cxp_device* device);
bool is_cxp_link_phy_right(cxp_device* device);
int cxp_trigger_delay_mode(cxp_device* device, uint32_t mode);
uint32_t get_cxp_driver_version();

// Name of a link configuration code, e.g. 0x40048 -> "CXP6_X4"; "Unknown" for others.
const char* cxp_connection_code_name(uint32_t code);
// Speed text of a bit-rate code ("CXP6"; "CXP0" for unknown codes).
const char* cxp_bit_rate_name(uint32_t bit_rate);
