// The part of Integer and Float that differs only in the value's type.
#include <type_traits>

#include "loader.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

namespace {
// Collects a numeric node's value, limits and unit from its XML children and works out which of
// them supplies the value. configure_value_child takes one child at a time, stores a constant or a
// reference to another node, and records each reference with add_read. The helpers here pick the
// loader's integer or floating-point calls to suit the value type. Later, value_access follows the
// stored references to report the access mode.
template <class V>
V value_of(const XmlElement& c, const Node& self, const Loader& loader) {
  if constexpr (std::is_floating_point_v<V>)
    return loader.to_float(c, self);
  else
    return loader.to_int(c, self);
}
void source_of(const XmlElement& c, const Node& self, const Loader& loader, IntSource& out) {
  loader.int_source(c, self, out);
}
void source_of(const XmlElement& c, const Node& self, const Loader& loader, FloatSource& out) {
  loader.float_source(c, self, out);
}
}  // namespace

// Returns false for a tag it does not handle, so the caller can tell that the child was not
// consumed.
template <class V, class Source>
bool NumericValue<V, Source>::configure_value_child(const XmlElement& c, Node& self, Loader& loader) {
  const Tag t = c.tag;
  switch (t) {
    case Tag::Value: value_ = value_of<V>(c, self, loader); break;
    case Tag::pValue:
      p_value_ = loader.ref(c, self);
      self.add_read(p_value_);
      break;
    case Tag::pIndex:
      p_index_ = loader.ref(c, self);
      self.add_read(p_index_);
      break;
    case Tag::ValueIndexed:
    case Tag::pValueIndexed: {
      // The index is an integer even when V is double; only the value follows V.
      Indexed ix{loader.to_int(c.attribute("Index"), self, "Index"), nullptr, 0};
      if (t == Tag::ValueIndexed)
        ix.value = value_of<V>(c, self, loader);
      else {
        ix.node = loader.ref(c, self);
        self.add_read(ix.node);
      }
      indexed_.push_back(ix);
      break;
    }
    case Tag::ValueDefault: default_.value = value_of<V>(c, self, loader); break;
    case Tag::pValueDefault:
      default_.node = loader.ref(c, self);
      self.add_read(default_.node);
      break;
    case Tag::Min:
    case Tag::pMin:
    case Tag::Max:
    case Tag::pMax:
    case Tag::Inc:
    case Tag::pInc: {
      Source& out = t == Tag::Min || t == Tag::pMin ? min_ : t == Tag::Max || t == Tag::pMax ? max_ : inc_;
      source_of(c, self, loader, out);
      if (out.node) self.add_read(out.node);
      break;
    }
    case Tag::Unit: unit_ = c.text; break;
    default: return false;
  }
  return true;
}

// Needs p_index_ to be set. The first entry with a matching index wins; with entries 0 and 2, an
// index of 1 gives default_.
template <class V, class Source>
typename NumericValue<V, Source>::Indexed* NumericValue<V, Source>::current_indexed() {
  int64_t idx = p_index_->get_int(false, false);
  for (auto& ix : indexed_)
    if (ix.index == idx) return &ix;
  return &default_;
}

// An entry or value without a node is a constant held here and counts as RW.
template <class V, class Source>
EAccessMode NumericValue<V, Source>::value_access() const {
  if (p_index_) {
    const Indexed* ix = const_cast<NumericValue*>(this)->current_indexed();
    return ix->node ? ix->node->access() : RW;
  }
  return p_value_ ? p_value_->access() : RW;
}

// The template bodies are in this file, so another value type needs its own instantiation here.
template class NumericValue<int64_t, IntSource>;
template class NumericValue<double, FloatSource>;

}  // namespace genapi::detail
