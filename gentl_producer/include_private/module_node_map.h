// The node map of a producer module (system, interface): built from the
// module's first port URL through the module's own port, and the module side
// of the extension feature calls with the two feature-list caches.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <genapi/node_map_ref.h>

#include "genapi_features_ctl.h"
#include "genapi_iport.h"
#include "zt_gentl_api.h"

// The module's own port operations, called directly (not through the exports).
struct module_port_ops {
  std::function<GC_ERROR(uint32_t url_index, URL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size)>
      get_url_info;
  std::function<GC_ERROR(uint64_t address, void* buffer, size_t* size)> read;
};

struct node_map_options {
  const char* port_name = "TLPort";
  bool ignore_case = false;   // URL match (the interface ignores case)
  bool system_trace = false;  // the system's loader writes its progress lines
};

// Builds a node map from the module's first URL; empty on any failure.
std::shared_ptr<genapi::CNodeMapRef> alloc_node_map(const module_port_ops& ops, CZtIport* port,
                                                    const node_map_options& options, std::string& xml_file,
                                                    std::string& failure);

class module_node_map {
 public:
  std::shared_ptr<CZtIport> port;
  std::shared_ptr<genapi::CNodeMapRef> node_map;
  std::vector<zt_genapi::feature_entry> features;
  std::map<std::string, std::vector<zt_genapi::feature_entry>> nodes;
  std::string xml_file;
  // Why the last create_node_map failed, in words ("" when unknown).
  std::string failure;
  // The owning module's lock, taken after the port lock and before the node
  // map's lock by every node-map operation; null for a map without owner.
  std::recursive_mutex* owner_lock = nullptr;

  // Builds the node map once; the port is made for the module handle and kind.
  GC_ERROR create_node_map(void* handle, int32_t kind, const module_port_ops& ops, const node_map_options& options);
  bool has_node_map() const { return node_map && node_map->_IsInitialized(); }
  const genapi::CNodeMapRef* map() const { return node_map.get(); }

  GC_ERROR zt_get_xml_info(zt_genapi::xml_info_t* info, const char* vendor);
  GC_ERROR zt_get_features(zt_genapi::feature_record* array, uint32_t* count);
  GC_ERROR zt_get_nodes(const char* name, zt_genapi::node_info_t* array, uint32_t* count);
  GC_ERROR zt_get_integer_info(const char* name, int64_t* value, int64_t* minimum, int64_t* maximum,
                               int64_t* increment);
  GC_ERROR zt_get_float_info(const char* name, double* value, double* minimum, double* maximum, double* increment);
  GC_ERROR zt_genapi_get_integer(const char* name, int64_t* value);
  GC_ERROR zt_genapi_set_integer(const char* name, int64_t value);
  GC_ERROR zt_genapi_get_float(const char* name, double* value);
  GC_ERROR zt_genapi_set_float(const char* name, double value);
  GC_ERROR zt_genapi_call_command(const char* name);
  GC_ERROR zt_genapi_get_register(void* port_handle, const char* name, void* buffer, size_t* size);
  GC_ERROR zt_genapi_set_register(void* port_handle, const char* name, const void* buffer, size_t* size);
  // print_genicam: log a GenICam exception's text (never on the consumer's
  // standard output); both variants answer -10013 for any exception.
  GC_ERROR zt_genapi_get_string(const char* name, char* buffer, size_t* size, bool print_genicam = false);
  GC_ERROR zt_genapi_set_string(const char* name, const char* text);
  GC_ERROR zt_get_node_info(const char* name, zt_genapi::_zt_node_info_* info);
  GC_ERROR zt_get_enum_array(const char* name, zt_genapi::enum_item_t* current, zt_genapi::enum_item_t* items,
                             uint32_t* count);
  GC_ERROR zt_get_node_state(const char* name, zt_genapi::node_state* state);
  GC_ERROR zt_get_enum_info(const char* name, std::string* current, std::vector<std::string>* entries);
  GC_ERROR zt_get_access(const char* name, int32_t* access);
  GC_ERROR zt_node_register(const char* name, genapi::NodeCallbackFunction callback, genapi::INode** node);
  GC_ERROR zt_get_xml(const module_port_ops& ops, uint32_t url_index, void* buffer, size_t* size);

 private:
  GC_ERROR fill_features();
};
