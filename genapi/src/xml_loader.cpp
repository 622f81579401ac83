/*
 * Turns the XML text of a device description into a NodeMapImpl. build_node_map parses it and runs
 * the Builder in a fixed order: collect creates and names the nodes, configure fills them from
 * their elements, and check_chains refuses loops and overlong chains. References may point
 * forward, so elements are interpreted only after the named nodes exist. The Loader turns element
 * text into values and throws with the node's name. Nodes stay tied to their XML elements until
 * the last step; then the text moves into the map, because node names are views of it.
 */
#include "xml_loader.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "loader.h"
#include "numtext/numtext.hpp"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

// ---- Loader: references and values, every failure naming the node.

std::string_view Loader::text(const XmlElement& el) {
  // A default applies only to an empty element that is present; an absent one does not come
  // through here.
  if (!el.text.empty()) return el.text;
  // The elements of GenApi schema 1.1 that carry a default value.
  switch (el.tag) {
    case Tag::Visibility: return "Beginner";
    case Tag::IsDeprecated: return "No";
    case Tag::ImposedAccessMode: return "RW";
    case Tag::Streamable: return "No";
    case Tag::AccessMode: return "RO";
    case Tag::Cachable: return "WriteThrough";
    case Tag::Sign: return "Unsigned";
    case Tag::Endianess: return "LittleEndian";
    case Tag::Slope: return "Automatic";
    case Tag::IsLinear: return "No";
    case Tag::IsSelfClearing: return "No";
    case Tag::SwapEndianess: return "No";
    case Tag::CacheChunkData: return "No";
    default: return el.text;
  }
}

void Loader::fail(const Node& node, const std::string& problem) const { fail(node.name(), problem); }

// Always throws, which is why the converters below can end in it without returning a value.
void Loader::fail(std::string_view node_name, const std::string& problem) const {
  throw RuntimeException("Node '" + std::string(node_name) + "': " + problem, __FILE__, __LINE__);
}

// No node has an empty name: an empty reference fails the lookup and is told apart here.
void Loader::no_node(std::string_view name, const Node& from, std::string_view element) const {
  if (name.empty()) fail(from, std::string(element) + " names no node");
  fail(from, std::string(element) + " refers to unknown node '" + std::string(name) + "'");
}

// Accepts an optional minus sign, then decimal digits or 0x and hexadecimal digits; `what` names
// the element in the error. The value is gathered unsigned, so 0xFFFFFFFFFFFFFFFF is accepted and
// returned as -1.
int64_t Loader::to_int(std::string_view text, const Node& from, std::string_view what) const {
  std::string_view t = text;
  bool neg = false;
  if (!t.empty() && t[0] == '-') {
    neg = true;
    t.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for the prefix, so it is read as decimal and refused at the 'x'.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  // The digits of the base and nothing else, within 64 bits (as std::from_chars takes them), a
  // digit a step: descriptions hold thousands of addresses, lengths and bit numbers.
  uint64_t v = 0;
  // Tested after the sign is removed, so "-" alone is refused as well as an empty text.
  bool ok = !t.empty();
  for (char ch : t) {
    unsigned d;
    if (ch >= '0' && ch <= '9')
      d = static_cast<unsigned>(ch - '0');
    else if (base == 16 && (ch | 0x20) >= 'a' && (ch | 0x20) <= 'f')
      d = static_cast<unsigned>((ch | 0x20) - 'a' + 10);
    else {
      ok = false;
      break;
    }
    // Checks before multiplying, as the product would wrap unnoticed. In hexadecimal the top four
    // bits must still be clear; in decimal 1844674407370955161 may take one more digit up to 5,
    // giving 18446744073709551615, the largest 64-bit value.
    if (base == 16 ? v >> 60 != 0 : v > 1844674407370955161u || (v == 1844674407370955161u && d > 5)) {
      ok = false;  // past 64 bits
      break;
    }
    v = v * static_cast<unsigned>(base) + d;
  }
  if (!ok) fail(from, std::string(what) + " '" + std::string(text) + "' is not an integer");
  // Negates in unsigned arithmetic, which is defined for every value, including the one whose
  // result is the smallest int64_t.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Uses the raw text, not text(): an empty number has no default and fails.
int64_t Loader::to_int(const XmlElement& el, const Node& from) const { return to_int(el.text, from, el.name); }

double Loader::to_float(const XmlElement& el, const Node& from) const {
  std::string_view t = el.text;
  // Hexadecimal text takes the integer path, because the real parser is told to refuse it.
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return static_cast<double>(to_int(el, from));
  // xs:double: the C form whatever the process locale, INF and NaN included; beyond the range, INF.
  const auto v = numtext::parse_real(t, {.hexadecimal = false, .non_finite = true, .saturate = true});
  if (!v) fail(from, std::string(el.name) + " " + numtext::refusal(t, v.why));
  return v.value;
}

bool Loader::yes_no(const XmlElement& el, const Node& from) const {
  std::string_view t = text(el);
  if (t == "Yes") return true;
  if (t == "No") return false;
  fail(from, std::string(el.name) + " must be Yes or No, not '" + std::string(t) + "'");
}

EAccessMode Loader::access_mode(const XmlElement& el, const Node& from) const {
  std::string_view t = text(el);
  if (t == "RW") return RW;
  if (t == "RO") return RO;
  if (t == "WO") return WO;
  if (t == "NA") return NA;
  if (t == "NI") return NI;
  fail(from, "unknown access mode '" + std::string(t) + "'");
}

ECachingMode Loader::caching_mode(const XmlElement& el, const Node& from) const {
  std::string_view t = text(el);
  if (t == "WriteThrough") return WriteThrough;
  if (t == "WriteAround") return WriteAround;
  if (t == "NoCache") return NoCache;
  fail(from, "unknown caching mode '" + std::string(t) + "'");
}

ERepresentation Loader::representation(const XmlElement& el, const Node& from) const {
  static const std::pair<std::string_view, ERepresentation> names[] = {
      {"Linear", Linear},       {"Logarithmic", Logarithmic}, {"Boolean", Boolean},      {"PureNumber", PureNumber},
      {"HexNumber", HexNumber}, {"IPV4Address", IPV4Address}, {"MACAddress", MACAddress}};
  // Compares the raw text, so an empty Representation is an error and not a default.
  for (const auto& [n, r] : names)
    if (el.text == n) return r;
  fail(from, "unknown representation '" + std::string(el.text) + "'");
}

EEndianess Loader::endianess(const XmlElement& el, const Node& from) const {
  std::string_view t = text(el);
  if (t == "LittleEndian") return LittleEndian;
  if (t == "BigEndian") return BigEndian;
  fail(from, "unknown endianess '" + std::string(t) + "'");
}

ESign Loader::sign(const XmlElement& el, const Node& from) const {
  std::string_view t = text(el);
  if (t == "Signed") return Signed;
  if (t == "Unsigned") return Unsigned;
  fail(from, "unknown sign '" + std::string(t) + "'");
}

// The element's name decides: a leading 'p', as in pValue, means a reference to a node, otherwise
// the text is a literal. `present` lets the caller tell an absent element from a literal 0.
void Loader::int_source(const XmlElement& el, const Node& from, IntSource& out) const {
  out.present = true;
  if (!el.name.empty() && el.name[0] == 'p')
    out.node = ref(el, from);
  else
    out.value = to_int(el, from);
}

void Loader::float_source(const XmlElement& el, const Node& from, FloatSource& out) const {
  out.present = true;
  if (!el.name.empty() && el.name[0] == 'p')
    out.node = ref(el, from);
  else
    out.value = to_float(el, from);
}

// Makes an unnamed formula inside another node's element into a node of its own. The counter runs
// over the whole load, so names such as "Gain#address3" do not repeat. It is configured on the
// spot because it is not in the Builder's pending list.
Node* Loader::create_hidden(const XmlElement& el, const Node& owner) {
  const std::string number = std::to_string(++hidden_count_);
  Node* raw = map_.make<IntSwissKnifeNode>(map_.storage().join({owner.name(), "#address", number}));
  raw->configure_common(el, *this);
  raw->configure(el, *this);
  return raw;
}

// ---- building

namespace {

// Remembers which element a node was created from, so that configure can return to it. The
// pointers refer into the XmlDocument, which must outlive the list.
struct Pending {
  Node* node;
  const XmlElement* element;
  const XmlElement* struct_entry = nullptr;  // for StructReg entries: the entry, element is the StructReg
};

template <class Kind>
Node* make(NodeMapImpl& map, std::string_view name) {
  return map.make<Kind>(name);
}
Node* make_int_reg(NodeMapImpl& map, std::string_view name) { return map.make<IntRegNode>(name, false); }
Node* make_masked_int_reg(NodeMapImpl& map, std::string_view name) { return map.make<IntRegNode>(name, true); }

// Maps an element's tag to the function that creates its node. IntReg and MaskedIntReg share a
// class and differ only in the flag passed to it.
Node* make_node(Tag kind, NodeMapImpl& map, std::string_view name) {
  using Factory = Node* (*)(NodeMapImpl&, std::string_view);
  // A constant table: no allocation, nothing to tear down when a producer is unloaded.
  static constexpr std::pair<Tag, Factory> kinds[] = {
      {Tag::Category, make<CategoryNode>},
      {Tag::Integer, make<IntegerNode>},
      {Tag::IntReg, make_int_reg},
      {Tag::MaskedIntReg, make_masked_int_reg},
      {Tag::Float, make<FloatNode>},
      {Tag::FloatReg, make<FloatRegNode>},
      {Tag::Converter, make<ConverterNode>},
      {Tag::IntConverter, make<IntConverterNode>},
      {Tag::SwissKnife, make<SwissKnifeNode>},
      {Tag::IntSwissKnife, make<IntSwissKnifeNode>},
      {Tag::Enumeration, make<EnumerationNode>},
      {Tag::Boolean, make<BooleanNode>},
      {Tag::Command, make<CommandNode>},
      {Tag::String, make<StringNode>},
      {Tag::StringReg, make<StringRegNode>},
      {Tag::Register, make<RegisterNode>},
      {Tag::Port, make<PortNode>},
  };
  for (const auto& [tag, factory] : kinds)
    if (kind == tag) return factory(map, name);
  // Node, ConfRom, TextDesc, IntKey, AdvFeatureLock, SmartFeature: kept as plain nodes so that
  // references to them stay valid.
  return make<PlainNode>(map, name);
}

class Builder {
 public:
  Builder(NodeMapImpl& map, const XmlDocument& doc) : map_(map), doc_(doc), loader_(map) {}

  void reserve(size_t nodes) { pending_.reserve(nodes); }

  // Creates the nodes without reading their settings. The order of pending_ is document order,
  // with the entries of an Enumeration directly after it.
  void collect(const XmlElement& parent) {
    for (const auto& el : parent.children()) {
      if (el.tag == Tag::Group) {
        // A Group makes no node; its members join the same flat set of names as the others.
        collect(el);
        continue;
      }
      if (el.tag == Tag::StructReg) {
        for (const auto& entry : el.children()) {
          if (entry.tag != Tag::StructEntry) continue;
          // The StructReg itself gets no node: each StructEntry becomes a masked integer register,
          // and both elements are kept because its settings come from the two together.
          Node* n = map_.make<IntRegNode>(name_of(entry), true);
          pending_.push_back({n, &el, &entry});
          add(n, entry);
        }
        continue;
      }
      Node* raw = make_node(el.tag, map_, name_of(el));
      pending_.push_back({raw, &el});
      add(raw, el);
      if (el.tag == Tag::Enumeration) {
        // The cast holds because the table in make_node creates an EnumerationNode for this tag.
        auto* en = static_cast<EnumerationNode*>(raw);
        const std::string_view name = raw->name();
        size_t count = 0;
        // Counted first so the array is allocated once at its final size; the loop below uses the
        // same test and therefore fills every slot.
        for (const auto& ee : el.children()) count += ee.tag == Tag::EnumEntry;
        std::span<EnumEntryNode*> entries = map_.storage().array<EnumEntryNode*>(count);
        size_t i = 0;
        for (const auto& ee : el.children()) {
          if (ee.tag != Tag::EnumEntry) continue;
          std::string_view entry_name = ee.attribute("Name");
          if (entry_name.empty()) loader_.fail(name, "EnumEntry without Name");
          // The name includes the enumeration's, so two enumerations can both have an entry "Off":
          // they become "EnumEntry_A_Off" and "EnumEntry_B_Off". The short name is kept as the
          // symbolic one.
          auto* e = map_.make<EnumEntryNode>(map_.storage().join({"EnumEntry_", name, "_", entry_name}));
          e->set_symbolic(entry_name);
          entries[i++] = e;
          pending_.push_back({e, &ee});
          add(e, ee);
        }
        en->set_entries(entries);
      }
    }
  }

  void configure() {
    for (const Pending& p : pending_) {
      if (p.struct_entry) {
        p.node->configure_common(*p.struct_entry, loader_);
        static_cast<IntRegNode*>(p.node)->configure_struct_entry(*p.element, *p.struct_entry, loader_);
      } else {
        p.node->configure_common(*p.element, loader_);
        p.node->configure(*p.element, loader_);
      }
    }
    // Runs between the two passes: by now every pending node has been configured and has declared
    // what it reads, and finish can rely on the others being configured.
    map_.settle_links();
    for (const Pending& p : pending_) {
      p.node->finish(loader_);
      // A polling time of 0 counts as polled; only a negative one means none.
      if (p.node->GetPollingTime() >= 0) map_.add_polled(p.node);
    }
  }

  // Value references must not loop (a read would never end) nor run deeper than kMaxChain: a read
  // recurses along them, so a hostile description could otherwise exhaust the stack of the process
  // that loads it. Categories likewise, for whoever walks the tree.
  void check_chains() {
    for (Node* n : map_.all_nodes()) n->color = 0;
    for (Node* n : map_.all_nodes())
      if (n->color == 0)
        dfs(
            n, [](Node* x) { return x->reads(); }, [](Node* x) { return x->eval_weight(); }, "reference", true);
    for (Node* n : map_.all_nodes()) n->color = 0;
    for (Node* n : map_.all_nodes()) {
      auto* c = n->as_category();
      if (c && c->color == 0)
        dfs(
            c, category_children, [](Node*) { return 1; }, "category", false);
    }
  }

 private:
  // A node that is not a category has no children here, which ends the walk at the features.
  static std::span<Node* const> category_children(Node* x) {
    auto* c = x->as_category();
    return c ? std::span<Node* const>(c->features()) : std::span<Node* const>();
  }

  // settle: the walk follows value references, so each node's settles after the nodes it reads.
  template <class Children, class Weight>
  void dfs(Node* start, Children children, Weight weight, const char* what, bool settle) {
    // Iterative, so a long chain cannot exhaust the stack here either. One stack for every walk:
    // a walk starts at each node not yet reached.
    auto& stack = stack_;
    stack.assign(1, {start, 0});
    // Colors: 0 is not reached, 1 is on the current path, 2 is done. Callers start only at nodes
    // of color 0.
    start->color = 1;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto& kids = children(f.node);
      if (f.next >= kids.size()) {
        // Every child is done: the longest chain from here is known.
        int below = 0;
        for (Node* k : kids) below = std::max(below, k->chain);
        // The node's own weight is added to its deepest child: over children with chains 2 and 5,
        // a node of weight 1 gets 6. Children are finished first, so the limit is reported at the
        // first node that exceeds it.
        f.node->chain = below + weight(f.node);
        if (f.node->chain > kMaxChain)
          loader_.fail(*f.node, std::string(what) + " chain deeper than " + std::to_string(kMaxChain) + " levels");
        f.node->color = 2;
        if (settle) {
          f.node->settle_access();
          f.node->settle_volatile();
        }
        stack.pop_back();
        continue;
      }
      Node* k = kids[f.next++];
      // Meeting a node that is still on the path closes a loop. A node of color 2 is merely shared
      // by several parents, and its chain is already known.
      if (k->color == 1) {
        std::string path;
        bool on = false;
        for (const Frame& s : stack) {
          // Leaves out the part of the path before the loop: with A, B, C on the stack and C
          // reading B, the message shows "B -> C -> B".
          if (s.node == k) on = true;
          if (on) path.append(s.node->name()).append(" -> ");
        }
        path.append(k->name());
        loader_.fail(*k, std::string(what) + " cycle: " + path);
      }
      if (k->color == 0) {
        k->color = 1;
        // May reallocate the stack and so invalidate f, which is therefore advanced before this
        // point and not used after it.
        stack.push_back({k, 0});
      }
    }
  }

  // A view of the description, which the node map keeps.
  std::string_view name_of(const XmlElement& el) {
    std::string_view name = el.attribute("Name");
    if (name.empty())
      throw RuntimeException("<" + std::string(el.name) + "> at line " + std::to_string(doc_.line(el)) + " has no Name",
                             __FILE__, __LINE__);
    return name;
  }

  // All nodes share one set of names, entries of enumerations and structures included, so a
  // duplicate anywhere fails the load.
  void add(Node* n, const XmlElement& el) {
    if (!map_.add_name(n))
      loader_.fail(*n, "duplicate node name (second definition at line " + std::to_string(doc_.line(el)) + ")");
  }

  struct Frame {
    Node* node;
    size_t next;
  };

  NodeMapImpl& map_;
  const XmlDocument& doc_;
  Loader loader_;
  std::vector<Pending> pending_;
  std::vector<Frame> stack_;  // of the chain walks
};

}  // namespace

// Returns a complete map or throws; on failure the half-built map is destroyed with its
// unique_ptr.
std::unique_ptr<NodeMapImpl> build_node_map(std::string xml, const std::string& device_name) {
  auto doc = XmlDocument::parse(std::move(xml));
  const XmlElement& root = doc->root();
  if (root.name != "RegisterDescription")
    throw RuntimeException("XML root element is <" + std::string(root.name) + ">, not <RegisterDescription>", __FILE__,
                           __LINE__);
  auto map = std::make_unique<NodeMapImpl>(device_name);
  map->set_info(std::string(root.attribute("ModelName")), std::string(root.attribute("VendorName")),
                std::string(root.attribute("ToolTip")));
  map->reserve(doc->element_count() / 4, doc->element_count());  // a node takes a few elements; a guess saves rehashing
  Builder b(*map, *doc);
  b.reserve(doc->element_count() / 4);
  b.collect(root);
  b.configure();
  b.check_chains();
  // Comes last because the elements and the line numbers in error messages are needed until the
  // checks are over, and the document itself ends with this function.
  map->keep_text(doc->release_text());
  return map;
}

}  // namespace genapi::detail
