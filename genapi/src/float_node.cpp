// Float: reads and writes its own value, pValue, or the indexed entry chosen by pIndex;
// Min/Max from constants or pointers, within the range of pValue (or the indexed node); Inc from a
// constant or pointer.
#include <algorithm>
#include <cmath>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

// Offers each child to configure_value_child first, so only what that call does not claim is
// matched against the display settings here.
void FloatNode::configure(const XmlElement& el, Loader& loader) {
  for (const auto& c : el.children()) {
    if (configure_value_child(c, *this, loader)) continue;
    const Tag t = c.tag;
    if (t == Tag::Representation)
      representation_ = loader.representation(c, *this);
    else if (t == Tag::DisplayNotation) {
      if (c.text == "Automatic")
        notation_ = fnAutomatic;
      else if (c.text == "Fixed")
        notation_ = fnFixed;
      else if (c.text == "Scientific")
        notation_ = fnScientific;
      else
        loader.fail(*this, "unknown DisplayNotation '" + std::string(c.text) + "'");
    } else if (t == Tag::DisplayPrecision)
      precision_ = loader.to_int(c, *this);
  }
  // Checked after the loop because the index may come later in the XML than the entries it
  // selects.
  if (!indexed_.empty() && !p_index_) loader.fail(*this, "ValueIndexed without pIndex");
}

EAccessMode FloatNode::own_access() const { return value_access(); }

// An index wins over pValue, and pValue over the node's own value; set_float picks its target in
// the same order, so a write lands where the next read looks.
double FloatNode::compute_float(bool verify, bool ignore_cache) {
  double v;
  if (p_index_) {
    Indexed* ix = current_indexed();
    v = ix->node ? ix->node->get_float(verify, ignore_cache) : ix->value;
  } else {
    v = p_value_ ? p_value_->get_float(verify, ignore_cache) : value_;
  }
  if (verify) check_float_range(name_, v, float_min(), float_max());
  return v;
}

// The fraction is cut off and large values are clamped: 2.9 gives 2, 1e30 the largest int64_t.
int64_t FloatNode::compute_int(bool verify, bool ignore_cache) {
  double v = get_float(verify, ignore_cache);
  return FormulaValue::of(v).as_int();
}

void FloatNode::set_float(double value, bool verify) {
  if (verify) {
    check_float_range(name_, value, float_min(), float_max());
    if (inc_.present) {
      double inc = float_inc();
      // Steps are counted from the minimum, not from zero: with minimum 0.5 and increment 0.25,
      // 1.25 is step 3 and passes, while 1.3 is step 3.2 and throws. The tolerance absorbs
      // rounding; an increment of zero or less turns the test off.
      double steps = (value - float_min()) / inc;
      if (inc > 0 && std::fabs(steps - std::round(steps)) > 1e-6)
        GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': value " + format_float(value) +
                                              " is not on the increment " + format_float(inc));
    }
  }
  if (p_index_) {
    Indexed* ix = current_indexed();
    if (ix->node)
      ix->node->set_float(value, verify);
    else {
      ix->value = value;
      changed();
    }
  } else if (p_value_) {
    p_value_->set_float(value, verify);
  } else {
    value_ = value;
    changed();
  }
}

// Null when the value is held in this node or in an indexed constant; then no other node narrows
// the range.
Node* FloatNode::range_source() {
  if (p_index_) return current_indexed()->node;
  return p_value_;
}

// As IntegerNode's: the own range within what the node written to takes.
double FloatNode::compute_float_min() {
  Node* r = range_source();
  double m = min_.present ? min_.get() : -1.7976931348623157e308;
  // The highest lower bound wins: own minimum 0 over a target minimum of 10 gives 10.
  if (r) m = std::max(m, r->float_min());
  return std::max(m, imposed_min_);
}

double FloatNode::compute_float_max() {
  Node* r = range_source();
  double m = max_.present ? max_.get() : 1.7976931348623157e308;
  if (r) m = std::min(m, r->float_max());
  return std::min(m, imposed_max_);
}

// Throws without an increment, so set_float tests inc_.present before asking; the increment of a
// node behind pValue is not taken over.
double FloatNode::compute_float_inc() {
  if (!inc_.present) GENAPI_THROW(PropertyException, "Node '" + std::string(name_) + "' has no increment");
  return inc_.get();
}

double FloatNode::GetValue(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_float(Verify, IgnoreCache);
}

void FloatNode::SetValue(double value, bool Verify) {
  // The guard comes before the access check and lasts until return, so check, write and device
  // error query form one guarded section.
  MapGuard g(map_);
  check_writable();
  set_float(value, Verify);
  check_device_error();
}

double FloatNode::GetMin() {
  MapGuard g(map_);
  return float_min();
}

double FloatNode::GetMax() {
  MapGuard g(map_);
  return float_max();
}

double FloatNode::GetInc() {
  MapGuard g(map_);
  return float_inc();
}

std::string FloatNode::to_string(bool verify, bool ignore_cache) {
  return format_float(get_float(verify, ignore_cache));
}

void FloatNode::from_string(const std::string& text, bool verify) { set_float(parse_float_text(text), verify); }

}  // namespace genapi::detail
