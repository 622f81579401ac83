// The module objects behind the GenTL handles and their child lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gentl_common/info_answer.h>

#include "backend/card_backend.h"
#include "gentl_device.h"
#include "module_node_map.h"
#include "module_port.h"
#include "tl_config.h"
#include "zt_gentl_dataStream.h"
#include "zt_gentl_api.h"

// Transport layer type every module of this producer reports.
inline const char* tl_type_name() { return producer_backend().names().tl_type; }

class CGentlDevice;
class CTLSystem;
using device_entry = child_entry<CGentlDevice>;

// Interface module: one per opened card; divides the card's links among up
// to four devices by its link mode, lists and opens them, serves the
// interface port (kind 1) and its user set.
class CGentlInterface : public module_port, public interface_host {
 public:
  CGentlInterface();
  virtual ~CGentlInterface();
  // `system` becomes the interface's parent once it is open.
  bool open(const char* id, interface_info* record, CTLSystem* system);
  GC_ERROR close();
  bool is_open() const { return id_ring != nullptr; }

  GC_ERROR IFGetInfo(INTERFACE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR IFGetNumDevices(uint32_t* count);
  GC_ERROR IFGetDeviceID(uint32_t index, char* buffer, size_t* size);
  GC_ERROR IFGetDeviceInfo(const char* device_id, DEVICE_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                           size_t* size);
  GC_ERROR IFUpdateDeviceList(bool8_t* changed, uint64_t timeout);
  GC_ERROR IFOpenDevice(const char* device_id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE* out);
  GC_ERROR IFGetParentTL(TL_HANDLE* out);
  // Takes a closed device out of its entry (null when it is not listed here):
  // the closing export frees it after the interface lock is let go.
  std::unique_ptr<CGentlDevice> release_device(const CGentlDevice* device);
  std::string get_userset_path() const;
  GC_ERROR zt_get_userset(int32_t index);
  GC_ERROR zt_set_userset(int32_t index);
  // The stored values of user set n as JSON text; "" when it was never saved.
  std::string stored_userset(tlbase::config::accessor& cfg, int32_t n);
  int32_t build_device_ids();
  // Where device n of the card sits and how its links are to run.
  link_address address_of(int32_t n) const;

  // Interface port (kind 1).
  GC_ERROR GCGetNumPortURLs(int32_t kind, uint32_t* count) override;
  GC_ERROR GCGetPortURLInfo(int32_t kind, uint32_t url_index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                            size_t* size) override;
  GC_ERROR GCGetPortInfo(int32_t kind, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
  GC_ERROR GCReadPort(int32_t kind, uint64_t address, void* buffer, size_t* size) override;
  GC_ERROR GCWritePort(int32_t kind, uint64_t address, const void* buffer, size_t* size) override;
  GC_ERROR create_node_map();

  // What the card family's interface registers read and change.
  uint32_t selected_device() override;
  int32_t device_link_config(uint32_t index) const override;
  uint32_t device_link_mode(uint32_t index) const override;
  GC_ERROR set_device_link_mode(uint32_t index, uint32_t mode) override;
  card_port& interface_card() override { return *card; }
  const interface_info& interface_record() const override { return *record; }

 protected:
  std::string port_text(int32_t kind, PORT_INFO_CMD command) override;

 public:
  uint32_t link_mode = 0;
  uint32_t max_links = 4;
  uint32_t card_kind = 1;
  uint32_t link_mask[4] = {};
  uint32_t connection_count[4] = {};
  uint32_t bit_rate_code[4] = {};
  int32_t link_config[4] = {1, 1, 1, 1};
  uint8_t probe_flag = 0;
  uint8_t aux_flag = 1;
  card_settings card_config;  // what the card opened with
  interface_info* record = nullptr;
  std::vector<device_entry> device_list;
  int32_t open_devices = 0;
  std::unique_ptr<card_port> card;
  // Recursive: a node-map operation holds it while the map's register reads
  // come back through GCReadPort to this interface's port.
  std::recursive_mutex mutex;
  std::string id;
  CTLSystem* parent = nullptr;
  uint32_t device_selector = 0;
  bool device_list_changed = false;       // a device link mode was written
  std::unique_ptr<CRingAutoMem> id_ring;  // null while the interface is not open
  int32_t update_capacity = 0;
  device_record device_records[32];
  int32_t device_count = 0;
  module_node_map features;
  uint32_t userset_selector = 0;
  uint32_t userset_word = 0;
  uint32_t userset1_available = 0;
  uint32_t userset2_available = 0;
  int32_t userset_default = 0;
  bool userset_loading = false;
  GC_ERROR open_failure = GC_ERR_SUCCESS;  // recorded with its words when open fails
};

struct tl_info_record {
  char id[128] = {};
  char vendor[128] = {};
  char model[128] = {};
  char version[128] = {};
  char tl_type[128] = {};
  std::string name;
  std::string path_name;
  char display_name[128] = {};
  int32_t char_encoding = 0;
  uint32_t gentl_version_major = 0;
  uint32_t gentl_version_minor = 0;
};

tl_info_record& tl_info();
// A copy taken under the record's lock.
tl_info_record tl_info_snapshot();
void init_tl_info();
GC_ERROR get_tl_info(TL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);

using interface_entry = child_entry<CGentlInterface>;

class CTLSystem : public module_port {
 public:
  CTLSystem();
  virtual ~CTLSystem();

  bool open(int32_t capacity);
  void close();
  GC_ERROR TLGetInfo(TL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR TLGetNumInterfaces(uint32_t* count);
  GC_ERROR TLGetInterfaceID(uint32_t index, char* buffer, size_t* size);
  GC_ERROR TLGetInterfaceInfo(const char* id, INTERFACE_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                              size_t* size);
  GC_ERROR TLUpdateInterfaceList(bool8_t* changed, uint64_t timeout);
  GC_ERROR TLOpenInterface(const char* id, IF_HANDLE* out);
  // Takes a closed interface out of its entry (null when it is not listed
  // here): the closing export frees it after the system lock is let go.
  std::unique_ptr<CGentlInterface> release_interface(const CGentlInterface* iface);

  GC_ERROR GCGetNumPortURLs(int32_t kind, uint32_t* count) override;
  GC_ERROR GCGetPortURLInfo(int32_t kind, uint32_t url_index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                            size_t* size) override;
  GC_ERROR GCGetPortInfo(int32_t kind, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
  GC_ERROR GCReadPort(int32_t kind, uint64_t address, void* buffer, size_t* size) override;
  GC_ERROR GCWritePort(int32_t kind, uint64_t address, const void* buffer, size_t* size) override;
  GC_ERROR create_node_map();

 protected:
  std::string port_text(int32_t kind, PORT_INFO_CMD command) override;

 public:
  std::vector<interface_entry> interface_list;
  std::map<std::string, void*> sim_handles;
  int32_t selected_interface = 0;
  // Recursive: a node-map operation holds it while the map's register reads
  // come back through GCReadPort to the system port.
  std::recursive_mutex mutex;
  std::unique_ptr<CRingAutoMem> id_ring;  // null while the system is not open
  int32_t ring_capacity = 0;
  interface_info interfaces[max_interface_records];
  int32_t interface_count = 0;
  module_node_map features;         // port, node map, caches and XML file name
  bool description_broken = false;  // the system description did not load at open
};
