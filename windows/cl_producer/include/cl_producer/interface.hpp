// The interface module: one card, its devices (one per link) and its port.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cl_features/zt_ext.hpp"
#include "cl_producer/backend.hpp"
#include "cl_producer/device.hpp"
#include "cl_producer/module_port.hpp"
#include "cl_producer/node_map.hpp"
#include "cl_producer/shared.hpp"
#include "zt_gentl_api.h"

namespace clwin {

class CTLSystem;

class CGentlInterface {
 public:
  // A listed device and, once opened, the device itself, owned here.
  struct device_entry {
    std::string id;
    std::int32_t slot = 0;
    std::unique_ptr<CGentlDevice> device;
  };
  CGentlInterface();
  virtual ~CGentlInterface();
  bool open(const char* id, interface_info* record);
  GC_ERROR close();
  GC_ERROR load_userset(bool check_settings, int flag);
  GC_ERROR prepare_device_slots();
  GC_ERROR update_device_list(bool8_t* changed, uint64_t timeout);
  GC_ERROR get_num_devices(uint32_t* count);
  GC_ERROR get_device_id(uint32_t index, char* buffer, size_t* size);
  GC_ERROR get_device_info(const char* id, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR open_device(const char* id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE* out);
  // Takes a closed device out of the table (DevClose frees it); empty when not listed.
  std::unique_ptr<CGentlDevice> release_device(const CGentlDevice* device);
  GC_ERROR get_info(INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR get_parent(TL_HANDLE* out);
  CLWIN_MODULE_PORT_CALLS;
  GC_ERROR read_remote_private(void*, void*, uint64_t, uint64_t, void*) { return 0; }
  module_features& features() { return features_; }
  // The fan speed the card reported with its temperature at the last "CardTemperature" read.
  double fan_speed();

  std::vector<device_entry>& devices() { return devices_; }
  genapi::CNodeMapRef* node_map() { return nodes_.map.get(); }
  interface_info* record() { return record_; }
  cl_link_ctx& card() { return ctx_; }
  bool is_open() const { return !id_.empty(); }
  int card_kind() const { return card_kind_; }
  int baud_rate() const { return baud_; }

 private:
  std::int32_t mode_word_ = 0;
  std::int32_t card_kind_ = 1;
  std::int32_t link_config_[4] = {};
  std::int32_t status_words_[4] = {};
  double fan_state_[2] = {};  // fan speed, temperature; under lock_ (the status threads read it)
  std::uint8_t status_bytes_[2] = {0, 1};
  std::int32_t baud_ = 0;
  std::uint32_t card_settings_[7] = {9600, 0, 0, 0, 0, 0, 1};
  interface_info* record_ = nullptr;
  std::vector<device_entry> devices_;
  cl_link_ctx ctx_;
  recursive_lock lock_;
  std::string id_;
  CTLSystem* parent_ = nullptr;
  std::int32_t selector_ = 0;
  std::unique_ptr<CRingAutoMem> ring_;
  std::int32_t update_capacity_ = 0;
  device_slot slots_[32];
  std::int32_t device_count_ = 0;
  module_node_map nodes_;
  module_features features_{"", true};  // the vendor text is the record's, set at open
  std::int32_t userset_status_[5] = {};
};

}  // namespace clwin
