// A card family without hardware for the framework's tests: no cards are
// found, and a module built by hand has no card behind it (every register
// access fails).
#pragma once

#include "card_backend.h"

class fake_card_port : public card_port {
 public:
  int open(int, card_settings&) override { return GC_ERR_INVALID_INDEX; }
  void close() override {}
  int read(uint32_t, void*, size_t*) override { return GC_ERR_IO; }
  int write(uint32_t, const void*, size_t*) override { return GC_ERR_IO; }
};

class fake_device_link : public device_link {
 public:
  fake_device_link() : device_link(0) {}
  int open(const link_address&) override { return code(backend_error::no_card); }
  std::string open_failure() const override { return {}; }
  int close() override { return 0; }
  int stop() override { return 0; }
  bool online() override { return false; }
  int read_register(uint32_t, void*, uint64_t*) override { return code(backend_error::no_card); }
  int write_register(uint32_t, const void*, uint64_t*) override { return code(backend_error::no_card); }
  device_descriptions descriptions() const override { return {}; }
  bool connect_camera(uint32_t, camera_description&) override { return false; }
  std::string no_camera_port() const override { return "no card"; }
  GC_ERROR prepare_camera_port(uint32_t, camera_description&) override { return GC_ERR_NOT_AVAILABLE; }
  int init_remote_url(camera_description&) override { return GC_ERR_NOT_AVAILABLE; }
  GC_ERROR camera_port_ready(device_info_slot&) override { return GC_ERR_NOT_AVAILABLE; }
  void release_camera_port() override {}
  bool keeps_camera_xml_copy() const override { return false; }
  bool camera_gives_geometry() const override { return false; }
  bool sets_image_geometry(uint64_t, size_t) override { return false; }
  const char* port_tl_type(int32_t) const override { return TLTypeCustomName; }
  bool read_port(const port_access&, uint64_t, void*, size_t*, int&) override { return false; }
  bool write_port(const port_access&, uint64_t, const void*, size_t*, int&) override { return false; }
  bool set_card_pixel_format(uint32_t) override { return false; }
  bool compute_geometry(ds_device_ops&, stream_words&, stream_geometry&) override { return false; }
  int set_stream_param(ds_device_ops&, stream_host&) override { return GC_ERR_NOT_AVAILABLE; }
  GC_ERROR prepare_start(ds_device_ops&, stream_host&) override { return GC_ERR_NOT_AVAILABLE; }
  int configure_stream(ds_device_ops&, const stream_geometry&) override { return GC_ERR_NOT_AVAILABLE; }
  std::string start_failure() const override { return {}; }
  int start_dma() override { return code(backend_error::no_card); }
  void log_started(const stream_geometry&) override {}
};

class fake_backend : public card_backend {
 public:
  fake_backend()
      : card_backend(producer_names{"CxpProducer", "Frame Grabber CoaXPress", TLTypeCXPName,
                                    "CXP_PRODUCERlink_TLSystem_1_0_1.xml"}) {}
  bool init_driver() override { return true; }
  void use_logger(ztlog::logger*) override {}
  int fill_interfaces(interface_info*) override { return 0; }
  std::unique_ptr<card_port> new_card_port() override { return std::make_unique<fake_card_port>(); }
  std::unique_ptr<device_link> new_device_link() override { return std::make_unique<fake_device_link>(); }
  int32_t device_layout(const interface_info*, uint32_t&, uint32_t link_mask[4]) override {
    link_mask[0] = 1;
    return 1;
  }
  bool interface_read(interface_host&, uint64_t, void*, size_t*, int&) override { return false; }
  bool interface_write(interface_host&, uint64_t, const void*, size_t*, int&) override { return false; }

 protected:
  void probe(const link_address&, device_info_slot*) override {}
};
