// Device user sets: the factory "Default" set built into the producer and the
// saved "UserSet1" in the user configuration. The device's node holds
//   "UserSetDefault": the set loaded at open,
//   "xml_cfg": {"1": {category: {feature: value}}}: the device's own features,
//   "camera":  {"1": {category: {feature: value}}}: the camera's features,
// the camera's applied when its node map is built (first DevGetPort).
#include <algorithm>
#include <string>

#include "gentl_device.h"
#include "gentl_state.h"
#include "gentl_modules.h"
#include "tl_config.h"
#include "zt_extension.h"
#include "zt_log.h"

namespace {

using zt_ext::cfg_json;

const cfg_json* member(const cfg_json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The stored set `key` of the device's features ("xml_cfg") or the camera's.
// Earlier versions kept both parts in "xml_cfg" as {"device": …, "camera": …};
// such a set is still read.
enum class set_part {
  device,
  camera
};

const cfg_json* stored_set(const cfg_json& node, set_part part, const std::string& key) {
  const cfg_json* set = nullptr;
  if (const cfg_json* sets = member(node, "xml_cfg")) set = member(*sets, key);
  const bool earlier_layout = set && set->is_object() && !set->empty() &&
                              std::all_of(set->items().begin(), set->items().end(), [](const auto& m) {
                                return (m.key() == "device" || m.key() == "camera") && m.value().is_object();
                              });
  if (earlier_layout) return member(*set, part == set_part::device ? "device" : "camera");
  if (part == set_part::device) return set && set->is_object() ? set : nullptr;
  set = nullptr;
  if (const cfg_json* sets = member(node, "camera")) set = member(*sets, key);
  return set && set->is_object() ? set : nullptr;
}

// Members of a stored set that a new collection no longer has are removed
// (a JSON null in the merge patch), so the stored set is exactly the new one.
cfg_json replacement(const cfg_json* old_set, const cfg_json& collected) {
  cfg_json patch = collected;
  if (old_set)
    for (const auto& m : old_set->items())
      if (!patch.contains(m.key())) patch[m.key()] = nullptr;
  return patch;
}

// Applies a set to the device's own node map or the camera's.
// Feature names a description does not have are left out: the factory sets
// name features of every card generation.
GC_ERROR apply_set_values(CGentlDevice& device, gentl::handle_kind kind, const cfg_json& values) {
  module_node_map* map = device.node_map_of(kind);
  cfg_json present = cfg_json::object();
  std::string absent;
  for (const auto& category : values.items()) {
    if (!category.value().is_object()) continue;
    cfg_json& out = present[category.key()] = cfg_json::object();
    for (const auto& feature : category.value().items()) {
      int32_t access = 0;
      if (map && map->zt_get_access(feature.key().c_str(), &access) == GC_ERR_SUCCESS)
        out[feature.key()] = feature.value();
      else
        absent += (absent.empty() ? "" : ", ") + feature.key();
    }
  }
  if (!absent.empty()) ZT_LOG_DEBUG("user set of dev({}): not in the description: {}", device.userset_path, absent);
  void* handle =
      kind == gentl::kind_device ? static_cast<void*>(&device) : reinterpret_cast<void*>(device.remote_port_handle);
  device.userset_loading = true;
  const GC_ERROR rc = zt_ext::apply_cfg(handle, present);
  device.userset_loading = false;
  return rc;
}

}  // namespace

GC_ERROR CGentlDevice::zt_get_userset(int32_t n) {
  if (!parent || !parent->card->open_userset || userset_loading) return GC_ERR_SUCCESS;
  std::string section;
  int32_t d = userset_default;
  {
    // What was saved last, by this program or another one.
    auto cfg = tlbase::config::lock_saved();
    if (n > 0) {
      const GC_ERROR usable = zt_ext::config_usable(cfg, "user set " + std::to_string(n));
      if (usable != GC_ERR_SUCCESS) return usable;
    }
    section = tlbase::setting_object(cfg, userset_path).to_string();
    if (n < 0) {
      // A default of the wrong type is reported and the built-in set loads.
      int stored_default = 0;
      if (!section.empty()) tlbase::read_setting(cfg, userset_path + "/UserSetDefault", stored_default);
      d = stored_default;
    }
  }
  cfg_json node = cfg_json::object();
  try {
    if (!section.empty()) node = cfg_json::parse(section);
  } catch (const std::exception&) {
    node = cfg_json::object();
  }
  if (n < 0) {
    userset_default = d;
    n = d;
  }
  cfg_json doc = cfg_json::object();
  try {
    doc = cfg_json::parse(factory_set);
  } catch (const std::exception&) {
    gentl::record_error_text(GC_ERR_INVALID_PARAMETER, "the device's factory user set is not JSON");
    return GC_ERR_INVALID_PARAMETER;
  }
  const std::string key = std::to_string(n);
  if (n > 0)
    if (const cfg_json* values = stored_set(node, set_part::device, key)) doc.merge_patch(*values);
  doc["DevUserSetControl"]["DevUserSetDefault"] = d != 0 ? "UserSet1" : "Default";
  GC_ERROR rc = apply_set_values(*this, gentl::kind_device, doc);
  // The camera's values wait for its node map when it is not built yet.
  pending_camera_set.clear();
  if (n > 0)
    if (const cfg_json* camera = stored_set(node, set_part::camera, key)) {
      if (remote_map.has_node_map() && remote_port_handle) {
        const GC_ERROR r = apply_set_values(*this, gentl::kind_remote_port, *camera);
        if (rc == GC_ERR_SUCCESS) rc = r;
      } else {
        pending_camera_set = camera->dump();
      }
    }
  ZT_LOG_INFO("UserSet load for dev({}.{}), result({})", userset_path, n, rc);
  return rc;
}

GC_ERROR CGentlDevice::apply_pending_camera_set() {
  if (pending_camera_set.empty() || !remote_port_handle) return GC_ERR_SUCCESS;
  const cfg_json values = cfg_json::parse(pending_camera_set);
  pending_camera_set.clear();
  const GC_ERROR rc = apply_set_values(*this, gentl::kind_remote_port, values);
  if (rc == GC_ERR_SUCCESS)
    ZT_LOG_INFO("UserSet camera values applied for dev({})", userset_path);
  else
    ZT_LOG_ERROR("UserSet camera values for dev({}) not all applied: {}", userset_path, rc);
  return rc;
}

GC_ERROR CGentlDevice::zt_set_userset(int32_t n) {
  if (!parent || !parent->card->open_userset || userset_loading) return GC_ERR_SUCCESS;
  cfg_json device = cfg_json::object(), camera = cfg_json::object();
  const bool with_camera = n > 0 && remote_map.has_node_map() && remote_port_handle;
  if (n > 0) {
    GC_ERROR rc = zt_ext::collect_cfg(this, device);
    if (rc == GC_ERR_SUCCESS && with_camera)
      rc = zt_ext::collect_cfg(reinterpret_cast<void*>(remote_port_handle), camera);
    if (rc != GC_ERR_SUCCESS) {
      ZT_LOG_ERROR("save userset config failed");
      return rc;
    }
  }
  const int32_t stored_default = userset_default;
  // Worked out against the document it is given: the one the save has just
  // read from the file, which may hold another program's saves.
  auto change = [&](jsondoc::doc& doc) {
    jsondoc::val section = doc.get(userset_path);
    if (!section.is_object()) section.set_as_object();
    cfg_json copy = cfg_json::object();
    if (n < 0) copy["UserSetDefault"] = stored_default;
    if (n > 0) {
      cfg_json node = cfg_json::object();
      try {
        node = cfg_json::parse(section.to_string());
      } catch (const std::exception&) {
      }
      const std::string key = std::to_string(n);
      const cfg_json* old_sets = member(node, "xml_cfg");
      copy["xml_cfg"][key] = replacement(old_sets ? member(*old_sets, key) : nullptr, device);
      // Without a camera node map the camera's stored values stay as they are.
      if (with_camera) {
        const cfg_json* old_camera = member(node, "camera");
        copy["camera"][key] = replacement(old_camera ? member(*old_camera, key) : nullptr, camera);
      } else if (const cfg_json* kept = stored_set(node, set_part::camera, key)) {
        copy["camera"][key] = *kept;
      }
    }
    section.merge_patch(copy.dump().c_str());
  };
  auto cfg = tlbase::config::lock();
  const GC_ERROR saved = zt_ext::save_config(cfg, change);
  if (saved == GC_ERR_SUCCESS)
    ZT_LOG_INFO("save userset config success");
  else
    ZT_LOG_ERROR("save userset config failed");
  return saved;
}
