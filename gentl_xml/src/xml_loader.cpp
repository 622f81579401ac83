// JSON back into node maps: every member that matches a feature is written with verification;
// whatever cannot be applied is logged and told to the caller by its place in the file.
#include <cerrno>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "gentl_xml/node_map_files.h"
#include "jsondoc/jsondoc.hpp"
#include "selector.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using detail::pointer_token;
using zentrova::app_logger;

namespace {

bool absent(const jsondoc::val& v) { return v.same(jsondoc::val()); }

std::string key_of(const jsondoc::val::iterator& member) {
  std::string key;
  member.key().get_str_to(key);
  return key;
}

// One load: where it is in the file, and what it could not apply.
struct loader {
  std::vector<std::string>* not_applied;

  // Logged, and kept for the caller as "<place>: <why>".
  bool refuse(const std::string& at, const std::string& why) {
    LOG_WARNING(app_logger(), "feature {} not loaded: {}", at, why);
    if (not_applied) not_applied->push_back(at + ": " + why);
    return false;
  }
  bool refuse_value(const std::string& at, const jsondoc::val& v, const char* want) {
    return refuse(at, v.to_string() + " is no " + want);
  }

  // A setter answers false (refused) for a value of the wrong JSON type.
  bool set(genapi::INode* n, const jsondoc::val& v, const std::string& at) {
    switch (n->GetPrincipalInterfaceType()) {
      case genapi::intfIInteger: {
        int64_t x = 0;
        if (!v.is_int() || !v.get_int64_to(x)) return refuse_value(at, v, "64-bit integer");
        dynamic_cast<genapi::IInteger*>(n)->SetValue(x, true);
        return true;
      }
      case genapi::intfIBoolean:
        if (!v.is_bool()) return refuse_value(at, v, "boolean");
        dynamic_cast<genapi::IBoolean*>(n)->SetValue(v.get_bool(false), true);
        return true;
      case genapi::intfIFloat:
        if (!v.is_real()) return refuse_value(at, v, "real number");
        dynamic_cast<genapi::IFloat*>(n)->SetValue(v.get_double(0), true);
        return true;
      case genapi::intfIString: {
        std::string s;
        if (!v.get_str_to(s)) return refuse_value(at, v, "string");
        dynamic_cast<genapi::IString*>(n)->SetValue(s, true);
        return true;
      }
      case genapi::intfIEnumeration: {
        std::string s;
        if (!v.get_str_to(s)) return refuse_value(at, v, "string");
        auto* e = dynamic_cast<genapi::IEnumeration*>(n);
        genapi::IEnumEntry* entry = e->GetEntryByName(s);
        if (!entry) return refuse_value(at, v, "entry name");
        e->SetIntValue(entry->GetValue(), true);
        return true;
      }
      default: return refuse(at, "the feature takes no value from a file");
    }
  }

  static bool settable(genapi::EInterfaceType t) {
    return t == genapi::intfIInteger || t == genapi::intfIBoolean || t == genapi::intfIFloat ||
           t == genapi::intfIString || t == genapi::intfIEnumeration;
  }

  // One write: the node map's refusal is logged and the load goes on.
  bool set_logged(genapi::INode* n, const jsondoc::val& v, const std::string& at) {
    try {
      return set(n, v, at);
    } catch (const genapi::GenericException& e) {
      return refuse(at, e.GetDescription());
    }
  }

  // Selects the member `key` names; false (refused) when it names no selector value.
  bool select(genapi::INode* sel, const std::string& key, const std::string& at) {
    try {
      if (auto* i = dynamic_cast<genapi::IInteger*>(sel)) {
        errno = 0;
        char* end = nullptr;
        const long long n = std::strtoll(key.c_str(), &end, 10);
        if (key.empty() || *end != 0 || errno == ERANGE) return refuse(at, "no integer selector value");
        i->SetValue(n, true);
        return true;
      }
      auto* e = dynamic_cast<genapi::IEnumeration*>(sel);
      genapi::IEnumEntry* entry = e->GetEntryByName(key);
      if (!entry) return refuse(at, "no entry of " + std::string(sel->GetName(false)));
      e->SetIntValue(entry->GetValue(), true);
      return true;
    } catch (const genapi::GenericException& e) {
      return refuse(at, e.GetDescription());
    }
  }

  bool load_value(const jsondoc::val& v, genapi::INode* node, const std::string& at) {
    genapi::INode* sel = nullptr;
    if (!detail::selector_of(node, sel)) return refuse(at, "a feature with several selectors is not loaded");
    if (!sel) return set_logged(node, v, at);
    if (!v.is_object()) return refuse_value(at, v, "object of selector values");
    bool ok = true;
    for (const auto& m : v) {
      const std::string key = key_of(m);
      const std::string here = at + "[" + key + "]";
      ok = select(sel, key, here) && set_logged(node, m.value(), here) && ok;
    }
    return ok;
  }

  bool load_node(const jsondoc::val& v, genapi::INode* node, const std::string& at) {
    const auto type = node->GetPrincipalInterfaceType();
    if (type == genapi::intfICategory) {
      if (!v.is_object()) return refuse_value(at, v, "object");
      genapi::FeatureList_t features;
      dynamic_cast<genapi::ICategory*>(node)->GetFeatures(features);
      bool ok = true;
      std::set<std::string> known;
      for (genapi::IValue* f : features) {
        genapi::INode* n = f->GetNode();
        const std::string name = n->GetName(false);
        known.insert(name);
        const jsondoc::val m = v.get_by_name(name);
        if (absent(m)) continue;
        ok = load_node(m, n, at + "/" + name) && ok;
      }
      // A member no feature of this map has (another camera model, another version).
      for (const auto& m : v)
        if (const std::string key = key_of(m); !known.count(key))
          ok = refuse(at + "/" + key, "no such feature in " + std::string(node->GetName(false))) && ok;
      return ok;
    }
    if (settable(type)) return load_value(v, node, at);
    return true;
  }
};

// How many values an object holds, selector members one each.
std::size_t values_in(const jsondoc::val& v) {
  if (!v.is_object()) return 1;
  std::size_t n = 0;
  for (const auto& m : v) n += values_in(m.value());
  return n;
}

// The places in the file that hold a module's values (an object with "Root"), as JSON pointers.
void modules_in(const jsondoc::val& v, const std::string& pointer, std::vector<std::string>& out) {
  if (!v.is_object()) return;
  if (!absent(v.get_by_name("Root"))) out.push_back(pointer);
  for (const auto& m : v) {
    const std::string key = key_of(m);
    if (key != "Root") modules_in(m.value(), pointer + "/" + pointer_token(key), out);
  }
}

bool load_maps(const std::string& path, const named_maps& maps, bool single, std::vector<std::string>* not_applied) {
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
  loader l{not_applied};
  bool ok = true;
  std::set<std::string> used;
  try {
    for (const auto& m : maps) {
      genapi::INode* root = m.map._GetNode("Root");
      if (!root) continue;
      // The module's own name first; an older file may know it by its path in the tree.
      std::string name = single ? "" : m.name;
      jsondoc::val v = d.get_const(name + "/Root");
      if (absent(v) && !single && !m.alias.empty()) {
        name = m.alias;
        v = d.get_const(name + "/Root");
      }
      if (absent(v)) continue;  // nothing stored for this map
      used.insert(name);
      ok = l.load_node(v, root, single ? "" : name) && ok;
    }
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "Failed to load json file {}: {}", path, e.GetDescription());
    return false;
  }
  if (single) return ok;
  // Values for modules that are not here are not applied either: said, not skipped in silence.
  std::vector<std::string> stored;
  modules_in(d.root(), "", stored);
  for (const std::string& module : stored) {
    if (used.count(module)) continue;
    const std::size_t count = values_in(d.get_const(module + "/Root"));
    ok = l.refuse(module, fmt::format("no open module has this name; its {} values were not applied", count)) && ok;
  }
  return ok;
}

}  // namespace

bool load_node_map(const std::string& path, const genapi::CNodeMapRef& map, std::vector<std::string>* not_applied) {
  return load_maps(path, {{"", map}}, true, not_applied);
}

bool load_node_map(const std::string& path, const named_maps& maps, std::vector<std::string>* not_applied) {
  return load_maps(path, maps, false, not_applied);
}

}  // namespace gentl_xml
