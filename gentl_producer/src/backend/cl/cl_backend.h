// Camera Link back end (cl_producer.cti): card enumeration, the device's DMA
// context with its serial (GenCP) state, link set-up and stream control
// objects over libtapwire, the grabber's Camera Link register block on the
// device and stream ports, and the stream set-up from that block (a Camera
// Link camera cannot tell the grabber how its pixels arrive).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <busmaster/pcie_dma.h>
#include <tapwire/cl_ds_control.hpp>
#include <tapwire/cl_ds_link.hpp>
#include <tapwire/cl_gencp.hpp>

#include "card_backend.h"
#include "descriptions.h"

namespace cl {

// Every card the scan can find has a place in the tables.
inline constexpr int max_cards = max_interface_records;
static_assert(max_cards >= static_cast<int>(PCIE_DMA_MAX_CARDS));

// Card tables of the enumeration at GCInitLib (discovery order).
struct card_tables {
  uint32_t card_slots[max_cards]{};
  pdd_channel_info_t card_channel_info[max_cards]{};
  pdd_cl_info_t card_cl_info[max_cards]{};
  uint8_t card_flash_infos[max_cards][216]{};
  uint32_t card_count = 0;
};
card_tables& cards();
uint32_t card_node_index(int card);
std::string card_serial(int card);

// A camera description kept for (key1, key2) in the configuration directory
// under xml/camera_xml/key1/key2/name.
bool check_preload_xml(const std::string& key1, const std::string& key2, const std::string& name);
std::string preload_path(const std::string& key1, const std::string& key2, const std::string& name);

// Grabber side Camera Link configuration of one device.
struct config_block {
  uint32_t link_clock_auto = CL_DEFAULT_CLOCK_AUTO;
  uint32_t link_clock_mhz = CL_DEFAULT_CLOCK_MHZ;
  _cl_ds_ctrl_config cl_ctrl = CL_DEFAULT_TAP_SETUP;
  uint32_t word_0070 = 0;
  uint32_t word_0000 = 0;
  uint32_t area_tap_geom = CL_DEFAULT_AREA_TAP_GEOMETRY;
  uint32_t line_tap_geom = CL_DEFAULT_LINE_TAP_GEOMETRY;
  uint32_t pixel_format = CL_DEFAULT_PIXEL_FORMAT;
  uint32_t bits_per_pixel = CL_DEFAULT_BIT_DEPTH;
  uint32_t rgb_output_mode = 0;
  uint32_t output_format = cl_output_format(0, CL_DEFAULT_PIXEL_FORMAT);
};

class cl_card_port : public card_port {
 public:
  ~cl_card_port() override { close(); }
  int open(int card, card_settings& settings) override;
  void close() override;
  int read(uint32_t address, void* buffer, size_t* size) override;
  int write(uint32_t address, const void* buffer, size_t* size) override;

 private:
  pdd_hdl m_dev = nullptr;
  std::mutex m_reg_lock;
};

class cl_device_link : public device_link {
 public:
  // The Camera Link driver queue takes every buffer at once.
  cl_device_link() : device_link(0) {}
  ~cl_device_link() override;

  int open(const link_address& address) override;
  // open answers its cause (answer_text).
  std::string open_failure() const override { return {}; }
  int close() override;
  int stop() override;
  bool online() override { return true; }
  int read_register(uint32_t address, void* buffer, uint64_t* size) override;
  int write_register(uint32_t address, const void* data, uint64_t* size) override;

  device_descriptions descriptions() const override { return device_descriptions_of(m_family); }
  bool connect_camera(uint32_t link_mode, camera_description& camera) override;
  std::string no_camera_port() const override { return "camera speaks no GenCP: set DeviceLinkMode=GenCP"; }
  GC_ERROR prepare_camera_port(uint32_t link_mode, camera_description& camera) override;
  int init_remote_url(camera_description& camera) override;
  GC_ERROR camera_port_ready(device_info_slot& info) override;
  void release_camera_port() override { cl_destory_port(&m_gencp); }
  bool keeps_camera_xml_copy() const override { return false; }
  bool camera_gives_geometry() const override { return false; }
  // The card's geometry is its own registers': no camera register changes it.
  bool sets_image_geometry(uint64_t, size_t) override { return false; }
  // The camera's identification into a device information slot (camera_port_ready).
  GC_ERROR read_remote_features(device_info_slot& slot, int mode);
  const char* port_tl_type(int32_t) const override { return TLTypeCLName; }
  bool read_port(const port_access& at, uint64_t address, void* buffer, size_t* size, int& rc) override;
  bool write_port(const port_access& at, uint64_t address, const void* buffer, size_t* size, int& rc) override;

  // The Camera Link set-up programs the card's format at start (set_cl_ctrl):
  // no stream step of this family asks for this.
  bool set_card_pixel_format(uint32_t) override { return false; }
  bool compute_geometry(ds_device_ops& device, stream_words& words, stream_geometry& g) override;
  int set_stream_param(ds_device_ops& device, stream_host& stream) override;
  GC_ERROR prepare_start(ds_device_ops& device, stream_host& stream) override;
  int configure_stream(ds_device_ops& device, const stream_geometry& g) override;
  std::string start_failure() const override { return m_start_failure; }
  int start_dma() override;
  void log_started(const stream_geometry&) override;
  // The stream control's lost-frame words (0x1217 since the start, 0x1218
  // when the buffer taken last was filled).
  GC_ERROR lost_frames(uint32_t& lost) override;
  GC_ERROR lost_before_taken(uint32_t& lost) override;
  // The card counts the bytes of the last frame it wrote (0x1211): a camera
  // frame smaller than the card's geometry fills only that much.
  GC_ERROR last_frame(frame_fill& fill) override;

 private:
  int create_dma(uint32_t card, uint32_t link, uint32_t channel);
  int init_connection_url_name(uint32_t link_mode);
  int link_set(const uint32_t cfg[2]);
  int data_stream_set(_cl_ds_ctrl_config* config, pio_buf_fmt* format);
  // Applies the grabber's configuration to the card before a start.
  int set_cl_ctrl(pio_buf_fmt* format);
  bool receiver_locked();
  GC_ERROR lost_count(uint32_t address, uint32_t& lost);

  pdd_rtd_t m_link{};     // card, DMA channel, camera link
  uint32_t m_family = 0;  // the card's family (link_address::family), 0 before open
  std::recursive_mutex m_reg_lock;
  cl_gencp_ctx m_gencp;  // serial state of the camera link (its own serial_lock)
  cl_ds_link* m_ds_link = nullptr;
  cl_ds_control* m_ds_control = nullptr;
  config_block m_cl;  // grabber configuration of this device
  char m_camera_manufacturer[64] = {};
  char m_camera_model[64] = {};
  char m_camera_version[64] = {};
  char m_xml_file_name[68] = {};
  char m_preload_path[4096] = {};
  bool m_xml_preloaded = false;
  std::string m_start_failure;  // why the last stream set-up failed, in words
  xml_location m_xml_loc{};
};

class cl_backend : public card_backend {
 public:
  using card_backend::card_backend;
  bool init_driver() override;
  void use_logger(ztlog::logger* logger) override;
  int fill_interfaces(interface_info* records) override;
  std::unique_ptr<card_port> new_card_port() override { return std::make_unique<cl_card_port>(); }
  std::unique_ptr<device_link> new_device_link() override { return std::make_unique<cl_device_link>(); }
  int32_t device_layout(const interface_info* record, uint32_t& link_mode, uint32_t link_mask[4]) override;
  bool interface_read(interface_host& iface, uint64_t address, void* buffer, size_t* size, int& rc) override;
  bool interface_write(interface_host& iface, uint64_t address, const void* buffer, size_t* size, int& rc) override;

 protected:
  // A Camera Link camera is only reached once its device is opened.
  void probe(const link_address&, device_info_slot*) override {}
};

}  // namespace cl
