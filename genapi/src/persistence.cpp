// Feature bag: store and load feature values as "Name<TAB>Value" lines. A feature chosen by a
// selector is stored once per selector value, after a line setting the selector, and the selector's
// own value is stored last, so that loading the lines in order restores every selected value and
// leaves the selector as it was.
#include "genapi/persistence.h"

#include <istream>
#include <ostream>
#include <set>
#include <string>

#include "genapi/exceptions.h"
#include "node_map_impl.h"
#include "nodes.h"

namespace genapi {

namespace {

constexpr const char* kMagic = "{05D8C294-F295-4dfb-9D01-096BD04049F4}";
constexpr const char* kBaggerMagic = "{4709CB3C-7322-4460-84C3-DA11DDA09939}";
constexpr int kMaxSelectorValues = 4096;

bool storable(detail::Node* n) {
  switch (n->GetPrincipalInterfaceType()) {
    case intfIInteger:
    case intfIFloat:
    case intfIBoolean:
    case intfIString:
    case intfIEnumeration: break;
    default: return false;
  }
  return n->IsStreamable() && n->access() == RW;
}

void walk(detail::Node* n, std::set<detail::Node*>& seen, std::vector<detail::Node*>& out) {
  if (!seen.insert(n).second) return;
  if (auto* c = n->as_category()) {
    for (detail::Node* f : c->features()) walk(f, seen, out);
    return;
  }
  if (storable(n)) out.push_back(n);
}

// The selector values to store under, in order (enumeration: available entries; integer: min to max).
std::vector<std::string> selector_values(detail::Node* s) {
  std::vector<std::string> values;
  if (auto* e = dynamic_cast<detail::EnumerationNode*>(s)) {
    for (detail::EnumEntryNode* entry : e->entries())
      if (IsAvailable(entry->access())) values.emplace_back(entry->symbolic());
    return values;
  }
  int64_t lo = s->int_min(), hi = s->int_max(), inc = s->int_inc();
  if (inc <= 0) inc = 1;
  for (int64_t v = lo; v <= hi && static_cast<int>(values.size()) < kMaxSelectorValues; v += inc) {
    values.push_back(std::to_string(v));
    if (v > INT64_MAX - inc) break;
  }
  return values;
}

}  // namespace

int64_t CFeatureBag::StoreToBag(INodeMap* node_map, int, gcstring_vector* feature_filter) {
  auto* map = dynamic_cast<detail::NodeMapImpl*>(node_map);
  if (!map) GENAPI_THROW(InvalidArgumentException, "StoreToBag: no node map");
  detail::MapGuard g(map);
  entries_.clear();
  std::set<detail::Node*> seen;
  std::vector<detail::Node*> features;
  if (detail::Node* root = map->find("Root")) {
    walk(root, seen, features);
  } else {
    for (detail::Node* n : map->all_nodes())
      if (map->find(n->name()) == n) walk(n, seen, features);
  }
  if (feature_filter) {
    std::set<std::string, std::less<>> keep(feature_filter->begin(), feature_filter->end());
    std::vector<detail::Node*> filtered;
    for (detail::Node* n : features)
      if (keep.count(n->name())) filtered.push_back(n);
    features.swap(filtered);
  }
  std::set<detail::Node*> stored_set(features.begin(), features.end());
  std::set<detail::Node*> done;
  // Each feature stored (and each selector value walked) is an access of its own: a new
  // generation of values and a new evaluation budget.
  auto store = [&](detail::Node* n) {
    map->begin_operation();
    try {
      entries_.emplace_back(n->name(), n->to_string(false, false));
    } catch (const std::exception&) {
      // Not readable under the current selection: nothing to store.
    }
  };
  auto selector_of = [&](detail::Node* n) -> detail::Node* {
    for (detail::Node* s : n->selecting())
      if (IsWritable(s->access()) && IsReadable(s->access())) return s;
    return nullptr;
  };
  auto store_selector = [&](detail::Node* s) {
    if (done.count(s)) return;
    done.insert(s);
    std::vector<detail::Node*> members;
    for (detail::Node* m : s->selected())
      if (stored_set.count(m) && selector_of(m) == s) members.push_back(m);
    std::string original;
    try {
      original = s->to_string(false, false);
    } catch (const std::exception&) {
      // A selector without a readable value cannot be walked: store the members as they are.
      for (detail::Node* m : members) {
        done.insert(m);
        store(m);
      }
      return;
    }
    for (const std::string& v : selector_values(s)) {
      map->begin_operation();
      try {
        s->from_string(v, true);
      } catch (const std::exception&) {
        continue;
      }
      entries_.emplace_back(s->name(), v);
      for (detail::Node* m : members)
        if (IsReadable(m->access())) store(m);
    }
    map->begin_operation();
    s->from_string(original, false);
    for (detail::Node* m : members) done.insert(m);
    entries_.emplace_back(s->name(), original);
  };
  for (detail::Node* n : features) {
    if (done.count(n)) continue;
    if (detail::Node* s = selector_of(n)) {
      store_selector(s);
      continue;
    }
    if (n->IsSelector()) {
      store_selector(n);
      continue;
    }
    done.insert(n);
    store(n);
  }
  return static_cast<int64_t>(entries_.size());
}

bool CFeatureBag::LoadFromBag(INodeMap* node_map, bool verify, gcstring_vector* error_list) {
  auto* map = dynamic_cast<detail::NodeMapImpl*>(node_map);
  if (!map) GENAPI_THROW(InvalidArgumentException, "LoadFromBag: no node map");
  detail::MapGuard g(map);
  bool ok = true;
  for (const auto& [name, value] : entries_) {
    map->begin_operation();  // each line is an access of its own, as StoreToBag's features are
    INode* n = node_map->GetNode(name);
    auto* v = dynamic_cast<IValue*>(n);
    if (!v) {
      ok = false;
      if (error_list) error_list->push_back(name + ": no such feature");
      continue;
    }
    try {
      v->FromString(value, verify);
    } catch (const GenericException& e) {
      ok = false;
      if (error_list) error_list->push_back(name + ": " + e.GetDescription());
    }
  }
  return ok;
}

std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag) {
  os << "# " << kMagic << "\n";
  if (!bag.name_.empty()) os << "# GenApi persistence file (version 3.2.0)\n# " << bag.name_ << "\n";
  for (const auto& [name, value] : bag.entries_) os << name << "\t" << value << "\n";
  return os;
}

std::istream& operator>>(std::istream& is, CFeatureBag& bag) {
  std::string line;
  if (!std::getline(is, line)) GENAPI_THROW(RuntimeException, "The stream is eof");
  if (line.find(kBaggerMagic) != std::string::npos)
    GENAPI_THROW(RuntimeException,
                 "The stream has been created using the CFeatureBagger class thus must be restored using the "
                 "CFeatureBagger class as well");
  if (line.find(kMagic) == std::string::npos)
    GENAPI_THROW(RuntimeException,
                 "The stream is not a GenApi feature stream since it is missing the magic GUID in "
                 "the first line");
  bag.entries_.clear();
  while (std::getline(is, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t tab = line.find('\t');
    std::string name = line.substr(0, tab);
    if (name.size() > 1023) name.resize(1023);
    std::string value = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    bag.entries_.emplace_back(std::move(name), std::move(value));
  }
  return is;
}

}  // namespace genapi
