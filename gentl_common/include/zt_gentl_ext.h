/* The producers' zt_* extension functions: feature access by name on the node
 * map of any module handle, feature lists and node descriptions, JSON feature
 * files, the simulator mapping and two compatibility calls.
 *
 * Plain C (the records and prototypes below), usable from C and C++; a
 * consumer binds the functions by name (dlsym) and may use the Pzt_<name>
 * pointer types. zt_get_enum_info hands out C++ standard-library objects and
 * is declared only for C++ consumers built with the producer's runtime.
 */
#ifndef ZT_GENTL_EXT_H
#define ZT_GENTL_EXT_H

#include "zt_gentl_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One feature of a module's feature list (zt_get_features); 16 bytes. The
 * name belongs to the producer and lives as long as the node map. */
typedef struct zt_feature_record {
  const char* name;
  int32_t interface_type; /* GenApi principal interface: 2 integer, 3 boolean, 5 float, 6 string,
                             8 category, 9 enumeration, ... */
  int32_t access_mode;    /* 0 NI, 1 NA, 2 WO, 3 RO, 4 RW */
} zt_feature_record;

#pragma pack(push, 1)
/* One node of a category (zt_get_nodes); 13 bytes, packed. */
typedef struct zt_node_record {
  const char* name;
  int32_t interface_type;
  uint8_t flag; /* always 0 */
} zt_node_record;

/* One enumeration entry (zt_get_enum_array); 20 bytes, packed. The caller
 * gives `symbolic` room for `size` bytes. */
typedef struct zt_enum_item {
  char* symbolic;
  uint32_t size;
  int64_t value;
} zt_enum_item;
#pragma pack(pop)

/* The module description's file name and vendor (zt_get_xml_info). */
typedef struct zt_xml_info {
  const char* xml_file;
  const char* vendor;
} zt_xml_info;

/* zt_get_node_state */
typedef struct zt_node_state {
  uint8_t streamable;
  uint8_t valid;
} zt_node_state;

/* A node's identity: the same value zt_node_register hands out and the
 * callback receives, so one callback can serve several nodes. */
typedef void* zt_node_id;
/* Called (inside the node map's lock) whenever the node changes. */
typedef void (*zt_node_callback)(zt_node_id node);

/* Entry points, each with its P<name> pointer type. */
#define ZT_EXT_FUNCTIONS(X)                                                                                      \
  X(zt_genapi_call_command, (void* h, const char* name))                                                         \
  X(zt_genapi_set_string, (void* h, const char* name, const char* value))                                        \
  X(zt_genapi_get_string, (void* h, const char* name, char* buffer, size_t* size))                               \
  X(zt_genapi_set_integer, (void* h, const char* name, int64_t value))                                           \
  X(zt_genapi_get_integer, (void* h, const char* name, int64_t* value))                                          \
  X(zt_genapi_set_float, (void* h, const char* name, double value))                                              \
  X(zt_genapi_get_float, (void* h, const char* name, double* value))                                             \
  X(zt_genapi_set_register, (void* h, const char* name, const void* data, size_t* size))                         \
  X(zt_genapi_get_register, (void* h, const char* name, void* buffer, size_t* size))                             \
  X(zt_get_xml_info, (void* h, zt_xml_info* info))                                                               \
  X(zt_get_features, (void* h, zt_feature_record* array, uint32_t* count))                                       \
  X(zt_get_nodes, (void* h, const char* category, zt_node_record* array, uint32_t* count))                       \
  X(zt_get_access, (void* h, const char* name, int32_t* access))                                                 \
  X(zt_get_integer_info,                                                                                         \
    (void* h, const char* name, int64_t* value, int64_t* minimum, int64_t* maximum, int64_t* increment))         \
  X(zt_get_float_info,                                                                                           \
    (void* h, const char* name, double* value, double* minimum, double* maximum, double* increment))             \
  X(zt_node_register, (void* h, const char* name, zt_node_callback callback, zt_node_id* node))                  \
  X(zt_get_node_info, (void* h, const char* name, zt_node_info* info))                                           \
  X(zt_get_enum_array, (void* h, const char* name, zt_enum_item* current, zt_enum_item* items, uint32_t* count)) \
  X(zt_get_node_state, (void* h, const char* name, zt_node_state* state))                                        \
  X(zt_get_xml, (void* h, uint32_t url_index, void* buffer, size_t* size))                                       \
  X(zt_genapi_load_cfg, (void* h, const char* path))                                                             \
  X(zt_genapi_save_cfg, (void* h, const char* path))                                                             \
  X(zt_sim_register_handle, (void* module_handle, void** sim))                                                   \
  X(zt_sim_unregister_handle, (void* sim))                                                                       \
  X(zt_sim_get_xml, (void* sim, int32_t which, void* buffer, size_t* size))                                      \
  X(zt_sim_find, (void* sim, const char* name, void** module_handle))                                            \
  X(zt_register_event_cb, (void* h, ...))                                                                        \
  X(zt_set_language, (int32_t language))

#define ZT_EXT_DECLARE(name, args) \
  ZT_GC_API GC_ERROR name args;    \
  typedef GC_ERROR(*P##name) args;
ZT_EXT_FUNCTIONS(ZT_EXT_DECLARE)
#undef ZT_EXT_DECLARE

#ifdef __cplusplus
}  // extern "C"

#include <string>
#include <vector>

extern "C" {
/* The current entry's symbolic name and every entry's, written into the
 * caller's objects (replaced). */
ZT_GC_API GC_ERROR zt_get_enum_info(void* h, const char* name, std::string* current, std::vector<std::string>* entries);
typedef GC_ERROR (*Pzt_get_enum_info)(void*, const char*, std::string*, std::vector<std::string>*);
}
#endif

#endif /* ZT_GENTL_EXT_H */
