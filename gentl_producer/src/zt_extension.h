// The producer side of the user-set JSON work shared by the exports and the
// modules' user sets.
#pragma once

#include <nlohmann/json.hpp>

#include "zt_gentl_api.h"

class module_node_map;

namespace zt_ext {

// Applies every scalar member of a JSON object (at any depth) as a feature
// value of the module's node map; failing features are retried once and
// counted. Answers 0 when every feature took its value, else -10013.
GC_ERROR apply_cfg(void* handle, const nlohmann::json& value);
// Collects the module's readable-writable feature values, one object per
// category.
GC_ERROR collect_cfg(void* handle, nlohmann::json& destination);
// The node map that serves a module handle; null with the code otherwise.
module_node_map* node_map_for(void* handle, GC_ERROR* code);

}  // namespace zt_ext
