// Boolean: true when the value (held here or in pValue) equals OnValue, false for OffValue.
#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

// Translates between a boolean and a pair of integers, on_ and off_. Reads by GetValue, to_string
// and compute_int end in get_bool, and writes by SetValue, set_int and from_string end in
// set_bool, so the translation lives in those two. GetValue and SetValue hold the map guard and
// check access before going in; the inner methods do neither themselves. Without pValue the state
// is value_, and on_ and off_ do not affect it.
void BooleanNode::configure(const XmlElement& el, Loader& loader) {
  for (const auto& c : el.children()) {
    if (c.tag == Tag::Value)
      value_ = loader.to_int(c, *this) != 0;
    else if (c.tag == Tag::pValue) {
      p_value_ = loader.ref(c, *this);
      add_read(p_value_);
    } else if (c.tag == Tag::OnValue)
      on_ = loader.to_int(c, *this);
    else if (c.tag == Tag::OffValue)
      off_ = loader.to_int(c, *this);
  }
  // Tested after the loop because the elements may come in any order and either may keep its
  // default.
  if (on_ == off_) loader.fail(*this, "OnValue equals OffValue");
}

bool BooleanNode::get_bool(bool ignore_cache) {
  if (!p_value_) return value_;
  int64_t v = p_value_->get_int(false, ignore_cache);
  if (v == on_) return true;
  if (v == off_) return false;
  // With OnValue 1 and OffValue 0, a target holding 2 ends here instead of counting as true.
  GENAPI_THROW(OutOfRangeException, "Node '" + std::string(name_) + "': value " + std::to_string(v) +
                                        " is neither OnValue " + std::to_string(on_) + " nor OffValue " +
                                        std::to_string(off_));
}

void BooleanNode::set_bool(bool value, bool verify) {
  if (p_value_) {
    p_value_->set_int(value ? on_ : off_, verify);
  } else {
    value_ = value;
    changed();
  }
}

// The integer form is 1 or 0 whatever OnValue is: with OnValue 5, true reads as 1, and set_int(7)
// writes 5.
int64_t BooleanNode::compute_int(bool, bool ignore_cache) { return get_bool(ignore_cache) ? 1 : 0; }
void BooleanNode::set_int(int64_t value, bool verify) { set_bool(value != 0, verify); }

bool BooleanNode::GetValue(bool, bool IgnoreCache) const {
  auto* self = const_cast<BooleanNode*>(this);
  MapGuard g(map_);
  check_readable();
  return self->get_bool(IgnoreCache);
}

void BooleanNode::SetValue(bool value, bool Verify) {
  MapGuard g(map_);
  check_writable();
  set_bool(value, Verify);
  check_device_error();
}

std::string BooleanNode::to_string(bool, bool ignore_cache) { return get_bool(ignore_cache) ? "1" : "0"; }
void BooleanNode::from_string(const std::string& text, bool verify) { set_bool(parse_bool_text(text), verify); }

}  // namespace genapi::detail
