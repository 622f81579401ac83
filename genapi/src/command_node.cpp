// Command: Execute writes CommandValue to pValue (or keeps it here); IsDone reads pValue afresh
// and reports done once it no longer holds CommandValue (always done when pValue cannot be read).
#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

void CommandNode::configure(const XmlElement& el, Loader& loader) {
  for (const auto& c : el.children()) {
    if (c.tag == Tag::Value)
      value_ = loader.to_int(c, *this);
    else if (c.tag == Tag::pValue) {
      p_value_ = loader.ref(c, *this);
      add_read(p_value_);
    } else if (c.tag == Tag::CommandValue || c.tag == Tag::pCommandValue) {
      loader.int_source(c, *this, command_value_);
      if (command_value_.node) add_read(command_value_.node);
    }
  }
  if (!command_value_.present) loader.fail(*this, "command without CommandValue or pCommandValue");
}

EAccessMode CommandNode::own_access() const {
  if (!p_value_) return RW;
  EAccessMode m = p_value_->access();
  return m == RO ? NA : m;  // a command must be able to write
}

void CommandNode::Execute(bool Verify) {
  MapGuard g(map_);
  check_writable();
  int64_t v = command_value_.get();
  if (p_value_) {
    p_value_->set_int(v, Verify);
    // The device clears the command itself: what was cached is stale from now on.
    p_value_->InvalidateNode();
  } else {
    value_ = v;
    changed();
  }
  check_device_error();
}

bool CommandNode::IsDone(bool) {
  MapGuard g(map_);
  if (!p_value_) return true;
  if (!IsReadable(p_value_->access())) return true;
  bool done = p_value_->get_int(false, true) != command_value_.get();
  return done;
}

std::string CommandNode::to_string(bool, bool) { return IsDone(false) ? "1" : "0"; }

void CommandNode::from_string(const std::string& text, bool verify) {
  if (parse_bool_text(text)) Execute(verify);
}

}  // namespace genapi::detail
