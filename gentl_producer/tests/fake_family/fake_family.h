// A third card family, written against the seam alone (card_backend.h): one
// card (or none) with one link and word registers in memory, transport type
// "Custom", no camera protocol and no image stream. The contract suite runs the
// framework over it end to end (fake_producer.cti), beside the two real
// families.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "card_backend.h"

namespace fake {

inline constexpr uint32_t family_code = 0x7F;  // this family's own code
inline constexpr uint32_t card_type = 7;
inline constexpr const char* serial = "FK-1";

// The card's word registers, shared by its interface port and its device;
// an access through a port or link not open finds no card.
class card_registers {
 public:
  int read(bool open, uint32_t address, void* buffer, uint64_t size);
  int write(bool open, uint32_t address, const void* buffer, uint64_t size);

 private:
  std::mutex m_lock;
  std::map<uint32_t, uint32_t> m_words;
};
card_registers& the_card();

class fake_card_port : public card_port {
 public:
  explicit fake_card_port(int cards) : m_cards(cards) {}
  int open(int card, card_settings& settings) override;
  void close() override { m_open = false; }
  int read(uint32_t address, void* buffer, size_t* size) override;
  int write(uint32_t address, const void* buffer, size_t* size) override;

 private:
  int m_cards;
  bool m_open = false;
};

class fake_device_link : public device_link {
 public:
  explicit fake_device_link(int cards) : device_link(0), m_cards(cards) {}
  int open(const link_address& address) override;
  std::string open_failure() const override { return m_failure; }
  int close() override;
  int stop() override { return 0; }
  bool online() override { return m_open; }
  int read_register(uint32_t address, void* buffer, uint64_t* size) override;
  int write_register(uint32_t address, const void* data, uint64_t* size) override;

  device_descriptions descriptions() const override;
  bool connect_camera(uint32_t, camera_description&) override { return true; }
  std::string no_camera_port() const override { return "the fake family has no camera protocol"; }
  GC_ERROR prepare_camera_port(uint32_t, camera_description&) override { return GC_ERR_NOT_IMPLEMENTED; }
  int init_remote_url(camera_description&) override { return code(backend_error::not_supported); }
  GC_ERROR camera_port_ready(device_info_slot&) override { return GC_ERR_NOT_IMPLEMENTED; }
  void release_camera_port() override {}
  bool keeps_camera_xml_copy() const override { return false; }
  bool camera_gives_geometry() const override { return false; }
  bool sets_image_geometry(uint64_t, size_t) override { return false; }
  const char* port_tl_type(int32_t) const override { return TLTypeCustomName; }
  bool read_port(const port_access&, uint64_t, void*, size_t*, int&) override { return false; }
  bool write_port(const port_access&, uint64_t, const void*, size_t*, int&) override { return false; }

  bool set_card_pixel_format(uint32_t) override { return false; }
  bool compute_geometry(ds_device_ops&, stream_words&, stream_geometry&) override { return false; }
  int set_stream_param(ds_device_ops&, stream_host&) override { return code(backend_error::not_supported); }
  GC_ERROR prepare_start(ds_device_ops&, stream_host&) override { return GC_ERR_NOT_IMPLEMENTED; }
  int configure_stream(ds_device_ops&, const stream_geometry&) override { return code(backend_error::not_supported); }
  std::string start_failure() const override { return "the fake family has no image stream"; }
  int start_dma() override { return code(backend_error::not_supported); }
  void log_started(const stream_geometry&) override {}
  // The fake card keeps no lost-frame count.
  GC_ERROR lost_frames(uint32_t&) override { return GC_ERR_NOT_AVAILABLE; }
  GC_ERROR lost_before_taken(uint32_t&) override { return GC_ERR_NOT_AVAILABLE; }
  GC_ERROR last_frame(frame_fill&) override { return GC_ERR_NOT_AVAILABLE; }

 private:
  int m_cards;
  bool m_open = false;
  std::string m_failure;
};

class fake_backend : public card_backend {
 public:
  // `cards`: 1, or 0 for a family whose scan finds nothing.
  explicit fake_backend(const producer_names& names, int cards = 1) : card_backend(names), m_cards(cards) {}
  bool init_driver() override { return true; }
  // The family has no link library to log.
  void use_logger(ztlog::logger*) override {}
  int fill_interfaces(interface_info* records) override;
  std::unique_ptr<card_port> new_card_port() override { return std::make_unique<fake_card_port>(m_cards); }
  std::unique_ptr<device_link> new_device_link() override { return std::make_unique<fake_device_link>(m_cards); }
  int32_t device_layout(const interface_info*, uint32_t& link_mode, uint32_t link_mask[4]) override;
  bool interface_read(interface_host&, uint64_t, void*, size_t*, int&) override { return false; }
  bool interface_write(interface_host&, uint64_t, const void*, size_t*, int&) override { return false; }

 protected:
  void probe(const link_address& address, device_info_slot* slot) override;

 private:
  int m_cards;
};

}  // namespace fake
