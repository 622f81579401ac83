/*
 * Reads, writes and lists the features of one attached node map and turns the outcome into
 * gc_error codes. attach() sets the map and empties two caches, which get_features() and
 * get_nodes() fill when first asked and then serve through hand_out(). The calls for single values
 * go straight to the genapi helpers and cache nothing. Records handed out hold pointers into the
 * strings kept here, so they are good only until the next attach() or the end of the object.
 */
#include "cl_features/module_features.hpp"

#include <cstdio>
#include <cstring>
#include <exception>

namespace clwin {

namespace {

// Every feature function runs in one try block: an exception gives ZT_ERR_EXCEPTION.
template <class F>
gc_error guarded(F&& body) {
  try {
    return body();
  } catch (...) {
    // The type and message of the exception are dropped: a failed allocation and a throwing node
    // give the caller the same code.
    return ZT_ERR_EXCEPTION;
  }
}

// Lists are fetched in two calls, one with a null array for the count and one with room for that
// many. With 3 items and *count 2 nothing is copied, *count becomes 3 and the result is
// GC_ERR_BUFFER_TOO_SMALL. With *count 5 three records are filled, the last two stay untouched and
// *count becomes 3.
template <class Record, class Fill>
gc_error hand_out(const std::vector<genapi_node_item>& items, Record* array, std::uint32_t* count, Fill&& fill) {
  const auto n = static_cast<std::uint32_t>(items.size());
  // Tested before *count is read, so a count query may pass in any number.
  if (!array) {
    *count = n;
    return GC_ERR_SUCCESS;
  }
  if (*count < n) {
    *count = n;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  for (std::uint32_t i = 0; i < n; ++i) fill(array[i], items[i]);
  *count = n;
  return GC_ERR_SUCCESS;
}

}  // namespace

module_features::module_features(std::string vendor, bool print_string_errors)
    : vendor_(std::move(vendor)), print_string_errors_(print_string_errors) {}

void module_features::attach(genapi::INodeMap* map, void* module_handle) {
  map_ = map;
  handle_ = module_handle;
  // Both caches describe the former map. Keeping them would list features the new map may not
  // have. Clearing them also ends the life of the names in records handed out earlier.
  features_.clear();
  categories_.clear();
}

gc_error module_features::get_xml_info(xml_info_record* record) {
  if (!record) return GC_ERR_ERROR;
  record->first = "";
  // Borrowed from vendor_, so the caller must not free it or keep it longer than this object.
  record->second = vendor_.c_str();
  return GC_ERR_SUCCESS;
}

gc_error module_features::fill_features() {
  // An empty list means "not read yet", so a map without features is asked again on each call.
  if (!features_.empty()) return GC_ERR_SUCCESS;
  return genapi_get_features(map_, features_);
}

gc_error module_features::get_features(feature_record* array, std::uint32_t* count) {
  if (!count) return GC_ERR_INVALID_PARAMETER;
  if (!map_) return GC_ERR_NOT_AVAILABLE;
  return guarded([&]() -> gc_error {
    if (gc_error rc = fill_features()) return rc;
    return hand_out(features_, array, count, [](feature_record& r, const genapi_node_item& item) {
      // The name is not copied; it points into features_, which must not be changed while records
      // are in use.
      r = {item.name.c_str(), item.interface_type, item.access_mode};
    });
  });
}

gc_error module_features::get_nodes(const char* category, node_record* array, std::uint32_t* count) {
  if (!count || !category) return GC_ERR_INVALID_PARAMETER;
  if (!map_) return GC_ERR_NOT_AVAILABLE;
  return guarded([&]() -> gc_error {
    // The first call walks the categories of all features, not just the one asked for; later calls
    // only look up the map.
    if (categories_.empty()) {
      if (gc_error rc = fill_features()) return rc;
      for (const auto& feature : features_) {
        std::vector<genapi_node_item> nodes;
        genapi_walk_category(map_, feature.name.c_str(), nodes, true);
        categories_[feature.name] = std::move(nodes);
      }
    }
    const auto it = categories_.find(category);
    // Only names listed in features_ are keys, so the name of a node inside a category ends here
    // unless it is listed there too.
    if (it == categories_.end()) return ZT_ERR_NOT_FOUND;
    return hand_out(it->second, array, count, [](node_record& r, const genapi_node_item& item) {
      r.name = item.name.c_str();
      r.interface_type = item.interface_type;
      r.reserved = 0;
    });
  });
}

gc_error module_features::get_access(const char* name, std::int32_t* mode) {
  if (!name || !mode) return GC_ERR_INVALID_PARAMETER;
  return genapi_get_access_mode(map_, name, mode);
}

gc_error module_features::node_register(const char* name, node_callback_fn callback, genapi::INode** node) {
  if (!name || !callback || !node) return GC_ERR_INVALID_PARAMETER;
  return guarded([&]() -> gc_error {
    genapi::INode* n = map_ ? map_->GetNode(name) : nullptr;
    if (!n) return GC_ERR_ERROR;
    // The lambda copies the callback pointer because it outlives this call. With cbPostInsideLock
    // it runs after the change while the node map's lock is still held, so a slow callback holds
    // up other users of the map.
    genapi::Register(
        n, [callback](genapi::INode* changed) { callback(changed); }, genapi::cbPostInsideLock);
    *node = n;
    return GC_ERR_SUCCESS;
  });
}

// Only value is required here; get_integer() uses the same helper with null for the three limits.
gc_error module_features::get_integer_info(const char* name, std::int64_t* value, std::int64_t* minimum,
                                           std::int64_t* maximum, std::int64_t* increment) {
  if (!name || !value || !map_) return GC_ERR_ERROR;
  return guarded([&] { return genapi_get_integer(map_, name, value, minimum, maximum, increment, false, false); });
}

gc_error module_features::get_float_info(const char* name, double* value, double* minimum, double* maximum,
                                         double* increment) {
  if (!name || !value || !map_) return GC_ERR_ERROR;
  return guarded([&] { return genapi_get_float(map_, name, value, minimum, maximum, increment, false, false); });
}

gc_error module_features::get_string_info(const char* name, std::int64_t* max_length) {
  if (!name || !max_length || !map_) return GC_ERR_ERROR;
  return guarded([&] { return genapi_get_string_info(map_, name, max_length, false); });
}

gc_error module_features::get_enum_info(const char* name, std::string* current, std::vector<std::string>* entries) {
  if (!name || !current || !entries || !map_) return GC_ERR_ERROR;
  return guarded([&]() -> gc_error {
    // Filled as locals and moved out at the end, so a failure leaves the caller's current and
    // entries as they were.
    std::string now;
    std::vector<std::string> list;
    if (gc_error rc = genapi_get_enum_info(map_, name, &now, nullptr, list)) return rc;
    *current = std::move(now);
    *entries = std::move(list);
    return GC_ERR_SUCCESS;
  });
}

gc_error module_features::call_command(const char* name) {
  if (!name || !map_) return GC_ERR_ERROR;
  return guarded([&] { return genapi_call_command(map_, name); });
}

gc_error module_features::set_integer(const char* name, std::int64_t value) {
  if (!name || !map_) return GC_ERR_ERROR;
  return guarded([&] { return genapi_set_integer(map_, name, value); });
}

gc_error module_features::get_integer(const char* name, std::int64_t* value) {
  if (!name || !value || !map_) return GC_ERR_ERROR;
  return guarded([&] { return genapi_get_integer(map_, name, value, nullptr, nullptr, nullptr, false, false); });
}

gc_error module_features::set_float(const char* name, double value) {
  if (!name || !map_) return GC_ERR_ERROR;
  return guarded([&] { return genapi_set_float(map_, name, value); });
}

gc_error module_features::get_float(const char* name, double* value) {
  if (!name || !value || !map_) return GC_ERR_ERROR;
  return guarded([&] { return genapi_get_float(map_, name, value, nullptr, nullptr, nullptr, false, false); });
}

gc_error module_features::set_string(const char* name, const char* text) {
  if (!name || !text || !map_) return GC_ERR_ERROR;
  return guarded([&] { return genapi_set_string(map_, name, text); });
}

gc_error module_features::get_string(const char* name, char* text, std::size_t* size) {
  if (!name || !text || !size || !map_) return GC_ERR_ERROR;
  return guarded([&]() -> gc_error {
    std::string value;
    if (gc_error rc = genapi_get_string(map_, name, value, print_string_errors_)) return rc;
    // Sizes include the closing null: "abc" needs 4. With *size 3 the text is left alone, *size
    // becomes 4 and the caller can retry with that much room.
    if (*size < value.size() + 1) {
      *size = value.size() + 1;
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(text, value.c_str(), value.size() + 1);
    *size = value.size() + 1;
    return GC_ERR_SUCCESS;
  });
}

gc_error module_features::set_register(const char* name, const void* data, std::size_t* size) {
  if (!name || !data || !map_) return GC_ERR_ERROR;
  // Register access needs the module handle besides the map; both come from the same attach()
  // call.
  return guarded([&] { return genapi_set_register(handle_, map_, name, data, size); });
}

gc_error module_features::get_register(const char* name, void* buffer, std::size_t* size) {
  if (!name || !buffer || !map_) return GC_ERR_ERROR;
  return guarded([&] { return genapi_get_register(handle_, map_, name, buffer, size, false); });
}

gc_error module_features::get_node_info(const char* name, zt_genapi::node_info_t* info) {
  return guarded([&] { return genapi_get_node_info(map_, name, info); });
}

gc_error module_features::get_enum_array(const char* name, zt_genapi::enum_entry_t* current,
                                         zt_genapi::enum_entry_t* array, std::uint32_t* count) {
  return guarded([&] { return genapi_get_enum_array(map_, name, current, array, count); });
}

gc_error module_features::get_node_state(const char* name, zt_genapi::node_state_t* state) {
  return guarded([&] { return genapi_get_node_state(map_, name, state); });
}

gc_error module_features_userset::get_xml_info() {
  // The record is thrown away, since userset_save() looks only at the code before it starts its
  // walk.
  xml_info_record record{};
  return m_.get_xml_info(&record);
}

}  // namespace clwin
