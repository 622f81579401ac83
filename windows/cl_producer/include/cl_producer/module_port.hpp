// The port calls the system and the interface module both answer (each defines them in its own
// source), declared once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gentl_common/handle_kind.h"
#include "zt_gentl_api.h"

// Inside the class body of a module that answers its own port and its description's URLs.
#define CLWIN_MODULE_PORT_CALLS                                                                               \
  GC_ERROR get_num_port_urls(gentl::handle_kind level, uint32_t* count);                                      \
  GC_ERROR get_port_info(gentl::handle_kind level, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,      \
                         size_t* size);                                                                       \
  GC_ERROR get_port_url_info(gentl::handle_kind level, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type, \
                             void* buffer, size_t* size);                                                     \
  GC_ERROR port_read(gentl::handle_kind level, uint64_t address, void* buffer, size_t* size);                 \
  GC_ERROR port_write(gentl::handle_kind level, uint64_t address, const void* buffer, size_t* size);          \
  GC_ERROR create_node_map();                                                                                 \
  GC_ERROR get_xml(uint32_t url_index, void* buffer, size_t* size)
