// Node maps to JSON: one object per category, one member per streamable value feature.
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "gentl_xml/node_map_files.h"
#include "jsondoc/jsondoc.hpp"
#include "selector.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using detail::pointer_token;
using zentrova::app_logger;

namespace {

using helper = std::optional<jsondoc::val> (*)(jsondoc::doc&, genapi::INode*);

std::optional<jsondoc::val> make_integer(jsondoc::doc& d, genapi::INode* n) {
  return jsondoc::val(dynamic_cast<genapi::IInteger*>(n)->GetValue(false, false), d);
}
std::optional<jsondoc::val> make_boolean(jsondoc::doc& d, genapi::INode* n) {
  return jsondoc::val(dynamic_cast<genapi::IBoolean*>(n)->GetValue(false, false), d);
}
std::optional<jsondoc::val> make_float(jsondoc::doc& d, genapi::INode* n) {
  const double x = dynamic_cast<genapi::IFloat*>(n)->GetValue(false, false);
  if (!std::isfinite(x)) {
    // JSON has no such number: this one value is left out, the file is still written.
    LOG_WARNING(app_logger(), "feature {} not saved: {} is no JSON number", n->GetName(false), x);
    return std::nullopt;
  }
  return jsondoc::val(x, d);
}
std::optional<jsondoc::val> make_string(jsondoc::doc& d, genapi::INode* n) {
  return jsondoc::val(std::string(dynamic_cast<genapi::IString*>(n)->GetValue(false, false)), d);
}
std::optional<jsondoc::val> make_enumeration(jsondoc::doc& d, genapi::INode* n) {
  genapi::IEnumEntry* e = dynamic_cast<genapi::IEnumeration*>(n)->GetCurrentEntry(false, false);
  if (!e) {
    LOG_WARNING(app_logger(), "feature {} not saved: no current entry", n->GetName(false));
    return std::nullopt;
  }
  return jsondoc::val(std::string(e->GetSymbolic()), d);
}

helper maker_of(genapi::EInterfaceType t) {
  switch (t) {
    case genapi::intfIInteger: return make_integer;
    case genapi::intfIBoolean: return make_boolean;
    case genapi::intfIFloat: return make_float;
    case genapi::intfIString: return make_string;
    case genapi::intfIEnumeration: return make_enumeration;
    default: return nullptr;
  }
}

// One value; a feature unreadable at this moment is skipped with a warning.
std::optional<jsondoc::val> make_logged(jsondoc::doc& d, genapi::INode* n, helper make, const std::string& at) {
  try {
    return make(d, n);
  } catch (const genapi::GenericException& e) {
    LOG_WARNING(app_logger(), "feature {}{} not saved: {}", n->GetName(false), at, e.GetDescription());
  }
  return std::nullopt;
}

// Walks an integer selector from its minimum to its maximum; every value is
// visited once, and the walk ends at the maximum without overflowing.  An
// increment below 1 would never get there: the walk stops (logged).
void walk_integer(genapi::IInteger* sel, const std::function<void(int64_t)>& visit) {
  for (int64_t v = sel->GetMin(); v <= sel->GetMax();) {
    const int64_t inc = sel->GetInc();
    if (inc < 1) {
      LOG_WARNING(app_logger(), "selector {} has increment {}: walk stopped", sel->GetNode()->GetName(false), inc);
      return;
    }
    sel->SetValue(v, true);
    visit(v);
    if (__builtin_add_overflow(v, inc, &v)) return;
  }
}

void save_helper(jsondoc::doc& d, const std::string& pointer, genapi::INode* node, helper make) {
  genapi::INode* sel_node = nullptr;
  if (!detail::selector_of(node, sel_node)) return;
  if (!sel_node) {
    if (auto v = make_logged(d, node, make, "")) d.set(pointer.c_str(), *v);
    return;
  }
  // One member per selector value, placed as it is made.
  auto place = [&](const std::string& key, const std::optional<jsondoc::val>& x) {
    if (x) d.set((pointer + "/" + pointer_token(key)).c_str(), *x);
  };
  // The selector is set back to its value however the walk ends.
  detail::selector_restore restore(sel_node);
  if (auto* isel = dynamic_cast<genapi::IInteger*>(sel_node)) {
    walk_integer(isel, [&](int64_t v) {
      const std::string key = fmt::format("{}", v);
      place(key, make_logged(d, node, make, "[" + key + "]"));
    });
  } else {
    auto* esel = dynamic_cast<genapi::IEnumeration*>(sel_node);
    genapi::NodeList_t entries;
    esel->GetEntries(entries);
    for (genapi::INode* en : entries) {
      const auto mode = en->GetAccessMode();
      auto* e = dynamic_cast<genapi::IEnumEntry*>(en);
      if (!e || (mode != genapi::RO && mode != genapi::RW)) continue;
      const std::string key = e->GetSymbolic();
      esel->SetIntValue(e->GetValue(), true);
      place(key, make_logged(d, node, make, "[" + key + "]"));
    }
  }
}

void save_node(jsondoc::doc& d, const std::string& parent, genapi::INode* node) {
  const std::string pointer = parent + "/" + pointer_token(node->GetName(false));
  if (auto* cat = dynamic_cast<genapi::ICategory*>(node);
      cat && node->GetPrincipalInterfaceType() == genapi::intfICategory) {
    genapi::FeatureList_t features;
    cat->GetFeatures(features);
    for (genapi::IValue* f : features) save_node(d, pointer, f->GetNode());
    return;
  }
  if (!node->IsStreamable()) return;
  if (helper make = maker_of(node->GetPrincipalInterfaceType())) {
    try {
      save_helper(d, pointer, node, make);
    } catch (const genapi::GenericException& e) {
      LOG_WARNING(app_logger(), "feature {} not saved: {}", node->GetName(false), e.GetDescription());
    }
  }
}

bool write(const jsondoc::doc& d, const std::string& path) {
  std::string why;
  if (d.write_file(path, why)) return true;
  LOG_ERROR(app_logger(), "Failed to write JSON to file {}: {}", path, why);
  return false;
}

bool save_maps(const std::string& path, const named_maps& maps, bool single) {
  jsondoc::doc d;
  d.reset();
  d.root();
  // Two maps under one name (two copies of a producer loaded at once) would mix their values:
  // those go under their aliases, the paths that tell them apart.
  std::map<std::string, int> uses;
  for (const auto& m : maps) ++uses[m.name];
  try {
    for (const auto& m : maps) {
      const std::string& name = uses[m.name] > 1 && !m.alias.empty() ? m.alias : m.name;
      const genapi::CNodeMapRef& map = m.map;
      if (!single && uses[m.name] > 1 && !m.alias.empty())
        LOG_WARNING(app_logger(), "node map {} saved as {}: another module has the same name", m.name, name);
      if (!single && (name.empty() || name.front() != '/')) {
        LOG_WARNING(app_logger(), "node map {} not saved: its name is no JSON pointer", name);
        continue;
      }
      if (genapi::INode* root = map._GetNode("Root")) save_node(d, single ? "" : name, root);
    }
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "Failed to save node map to {}: {}", path, e.GetDescription());
    return false;
  }
  return write(d, path);
}

}  // namespace

bool save_node_map(const std::string& path, const genapi::CNodeMapRef& map) {
  return save_maps(path, {{"", map}}, true);
}

bool save_node_map(const std::string& path, const named_maps& maps) { return save_maps(path, maps, false); }

}  // namespace gentl_xml
