// The producer side of the user-set JSON work shared by the exports and the
// modules' user sets.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "tl_config.h"
#include "zt_gentl_api.h"

class module_node_map;

namespace zt_ext {

// Feature files and user sets keep their members in document order: a
// selector is written before the features it selects.
using cfg_json = nlohmann::ordered_json;

// Applies every scalar member of a JSON object (at any depth) as a feature
// value of the module's node map; failing features are retried once and
// counted. Answers 0 when every feature took its value, else -10013.
GC_ERROR apply_cfg(void* handle, const cfg_json& value);
// Collects the module's readable-writable feature values, one object per
// category.
GC_ERROR collect_cfg(void* handle, cfg_json& destination);
// Writes the user configuration; a failure is recorded with its words
// (GCGetLastError, log) and answers -1010.
GC_ERROR save_config(tlbase::config::accessor& cfg, const tlbase::config::change& one_change);
// -1010, recorded with its words, when the user configuration could not be
// read at start (what names the user set that is not loaded); 0 otherwise.
GC_ERROR config_usable(tlbase::config::accessor& cfg, const std::string& what);
// Why a module description could not be made a node map, in words that
// name the file and the cause.
std::string description_problem(const char* file, const std::string& parse_failure);
// A module description that could not be made a node map: the words name
// the file and the cause (GCGetLastError, log, one line on stderr); answers
// the code the open gives back (-1014).
GC_ERROR description_failure(const char* file, const std::string& parse_failure, bool say_on_stderr = true);
// The node map that serves a module handle; null with the code otherwise.
module_node_map* node_map_for(void* handle, GC_ERROR* code);

}  // namespace zt_ext
