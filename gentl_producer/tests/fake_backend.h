// A card family without hardware for the framework's tests: no cards are
// found, and a module built by hand has no card behind it (every register
// access fails).
#pragma once

#include "backend/card_backend.h"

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
  int close() override { return 0; }
  int stop() override { return 0; }
  bool online() override { return false; }
  int read_register(uint32_t, void*, uint64_t*) override { return code(backend_error::no_card); }
  int write_register(uint32_t, const void*, uint64_t*) override { return code(backend_error::no_card); }
  bool connect_camera(uint32_t, camera_description&) override { return false; }
  int init_remote_url(camera_description&) override { return GC_ERR_NOT_AVAILABLE; }
  GC_ERROR camera_port_ready(device_info_slot&) override { return GC_ERR_NOT_AVAILABLE; }
  GC_ERROR read_remote_features(device_info_slot&, int) override { return GC_ERR_SUCCESS; }
  const char* port_tl_type(int32_t) const override { return TLTypeCustomName; }
  bool read_port(const port_access&, uint64_t, void*, size_t*, int&) override { return false; }
  bool write_port(const port_access&, uint64_t, const void*, size_t*, int&) override { return false; }
  bool compute_geometry(ds_device_ops&, stream_words&, stream_geometry&) override { return false; }
  int set_stream_param(ds_device_ops&, stream_host&) override { return GC_ERR_NOT_AVAILABLE; }
  GC_ERROR prepare_start(ds_device_ops&, stream_host&) override { return GC_ERR_NOT_AVAILABLE; }
  int configure_stream(ds_device_ops&, const stream_geometry&) override { return GC_ERR_NOT_AVAILABLE; }
  int start_dma() override { return code(backend_error::no_card); }
  void log_started(const stream_geometry&) override {}
  GC_ERROR lost_frames(uint32_t&) override { return GC_ERR_NOT_AVAILABLE; }
  GC_ERROR lost_before_taken(uint32_t&) override { return GC_ERR_NOT_AVAILABLE; }
  GC_ERROR last_frame(frame_fill&) override { return GC_ERR_NOT_AVAILABLE; }
};

class fake_backend : public card_backend {
 public:
  fake_backend()
      : card_backend(producer_names{"CxpProducer", "Frame Grabber CoaXPress", TLTypeCXPName,
                                    "CXP_PRODUCERlink_TLSystem_1_0_1.xml"}) {}
  bool init_driver() override { return true; }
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
