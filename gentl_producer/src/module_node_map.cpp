/*
 * Builds a GenTL module's GenApi node map from the XML description its port names, and serves
 * feature queries on it. Creation asks the port for a URL, loads the XML from port registers or
 * from a file, and connects the map to a port object. The accessors then go by feature name and
 * need that map, while the raw XML fetch goes straight to the port operations. Feature and node
 * lists are cached on first use. Calls that touch the map, the caches or the port run under one
 * guard holding the port lock and the owning module's lock.
 */
#include "module_node_map.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <locale>
#include <regex>
#include <vector>

#include <genapi/exceptions.h>

#include "gentl_state.h"
#include "text/text.hpp"
#include "zt_log.h"

namespace {

constexpr size_t url_buffer_size = 4096;
// A description larger than this is not a module description; refusing it
// keeps a corrupt URL from asking for an absurd allocation.
constexpr uint64_t max_description_size = 256ull * 1024 * 1024;

// Node-map work runs under the port lock and the owning module's lock, taken
// before the node map's own lock: register reads of the map enter
// GCReadPort (port lock, then the module's operation and its lock), and
// module creation builds maps while holding both. One order (API, port,
// module, node map) for every path.
class port_guard {
 public:
  // The port lock is taken in the initialiser list, so it is held before the owner is locked in
  // the body. A null owner means that only the port lock is needed.
  explicit port_guard(std::recursive_mutex* owner) : port_(gentl::state().port_lock), owner_(owner) {
    if (owner_) owner_->lock();
  }
  // The body runs before the members are destroyed, so the owner is released first and the port
  // lock last, the reverse of the locking order.
  ~port_guard() {
    if (owner_) owner_->unlock();
  }
  port_guard(const port_guard&) = delete;
  port_guard& operator=(const port_guard&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> port_;
  std::recursive_mutex* owner_;
};

}  // namespace

// Returns an empty pointer on failure. The failure text is filled only for a GenApi exception; a
// bad URL, a failed read or a refused connection leaves it as it was. The map keeps using the port
// after this returns, so the caller has to keep the port alive as long as the map.
std::shared_ptr<genapi::CNodeMapRef> alloc_node_map(const module_port_ops& ops, CZtIport* port,
                                                    const node_map_options& options, std::string& xml_file,
                                                    std::string& failure) {
  const bool trace = options.system_trace;
  try {
    if (trace) ZT_LOG_DEBUG("[INFO] in node map");
    auto ref = std::make_shared<genapi::CNodeMapRef>("Device");
    if (trace) ZT_LOG_DEBUG("[INFO] GCGetUrlNum={}", 1);
    std::vector<char> url_buffer(url_buffer_size, 0);
    size_t size = url_buffer_size;
    INFO_DATATYPE type = 0;
    // Only the first URL, index 0, is tried; there is no fall-back to further ones.
    const GC_ERROR rc =
        ops.get_url_info ? ops.get_url_info(0, URL_INFO_URL, &type, url_buffer.data(), &size) : GC_ERR_NOT_IMPLEMENTED;
    if (rc != GC_ERR_SUCCESS) {
      if (trace) ZT_LOG_DEBUG("[ERROR] GetPortURLInfo error(size={}, res={})", size, rc);
      return {};
    }
    // Ends the string within the buffer even if the port filled all 4096 bytes without a
    // terminator.
    url_buffer.back() = '\0';
    const std::string url(url_buffer.data());
    if (trace) ZT_LOG_DEBUG("[INFO] GCGetUrl={}", url);

    static const char* pattern =
        R"([Ll]ocal:(///)?([a-zA-Z0-9_\-\.]+).(zip|xml);([0-9a-fA-F]+);([0-9a-fA-F]+)(\?SchemaVersion=[0-9.]+)?$)";
    // Matched without case in the classic locale: a host's global locale must not change a scheme.
    std::regex local_url;
    // The locale has to be set before the pattern, because imbue discards whatever expression the
    // regex already holds.
    local_url.imbue(std::locale::classic());
    local_url.assign(pattern,
                     options.ignore_case ? std::regex::ECMAScript | std::regex::icase : std::regex::ECMAScript);
    std::smatch m;
    std::string loaded_name;
    if (std::regex_match(url, m, local_url)) {
      const std::string file_name = m[2].str() + "." + m[3].str();
      // A number too large for 64 bits makes stoull throw; the catch-all below turns that into an
      // empty result.
      const uint64_t address = std::stoull(m[4].str(), nullptr, 16);
      const uint64_t length = std::stoull(m[5].str(), nullptr, 16);
      // Checked before the allocation: a length of 10000001 hex is one byte over the limit and is
      // refused.
      if (length == 0 || length > max_description_size) return {};
      // The spare byte leaves room for a terminator after a description of full length.
      std::vector<char> bytes(static_cast<size_t>(length) + 1, 0);
      size_t read_size = static_cast<size_t>(length);
      if (!ops.read || ops.read(address, bytes.data(), &read_size) != GC_ERR_SUCCESS) return {};
      // The port may report fewer bytes than asked, which is accepted. A larger count is cut back
      // so that the terminator below stays inside the vector.
      read_size = std::min<size_t>(read_size, static_cast<size_t>(length));
      // XML text is loaded only up to its first zero byte, so padding after the document is
      // dropped; zip data keeps its full read size, since zeros are ordinary content there.
      bytes[read_size] = '\0';
      if (trace) ZT_LOG_DEBUG("[INFO] load xml: {}", file_name);
      // Compared without case because the pattern may have been matched that way, and then "ZIP"
      // gets here too.
      if (txt::iequals_ascii(m[3].str(), "zip"))
        ref->_LoadXMLFromZIPData(bytes.data(), read_size);
      else
        ref->_LoadXMLFromString(std::string(bytes.data(), std::strlen(bytes.data())));
      loaded_name = file_name;
    } else if (txt::istarts_with_ascii(url, "file:")) {
      std::string path = url.substr(5);
      if (path.rfind("///", 0) == 0) path = path.substr(2);
      if (txt::has_extension_ci(path, ".zip"))
        ref->_LoadXMLFromZIPFile(path);
      else
        ref->_LoadXMLFromFile(path);
      loaded_name = path;
    } else {
      ZT_LOG_ERROR("load xml style failed");
      return {};
    }
    // Set once the XML is loaded but before connecting, so the name stays set even when the
    // connection fails. It is a bare file name for a local URL and the whole path for a file URL.
    xml_file = loaded_name;
    if (trace) ZT_LOG_INFO("get port: {}", options.port_name);
    if (!ref->_Connect(port, options.port_name)) {
      if (trace) ZT_LOG_ERROR("connect {} error", options.port_name);
      return {};
    }
    if (trace) ZT_LOG_INFO("connect {} ok", options.port_name);
    return ref;
  } catch (const genapi::GenericException& e) {
    failure = e.GetDescription();
    ZT_LOG_ERROR("Exception desc: {}", e.GetDescription());
    ZT_LOG_ERROR("Exception filename: {}:{}", e.GetSourceFileName(), e.GetSourceLine());
    ZT_LOG_ERROR("Exception what: {}", e.what());
    ZT_LOG_ERROR("Exception:alloc node map error");
  } catch (...) {
    ZT_LOG_ERROR("Exception:alloc node map error");
  }
  return {};
}

// Does nothing when a map already exists. After a failure node_map is still empty, so a later call
// tries again from the start with a new port object.
GC_ERROR module_node_map::create_node_map(void* handle, int32_t kind, const module_port_ops& ops,
                                          const node_map_options& options) {
  port_guard held(owner_lock);
  if (node_map) return GC_ERR_SUCCESS;
  try {
    // Held as a member because the map is given only the raw pointer.
    port = std::make_shared<CZtIport>(handle, kind);
    failure.clear();
    node_map = alloc_node_map(ops, port.get(), options, xml_file, failure);
    return node_map ? GC_ERR_SUCCESS : GC_ERR_ERROR;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

GC_ERROR module_node_map::zt_get_xml_info(zt_genapi::xml_info_t* info, const char* vendor) {
  if (!info) return GC_ERR_ERROR;
  info->xml_file = xml_file.c_str();
  info->vendor = vendor ? vendor : "";
  return GC_ERR_SUCCESS;
}

// Fills the feature cache on first use. It takes no lock itself, so callers must already hold the
// guard and have checked that a map exists. An empty list does not count as cached and is queried
// again.
GC_ERROR module_node_map::fill_features() {
  if (!features.empty()) return GC_ERR_SUCCESS;
  return zt_genapi::get_all_features(map(), features);
}

// Meant to be called twice: a null array returns just the number of features, then an array of
// that size receives the records.
GC_ERROR module_node_map::zt_get_features(zt_genapi::feature_record* array, uint32_t* count) {
  port_guard held(owner_lock);
  if (!count) return GC_ERR_INVALID_PARAMETER;
  if (!node_map) return GC_ERR_NOT_AVAILABLE;
  try {
    const GC_ERROR rc = fill_features();
    if (rc != GC_ERR_SUCCESS) return rc;
    const auto n = static_cast<uint32_t>(features.size());
    if (!array) {
      *count = n;
      return GC_ERR_SUCCESS;
    }
    // The capacity must be saved before count is overwritten with the required number. With room
    // for 10 and 25 features, the caller gets count 25 and the too-small error, and no record is
    // written.
    const uint32_t capacity = *count;
    *count = n;
    if (capacity < n) return GC_ERR_BUFFER_TOO_SMALL;
    for (uint32_t i = 0; i < n; ++i)
      array[i] = {features[i].name.c_str(), features[i].interface_type, features[i].access_mode};
    return GC_ERR_SUCCESS;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Lists the nodes found below one feature, with the same count protocol as zt_get_features. The
// first call builds the lists for the whole feature set, so it can be much slower than later ones,
// which only look up the name.
GC_ERROR module_node_map::zt_get_nodes(const char* name, zt_genapi::node_info_t* array, uint32_t* count) {
  port_guard held(owner_lock);
  if (!name || !count) return GC_ERR_INVALID_PARAMETER;
  if (!node_map) return GC_ERR_NOT_AVAILABLE;
  try {
    if (nodes.empty()) {
      GC_ERROR rc = fill_features();
      if (rc != GC_ERR_SUCCESS) return rc;
      GC_ERROR last = GC_ERR_SUCCESS;
      for (const auto& f : features) {
        std::vector<zt_genapi::feature_entry> below;
        last = zt_genapi::get_features(map(), f.name.c_str(), below, true);
        // A feature whose query fails is left out and the loop goes on. Once another feature has
        // been cached, asking for the skipped one answers ZT_ERR_NOT_FOUND, as for an unknown
        // name.
        if (last == GC_ERR_SUCCESS) nodes.emplace(f.name, below);
      }
      // With nothing cached, the error of the last feature stands for them all. A map without
      // features has no error to report and ends in the not-found answer below.
      if (nodes.empty() && last != GC_ERR_SUCCESS) return last;
    }
    const auto it = nodes.find(name);
    if (it == nodes.end()) return ZT_ERR_NOT_FOUND;
    const auto n = static_cast<uint32_t>(it->second.size());
    if (!array) {
      *count = n;
      return GC_ERR_SUCCESS;
    }
    if (*count < n) {
      *count = n;
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    *count = n;
    // The third field is always written as 0 here, not taken from the cached entry.
    for (uint32_t i = 0; i < n; ++i) array[i] = {it->second[i].name.c_str(), it->second[i].interface_type, 0};
    return GC_ERR_SUCCESS;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Only the name and the value pointer are checked here; the limit and increment pointers are
// passed on as given.
GC_ERROR module_node_map::zt_get_integer_info(const char* name, int64_t* value, int64_t* minimum, int64_t* maximum,
                                              int64_t* increment) {
  port_guard held(owner_lock);
  if (!name || !value || !node_map) return GC_ERR_ERROR;
  return zt_genapi::get_integer(map(), name, value, minimum, maximum, increment);
}

GC_ERROR module_node_map::zt_get_float_info(const char* name, double* value, double* minimum, double* maximum,
                                            double* increment) {
  port_guard held(owner_lock);
  if (!name || !value || !node_map) return GC_ERR_ERROR;
  return zt_genapi::get_float(map(), name, value, minimum, maximum, increment);
}

GC_ERROR module_node_map::zt_genapi_get_integer(const char* name, int64_t* value) {
  port_guard held(owner_lock);
  if (!name || !value || !node_map) return GC_ERR_ERROR;
  // The shared getter also delivers limits and increment, which are dropped here.
  int64_t mn = 0, mx = 0, inc = 0;
  return zt_genapi::get_integer(map(), name, value, &mn, &mx, &inc);
}

GC_ERROR module_node_map::zt_genapi_set_integer(const char* name, int64_t value) {
  port_guard held(owner_lock);
  if (!name || !node_map) return GC_ERR_ERROR;
  return zt_genapi::set_integer(map(), name, value);
}

GC_ERROR module_node_map::zt_genapi_get_float(const char* name, double* value) {
  port_guard held(owner_lock);
  if (!name || !value || !node_map) return GC_ERR_ERROR;
  double mn = 0, mx = 0, inc = 0;
  return zt_genapi::get_float(map(), name, value, &mn, &mx, &inc);
}

GC_ERROR module_node_map::zt_genapi_set_float(const char* name, double value) {
  port_guard held(owner_lock);
  if (!name || !node_map) return GC_ERR_ERROR;
  return zt_genapi::set_float(map(), name, value);
}

GC_ERROR module_node_map::zt_genapi_call_command(const char* name) {
  port_guard held(owner_lock);
  if (!name || !node_map) return GC_ERR_ERROR;
  return zt_genapi::call_command(map(), name);
}

// Needs the caller's port handle besides the map. The size pointer is handed on without a check
// here.
GC_ERROR module_node_map::zt_genapi_get_register(void* port_handle, const char* name, void* buffer, size_t* size) {
  port_guard held(owner_lock);
  if (!name || !buffer || !node_map) return GC_ERR_ERROR;
  return zt_genapi::get_register(port_handle, map(), name, buffer, size);
}

GC_ERROR module_node_map::zt_genapi_set_register(void* port_handle, const char* name, const void* buffer,
                                                 size_t* size) {
  port_guard held(owner_lock);
  if (!name || !buffer || !node_map) return GC_ERR_ERROR;
  return zt_genapi::set_register(port_handle, map(), name, buffer, size);
}

// Sizes include the terminator: "Mono8" needs 6, so a size of 4 returns the too-small error with
// size set to 6 and the buffer untouched. A null buffer is an error, not a size query.
GC_ERROR module_node_map::zt_genapi_get_string(const char* name, char* buffer, size_t* size, bool print_genicam) {
  port_guard held(owner_lock);
  if (!buffer || !size || !name || !node_map) return GC_ERR_ERROR;
  try {
    std::string text;
    const GC_ERROR rc = zt_genapi::get_string(map(), name, text);
    if (rc != GC_ERR_SUCCESS) return rc;
    const size_t needed = text.size() + 1;
    if (*size < needed) {
      *size = needed;
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, text.c_str(), needed);
    *size = needed;
    return GC_ERR_SUCCESS;
  } catch (const genapi::GenericException& e) {
    // The flag affects only this log line; the return code is the same either way.
    if (print_genicam) ZT_LOG_ERROR("{}: {}", name, e.what());
    return ZT_ERR_EXCEPTION;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

GC_ERROR module_node_map::zt_genapi_set_string(const char* name, const char* text) {
  port_guard held(owner_lock);
  if (!name || !text || !node_map) return GC_ERR_ERROR;
  return zt_genapi::set_string(map(), name, text);
}

GC_ERROR module_node_map::zt_get_node_info(const char* name, zt_genapi::_zt_node_info_* info) {
  port_guard held(owner_lock);
  return zt_genapi::get_node_info(map(), name, info);
}

GC_ERROR module_node_map::zt_get_enum_array(const char* name, zt_genapi::enum_item_t* current,
                                            zt_genapi::enum_item_t* items, uint32_t* count) {
  port_guard held(owner_lock);
  return zt_genapi::get_enum_array(map(), name, current, items, count);
}

GC_ERROR module_node_map::zt_get_node_state(const char* name, zt_genapi::node_state* state) {
  port_guard held(owner_lock);
  return zt_genapi::get_node_state(map(), name, state);
}

GC_ERROR module_node_map::zt_get_enum_info(const char* name, std::string* current, std::vector<std::string>* entries) {
  port_guard held(owner_lock);
  if (!name || !current || !entries || !node_map) return GC_ERR_ERROR;
  try {
    // Collected in locals first, so a failed lookup leaves the caller's current value and entries
    // unchanged.
    std::string cur;
    int64_t value = 0;
    std::vector<std::string> names;
    const GC_ERROR rc = zt_genapi::get_enum_info(map(), name, cur, &value, names);
    if (rc != GC_ERR_SUCCESS) return rc;
    *current = cur;
    *entries = names;
    return GC_ERR_SUCCESS;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Bad arguments and a missing map give different codes; an unknown name gives the same code as a
// missing map. The result is the numeric value of the GenApi access mode.
GC_ERROR module_node_map::zt_get_access(const char* name, int32_t* access) {
  port_guard held(owner_lock);
  if (!name || !access) return GC_ERR_INVALID_PARAMETER;
  if (!node_map) return GC_ERR_ERROR;
  try {
    // A map object can exist without being initialised, so that is asked before the node lookup.
    genapi::INode* node = node_map->_IsInitialized() ? node_map->_GetNode(name) : nullptr;
    if (!node) return GC_ERR_ERROR;
    *access = static_cast<int32_t>(node->GetAccessMode());
    return GC_ERR_SUCCESS;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

GC_ERROR module_node_map::zt_node_register(const char* name, genapi::NodeCallbackFunction callback,
                                           genapi::INode** node_out) {
  port_guard held(owner_lock);
  if (!callback || !node_out || !name) return GC_ERR_INVALID_PARAMETER;
  if (!node_map) return GC_ERR_ERROR;
  try {
    genapi::INode* node = node_map->_IsInitialized() ? node_map->_GetNode(name) : nullptr;
    if (!node) return GC_ERR_ERROR;
    *node_out = node;
    // With cbPostInsideLock the callback runs after the change while the node map's lock is still
    // held, so it should be short and must not wait for a thread that needs the map. The node has
    // already been handed out at this point, even if registering throws.
    genapi::Register(node, std::move(callback), genapi::cbPostInsideLock);
    return GC_ERR_SUCCESS;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Copies the description bytes from the port's registers as they are, without unpacking a zip. It
// needs no node map, only the URL and read operations.
GC_ERROR module_node_map::zt_get_xml(const module_port_ops& ops, uint32_t url_index, void* buffer, size_t* size) {
  port_guard held(owner_lock);
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (!ops.get_url_info || !ops.read) return GC_ERR_NOT_AVAILABLE;
  try {
    size_t url_size = 0;
    INFO_DATATYPE type = 0;
    // The null buffer asks only for the URL's length, so this path has no fixed limit on it.
    GC_ERROR rc = ops.get_url_info(url_index, URL_INFO_URL, &type, nullptr, &url_size);
    if (rc != GC_ERR_SUCCESS) return rc;
    std::vector<char> url;
    try {
      // The extra zero byte lies beyond the size passed to the next call, which keeps the URL
      // terminated for the parser. The inner catch reports a failed allocation as out of memory
      // instead of as a general exception.
      url.assign(url_size + 1, 0);
    } catch (const std::bad_alloc&) {
      return GC_ERR_OUT_OF_MEMORY;
    }
    rc = ops.get_url_info(url_index, URL_INFO_URL, &type, url.data(), &url_size);
    if (rc != GC_ERR_SUCCESS) return rc;
    uint64_t address = 0, length = 0;
    rc = parse_xml_url(url.data(), &address, &length);
    if (rc != GC_ERR_SUCCESS) return rc;
    // A null buffer is a size query: the length from the URL is returned without reading the port.
    if (!buffer) {
      *size = static_cast<size_t>(length);
      return GC_ERR_SUCCESS;
    }
    // The caller's capacity bounds the read: never write past its buffer.
    if (*size < length) {
      *size = static_cast<size_t>(length);
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    // The operation may change this count, and the caller receives it together with the result
    // code, even when the read fails.
    size_t read_size = static_cast<size_t>(length);
    rc = ops.read(address, buffer, &read_size);
    *size = read_size;
    return rc;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}
