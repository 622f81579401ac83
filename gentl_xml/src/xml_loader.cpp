// JSON back into node maps: every member that matches a feature is written with verification.
#include <cerrno>
#include <cstdlib>

#include "gentl_xml/node_map_files.h"
#include "jsondoc/jsondoc.hpp"
#include "selector.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using zentrova::app_logger;

namespace {

bool absent(const jsondoc::val& v) { return v.same(jsondoc::val()); }

// A setter answers false (logged) for a value of the wrong JSON type.
using helper = bool (*)(genapi::INode*, const jsondoc::val&);

bool refuse(genapi::INode* n, const jsondoc::val& v, const char* want) {
  LOG_WARNING(app_logger(), "feature {} not loaded: {} is no {}", n->GetName(false), v.to_string(), want);
  return false;
}

bool integer_helper(genapi::INode* n, const jsondoc::val& v) {
  int64_t x = 0;
  if (!v.is_int() || !v.get_int64_to(x)) return refuse(n, v, "64-bit integer");
  dynamic_cast<genapi::IInteger*>(n)->SetValue(x, true);
  return true;
}
bool boolean_helper(genapi::INode* n, const jsondoc::val& v) {
  if (!v.is_bool()) return refuse(n, v, "boolean");
  dynamic_cast<genapi::IBoolean*>(n)->SetValue(v.get_bool(false), true);
  return true;
}
bool float_helper(genapi::INode* n, const jsondoc::val& v) {
  if (!v.is_real()) return refuse(n, v, "real number");
  dynamic_cast<genapi::IFloat*>(n)->SetValue(v.get_double(0), true);
  return true;
}
bool string_helper(genapi::INode* n, const jsondoc::val& v) {
  std::string s;
  if (!v.get_str_to(s)) return refuse(n, v, "string");
  dynamic_cast<genapi::IString*>(n)->SetValue(s, true);
  return true;
}
bool enumeration_helper(genapi::INode* n, const jsondoc::val& v) {
  std::string s;
  if (!v.get_str_to(s)) return refuse(n, v, "string");
  auto* e = dynamic_cast<genapi::IEnumeration*>(n);
  genapi::IEnumEntry* entry = e->GetEntryByName(s);
  if (!entry) return refuse(n, v, "entry name");
  e->SetIntValue(entry->GetValue(), true);
  return true;
}

helper setter_of(genapi::EInterfaceType t) {
  switch (t) {
    case genapi::intfIInteger: return integer_helper;
    case genapi::intfIBoolean: return boolean_helper;
    case genapi::intfIFloat: return float_helper;
    case genapi::intfIString: return string_helper;
    case genapi::intfIEnumeration: return enumeration_helper;
    default: return nullptr;
  }
}

// One write: the node map's refusal is logged and the load goes on.
bool set_logged(genapi::INode* n, const jsondoc::val& v, helper set) {
  try {
    return set(n, v);
  } catch (const genapi::GenericException& e) {
    LOG_WARNING(app_logger(), "feature {} not loaded: {}", n->GetName(false), e.GetDescription());
  }
  return false;
}

// Selects the member `key` names; false (logged) when it names no selector value.
bool select(genapi::INode* node, genapi::INode* sel, const std::string& key) {
  try {
    if (auto* i = dynamic_cast<genapi::IInteger*>(sel)) {
      errno = 0;
      char* end = nullptr;
      const long long n = std::strtoll(key.c_str(), &end, 10);
      if (key.empty() || *end != 0 || errno == ERANGE) {
        LOG_WARNING(app_logger(), "feature {}[{}] not loaded: no integer selector value", node->GetName(false), key);
        return false;
      }
      i->SetValue(n, true);
      return true;
    }
    auto* e = dynamic_cast<genapi::IEnumeration*>(sel);
    genapi::IEnumEntry* entry = e->GetEntryByName(key);
    if (!entry) {
      LOG_WARNING(app_logger(), "feature {}[{}] not loaded: no entry of {}", node->GetName(false), key,
                  sel->GetName(false));
      return false;
    }
    e->SetIntValue(entry->GetValue(), true);
    return true;
  } catch (const genapi::GenericException& e) {
    LOG_WARNING(app_logger(), "feature {}[{}] not loaded: {}", node->GetName(false), key, e.GetDescription());
  }
  return false;
}

bool load_helper(const jsondoc::val& v, genapi::INode* node, helper set) {
  genapi::INode* sel = nullptr;
  if (!detail::selector_of(node, sel)) return false;
  if (!sel) return set_logged(node, v, set);
  if (!v.is_object()) return refuse(node, v, "object of selector values");
  bool ok = true;
  for (const auto& m : v) {
    std::string key;
    m.key().get_str_to(key);
    ok = select(node, sel, key) && set_logged(node, m.value(), set) && ok;
  }
  return ok;
}

bool load_node(const jsondoc::val& v, genapi::INode* node) {
  const auto type = node->GetPrincipalInterfaceType();
  if (type == genapi::intfICategory) {
    if (!v.is_object()) return refuse(node, v, "object");
    genapi::FeatureList_t features;
    dynamic_cast<genapi::ICategory*>(node)->GetFeatures(features);
    bool ok = true;
    std::size_t matched = 0;
    for (genapi::IValue* f : features) {
      genapi::INode* n = f->GetNode();
      const jsondoc::val m = v.get_by_name(n->GetName(false));
      if (absent(m)) continue;
      ++matched;
      ok = load_node(m, n) && ok;
    }
    // Members no feature has are left alone (a newer camera, another model).
    if (matched < v.size())
      LOG_NOTICE(app_logger(), "{} of {} members of {} match no feature", v.size() - matched, v.size(),
                 node->GetName(false));
    return ok;
  }
  if (helper set = setter_of(type)) return load_helper(v, node, set);
  return true;
}

bool load_maps(const std::string& path, const named_maps& maps, bool single) {
  jsondoc::doc d;
  std::string error;
  if (!d.read_file(path, error)) {
    LOG_ERROR(app_logger(), "Failed to load json file {}: {}", path, error);
    return false;
  }
  if (!d.root().is_object()) {
    LOG_ERROR(app_logger(), "Failed to load json file {}: the top level is no object", path);
    return false;
  }
  bool ok = true;
  try {
    for (const auto& [name, map] : maps) {
      genapi::INode* root = map._GetNode("Root");
      if (!root) continue;
      const std::string pointer = single ? "/Root" : name + "/Root";
      const jsondoc::val v = d.get_const(pointer);
      if (absent(v)) continue;  // nothing stored for this map
      ok = load_node(v, root) && ok;
    }
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "Failed to load json file {}: {}", path, e.GetDescription());
    return false;
  }
  return ok;
}

}  // namespace

bool load_node_map(const std::string& path, const genapi::CNodeMapRef& map) {
  return load_maps(path, {{"", map}}, true);
}

bool load_node_map(const std::string& path, const named_maps& maps) { return load_maps(path, maps, false); }

}  // namespace gentl_xml
