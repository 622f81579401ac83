/*
 * Implements what the node kinds share: reading common elements, working out access and caching
 * modes, answering values and limits, and converting numbers to and from text. Text reads and
 * writes take the map guard, check access and then call the kind's own hooks. Values and limits go
 * through memoized, which answers from a slot until the map's generation or last change makes it
 * stale, and otherwise calls a compute function of the kind. Walks over the reference graph mark
 * nodes with an epoch from the map. The settle steps depend on references already being read, and
 * access and recall later use their results.
 */
#include "node.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "numtext/numtext.hpp"
#include "text/text.hpp"
#include "xml_reader.h"

namespace genapi::detail {

void Node::configure_common(const XmlElement& el, Loader& loader) {
  std::string_view ns = el.attribute("NameSpace");
  name_space_ = ns == "Standard" ? Standard : Custom;
  // The node keeps its properties as a start and a count within the map's list, so they must lie
  // side by side: nothing else may add properties to the map until the loop is done.
  properties_begin_ = static_cast<uint32_t>(map_->property_count());
  // One switch over the tags: most children are the node kind's own and pass straight through.
  for (const auto& c : el.children()) {
    switch (c.tag) {
      case Tag::ToolTip: tool_tip_ = c.text; break;
      case Tag::Description: description_ = c.text; break;
      case Tag::DisplayName: display_name_ = c.text; break;
      case Tag::DocuURL: docu_url_ = c.text; break;
      case Tag::Visibility: {
        std::string_view v = Loader::text(c);
        if (v == "Beginner")
          visibility_ = Beginner;
        else if (v == "Expert")
          visibility_ = Expert;
        else if (v == "Guru")
          visibility_ = Guru;
        else if (v == "Invisible")
          visibility_ = Invisible;
        else
          loader.fail(*this, "unknown Visibility '" + std::string(v) + "'");
        break;
      }
      case Tag::IsDeprecated: deprecated_ = loader.yes_no(c, *this); break;
      case Tag::Streamable: streamable_ = loader.yes_no(c, *this); break;
      case Tag::EventID: {
        // Built digit by digit: 9A gives 9 * 16 + 10 = 154. A 0x prefix is refused, since x is no
        // hexadecimal digit, and empty text gives 0.
        uint64_t v = 0;
        for (char ch : c.text) {
          int d = (ch >= '0' && ch <= '9')   ? ch - '0'
                  : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                  : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10
                                             : -1;
          if (d < 0) loader.fail(*this, "EventID '" + std::string(c.text) + "' is not hexadecimal");
          v = v * 16 + static_cast<uint64_t>(d);
        }
        event_id_ = v;
        break;
      }
      case Tag::pIsImplemented:
        p_is_implemented_ = loader.ref(c, *this);
        // The three condition nodes are added as reads, because access() depends on their values;
        // pAlias, pError and pBlockPolling are only stored.
        add_read(p_is_implemented_);
        break;
      case Tag::pIsAvailable:
        p_is_available_ = loader.ref(c, *this);
        add_read(p_is_available_);
        break;
      case Tag::pIsLocked:
        p_is_locked_ = loader.ref(c, *this);
        add_read(p_is_locked_);
        break;
      case Tag::ImposedAccessMode: imposed_ = loader.access_mode(c, *this); break;
      case Tag::pAlias: alias_ = loader.ref(c, *this); break;
      case Tag::pBlockPolling: p_block_polling_ = loader.ref(c, *this); break;
      case Tag::pError: p_errors_.push_back(loader.ref(c, *this)); break;
      case Tag::pCastAlias: cast_alias_ = loader.ref(c, *this); break;
      case Tag::PollingTime: polling_time_ = loader.to_int(c, *this); break;
      // The link runs backwards: the node named here gets this one as its target, so a change
      // there invalidates this node.
      case Tag::pInvalidator: loader.ref(c, *this)->add_invalidation_target(this); break;
      // Links both ways, for GetSelectedFeatures and GetSelectingFeatures, and makes the selected
      // node an invalidation target, since its value may differ under another selector setting.
      case Tag::pSelected: {
        Node* s = loader.ref(c, *this);
        selected_.push_back(s);
        s->add_selecting(this);
        add_invalidation_target(s);
        break;
      }
      default: break;
    }
    // Leaf elements become properties, including those the switch ignored. An empty element is
    // stored with its default, or not at all when it has none; elements with children are left
    // out.
    if (!c.first_child) {
      std::string_view v = c.text.empty() ? Loader::text(c) : c.text;
      if (!v.empty()) {
        map_->add_property(c.name, v);
        ++properties_count_;
      }
    }
  }
}

// Fixes the access mode once where no condition node can alter it, so the references must have
// been read before. A port found on the way is kept aside, because access() asks for its mode each
// time.
void Node::settle_access() {
  if (p_is_implemented_ || p_is_available_ || p_is_locked_) return;
  EAccessMode mode = RW;
  const PortNode* port = nullptr;
  if (!settled_access(mode, port)) return;
  settled_mode_ = combine_access(mode, imposed_);
  settled_port_ = port;
  settled_ = true;
}

EAccessMode Node::access() const {
  if (settled_) return settled_port_ ? combine_access(settled_mode_, settled_port_->port_access()) : settled_mode_;
  // Most other nodes have no availability, lock or imposed limit: their own mode is the answer.
  if (!p_is_implemented_ && !p_is_available_ && !p_is_locked_ && imposed_ == RW)
    return combine_access(own_access(), RW);
  // The order gives the precedence: NI wins over NA, and after either the node's own mode is not
  // asked for.
  if (p_is_implemented_ && p_is_implemented_->get_int(false, false) == 0) return NI;
  if (p_is_available_ && p_is_available_->get_int(false, false) == 0) return NA;
  EAccessMode m = combine_access(own_access(), imposed_);
  // A lock takes away writing only: RW and RO become RO, WO becomes NA. The lock node is not read
  // when the mode is already NA or NI.
  if (p_is_locked_ && m != NA && m != NI && p_is_locked_->get_int(false, false) != 0) m = m == RW || m == RO ? RO : NA;
  return m;
}

EAccessMode Node::GetAccessMode() const {
  MapGuard g(map_);
  return access();
}

gcstring Node::GetName(bool FullQualified) const {
  if (!FullQualified) return gcstring(name_);
  return (name_space_ == Standard ? "Std::" : "Cust::") + std::string(name_);
}

ECachingMode Node::GetCachingMode() const {
  MapGuard g(map_);
  return const_cast<Node*>(this)->caching_mode_below();
}

ECachingMode Node::caching_mode_below() {
  // A value node caches as well as the registers below it allow: the lowest mode met going down
  // to the first node with a mode of its own (a node that reads nothing counts as WriteThrough).
  ECachingMode worst = own_caching_mode();
  if (worst != _UndefinedCachingMode) return worst;
  std::vector<Node*> todo{this};
  // A fresh epoch outdates older marks without clearing them. Marking a node when it is queued
  // lets it in once, so shared references are not walked twice and a cycle cannot loop forever.
  uint32_t epoch = map_->next_epoch();
  mark = epoch;
  while (!todo.empty()) {
    Node* n = todo.back();
    todo.pop_back();
    ECachingMode m = n->own_caching_mode();
    if (m == _UndefinedCachingMode && n->reads().empty()) m = WriteThrough;
    if (m != _UndefinedCachingMode) {
      // Relies on ECachingMode listing weaker caching first. The walk does not go below a node
      // that has a mode of its own.
      if (worst == _UndefinedCachingMode || m < worst) worst = m;
      continue;
    }
    for (Node* r : n->reads())
      if (r->mark != epoch) {
        r->mark = epoch;
        todo.push_back(r);
      }
  }
  return worst;
}

bool Node::caches_valid_below() {
  bool valid = true;
  // Every node on the way counts (value nodes keep nothing and answer true).
  std::vector<Node*> todo{this};
  uint32_t epoch = map_->next_epoch();
  mark = epoch;
  // Stops at the first invalid cache. Unlike caching_mode_below, it continues beneath nodes with
  // their own caching mode, so a stale node that a register itself reads counts too.
  while (!todo.empty() && valid) {
    Node* n = todo.back();
    todo.pop_back();
    valid = n->own_cache_valid();
    for (Node* r : n->reads())
      if (r->mark != epoch) {
        r->mark = epoch;
        todo.push_back(r);
      }
  }
  return valid;
}

void Node::GetChildren(NodeList_t& children) const {
  children.clear();
  for (Node* r : reads_) children.push_back(r);
}

void Node::GetParents(NodeList_t& parents) const {
  parents.clear();
  for (Node* d : dependents_) parents.push_back(d);
}

INodeMap* Node::GetNodeMap() const { return map_; }

namespace {
// The register nodes at the bottom of a node's value references.
void collect_terminals(Node* n, uint32_t epoch, std::vector<Node*>& out) {
  // A node reached by two paths is collected once, and a cycle ends here.
  if (n->mark == epoch) return;
  n->mark = epoch;
  if (n->own_caching_mode() != _UndefinedCachingMode) out.push_back(n);
  for (Node* r : n->reads()) collect_terminals(r, epoch, out);
}
}  // namespace

void Node::InvalidateNode() {
  MapGuard g(map_);
  std::vector<Node*> origins;
  collect_terminals(this, map_->next_epoch(), origins);
  // Caches are dropped before the propagation, which then starts from this node and the registers
  // found, as other nodes may depend on those registers too.
  for (Node* t : origins) t->drop_cache();
  origins.insert(origins.begin(), this);
  map_->propagate(origins);
}

CallbackHandleType Node::RegisterCallback(NodeCallbackFunction callback, ECallbackType type) {
  MapGuard g(map_);
  auto rec = std::make_shared<CallbackRecord>(CallbackRecord{this, std::move(callback), type});
  callbacks_.push_back(rec);
  // The handle is the record's address. The record is held by a shared_ptr, so growth of
  // callbacks_ does not move it and the handle stays usable.
  return reinterpret_cast<CallbackHandleType>(rec.get());
}

bool Node::DeregisterCallback(CallbackHandleType handle) {
  MapGuard g(map_);
  // The handle is only compared, never dereferenced, so an unknown one simply gives false.
  for (auto it = callbacks_.begin(); it != callbacks_.end(); ++it) {
    if (reinterpret_cast<CallbackHandleType>(it->get()) == handle) {
      callbacks_.erase(it);
      return true;
    }
  }
  return false;
}

bool Node::GetProperty(const gcstring& property_name, gcstring& value_str, gcstring& attribute_str) const {
  attribute_str.clear();
  value_str.clear();
  bool found = false;
  for (const auto& [k, v] : map_->properties(properties_begin_, properties_count_)) {
    if (k != property_name) continue;
    // Repeated elements are joined by tabs: two pSelected children A and B read as A, tab, B.
    if (found) value_str += "\t";
    value_str += v;
    found = true;
  }
  // Name comes from the node itself and replaces anything found under that key.
  if (property_name == "Name") {
    value_str = name_;
    return true;
  }
  return found;
}

void Node::GetPropertyNames(gcstring_vector& names) const {
  names.clear();
  names.push_back("Name");
  for (const auto& [k, v] : map_->properties(properties_begin_, properties_count_)) {
    bool seen = false;
    for (const auto& n : names) seen |= n == k;
    if (!seen) names.emplace_back(k);
  }
}

gcstring Node::ToString(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return to_string(Verify, IgnoreCache);
}

void Node::FromString(const gcstring& value, bool Verify) {
  MapGuard g(map_);
  check_writable();
  from_string(value, Verify);
  check_device_error();
}

bool Node::IsValueCacheValid() const {
  MapGuard g(map_);
  return const_cast<Node*>(this)->caches_valid_below();
}

void Node::GetSelectedFeatures(FeatureList_t& features) const {
  features.clear();
  for (Node* n : selected_) features.push_back(n);
}

void Node::GetSelectingFeatures(FeatureList_t& features) const {
  features.clear();
  for (Node* n : selecting_) features.push_back(n);
}

std::string Node::to_string(bool, bool) {
  GENAPI_THROW(LogicalErrorException, "Node '" + std::string(name_) + "' has no value to convert to text");
}

void Node::from_string(const std::string&, bool) {
  GENAPI_THROW(LogicalErrorException, "Node '" + std::string(name_) + "' has no value to set from text");
}

int64_t Node::compute_int(bool, bool) { throw_not_kind("an integer value"); }

// ---- values and limits, answered from the memo while it holds

namespace {
// These two bits sit at the bottom of Memo::stamp, below the generation; a third flag would need a
// wider shift in recall and remember.
constexpr unsigned kVerified = 1, kPastCache = 2;
unsigned read_flags(bool verify, bool ignore_cache) {
  return (verify ? kVerified : 0u) | (ignore_cache ? kPastCache : 0u);
}
}  // namespace

inline Node::Memo* Node::recall(Slot slot, unsigned flags) {
  Memo& m = memo_[slot];
  // A verified read in generation 5 is stamped 5 << 2 | 1 = 21, and 21 >> 2 is 5 again. While it
  // holds, it serves a plain read but not one past the caches, since the kPastCache bit is not
  // set.
  uint64_t computed = m.stamp >> 2;
  // Kept past the access: unless volatile or read past the caches, until the next change.
  bool holds = volatile_ || (m.stamp & kPastCache) ? computed == map_->generation() : computed >= map_->last_change();
  // A remembered read serves a read that asks for no more: a verified or device read serves a plain one.
  if (holds && (m.stamp & flags) == flags) return &m;
  return nullptr;
}

inline Node::Memo& Node::remember(Slot slot, unsigned flags) {
  Memo& m = memo_[slot];
  m.stamp = map_->generation() << 2 | flags;
  return m;
}

// Takes volatile_ over from the nodes read, so those must be settled before this one.
void Node::settle_volatile() {
  volatile_ = own_volatile();
  for (Node* r : reads()) volatile_ |= r->volatile_;
}

namespace {
// An integer limit of a float range, rounded inwards and held within 64 bits.
int64_t int_limit(double v, bool lower) {
  // A limit that is not a number counts as no limit on that side.
  if (std::isnan(v)) return lower ? INT64_MIN : INT64_MAX;
  // A range of 0.5 to 3.7 becomes 1 to 3, so no integer it admits lies outside the float range.
  return FormulaValue::of(lower ? std::ceil(v) : std::floor(v)).as_int();  // saturated
}
}  // namespace

// The generation is taken before computing: should the computation itself start a new one, the
// answer is not kept for it.
template <class T, class Compute>
T Node::memoized(Slot slot, unsigned flags, T Memo::*field, Compute compute) {
  if (Memo* m = recall(slot, flags)) return m->*field;
  uint64_t generation = map_->generation();
  map_->spend(this);
  // If compute throws, nothing is remembered and the next call tries again.
  T value = compute();
  if (generation == map_->generation()) remember(slot, flags).*field = value;
  return value;
}

int64_t Node::get_int(bool verify, bool ignore_cache) {
  // The kValue slot of a float-valued node belongs to get_float; an integer stored there would let
  // its stamp vouch for the wrong field.
  if (float_valued()) return compute_int(verify, ignore_cache);  // converted from the float value
  return memoized(kValue, read_flags(verify, ignore_cache), &Memo::i,
                  [&] { return compute_int(verify, ignore_cache); });
}

double Node::get_float(bool verify, bool ignore_cache) {
  // An integer node keeps its memo in Memo::i and is converted afterwards; beyond 2^53 not every
  // integer survives the conversion exactly.
  if (!float_valued()) return static_cast<double>(get_int(verify, ignore_cache));
  return memoized(kValue, read_flags(verify, ignore_cache), &Memo::f,
                  [&] { return compute_float(verify, ignore_cache); });
}

int64_t Node::int_min() {
  if (float_valued()) return int_limit(float_min(), true);
  return memoized(kMin, 0, &Memo::i, [&] { return compute_int_min(); });
}

int64_t Node::int_max() {
  if (float_valued()) return int_limit(float_max(), false);
  return memoized(kMax, 0, &Memo::i, [&] { return compute_int_max(); });
}

int64_t Node::int_inc() {
  // Computed at each call, because the kInc slot holds the float increment of such a node.
  if (float_valued()) return compute_int_inc();
  return memoized(kInc, 0, &Memo::i, [&] { return compute_int_inc(); });
}

double Node::float_min() {
  if (!float_valued()) return static_cast<double>(int_min());
  return memoized(kMin, 0, &Memo::f, [&] { return compute_float_min(); });
}

double Node::float_max() {
  if (!float_valued()) return static_cast<double>(int_max());
  return memoized(kMax, 0, &Memo::f, [&] { return compute_float_max(); });
}

double Node::float_inc() {
  if (!float_valued()) return static_cast<double>(int_inc());
  return memoized(kInc, 0, &Memo::f, [&] { return compute_float_inc(); });
}
void Node::set_int(int64_t, bool) { throw_not_kind("an integer value"); }
void Node::set_float(double value, bool verify) {
  // NaN and infinity have no integer counterpart, and llround gives no defined result for them.
  // Other halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  if (!std::isfinite(value))
    GENAPI_THROW(InvalidArgumentException, "Node '" + std::string(name_) + "': value is not a finite number");
  set_int(std::llround(value), verify);
}

int64_t Node::entry_value(std::string_view symbolic) {
  GENAPI_THROW(PropertyException,
               "Node '" + std::string(name_) + "' is not an enumeration; no entry '" + std::string(symbolic) + "'");
}

void Node::throw_not_kind(const char* what) const {
  GENAPI_THROW(LogicalErrorException, "Node '" + std::string(name_) + "' does not provide " + what);
}

void Node::impose(int64_t& limit, int64_t value) {
  MapGuard g(map_);
  limit = value;
  // Marks a change so that recall stops serving minimums and maximums computed under the old
  // limit.
  map_->note_change();
}

void Node::impose(double& limit, double value) {
  MapGuard g(map_);
  limit = value;
  map_->note_change();
}

void Node::check_readable() const {
  EAccessMode m = access();
  if (m != RO && m != RW)
    GENAPI_THROW(AccessException,
                 "Node '" + std::string(name_) + "' is not readable (access mode " + AccessModeName(m) + ")");
}

void Node::check_writable() const {
  EAccessMode m = access();
  if (m != WO && m != RW)
    GENAPI_THROW(AccessException,
                 "Node '" + std::string(name_) + "' is not writable (access mode " + AccessModeName(m) + ")");
}

void Node::changed() { map_->propagate({this}, this); }

void Node::check_device_error() {
  for (Node* e : p_errors_) {
    // Reads past the caches, since a kept error code could date from before the write. Zero means
    // no error, and the first other code ends the check with an exception.
    int64_t code = e->get_int(false, true);
    if (code == 0) continue;
    std::string what = std::to_string(code);
    if (auto* en = dynamic_cast<IEnumeration*>(e))
      if (IEnumEntry* entry = en->GetEntry(code)) {
        what = entry->GetSymbolic();
        std::string d = entry->GetNode()->GetDescription();
        if (!d.empty()) what += " (" + d + ")";
      }
    GENAPI_THROW(RuntimeException, "Node '" + std::string(name_) + "': the device reports error " + what);
  }
}

// ---- text forms ----

std::string format_int(int64_t v, ERepresentation repr) {
  char buf[64];
  // IPv4 text shows the low 32 bits and MAC text the low 48, highest byte first; bits above them
  // do not appear.
  auto u = static_cast<uint64_t>(v);
  switch (repr) {
    case HexNumber: return numtext::hex_text(u);
    case IPV4Address:
      std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", unsigned((u >> 24) & 0xFF), unsigned((u >> 16) & 0xFF),
                    unsigned((u >> 8) & 0xFF), unsigned(u & 0xFF));
      return buf;
    case MACAddress:
      std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned((u >> 40) & 0xFF),
                    unsigned((u >> 32) & 0xFF), unsigned((u >> 24) & 0xFF), unsigned((u >> 16) & 0xFF),
                    unsigned((u >> 8) & 0xFF), unsigned(u & 0xFF));
      return buf;
    default: return std::to_string(v);
  }
}

namespace {
// Succeeds only with exactly count parts, each non-empty, numeric in the given base to its end and
// at most 255. The last part runs to the end of the text, so a surplus separator stops from_chars
// early and fails. out is written on success only.
bool parse_octets(const std::string& t, char sep, int count, int base, uint64_t& out) {
  uint64_t v = 0;
  size_t p = 0;
  for (int i = 0; i < count; ++i) {
    size_t e = i + 1 < count ? t.find(sep, p) : t.size();
    if (e == std::string::npos || e == p) return false;
    unsigned long long part = 0;
    auto r = std::from_chars(t.data() + p, t.data() + e, part, base);
    if (r.ec != std::errc() || r.ptr != t.data() + e || part > 255) return false;
    v = (v << 8) | part;
    p = e + 1;
  }
  out = v;
  return true;
}
std::string trim_copy(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}
}  // namespace

int64_t parse_int_text(const std::string& text, ERepresentation repr) {
  std::string t = trim_copy(text);
  uint64_t octets = 0;
  // Text without a dot is read as a plain number even in this representation.
  if (repr == IPV4Address && t.find('.') != std::string::npos) {
    if (parse_octets(t, '.', 4, 10, octets)) return static_cast<int64_t>(octets);
    GENAPI_THROW(InvalidArgumentException, "'" + text + "' is not an IPv4 address");
  }
  if (repr == MACAddress && (t.find(':') != std::string::npos || t.find('-') != std::string::npos)) {
    if (parse_octets(t, t.find(':') != std::string::npos ? ':' : '-', 6, 16, octets))
      return static_cast<int64_t>(octets);
    GENAPI_THROW(InvalidArgumentException, "'" + text + "' is not a MAC address");
  }
  bool neg = false;
  size_t p = 0;
  // The sign is taken off by hand because from_chars accepts no plus and, for unsigned types, no
  // minus.
  if (p < t.size() && (t[p] == '-' || t[p] == '+')) neg = t[p++] == '-';
  int base = 10;
  if (t.size() > p + 1 && t[p] == '0' && (t[p + 1] == 'x' || t[p + 1] == 'X')) {
    base = 16;
    p += 2;
  }
  uint64_t v = 0;
  auto r = std::from_chars(t.data() + p, t.data() + t.size(), v, base);
  // Refuses trailing characters, and a bare sign or 0x prefix with no digits after it.
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || p == t.size())
    GENAPI_THROW(InvalidArgumentException, "'" + text + "' is not an integer");
  // Decimal text must fit int64_t, whose negative side reaches one further. Hexadecimal may use
  // all 64 bits, so 0xFFFFFFFFFFFFFFFF gives -1.
  if (base == 10 && v > (neg ? uint64_t(1) << 63 : uint64_t(INT64_MAX)))
    GENAPI_THROW(OutOfRangeException, "'" + text + "' does not fit into 64 bits");
  // Negating in unsigned arithmetic lets 2^63 become INT64_MIN without signed overflow.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

std::string format_float(double v) {
  char buf[64];
  // Gives the shortest text that reads back as the same double, whatever the locale; 64 characters
  // are more than it needs.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

double parse_float_text(const std::string& text) {
  const std::string_view t = numtext::trim(text);
  if (t.empty()) GENAPI_THROW(InvalidArgumentException, "empty text is not a number");
  // The C form whatever the process locale; hexadecimal, inf, nan and the ends of the range as C's
  // strtod reads them.
  const auto v = numtext::parse_real(t, {.hexadecimal = true, .non_finite = true, .saturate = true});
  // Asked before the general test so that a number out of range gets its own exception type.
  if (v.why == numtext::fault::out_of_range) GENAPI_THROW(OutOfRangeException, numtext::refusal(text, v.why));
  if (!v) GENAPI_THROW(InvalidArgumentException, numtext::refusal(text, v.why));
  return v.value;
}

// Blanks around the word and its case do not matter, so " True " is accepted; other words throw
// instead of counting as false.
bool parse_bool_text(const std::string& text) {
  std::string t = trim_copy(text);
  t = txt::ascii_lower(t);
  if (t == "1" || t == "true") return true;
  if (t == "0" || t == "false") return false;
  GENAPI_THROW(InvalidArgumentException, "'" + text + "' is not a boolean (true, false, 1 or 0)");
}

}  // namespace genapi::detail

namespace genapi::detail {

void check_int_range(std::string_view node, int64_t v, int64_t min, int64_t max, int64_t inc) {
  if (v < min)
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(node) + "': value " + std::to_string(v) +
                                          " must be greater than or equal to the minimum " + std::to_string(min));
  if (v > max)
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(node) + "': value " + std::to_string(v) +
                                          " must be smaller than or equal to the maximum " + std::to_string(max));
  if (inc > 1) {
    // Unsigned, because the distance can exceed int64_t: from INT64_MIN to INT64_MAX it is 2^64 -
    // 1. With minimum 3 and increment 4, 11 passes (8 % 4 = 0) and 12 does not.
    auto diff = static_cast<uint64_t>(v) - static_cast<uint64_t>(min);
    if (diff % static_cast<uint64_t>(inc) != 0)
      GENAPI_THROW(OutOfRangeException, "Node '" + std::string(node) + "': value " + std::to_string(v) +
                                            " is not on the increment " + std::to_string(inc) + " from " +
                                            std::to_string(min));
  }
}

void check_float_range(std::string_view node, double v, double min, double max) {
  // NaN compares false with both limits and would pass the two tests below.
  if (std::isnan(v)) GENAPI_THROW(OutOfRangeException, "Node '" + std::string(node) + "': value is not a number");
  if (v < min)
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(node) + "': value " + format_float(v) +
                                          " must be greater than or equal to the minimum " + format_float(min));
  if (v > max)
    GENAPI_THROW(OutOfRangeException, "Node '" + std::string(node) + "': value " + format_float(v) +
                                          " must be smaller than or equal to the maximum " + format_float(max));
}

}  // namespace genapi::detail
