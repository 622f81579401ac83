// CoaXPress back end (cxp_producer.cti): card enumeration and card settings,
// the camera connection of a device over liblinkstack, the camera and card
// register ports, and the stream set-up from the camera's own description.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include <busmaster/pcie_dma.h>
#include <linkstack/cxp_connect.hpp>

#include "card_backend.h"
#include "descriptions.h"

namespace cxp {

// Every card the scan can find has a place in the tables.
inline constexpr int max_cards = max_interface_records;
static_assert(max_cards >= static_cast<int>(PCIE_DMA_MAX_CARDS));

// Card tables of the enumeration at GCInitLib (discovery order).
struct card_tables {
  pdd_channel_info_t channel[max_cards]{};
  pdd_device_info_t device[max_cards]{};
  uint8_t flash_info[max_cards][216]{};
  uint32_t node_index[max_cards]{};
  int count = 0;
};
card_tables& cards();
// Node index the card was found at and its serial number text.
uint32_t card_node_index(int card);
std::string card_serial(int card);

class cxp_card_port : public card_port {
 public:
  ~cxp_card_port() override { close(); }
  int open(int card, card_settings& settings) override;
  void close() override;
  int read(uint32_t address, void* buffer, size_t* size) override;
  int write(uint32_t address, const void* buffer, size_t* size) override;

 private:
  pdd_rtd_t m_rtd{};
  std::mutex m_reg_lock;
};

// What a CoaXPress stream's layout is computed from besides the frame size,
// tap and ISP fields of the geometry and the card's word on the format.
struct layout_inputs {
  uint64_t pfnc = 0;
  ds_device_settings settings;
  int64_t area_buffer_height = 0;  // AreaScanBufferHeight, read in multi-frame mode only
  bool bayer = false;              // IspBayerEnable
};
// The stream's layout (buffer lines, stride, payload, output format and the
// property words): no card or camera access. False without a payload.
bool compute_layout(const layout_inputs& in, stream_geometry& g);

class cxp_device_link : public device_link {
 public:
  cxp_device_link() : device_link(pending_driver_limit) {}
  ~cxp_device_link() override;

  int open(const link_address& address) override { return connect(address, CXP_CONNECT_OPEN); }
  // Opens the camera at `address` in mode CXP_CONNECT_OPEN or CXP_CONNECT_PROBE.
  int connect(const link_address& address, int mode);
  std::string open_failure() const override { return m_link.failure; }
  int close() override;
  int stop() override;
  bool online() override;
  int read_register(uint32_t address, void* buffer, uint64_t* size) override;
  int write_register(uint32_t address, const void* data, uint64_t* size) override;

  device_descriptions descriptions() const override { return device_descriptions_of(m_family); }
  bool connect_camera(uint32_t link_mode, camera_description& camera) override;
  std::string no_camera_port() const override {
    return "the link serves no camera protocol (device link mode 0): set DeviceLinkMode to 1";
  }
  // The CoaXPress camera port is up once the camera is connected.
  GC_ERROR prepare_camera_port(uint32_t, camera_description&) override { return GC_ERR_SUCCESS; }
  int init_remote_url(camera_description& camera) override;
  GC_ERROR camera_port_ready(device_info_slot& info) override;
  // The connection stays the device's: nothing to release.
  void release_camera_port() override {}
  bool keeps_camera_xml_copy() const override { return true; }
  bool camera_gives_geometry() const override { return true; }
  bool sets_image_geometry(uint64_t address, size_t size) override;
  // The camera's identification into a device information slot (camera_port_ready and probe).
  GC_ERROR read_remote_features(device_info_slot& slot, int mode);
  const char* port_tl_type(int32_t kind) const override {
    return kind == gentl::kind_remote_port ? "CoaXPress" : "CXP";
  }
  bool read_port(const port_access& at, uint64_t address, void* buffer, size_t* size, int& rc) override;
  bool write_port(const port_access& at, uint64_t address, const void* buffer, size_t* size, int& rc) override;

  bool set_card_pixel_format(uint32_t pfnc) override;
  bool compute_geometry(ds_device_ops& device, stream_words& words, stream_geometry& g) override;
  int set_stream_param(ds_device_ops& device, stream_host& stream) override;
  GC_ERROR prepare_start(ds_device_ops& device, stream_host& stream) override;
  int configure_stream(ds_device_ops& device, const stream_geometry& g) override;
  // configure_stream's answer carries its cause (answer_text).
  std::string start_failure() const override { return {}; }
  int start_dma() override;
  void log_started(const stream_geometry& g) override;
  GC_ERROR lost_frames(uint32_t& lost) override;
  GC_ERROR lost_before_taken(uint32_t& lost) override;
  // The card's frame words tell the bytes of the last frame filled, not of the buffer taken last:
  // the payload counts as written.
  GC_ERROR last_frame(frame_fill&) override { return GC_ERR_NOT_AVAILABLE; }

  // Camera registers. mode 1: string read; raw 1: bytes as the camera holds
  // them. The buffer of a string read must hold max(size, limit) bytes, limit
  // 128 for requests up to 128 bytes, else 4096.
  int remote_read(uint64_t address, void* buffer, uint64_t* size, int mode, int raw, int payload);
  int remote_write(uint64_t address, const void* data, uint64_t* size, int raw, uint64_t chunk);
  int remote_read_words(uint64_t address, uint32_t* words, uint64_t* size);
  int reconnect(uint32_t code);
  int reconnect_or_default(uint32_t code);
  uint32_t version_status();

  // A card handle opened by the caller, without camera (stream tests).
  void attach_card(pdd_hdl device, uint32_t channel, uint32_t rtdev);

 private:
  // Hands the trigger delay mode to the camera connection.
  void apply_trigger_delay_mode(int64_t mode);
  // The image stream IDs of the connection's discovery arguments.
  void discovery_stream_ids(uint32_t* id1, uint32_t* id2);
  // The first family's time registers of the device port (card ticks of 8 ns
  // as microseconds) and its input mask; false: not one of them.
  bool read_time_register(uint64_t address, void* buffer, size_t* size, int& rc);
  bool write_time_register(uint64_t address, const void* buffer, size_t* size, int& rc);
  // A lost-frame word of the channel (its low 24 bits); false when it cannot be read.
  GC_ERROR lost_count(uint32_t address, uint32_t& lost);
  int camera_access(uint64_t address, void* data, uint64_t length, bool swap, bool read);
  int read_words_locked(uint64_t address, uint32_t* words, uint64_t size);
  void read_stream_ids(ds_device_ops& device, uint32_t tap, uint32_t& id1, uint32_t& id2, bool for_start);
  // The card's steps of the payload computation: its pixel-format registers
  // (the card's word on whether it unpacks the format lands in the geometry),
  // then the line-scan mode and buffer height of the computed layout.
  bool program_pixel_format(ds_device_ops& device, uint64_t pfnc, stream_geometry& g);
  void program_layout(const stream_geometry& g);
  void apply_camera_pixel_format();
  pdd_rtd_t rtd() const { return pdd_rtd_t{m_link.dev, m_link.channel, m_link.rtdev}; }

  cxp_backend_link m_link;
  std::string m_serial;
  uint32_t m_link_config = 1;  // the link configuration agreed with the camera
  std::mutex m_remote_lock;    // camera transactions
  std::mutex m_reg_lock;       // card register access
  uint32_t m_start_id1 = 0;    // image stream IDs read for the start in progress
  uint32_t m_start_id2 = 255;
  uint32_t m_family = 0;             // the card's family (link_address::family), 0 before open
  uint32_t m_geometry_regs[5] = {};  // the camera's geometry registers its bootstrap names
  bool m_geometry_regs_read = false;
};

class cxp_backend : public card_backend {
 public:
  using card_backend::card_backend;
  bool init_driver() override;
  void use_logger(ztlog::logger* logger) override;
  int fill_interfaces(interface_info* records) override;
  std::unique_ptr<card_port> new_card_port() override { return std::make_unique<cxp_card_port>(); }
  std::unique_ptr<device_link> new_device_link() override { return std::make_unique<cxp_device_link>(); }
  int32_t device_layout(const interface_info* record, uint32_t& link_mode, uint32_t link_mask[4]) override;
  bool interface_read(interface_host& iface, uint64_t address, void* buffer, size_t* size, int& rc) override;
  bool interface_write(interface_host&, uint64_t, const void*, size_t*, int&) override { return false; }

 protected:
  void probe(const link_address& address, device_info_slot* slot) override;
};

}  // namespace cxp
