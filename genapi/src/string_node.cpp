// String: a text held here, or read from and written to pValue (a StringReg or another String).
#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

void StringNode::configure(const XmlElement& el, Loader& loader) {
  for (const auto& c : el.children()) {
    if (c.tag == Tag::Value)
      value_ = std::string(c.text);
    else if (c.tag == Tag::pValue) {
      Node* n = loader.ref(c, *this);
      // At most one of the two pointers ends up set, and the get, set and length methods test them
      // in the same order. With neither set, the node holds its own text.
      p_value_ = dynamic_cast<StringRegNode*>(n);
      p_string_ = dynamic_cast<StringNode*>(n);
      if (!p_value_ && !p_string_) loader.fail(*this, "pValue '" + std::string(n->name()) + "' is not a string node");
      // Recorded as a read so that the load's chain check finds Strings whose pValue links form a
      // loop; get_string would recurse along them without end.
      add_read(n);
    }
  }
}

std::string StringNode::get_string(bool verify, bool ignore_cache) {
  if (p_value_) return p_value_->get_string(ignore_cache);
  if (p_string_) return p_string_->get_string(verify, ignore_cache);
  return value_;
}

void StringNode::set_string(const std::string& text, bool verify) {
  if (p_value_)
    p_value_->set_string(text, verify);
  else if (p_string_)
    p_string_->set_string(text, verify);
  else {
    value_ = text;
    // Reached only for a text held here: a forwarded write ends in the target's own set_string.
    changed();
  }
}

gcstring StringNode::GetValue(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_string(Verify, IgnoreCache);
}

void StringNode::SetValue(const gcstring& value, bool Verify) {
  MapGuard g(map_);
  check_writable();
  set_string(value, Verify);
  check_device_error();
}

// A chain of Strings reports the limit of the StringReg at its end; a text held in a node has no
// register to bound it.
int64_t StringNode::GetMaxLength() {
  MapGuard g(map_);
  if (p_value_) return p_value_->GetMaxLength();
  if (p_string_) return p_string_->GetMaxLength();
  return INT64_MAX;
}

}  // namespace genapi::detail
