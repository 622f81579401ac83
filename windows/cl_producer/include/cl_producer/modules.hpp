// The module tree: GenApi port, system and interface modules, and the device
// and data stream modules (a stand-in that opens the link, names "stream0",
// answers device information and registers events, but delivers nothing).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cl_producer/backend.hpp"
#include "cl_producer/shared.hpp"
#include "cl_features/zt_ext.hpp"
#include "genapi/genapi.h"
#include "zt_gentl_api.h"

namespace clwin {

// GenApi's access to a module's registers: the producer's own port read and
// write, without the port lock (the caller already holds its locks).
class CZtIport : public genapi::IPort {
 public:
  CZtIport(void* module_handle, int port_level) : handle_(module_handle), level_(port_level) {}
  void Read(void* buffer, int64_t address, int64_t length) override;
  void Write(const void* buffer, int64_t address, int64_t length) override;
  genapi::EAccessMode GetAccessMode() const override { return handle_ ? genapi::RW : genapi::NA; }
  void* handle() const { return handle_; }
  int level() const { return level_; }

 private:
  void* handle_;
  int level_;
};
std::string port_level_name(int level);

// Reads a module description file of the producer folder's xml\cl\ (or xml\cxp\).
int read_module_file(const char* name, bool cxp, void* buffer, std::size_t* size, bool log_errors);

// The node map of a module built from its own port's first URL.
struct module_node_map {
  std::shared_ptr<CZtIport> port;
  std::shared_ptr<genapi::CNodeMapRef> map;
  std::string file_name;
};

// An event a consumer waits on. Nothing is ever queued by the stand-in
// modules: a wait ends by its time-out (-1011) or by a kill (-1012).
class CListener {
 public:
  explicit CListener(std::int32_t type, std::size_t record_size) : type_(type), record_size_(record_size) {}
  virtual ~CListener() = default;
  int get_data(void* buffer, std::uint64_t timeout_ms);
  std::int32_t event_type() const { return type_; }
  std::size_t record_size() const { return record_size_; }
  bool begin_wait();
  void end_wait();
  void enable();
  void kill();
  bool active();
  // Waits up to 5 s for a waiter to end its wait; false when it did not.
  bool idle();
  void release();

 private:
  std::int32_t type_;
  std::size_t record_size_;
  std::mutex m_;
  std::condition_variable cv_;
  bool bound_ = false, killed_ = false, waiting_ = false;
};

// Registration of a module's events: a fixed listener per event type.
class CEventSubject {
 public:
  CEventSubject(std::int32_t first_type, std::int32_t last_type);
  int register_listener(std::int32_t type, EVENT_HANDLE* out);
  int unregister_listener(std::int32_t type, EVENT_HANDLE* out);
  CListener* find(EVENT_HANDLE handle);
  void kill_all();

 private:
  std::recursive_mutex lock_;
  std::int32_t first_, last_;
  std::vector<std::unique_ptr<CListener>> listeners_;
};

class CTLSystem;
class CGentlInterface;
class CGentlDevice;

struct device_slot {
  std::string id;
  std::string serial;
  std::int32_t index = 0;
  CGentlInterface* owner = nullptr;
  std::int32_t card_kind = 1;
  std::int32_t params[8] = {1, 2, 1000, 0, 1, 0, 2, 100};
  std::int32_t per_device = 0;
};

struct device_open_params {
  std::int32_t link_config;
  std::int32_t baud;
};

class CGentlDataStream {
 public:
  CGentlDataStream(CGentlDevice* device, std::string id) : device_(device), id_(std::move(id)) {}
  virtual ~CGentlDataStream() = default;
  int DSClose();
  int DSGetParentDev(DEV_HANDLE* out);
  CGentlDevice* device() const { return device_; }
  CEventSubject& buffer_events() { return events_; }
  const std::string& id() const { return id_; }

 private:
  CGentlDevice* device_;
  std::string id_;
  CEventSubject events_{1, 1};
};

class CGentlDevice {
 public:
  struct stream_entry {
    std::string id;
    CGentlDataStream* stream = nullptr;
  };
  CGentlDevice();
  virtual ~CGentlDevice();
  bool open(const char* id, device_slot* slot, int card_index, const std::int32_t* slot_index,
            const device_open_params& params);
  int close();
  bool is_open() const { return open_; }
  int DevGetInfo(DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int DevGetPort(PORT_HANDLE* out);
  int DevGetNumDataStreams(uint32_t* count);
  int DevGetDataStreamID(uint32_t index, char* id, size_t* size);
  int DevOpenDataStream(const char* id, DS_HANDLE* out);
  int DevGetParentIF(IF_HANDLE* out);
  int port_read(int level, uint64_t address, void* buffer, size_t* size);
  int port_write(int level, uint64_t address, const void* buffer, size_t* size);
  int get_num_port_urls(int level, uint32_t* count);
  int get_port_url_info(int level, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int get_port_info(int level, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int register_event(int kind, std::int32_t type, int, int);
  int unregister_event(int kind, std::int32_t type);
  int get_card_kind() const;
  std::vector<stream_entry>& streams() { return streams_; }
  void* remote_port() const { return remote_port_; }
  CEventSubject& link_events() { return events_; }
  cl_link_ctx& link() { return ctx_; }
  // The stand-in builds no node maps: its levels 2 (device), 3 (remote port)
  // and 4 (stream) answer the feature functions' no-node-map codes.
  module_features* features(int level) { return level >= 2 && level <= 4 ? &features_[level - 2] : nullptr; }

 private:
  std::recursive_mutex lock_;
  cl_link_ctx ctx_;
  module_features features_[3];
  bool open_ = false;
  std::string id_;
  device_slot* slot_ = nullptr;
  int card_index_ = 0;
  int slot_index_ = 0;
  CGentlInterface* parent_ = nullptr;
  void* remote_port_ = nullptr;
  std::vector<stream_entry> streams_;
  CEventSubject events_{4001, 4005};
  bool watches_[3] = {};  // 4001, 4003, 4004
};

// Information of a device that is not open, by slot (card index x 4 + table position).
int get_device_info_of(int slot, const std::string& id, const interface_info* record, DEVICE_INFO_CMD cmd,
                       INFO_DATATYPE* type, void* buffer, size_t* size);

class CGentlInterface {
 public:
  struct device_entry {
    std::string id;
    std::int32_t slot = 0;
    CGentlDevice* device = nullptr;
  };
  CGentlInterface();
  virtual ~CGentlInterface();
  bool open(const char* id, interface_info* record);
  int close();
  int load_userset(bool check_settings, int flag);
  int prepare_device_slots();
  int update_device_list(bool8_t* changed, uint64_t timeout);
  int get_num_devices(uint32_t* count);
  int get_device_id(uint32_t index, char* buffer, size_t* size);
  int get_device_info(const char* id, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int open_device(const char* id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE* out);
  void detach_device(int position);
  int get_info(INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int get_parent(TL_HANDLE* out);
  int get_num_port_urls(int level, uint32_t* count);
  int get_port_info(int level, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int get_port_url_info(int level, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int port_read(int level, uint64_t address, void* buffer, size_t* size);
  int port_write(int level, uint64_t address, const void* buffer, size_t* size);
  int create_node_map();
  int get_xml(uint32_t url_index, void* buffer, size_t* size);
  int read_remote_private(void*, void*, uint64_t, uint64_t, void*) { return 0; }
  module_features& features() { return features_; }

  std::vector<device_entry>* devices() { return devices_; }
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
  double fan_state_[2] = {};
  std::uint8_t status_bytes_[2] = {0, 1};
  std::int32_t baud_ = 0;
  std::uint32_t card_settings_[7] = {9600, 0, 0, 0, 0, 0, 1};
  interface_info* record_ = nullptr;
  std::vector<device_entry>* devices_ = nullptr;
  std::int32_t open_devices_ = 0;
  cl_link_ctx ctx_;
  std::recursive_mutex lock_;
  std::string id_;
  CTLSystem* parent_ = nullptr;
  std::int32_t selector_ = 0;
  CRingAutoMem* ring_ = nullptr;
  std::int32_t update_capacity_ = 0;
  device_slot slots_[32];
  std::int32_t device_count_ = 0;
  module_node_map nodes_;
  module_features features_{"", true};  // the vendor text is the record's, set at open
  std::int32_t userset_status_[5] = {};
};

// The producer's transport-layer information record.
struct tl_info {
  char id[128], vendor[128], model[128], version[128], tl_type[128], name[128];
  char path[4096];
  char display_name[128];
  std::int32_t encoding;
  std::uint32_t major, minor;
};

class CTLSystem {
 public:
  struct interface_entry {
    std::string id;
    std::int32_t card_index = 0;
    CGentlInterface* iface = nullptr;
  };
  CTLSystem() = default;
  virtual ~CTLSystem();
  bool open(int capacity);
  void close();
  bool is_open() const { return ring_ != nullptr; }
  int update_interface_list(bool8_t* changed, uint64_t timeout);
  int get_num_interfaces(uint32_t* count);
  int get_interface_id(uint32_t index, char* buffer, size_t* size);
  int get_interface_info(const char* id, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int open_interface(const char* id, IF_HANDLE* out);
  void forget_interface(int position);
  int get_info(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  static int read_tl_info();
  static int tl_info_value(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int get_num_port_urls(int level, uint32_t* count);
  int get_port_info(int level, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int get_port_url_info(int level, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
  int port_read(int level, uint64_t address, void* buffer, size_t* size);
  int port_write(int level, uint64_t address, const void* buffer, size_t* size);
  int create_node_map();
  int get_xml(uint32_t url_index, void* buffer, size_t* size);

  std::vector<interface_entry>* interfaces() { return table_; }
  genapi::CNodeMapRef* node_map() { return nodes_.map.get(); }
  module_features& features() { return features_; }
  // Simulator handles of zt_sim_register_handle (under the port lock).
  sim_handle_map& sim_handles() { return sims_; }

 private:
  std::vector<interface_entry>* table_ = nullptr;
  std::int32_t selector_ = 0;
  std::recursive_mutex lock_;
  CRingAutoMem* ring_ = nullptr;
  std::int32_t capacity_ = 0;
  interface_info records_[kMaxInterfaces];
  std::int32_t count_ = 0;
  module_node_map nodes_;
  module_features features_{"Zentrova", false};
  sim_handle_map sims_;
};
tl_info& g_tl_info();

// Builds a module's node map from its port's first URL ("local:" only);
// an empty result on any failure. `trace` writes the system's trace lines.
module_node_map build_node_map(void* module, int level, const char* port_name, bool trace);
// Reads a module's description through its URL (zt_get_xml).
int read_module_xml(void* module, int level, uint32_t url_index, void* buffer, size_t* size);

}  // namespace clwin
