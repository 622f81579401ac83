// What the node kinds use while reading their elements: reference resolution and value parsing,
// each failure naming the node and the problem.
#pragma once

#include <string>
#include <string_view>

#include "genapi/types.h"
#include "node.h"
#include "node_map_impl.h"
#include "xml_reader.h"

namespace genapi::detail {

struct XmlElement;

class Loader {
 public:
  explicit Loader(NodeMapImpl& map) : map_(map) {}

  [[noreturn]] void fail(const Node& node, const std::string& problem) const;
  [[noreturn]] void fail(std::string_view node_name, const std::string& problem) const;

  // The element's text; an empty element whose kind the schema gives a default means that default.
  static std::string_view text(const XmlElement& el);
  // The node named by the element's text; throws when no such node exists. Inline: a load
  // resolves every reference, and only the failure needs the words.
  Node* ref(const XmlElement& el, const Node& from) const { return ref_name(el.text, from, el.name); }
  Node* ref_name(std::string_view name, const Node& from, std::string_view element) const {
    if (Node* n = map_.find(name)) return n;
    no_node(name, from, element);
  }
  int64_t to_int(const XmlElement& el, const Node& from) const;
  int64_t to_int(std::string_view text, const Node& from, std::string_view what) const;
  double to_float(const XmlElement& el, const Node& from) const;
  bool yes_no(const XmlElement& el, const Node& from) const;
  EAccessMode access_mode(const XmlElement& el, const Node& from) const;
  ECachingMode caching_mode(const XmlElement& el, const Node& from) const;
  ERepresentation representation(const XmlElement& el, const Node& from) const;
  EEndianess endianess(const XmlElement& el, const Node& from) const;
  ESign sign(const XmlElement& el, const Node& from) const;
  // An int or float source from a constant element or a pointer element.
  void int_source(const XmlElement& el, const Node& from, IntSource& out) const;
  void float_source(const XmlElement& el, const Node& from, FloatSource& out) const;
  // Builds an unnamed helper node (the IntSwissKnife inside a register's address).
  Node* create_hidden(const XmlElement& el, const Node& owner);
  NodeMapImpl& map() const { return map_; }

 private:
  [[noreturn]] void no_node(std::string_view name, const Node& from, std::string_view element) const;
  NodeMapImpl& map_;
  int hidden_count_ = 0;
};

}  // namespace genapi::detail
