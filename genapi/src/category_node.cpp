// Category: the features it lists (pFeature), in order; reads nothing.
#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

void CategoryNode::configure(const XmlElement& el, Loader& loader) {
  for (const auto& c : el.children()) {
    if (c.tag != Tag::pFeature) continue;
    Node* f = loader.ref(c, *this);
    features_.push_back(f);
    f->set_feature(true);
  }
}

void CategoryNode::GetFeatures(FeatureList_t& features) const {
  MapGuard g(map_);
  features.clear();
  for (Node* f : features_) features.push_back(f);
}

}  // namespace genapi::detail
