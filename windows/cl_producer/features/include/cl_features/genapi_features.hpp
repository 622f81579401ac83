// Feature access by name on a module's GenApi node map: the one family of
// functions the producer's modules answer their zt_* calls with. They keep no
// state and take no lock (the module holds its own); each returns a GenTL
// status or one of the producer's codes ZT_ERR_NOT_COMMAND to ZT_ERR_NOT_CARD_FILE.
#pragma once

#include <genapi/genapi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zt_gentl_api.h"

namespace clwin {

using gc_error = std::int32_t;

struct genapi_node_item {
  std::string name;
  std::int32_t access_mode = 0;     // genapi::EAccessMode
  std::int32_t interface_type = 0;  // genapi::EInterfaceType
};

struct genapi_enum_item {
  std::string name;
  std::int64_t value = 0;
};

}  // namespace clwin

namespace zt_genapi {

// One 8-byte number field of the node information: integer or double by the
// node's type; for an enumeration the minimum field holds two counts.
union node_number_t {
  std::int64_t i;
  double f;
  struct {
    std::uint32_t longest_name;  // longest entry name length + 1
    std::uint32_t entries;
  } e;
};

// The node information record consumers receive (layout fixed by the interface).
struct node_info_t {
  std::int32_t interface_type;
  std::int32_t access_mode;
  node_number_t minimum;
  node_number_t maximum;
  node_number_t increment;
  node_number_t value;
  std::int32_t visibility;
};
static_assert(offsetof(node_info_t, minimum) == 8 && offsetof(node_info_t, maximum) == 16 &&
              offsetof(node_info_t, increment) == 24 && offsetof(node_info_t, value) == 32 &&
              offsetof(node_info_t, visibility) == 40);

#pragma pack(push, 1)
// Enumeration entry record: the name buffer is the caller's.
struct enum_entry_t {
  char* name;
  std::uint32_t name_length;  // including the terminating zero
  std::int64_t value;
};
// Node state: streamable flag, then 1 when the node exists.
struct node_state_t {
  std::uint8_t streamable;
  std::uint8_t exists;
};
#pragma pack(pop)
static_assert(sizeof(enum_entry_t) == 20 && offsetof(enum_entry_t, name_length) == 8 &&
              offsetof(enum_entry_t, value) == 12);
static_assert(sizeof(node_state_t) == 2);

}  // namespace zt_genapi

namespace clwin {

// Where the helpers' console lines go. `console` takes what the producer's
// gentl_printf would print, `log` a log line with its level (1 debug .. 4
// error). Defaults: console to standard output, no log. Null restores them.
using feature_console_fn = void (*)(const char* text);
using feature_log_fn = void (*)(unsigned level, const char* text);
void set_feature_output(feature_console_fn console, feature_log_fn log);

// The producer's port write on a module handle (GCWritePort), used by
// genapi_set_register; until one is set that function answers GC_ERR_NOT_IMPLEMENTED.
using port_write_fn = gc_error (*)(void* module, std::uint64_t address, const void* data, std::size_t* size);
void set_port_writer(port_write_fn writer);

using genapi::INodeMap;

gc_error genapi_call_command(INodeMap* map, const char* name);
gc_error genapi_set_integer(INodeMap* map, const char* name, std::int64_t value);
gc_error genapi_set_float(INodeMap* map, const char* name, double value);
gc_error genapi_set_string(INodeMap* map, const char* name, const char* text);
gc_error genapi_set_register(void* module, INodeMap* map, const char* name, const void* data, std::size_t* size);
gc_error genapi_get_bool(INodeMap* map, const char* name, std::uint8_t* value, bool print, bool ignore_cache);
gc_error genapi_get_integer(INodeMap* map, const char* name, std::int64_t* value, std::int64_t* minimum,
                            std::int64_t* maximum, std::int64_t* increment, bool print, bool ignore_cache);
gc_error genapi_get_float(INodeMap* map, const char* name, double* value, double* minimum, double* maximum,
                          double* increment, bool print, bool ignore_cache);
gc_error genapi_get_enum_info(INodeMap* map, const char* name, std::string* current, std::int64_t* value,
                              std::vector<std::string>& symbolics);
gc_error genapi_get_enum_entries(INodeMap* map, const char* name, std::string* current, std::int64_t* value,
                                 std::vector<genapi_enum_item>& entries);
gc_error genapi_get_string_info(INodeMap* map, const char* name, std::int64_t* max_length, bool print);
gc_error genapi_get_string(INodeMap* map, const char* name, std::string& text, bool print);
gc_error genapi_get_register(void* module, INodeMap* map, const char* name, void* buffer, std::size_t* size,
                             bool print);
gc_error genapi_get_access_mode(INodeMap* map, const char* name, std::int32_t* mode);
gc_error genapi_get_interface_type(INodeMap* map, const char* name, std::int32_t* type);
gc_error genapi_get_visibility(INodeMap* map, const char* name, std::int32_t* visibility);
gc_error genapi_get_node_info(INodeMap* map, const char* name, zt_genapi::node_info_t* info);
gc_error genapi_get_enum_array(INodeMap* map, const char* name, zt_genapi::enum_entry_t* current,
                               zt_genapi::enum_entry_t* array, std::uint32_t* count);
gc_error genapi_get_node_state(INodeMap* map, const char* name, zt_genapi::node_state_t* state);
gc_error genapi_get_features(INodeMap* map, std::vector<genapi_node_item>& features);
gc_error genapi_walk_category(INodeMap* map, const char* category, std::vector<genapi_node_item>& features, bool clear);
gc_error parse_xml_url(const char* url, std::uint64_t* address, std::uint64_t* length);
// A port URL of the form "local:[///]file;address;length" ("local:" in any case, address and
// length in hexadecimal, anything after the length's digits ignored): false when it is not one.
// The file name may be empty; what a reader accepts as a length is the reader's business.
bool parse_local_url(const std::string& url, std::string& file, std::uint64_t& address, std::uint64_t& length);
std::uint32_t longest_entry_name(const std::vector<genapi_enum_item>& entries);

// Text to number in full (surrounding blanks allowed): false for anything else.
bool parse_int64(const std::string& text, int base, std::int64_t* value);
bool parse_double(const std::string& text, double* value);

}  // namespace clwin
