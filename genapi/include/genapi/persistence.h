// Feature persistence in the feature-bag text format: a magic GUID line, optional "#" comment
// lines, then one "Name<TAB>Value" line per feature. Selected features are stored once per
// selector value, each preceded by the selector's line, so loading restores every selected value.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "genapi/interfaces.h"

namespace genapi {

class CFeatureBag {
 public:
  explicit CFeatureBag(const gcstring& bag_name = "") : name_(bag_name) {}

  // Stores every streamable, readable and writable value feature reachable from "Root" (or, without
  // "Root", every such node), optionally limited to the names in feature_filter. Answers the number
  // of lines stored. The selectors are left at the values they had.
  int64_t StoreToBag(INodeMap* node_map, int max_num_persist_script_iterations = -1,
                     gcstring_vector* feature_filter = nullptr);
  // Writes the stored values in order. Errors are collected (and the load goes on); false when any
  // value could not be written.
  bool LoadFromBag(INodeMap* node_map, bool verify = true, gcstring_vector* error_list = nullptr);

  gcstring GetBagName() const { return name_; }
  void SetBagName(const gcstring& name) { name_ = name; }
  const std::vector<std::pair<gcstring, gcstring>>& Entries() const { return entries_; }
  void Clear() { entries_.clear(); }

  friend std::ostream& operator<<(std::ostream& os, const CFeatureBag& bag);
  // Throws RuntimeException for a stream without the magic GUID, a feature-bagger stream, or one at its end.
  friend std::istream& operator>>(std::istream& is, CFeatureBag& bag);

 private:
  gcstring name_;
  std::vector<std::pair<gcstring, gcstring>> entries_;
};

}  // namespace genapi
