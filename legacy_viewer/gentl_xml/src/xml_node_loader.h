// Reads one feature through the producer's zt_* calls into the value-column
// roles of its item: which editor it gets (TypeRole), whether it may be
// written, limits, value, entries.  Keeps no state; never fails to its
// caller: a failure shows as "na" or "ni".
#pragma once

#include <cstdint>

#include "async_model_cmm.h"

namespace gentl_xml {

void load(async_model::role_map_t& roles, void* handle, const char* name, int32_t type);
void load_integer(async_model::role_map_t& roles, void* handle, const char* name, int32_t access);
void load_enum(async_model::role_map_t& roles, void* handle, const char* name, int32_t access);

}  // namespace gentl_xml
