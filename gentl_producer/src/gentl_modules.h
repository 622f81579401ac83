// The module objects behind the GenTL handles and their child lists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gentl_backend.h"
#include "module_node_map.h"
#include "ring_auto_mem.h"
#include "zt_gentl_dataStream.h"
#include "zt_gentl_api.h"

// Element of a module's child list: the child's ID, its position in the ID
// ring when listed (-1: cannot be opened) and the open child, owned here.
struct child_entry {
  char* id = nullptr;
  int32_t index = -1;
  void* module = nullptr;
};

class CGentlDevice;

// Interface module: its device list is walked by the handle check; the module
// operations come with the interface module.
class CGentlInterface {
 public:
  virtual ~CGentlInterface();
  bool open(const char* id, interface_info* record);
  void close();

  std::vector<child_entry>* device_list = nullptr;
  interface_info* record = nullptr;
};

// Device module: its stream list and remote port handle are walked by the
// handle check.
class CGentlDevice {
 public:
  virtual ~CGentlDevice();
  std::vector<child_entry>* stream_list = nullptr;
  uintptr_t remote_port_handle = 0;  // 0 while the device is not open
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
GC_ERROR put_info_value(INFO_DATATYPE data_type, INFO_DATATYPE* type, const void* source, void* buffer,
                        size_t* size);

inline constexpr const char* system_xml_file = "CXP_PRODUCERlink_TLSystem_1_0_1.xml";

class CTLSystem {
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
  void release_interface(int32_t card_index);

  GC_ERROR GCGetNumPortURLs(int32_t kind, uint32_t* count);
  GC_ERROR GCGetPortURLInfo(int32_t kind, uint32_t url_index, URL_INFO_CMD command, INFO_DATATYPE* type,
                            void* buffer, size_t* size);
  GC_ERROR GCGetPortInfo(int32_t kind, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size);
  GC_ERROR GCReadPort(int32_t kind, uint64_t address, void* buffer, size_t* size);
  GC_ERROR GCWritePort(int32_t kind, uint64_t address, const void* buffer, size_t* size);
  GC_ERROR create_node_map();

  std::vector<child_entry>* interface_list = nullptr;
  std::map<std::string, void*> sim_handles;
  int32_t selected_interface = 0;
  std::recursive_mutex mutex;
  CRingAutoMem* id_ring = nullptr;
  int32_t ring_capacity = 0;
  interface_info interfaces[max_interface_records];
  int32_t interface_count = 0;
  module_node_map features;  // port, node map, caches and XML file name
};
