// What a data stream needs from the device that opened it: feature reads on
// one of the device's node maps (its own, the camera's or the stream's), the device's
// stream settings, the card pixel-format set-up, the camera connection's
// stream settings and the stream slot release. The device module provides an
// implementation; tests provide their own.
#pragma once

#include <cstdint>
#include <string>

#include <card_lock/card_lock.hpp>
#include <gentl_common/handle_kind.h>
#include "zt_gentl_api.h"

struct stream_descriptor;

// The device setting words a stream reads.
struct ds_device_settings {
  int32_t line_scan_enable = 0;
  int32_t line_scan_buffer_lines = 1000;
  int32_t frames_per_buffer = 1;
  int64_t trigger_delay_mode = 0;
};

class ds_device_ops {
 public:
  virtual ~ds_device_ops() = default;
  // 0 on success. kind_device: the device's own node map, kind_remote_port: the
  // camera's, kind_stream: the stream module's.
  virtual GC_ERROR genapi_get_integer(gentl::handle_kind kind, const char* name, int64_t* value) = 0;
  virtual GC_ERROR genapi_get_string(gentl::handle_kind kind, const char* name, std::string& text) = 0;
  virtual GC_ERROR genapi_call_command(gentl::handle_kind kind, const char* name) = 0;
  virtual ds_device_settings stream_settings() = 0;
  virtual void set_buffer_height(int32_t lines) = 0;
  // Programs the card's pixel-format registers (0x2012 := 1 for a standard format).
  virtual bool set_card_pixel_format(uint64_t pfnc) = 0;
  // Hands the trigger delay mode to the camera connection.
  virtual void apply_trigger_delay_mode(int64_t mode) = 0;
  // The image stream IDs of the connection's discovery arguments.
  virtual void discovery_stream_ids(uint32_t* id1, uint32_t* id2) = 0;
  // The device's handle (DSGetParentDev).
  virtual void* device_handle() = 0;
  // The stream with this index closed.
  virtual void zero_handle_by_index(int32_t index) = 0;
  // Takes the card's DMA channel for an acquisition into `held`: refused (with its words recorded)
  // while another program acquires on it or no lock can be had.
  virtual GC_ERROR claim_dma_channel(uint32_t channel, cardlock::lock& held) = 0;
};
