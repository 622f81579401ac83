// Device module: one camera connection (one link group of one card) opened by
// an interface, its data stream list, its three ports (device 2, remote 3,
// stream 4) with their node maps, and its user sets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <card_lock/card_lock.hpp>

#include "backend/card_backend.h"
#include "child_entry.h"
#include <gentl_common/handle_kind.h>
#include "module_node_map.h"
#include "module_port.h"
#include "zt_gentl_api.h"

class CGentlInterface;
class CGentlDevice;
class CGentlDataStream;

// Frees a stream its device still lists (its simulated handles first).
struct stream_free {
  void operator()(CGentlDataStream* stream) const;
};
using stream_entry = child_entry<CGentlDataStream, stream_free>;

// One slot per card and link (link + 4 x card), for every card an interface record can hold.
inline constexpr int device_info_slot_count = 4 * max_interface_records;
device_info_slot* device_info_table();

// The interface's per-device record; the device keeps a pointer while open.
struct device_record {
  std::string name;
  uint32_t index = 0;
  CGentlInterface* interface = nullptr;
  uint32_t family = 0;  // the card's family as its back end codes it (interface_info::family)
  int64_t scan_type = 1;
  int64_t line_scan_lines = 1000;
  int64_t buffer_height = 0;
  int64_t frames_per_buffer = 1;
  int64_t trigger_delay_mode = 0;
  int64_t reg_fffd0040 = 100;
  uint32_t camera_present = 1;
};

// Descriptor handed to a data stream when it opens.
struct stream_descriptor {
  std::string name;
  int32_t index = 0;
  CGentlDevice* owner = nullptr;
  uint32_t width = 0;
  uint32_t stream_buffer_height = 0;
  uint32_t output_pixel_format = 0;
  uint32_t reg_fffe1010 = 0xFFFF;
};

// Opens a data stream for the device (data stream module). Null when the
// stream cannot be opened.
CGentlDataStream* open_data_stream(const char* id, CGentlDevice* device, stream_descriptor* descriptor);
void delete_data_stream(CGentlDataStream* stream);

// The device's node maps as its link reads and writes their features.
class device_features final : public feature_port {
 public:
  explicit device_features(CGentlDevice& device) : m_device(device) {}
  GC_ERROR get_integer(int32_t kind, const char* name, int64_t* value) override;
  GC_ERROR set_integer(int32_t kind, const char* name, int64_t value) override;

 private:
  CGentlDevice& m_device;
};

class CGentlDevice : public module_port {
 public:
  CGentlDevice();
  virtual ~CGentlDevice();

  bool open(const char* id, device_record* record, const link_address& address);
  GC_ERROR DevClose();
  GC_ERROR DevGetNumDataStreams(uint32_t* count);
  GC_ERROR DevGetDataStreamID(uint32_t index, char* buffer, size_t* size);
  GC_ERROR DevOpenDataStream(const char* id, DS_HANDLE* out);
  void zero_handle_by_index(int32_t index);
  GC_ERROR DevGetParentIF(IF_HANDLE* out);
  GC_ERROR DevGetInfo(DEVICE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR DevGetPort(PORT_HANDLE* out);

  static GC_ERROR get_device_info_item(const device_info_slot& slot, DEVICE_INFO_CMD command, INFO_DATATYPE* type,
                                       void* buffer, size_t* size);
  // A device not open here; `access_status` is what DEVICE_INFO_ACCESS_STATUS answers.
  static GC_ERROR get_device_info_by_index(int32_t slot_index, DEVICE_INFO_CMD command, INFO_DATATYPE* type,
                                           void* buffer, size_t* size,
                                           int32_t access_status = DEVICE_ACCESS_STATUS_READWRITE);

  // Ports: kind 2 device, 3 remote device (camera), 4 data stream.
  GC_ERROR GCGetNumPortURLs(int32_t kind, uint32_t* count) override;
  GC_ERROR GCGetPortURLInfo(int32_t kind, uint32_t url_index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                            size_t* size) override;
  GC_ERROR GCGetPortInfo(int32_t kind, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) override;
  GC_ERROR GCReadPort(int32_t kind, uint64_t address, void* buffer, size_t* size) override;
  GC_ERROR GCWritePort(int32_t kind, uint64_t address, const void* buffer, size_t* size) override;
  GC_ERROR get_xml(int32_t kind, uint32_t url_index, void* buffer, size_t* size);

  // Node maps: the camera's (kind 3) from its XML, the device's and the
  // stream's from the module XML files.
  GC_ERROR get_device_node_map();
  GC_ERROR create_stream_node_map();
  module_node_map* node_map_of(gentl::handle_kind kind);
  // The camera's node map, built as DevGetPort builds it when the camera is needed before its port
  // was opened (a payload size, the device's buffer height); null when the camera has no port.
  module_node_map* camera_node_map();
  GC_ERROR refresh_buffer_geometry();
  void keep_camera_xml_copy();
  // The first stream of the device is open.
  bool stream_open() const;
  device_link& link() { return *m_link; }
  // The camera as the device keeps it, handed to its link's camera calls,
  // and what they give back.
  camera_description camera() const;
  void keep_camera(const camera_description& camera);
  // The link's prepare_camera_port with the device's link mode and camera.
  GC_ERROR prepare_camera_port();

  // User sets of the device port.
  GC_ERROR zt_get_userset(int32_t index);
  GC_ERROR zt_set_userset(int32_t index);
  // Applies the camera values of the set loaded before the camera's node
  // map was built.
  GC_ERROR apply_pending_camera_set();

  // Fields read by the handle check: the stream list and the remote port
  // handle number (0 while the camera is not connected).
  std::vector<stream_entry> stream_list;
  uintptr_t remote_port_handle = 0;

  remote_url_record remote_url;
  device_info_slot info;
  std::unique_ptr<CRingAutoMem> id_ring;  // null while the device is not open
  std::string id;
  device_record* iface_record = nullptr;
  int32_t stream_selector = 0;
  module_node_map device_map;  // kind 2
  module_node_map remote_map;  // kind 3
  module_node_map stream_map;  // kind 4
  std::string device_xml;
  std::string stream_xml;
  std::string factory_set;  // the device's "Default" user set (JSON), from its back end
  stream_descriptor stream_desc[32];
  int32_t stream_count = 1;
  int32_t userset_selector = 0;
  int32_t userset1_available = 0;
  int32_t userset2_available = 0;
  int32_t userset_default = 0;
  bool userset_loading = false;
  std::string pending_camera_set;  // JSON text; empty: none waiting
  std::string userset_path;
  int32_t camera_present = 0;
  CGentlInterface* parent = nullptr;
  uint32_t card_index = 0;
  bool backend_open = false;
  std::string open_failure;                // why the last open failed, in words (empty: unknown)
  GC_ERROR open_failure_code = GC_ERR_IO;  // the answer that goes with those words
  bool read_only = false;                  // opened with DEVICE_ACCESS_READONLY: port writes refused
  std::vector<cardlock::lock> link_locks;  // the card lock of each link the device uses, until DevClose
  cardlock::card lock_card;                // the card as the locks name it (set by IFOpenDevice)
  int32_t stored_width = 0;
  int32_t stored_height = 0;

 protected:
  std::string port_text(int32_t kind, PORT_INFO_CMD command) override;
  bool big_endian(int32_t kind) const override { return kind == gentl::kind_remote_port; }

 private:
  // True for a camera register write that would change the image geometry
  // while one of this device's streams acquires.
  bool writes_running_geometry(uint64_t address, size_t size);
  // Frees the listed streams; the list is emptied first, so a stream's close
  // finds no entry of its own left to clear.
  void free_streams();

  device_features m_features{*this};
  std::unique_ptr<device_link> m_link;
};
