// Enumeration and EnumEntry: the enumeration reads and writes an integer (held here or in pValue);
// entries name the values. Writes accept only values of available entries.
#include <string_view>
#include <unordered_set>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

// Keeps an integer as the enumeration's state and uses the entries to give it names and to
// restrict what may be written. Reads go through compute_int and writes through set_int, both
// reaching pValue when there is one and value_ otherwise; the text forms translate a symbolic name
// to or from a number around them. find_value and find_symbolic do the matching and answer null
// when nothing fits, so each caller decides whether that is an error. The public methods take the
// map guard before touching this state.
void EnumEntryNode::configure(const XmlElement& el, Loader& loader) {
  bool has_value = false;
  for (const auto& c : el.children()) {
    if (c.tag == Tag::Value) {
      value_ = loader.to_int(c, *this);
      has_value = true;
    } else if (c.tag == Tag::NumericValue) {
      numeric_ = loader.to_float(c, *this);
      has_numeric_ = true;
    } else if (c.tag == Tag::Symbolic)
      symbolic_ = c.text;
    else if (c.tag == Tag::IsSelfClearing)
      self_clearing_ = loader.yes_no(c, *this);
  }
  // Zero is a usable entry value, so a flag, not value_ itself, tells whether Value was given.
  if (!has_value) loader.fail(*this, "enumeration entry without Value");
}

// entries_ must already be filled and the entries configured when this runs, because their names
// are compared here. Only names must be unique; two entries may share a value.
void EnumerationNode::configure(const XmlElement& el, Loader& loader) {
  for (const auto& c : el.children()) {
    if (c.tag == Tag::Value)
      value_ = loader.to_int(c, *this);
    else if (c.tag == Tag::pValue) {
      p_value_ = loader.ref(c, *this);
      add_read(p_value_);
    }
  }
  // Entries read by the entries' availability matter to the enumeration's users too.
  for (EnumEntryNode* e : entries_) add_read(e);
  // Two entries of one name: most enumerations have a few entries, compared pairwise; a set for many.
  auto twice = [&](EnumEntryNode* e) {
    loader.fail(*this, "two entries with the symbolic name '" + std::string(e->symbolic()) + "'");
  };
  // At 32 entries the pairwise way costs at most 496 comparisons and needs no hash table.
  if (entries_.size() <= 32) {
    for (size_t i = 1; i < entries_.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (same_text(entries_[j]->symbolic(), entries_[i]->symbolic())) twice(entries_[i]);
  } else {
    std::unordered_set<std::string_view> seen;
    seen.reserve(entries_.size());
    for (EnumEntryNode* e : entries_)
      if (!seen.insert(e->symbolic()).second) twice(e);
  }
}

// When entries share a value the first in entries_ wins, so that one supplies the name and the
// availability.
EnumEntryNode* EnumerationNode::find_value(int64_t v) const {
  for (EnumEntryNode* e : entries_)
    if (e->value() == v) return e;
  return nullptr;
}

EnumEntryNode* EnumerationNode::find_symbolic(std::string_view s) const {
  for (EnumEntryNode* e : entries_)
    if (e->symbolic() == s) return e;
  return nullptr;
}

// pValue is read without verification; verify here only demands that the number belongs to an
// entry. With it off, an unmatched number is returned as it is.
int64_t EnumerationNode::compute_int(bool verify, bool ignore_cache) {
  int64_t v = p_value_ ? p_value_->get_int(false, ignore_cache) : value_;
  if (verify && !find_value(v))
    GENAPI_THROW(OutOfRangeException,
                 "Node '" + std::string(name_) + "': value " + std::to_string(v) + " matches no entry");
  return v;
}

// With verify off neither test runs and any integer is written, even one without an entry. That is
// why the entry is looked up again after the write and may be null there.
void EnumerationNode::set_int(int64_t value, bool verify) {
  if (verify) {
    EnumEntryNode* e = find_value(value);
    if (!e)
      GENAPI_THROW(OutOfRangeException,
                   "Node '" + std::string(name_) + "': value " + std::to_string(value) + " matches no entry");
    if (!IsAvailable(e->access()))
      GENAPI_THROW(AccessException,
                   "Node '" + std::string(name_) + "': entry '" + std::string(e->symbolic()) + "' is not available");
  }
  if (p_value_) {
    p_value_->set_int(value, verify);
    // The device resets a self-clearing entry by itself: the cached value is stale at once.
    if (EnumEntryNode* e = find_value(value); e && e->IsSelfClearing()) p_value_->InvalidateNode();
  } else {
    value_ = value;
    changed();
  }
}

// Unavailable entries count too, and the range may have gaps: values -1, 3 and 7 give -1 to 7,
// though 5 is refused by a verified write. Without entries the answer is 0 rather than the
// INT64_MAX the search starts from.
int64_t EnumerationNode::compute_int_min() {
  int64_t m = INT64_MAX;
  for (EnumEntryNode* e : entries_) m = std::min(m, e->value());
  return entries_.empty() ? 0 : m;
}

int64_t EnumerationNode::compute_int_max() {
  int64_t m = INT64_MIN;
  for (EnumEntryNode* e : entries_) m = std::max(m, e->value());
  return entries_.empty() ? 0 : m;
}

// Answers for unavailable entries as well, unlike from_string.
int64_t EnumerationNode::entry_value(std::string_view symbolic) {
  EnumEntryNode* e = find_symbolic(symbolic);
  if (!e)
    GENAPI_THROW(PropertyException, "Node '" + std::string(name_) + "' has no entry '" + std::string(symbolic) + "'");
  return e->value();
}

std::string EnumerationNode::to_string(bool verify, bool ignore_cache) {
  int64_t v = get_int(verify, ignore_cache);
  EnumEntryNode* e = find_value(v);
  // Thrown even with verify off, since a number without an entry has no text form.
  if (!e)
    GENAPI_THROW(OutOfRangeException,
                 "Node '" + std::string(name_) + "': value " + std::to_string(v) + " matches no entry");
  return std::string(e->symbolic());
}

// The match is exact, including case. Availability is checked here whatever verify says, because
// set_int skips that test when verify is off.
void EnumerationNode::from_string(const std::string& text, bool verify) {
  EnumEntryNode* e = find_symbolic(text);
  if (!e) GENAPI_THROW(InvalidArgumentException, "Node '" + std::string(name_) + "' has no entry '" + text + "'");
  if (!IsAvailable(e->access()))
    GENAPI_THROW(AccessException, "Node '" + std::string(name_) + "': entry '" + text + "' is not available");
  set_int(e->value(), verify);
}

// Availability is asked afresh on every call, so the list can differ between calls; GetEntries
// returns the unavailable entries too.
void EnumerationNode::GetSymbolics(StringList_t& symbolics) {
  MapGuard g(map_);
  symbolics.clear();
  for (EnumEntryNode* e : entries_)
    if (IsAvailable(e->access())) symbolics.emplace_back(e->symbolic());
}

void EnumerationNode::GetEntries(NodeList_t& entries) {
  MapGuard g(map_);
  entries.clear();
  for (EnumEntryNode* e : entries_) entries.push_back(e);
}

void EnumerationNode::SetIntValue(int64_t value, bool Verify) {
  MapGuard g(map_);
  check_writable();
  set_int(value, Verify);
  check_device_error();
}

int64_t EnumerationNode::GetIntValue(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_int(Verify, IgnoreCache);
}

IEnumEntry* EnumerationNode::GetEntryByName(const gcstring& symbolic) {
  MapGuard g(map_);
  return find_symbolic(symbolic);
}

IEnumEntry* EnumerationNode::GetEntry(int64_t value) {
  MapGuard g(map_);
  return find_value(value);
}

IEnumEntry* EnumerationNode::GetCurrentEntry(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  // Null when the value read matches no entry, where to_string would throw; callers that turn
  // Verify off must expect it.
  return find_value(get_int(Verify, IgnoreCache));
}

}  // namespace genapi::detail
