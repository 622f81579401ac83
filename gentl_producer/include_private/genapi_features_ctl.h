// Feature access on a module node map by feature name: values, lists, node
// information and enumerations, each turned into a GenTL or producer code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <genapi/node_map_ref.h>

#include "zt_gentl_ext.h"

namespace zt_genapi {

using node_map_ref = genapi::CNodeMapRef;

struct feature_entry {
  std::string name;
  int32_t access_mode = 0;
  int32_t interface_type = 0;
};

// Records that cross the exported interface (zt_gentl_api.h, zt_gentl_ext.h).
using _zt_node_info_ = ::zt_node_info;
static_assert(sizeof(_zt_node_info_) == 48);
using enum_item_t = ::zt_enum_item;
static_assert(sizeof(enum_item_t) == 20);
using feature_record = ::zt_feature_record;
static_assert(sizeof(feature_record) == 16);
using node_info_t = ::zt_node_record;
static_assert(sizeof(node_info_t) == 13);
using xml_info_t = ::zt_xml_info;
using node_state = ::zt_node_state;

struct enum_entry {
  std::string symbolic;
  int64_t value = 0;
};

GC_ERROR get_integer(const node_map_ref* map, const char* name, int64_t* value, int64_t* minimum = nullptr,
                     int64_t* maximum = nullptr, int64_t* increment = nullptr);
GC_ERROR get_float(const node_map_ref* map, const char* name, double* value, double* minimum = nullptr,
                   double* maximum = nullptr, double* increment = nullptr);
GC_ERROR get_boolean(const node_map_ref* map, const char* name, bool* value);
GC_ERROR get_string(const node_map_ref* map, const char* name, std::string& text);
GC_ERROR get_register(void* port_handle, const node_map_ref* map, const char* name, void* buffer, size_t* size);
GC_ERROR get_enum_symbolic(const node_map_ref* map, const char* name, std::string& symbolic);
GC_ERROR set_integer(const node_map_ref* map, const char* name, int64_t value);
GC_ERROR set_float(const node_map_ref* map, const char* name, double value);
GC_ERROR set_boolean(const node_map_ref* map, const char* name, bool value);
GC_ERROR set_enum_symbolic(const node_map_ref* map, const char* name, const char* symbolic);
GC_ERROR set_string(const node_map_ref* map, const char* name, const char* text);
GC_ERROR set_register(void* port_handle, const node_map_ref* map, const char* name, const void* buffer, size_t* size);
GC_ERROR call_command(const node_map_ref* map, const char* name);
GC_ERROR get_node_state(const node_map_ref* map, const char* name, node_state* state);

GC_ERROR get_features(const node_map_ref* map, const char* category, std::vector<feature_entry>& list,
                      bool clear_first);
GC_ERROR get_all_features(const node_map_ref* map, std::vector<feature_entry>& list);
GC_ERROR get_visibility(const node_map_ref* map, const char* name, int32_t* visibility);
GC_ERROR get_interface_type(const node_map_ref* map, const char* name, int32_t* type);
GC_ERROR get_access(const node_map_ref* map, const char* name, int32_t* access);
GC_ERROR get_node_info(const node_map_ref* map, const char* name, _zt_node_info_* info);
GC_ERROR get_enum_info(const node_map_ref* map, const char* name, std::string& current_name, int64_t* current_value,
                       std::vector<std::string>& names);
GC_ERROR get_enum_entries(const node_map_ref* map, const char* name, std::string& current_name, int64_t* current_value,
                          std::vector<enum_entry>& entries);
GC_ERROR get_enum_array(const node_map_ref* map, const char* name, enum_item_t* current, enum_item_t* items,
                        uint32_t* count);
int longest_symbolic(const std::vector<enum_entry>& entries);

// A value inside [min, max] rounded up to the next valid step min + k *
// increment, or down to the largest valid step when the step above would pass
// max; values outside the range come back unchanged (the caller refuses them).
int64_t round_into_range(int64_t value, int64_t min, int64_t max, int64_t increment);

}  // namespace zt_genapi
