// Category: the features it lists (pFeature), in order; reads nothing.
#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

// Counts the pFeature elements first so that the array is taken from the map's storage at its
// final size, then fills it in document order, the order GetFeatures later copies out.
void CategoryNode::configure(const XmlElement& el, Loader& loader) {
  size_t count = 0;
  for (const auto& c : el.children()) count += c.tag == Tag::pFeature;
  features_ = loader.map().storage().array<Node*>(count);
  size_t i = 0;
  for (const auto& c : el.children()) {
    if (c.tag != Tag::pFeature) continue;
    Node* f = loader.ref(c, *this);
    features_[i++] = f;
    // The mark goes on the listed node, not on this category.
    f->set_feature(true);
  }
}

void CategoryNode::GetFeatures(FeatureList_t& features) const {
  MapGuard g(map_);
  features.clear();
  for (Node* f : features_) features.push_back(f);
}

}  // namespace genapi::detail
