/* Built as C: the extension header's records and prototypes, used the way a C
 * consumer uses them (every function bound through its pointer type). */
#include <dlfcn.h>
#include <stddef.h>

#include "zt_gentl_ext.h"

const size_t zt_c_feature_record_size = sizeof(zt_feature_record);
const size_t zt_c_node_record_size = sizeof(zt_node_record);
const size_t zt_c_enum_item_size = sizeof(zt_enum_item);
const size_t zt_c_enum_item_value_offset = offsetof(zt_enum_item, value);
const size_t zt_c_node_info_size = sizeof(zt_node_info);
const size_t zt_c_xml_info_size = sizeof(zt_xml_info);
const size_t zt_c_node_state_size = sizeof(zt_node_state);

/* The number of extension functions the library does not export. */
int zt_c_missing_functions(void* library) {
  int missing = 0;
#define ZT_C_BIND(name, args)               \
  {                                         \
    P##name fn;                             \
    *(void**)(&fn) = dlsym(library, #name); \
    if (!fn) ++missing;                     \
  }
  ZT_EXT_FUNCTIONS(ZT_C_BIND)
#undef ZT_C_BIND
  return missing;
}

static zt_node_id zt_c_last_node;
static int zt_c_calls;

static void zt_c_node_changed(zt_node_id node) {
  zt_c_last_node = node;
  ++zt_c_calls;
}

/* Registers the plain callback on a feature through the C pointer type. */
GC_ERROR zt_c_register(void* library, void* handle, const char* name, zt_node_id* node) {
  Pzt_node_register fn;
  *(void**)(&fn) = dlsym(library, "zt_node_register");
  if (!fn) return GC_ERR_NOT_AVAILABLE;
  return fn(handle, name, zt_c_node_changed, node);
}

int zt_c_callback_calls(zt_node_id* last) {
  *last = zt_c_last_node;
  return zt_c_calls;
}
