// A data stream on an emulated card with a scripted device: the camera's
// feature values come from the test, card registers and DMA from the emulator.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "backend/cxp/cxp_backend.h"
#include "zt_gentl_dataStream.h"

// A CoaXPress link on a card the test opens itself, without camera.
class card_link : public cxp::cxp_device_link {
 public:
  bool open_card(uint32_t index) {
    pdd_hdl handle = nullptr;
    if (!pcie_dma_create_with_index(&handle, index, true) || !handle) return false;
    attach_card(handle, 0, 0);
    return true;
  }
  pdd_hdl card() { return dma().device(); }
  void release() {
    if (!card()) return;
    pcie_dma_stop(card(), 0);
    pcie_dma_destroy(card());
    attach_card(nullptr, 0, 0);
  }
};

class scripted_device : public ds_device_ops {
 public:
  std::map<std::string, int64_t> ints{{"Width", 64}, {"Height", 16}, {"PixelFormat", 0x01080001}};
  std::map<std::string, std::string> texts{{"DeviceTapGeometry", "Geometry_1X_1Y"}};
  ds_device_settings settings;
  uint32_t standard_flag = 1;  // what the card's pixel-format register reads back
  card_link* ctx = nullptr;
  int closed_index = -1;
  int pulse_clears = 0;

  GC_ERROR genapi_get_integer(gentl::handle_kind, const char* name, int64_t* value) override {
    auto it = ints.find(name);
    if (it == ints.end()) return -10001;
    *value = it->second;
    return 0;
  }
  GC_ERROR genapi_get_string(gentl::handle_kind, const char* name, std::string& text) override {
    auto it = texts.find(name);
    if (it == texts.end()) return -10001;
    text = it->second;
    return 0;
  }
  GC_ERROR genapi_call_command(gentl::handle_kind, const char* name) override {
    if (std::string(name) == "DevicePulseClear") ++pulse_clears;
    return 0;
  }
  ds_device_settings stream_settings() override { return settings; }
  void set_buffer_height(int32_t) override {}
  bool set_card_pixel_format(uint64_t) override {
    uint64_t size = 4;
    return ctx->write_register(0x2012, &standard_flag, &size) == 0;
  }
  void* device_handle() override { return this; }
  void zero_handle_by_index(int32_t index) override { closed_index = index; }
  // The stream tests' card is this process's alone: its channel is always free.
  GC_ERROR claim_dma_channel(uint32_t, cardlock::lock&) override { return GC_ERR_SUCCESS; }
};

// Frame number the emulator stamps in the first 8 bytes.
inline uint64_t frame_number(const void* base) {
  uint64_t n = 0;
  std::memcpy(&n, base, sizeof n);
  return n;
}
