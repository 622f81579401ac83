// Integer: reads and writes its own value, pValue, or (with pIndex) the ValueIndexed/pValueIndexed
// entry whose Index equals pIndex's value, else ValueDefault/pValueDefault. Min/Max come from the
// constants or the pointers, within the range of pValue or the indexed node selected now; Inc from
// the constant or pointer, else from that node. Writes also go to every pValueCopy.
#include <algorithm>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

void IntegerNode::configure(const XmlElement& el, Loader& loader) {
  for (const auto& c : el.children()) {
    if (configure_value_child(c, *this, loader)) continue;
    const Tag t = c.tag;
    if (t == Tag::pValueCopy) {
      Node* t = loader.ref(c, *this);
      copies_.push_back(t);
      add_read(t);
    } else if (t == Tag::Representation)
      representation_ = loader.representation(c, *this);
    else if (t == Tag::ValidValueSet) {
      std::string_view list = c.text;
      // Splits at semicolons, trims blanks and skips empty items: "1; 2;;5" gives 1, 2 and 5.
      while (!list.empty()) {
        size_t semi = list.find(';');
        std::string_view item = list.substr(0, semi);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        if (!item.empty()) valid_values_.push_back(loader.to_int(item, *this, "ValidValueSet"));
        list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
      }
    }
  }
  if (!indexed_.empty() && !p_index_) loader.fail(*this, "ValueIndexed without pIndex");
  if (p_index_ && indexed_.empty() && !default_.node) loader.fail(*this, "pIndex without indexed values");
  // Only a constant increment can be judged at load; one from a pointer is checked by
  // compute_int_inc when it is computed.
  if (inc_.present && !inc_.node && inc_.value <= 0) loader.fail(*this, "Inc must be positive");
}

EAccessMode IntegerNode::own_access() const { return value_access(); }

// With pIndex the node in charge changes with the index value, so no fixed mode exists. Without
// pValue, mode stays as the caller set it, which in settle_access is RW.
bool IntegerNode::settled_access(EAccessMode& mode, const PortNode*& port) const {
  if (p_index_) return false;
  if (!p_value_) return true;  // RW, held here
  return p_value_->access_settled(mode, port);
}

int64_t IntegerNode::compute_int(bool verify, bool ignore_cache) {
  int64_t v;
  if (p_index_) {
    Indexed* ix = current_indexed();
    v = ix->node ? ix->node->get_int(verify, ignore_cache) : ix->value;
  } else {
    v = p_value_ ? p_value_->get_int(verify, ignore_cache) : value_;
  }
  // The node below was given the verify flag for its own checks; this adds the range of this node.
  // Increment 1 turns the step check off, so a value read off the increment is accepted.
  if (verify) check_int_range(name_, v, int_min(), int_max(), 1);
  return v;
}

// This node's checks come before the first write, so a value refused by them changes nothing. A
// valid value set replaces the increment check: the value must lie in the range and in the set,
// but need not be on the increment.
void IntegerNode::set_int(int64_t value, bool verify) {
  if (verify && !valid_values_.empty()) {
    check_int_range(name_, value, int_min(), int_max(), 1);
    if (std::find(valid_values_.begin(), valid_values_.end(), value) == valid_values_.end())
      GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': value " + std::to_string(value) +
                                            " is not in the valid value set");
  } else if (verify) {
    check_int_range(name_, value, int_min(), int_max(), int_inc());
  }
  if (p_index_) {
    Indexed* ix = current_indexed();
    if (ix->node)
      ix->node->set_int(value, verify);
    else {
      ix->value = value;
      // A constant entry lives in this node, so the node has to announce the change itself.
      changed();
    }
  } else if (p_value_) {
    p_value_->set_int(value, verify);
  } else {
    value_ = value;
    changed();
  }
  // Copies follow the main write, so they stay untouched if that throws. They are written with
  // verification off, whatever the caller asked for.
  for (Node* c : copies_) c->set_int(value, false);
}

// Null when the value is held here, as a constant entry or as value_; the limits then come from
// this node alone.
Node* IntegerNode::range_source() {
  if (p_index_) return current_indexed()->node;
  return p_value_;
}

// The range a write gets through: the node's own (Min, pMin...) within what the node it writes
// takes, so that no value inside the reported range is refused further down.
int64_t IntegerNode::compute_int_min() {
  Node* r = range_source();
  int64_t m = min_.present ? min_.get() : INT64_MIN;
  // Min 0 over a node whose minimum is 10 gives 10; an imposed minimum can raise that further.
  if (r) m = std::max(m, r->int_min());
  return std::max(m, imposed_min_);
}

int64_t IntegerNode::compute_int_max() {
  Node* r = range_source();
  int64_t m = max_.present ? max_.get() : INT64_MAX;
  if (r) m = std::min(m, r->int_max());
  return std::min(m, imposed_max_);
}

int64_t IntegerNode::compute_int_inc() {
  // An increment of the node's own takes precedence, and the index is then not evaluated for it.
  Node* r = inc_.present ? nullptr : range_source();
  int64_t i = inc_.present ? inc_.get() : r ? r->int_inc() : 1;
  if (i <= 0)
    GENAPI_THROW(OutOfRangeException,
                 "Node '" + std::string(name_) + "': increment " + std::to_string(i) + " is not positive");
  return i;
}

// Values keep the order of the ValidValueSet text. With bounded set, those outside the present
// range are left out; the increment plays no part.
int64_autovector_t IntegerNode::GetListOfValidValues(bool bounded) {
  MapGuard g(map_);
  int64_autovector_t out;
  for (int64_t v : valid_values_)
    if (!bounded || (v >= int_min() && v <= int_max())) out.push_back(v);
  return out;
}

ERepresentation IntegerNode::GetRepresentation() {
  if (representation_ != _UndefinedRepresentation) return representation_;
  // dynamic_cast of a null pointer yields null, so a node without pValue falls through to
  // PureNumber. to_string and from_string use this result, so the text form follows the node below
  // unless this one names its own.
  if (auto* i = dynamic_cast<IInteger*>(p_value_)) return i->GetRepresentation();
  return PureNumber;
}

int64_t IntegerNode::GetValue(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_int(Verify, IgnoreCache);
}

void IntegerNode::SetValue(int64_t value, bool Verify) {
  MapGuard g(map_);
  check_writable();
  set_int(value, Verify);
  check_device_error();
}

int64_t IntegerNode::GetMin() {
  MapGuard g(map_);
  return int_min();
}

int64_t IntegerNode::GetMax() {
  MapGuard g(map_);
  return int_max();
}

int64_t IntegerNode::GetInc() {
  MapGuard g(map_);
  return int_inc();
}

std::string IntegerNode::to_string(bool verify, bool ignore_cache) {
  return format_int(get_int(verify, ignore_cache), GetRepresentation());
}

void IntegerNode::from_string(const std::string& text, bool verify) {
  set_int(parse_int_text(text, GetRepresentation()), verify);
}

}  // namespace genapi::detail
