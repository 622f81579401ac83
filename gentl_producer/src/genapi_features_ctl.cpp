/*
 * Reads, writes and describes GenApi features by name, handing callers error codes where the
 * library throws. A getter or setter finds the node in the map, checks its access mode, casts it
 * to the interface it needs and then reads or sets it. Integer nodes written as a number or as
 * text meet in set_in_range, which checks the limits and may round to a valid step. Feature lists
 * come from walking categories, and get_node_info combines the smaller queries into one record.
 * Range and text refusals also leave their words as the last error.
 */
#include "genapi_features_ctl.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <genapi/exceptions.h>
#include <genapi/interfaces.h>
#include <gentl_common/float_limits.h>

#include "gentl_state.h"
#include "numtext/numtext.hpp"
#include "zt_log.h"

namespace zt_genapi {

using namespace genapi;

namespace {

constexpr GC_ERROR ok = GC_ERR_SUCCESS;

// Nodes that are not implemented or not available fail both tests, so they are reported as not
// readable or not writable rather than as not found.
bool readable(EAccessMode m) { return m == RO || m == RW; }
bool writable(EAccessMode m) { return m == WO || m == RW; }

// Node of that name; throws when the reference holds no node map.
INode* find_node(const node_map_ref* map, const char* name) {
  // The throw ends in the caller's catch-all and becomes ZT_ERR_EXCEPTION, while a null name comes
  // back as no node and becomes ZT_ERR_NOT_FOUND.
  if (!map) GENAPI_THROW(LogicalErrorException, "no node map reference");
  if (!name) return nullptr;
  return map->_GetNode(name);
}

// Said in the log: a consumer's standard output is its own.
void print_not_readable(const char* name, EAccessMode mode) {
  if (mode == WO)
    ZT_LOG_INFO("{} is writable", name);
  else
    ZT_LOG_INFO("{} is not writable", name);
}

// Callers pass only digit groups already matched by a pattern, at most three characters long, so
// the conversion can neither fail nor overflow.
uint64_t parse_group(const std::string& text, int base) { return std::stoull(text, nullptr, base); }

// A value outside [Min, Max] is refused with its own value in the words of
// the last error; inside, it is rounded to a valid step (said in the log).
GC_ERROR set_in_range(IInteger* i, const char* name, int64_t value, bool round) {
  const int64_t min = i->GetMin(), max = i->GetMax();
  if (value < min || value > max) {
    gentl::record_error_text(ZT_ERR_EXCEPTION, fmt::format("{}: value {} is outside [{}, {}]", name, value, min, max));
    return ZT_ERR_EXCEPTION;
  }
  int64_t inc = 1;
  // A node that cannot tell its increment is treated as having step 1, which turns rounding off
  // instead of failing the write.
  try {
    inc = i->GetInc();
  } catch (...) {
    inc = 1;
  }
  // Without rounding the value goes to the node exactly as given, which suits addresses and
  // hexadecimal values, where a silently changed number would be a different setting.
  const int64_t rounded = round ? round_into_range(value, min, max, inc) : value;
  if (rounded != value) ZT_LOG_INFO("{}: {} rounded to {} (increment {} from {})", name, value, rounded, inc, min);
  i->SetValue(rounded, true);
  return ok;
}

}  // namespace

// Moves a value up to the next valid step, not to the nearest, and goes down only when the step
// above would pass the maximum. With min 10, max 100 and increment 8, 19 becomes 26: the remainder
// is 1, so 7 is added. 99 also has remainder 1, but only 1 is left up to the maximum, so it
// becomes 98. A value outside the range comes back unchanged; the caller has to refuse it.
int64_t round_into_range(int64_t value, int64_t min, int64_t max, int64_t increment) {
  if (increment <= 1 || value < min || value > max) return value;
  // Valid values are min + k * increment; unsigned arithmetic keeps the
  // distance exact over the whole 64-bit range.
  const uint64_t step = static_cast<uint64_t>(increment);
  const uint64_t r = (static_cast<uint64_t>(value) - static_cast<uint64_t>(min)) % step;
  if (r == 0) return value;
  const uint64_t headroom = static_cast<uint64_t>(max) - static_cast<uint64_t>(value);
  if (step - r <= headroom) return static_cast<int64_t>(static_cast<uint64_t>(value) + (step - r));
  // The step above would pass Max: the largest valid step below.
  return static_cast<int64_t>(static_cast<uint64_t>(value) - r);
}

GC_ERROR get_boolean(const node_map_ref* map, const char* name, bool* value) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!readable(node->GetAccessMode())) return ZT_ERR_NOT_READABLE;
    auto* b = dynamic_cast<IBoolean*>(node);
    if (!b) return ZT_ERR_NOT_BOOLEAN;
    // The second argument is GenApi's IgnoreCache: a cachable node is read afresh instead of from
    // its cached copy. The other getters that pass IsCachable do the same.
    const bool v = b->GetValue(false, node->IsCachable());
    if (value) *value = v;
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Reads integers, enumerations and booleans as a number. The limits are zeroed first, so an early
// failure leaves zeros there while the value stays as it was. Any output pointer may be null.
GC_ERROR get_integer(const node_map_ref* map, const char* name, int64_t* value, int64_t* minimum, int64_t* maximum,
                     int64_t* increment) {
  if (minimum) *minimum = 0;
  if (maximum) *maximum = 0;
  if (increment) *increment = 0;
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!readable(node->GetAccessMode())) return ZT_ERR_NOT_READABLE;
    const EInterfaceType type = node->GetPrincipalInterfaceType();
    if (type == intfIEnumeration) {
      auto* e = dynamic_cast<IEnumeration*>(node);
      if (!e) return ZT_ERR_NOT_ENUM;
      IEnumEntry* entry = e->GetCurrentEntry(false, node->IsCachable());
      if (!entry) return ZT_ERR_NOT_FOUND_BY_GENAPI;
      const int64_t v = entry->GetValue();
      if (value) *value = v;
      // An enumeration has no range, so both limits repeat the current entry's value and the
      // increment stays 0. An entry with value 5 gives 5, 5, 5 and 0.
      if (minimum) *minimum = v;
      if (maximum) *maximum = v;
      return ok;
    }
    if (type == intfIBoolean) {
      bool b = false;
      // Delegates the read, so a boolean gives 0 or 1 and its limits stay at the zeros set above.
      const GC_ERROR rc = get_boolean(map, name, &b);
      if (rc == ok && value) *value = b ? 1 : 0;
      return rc;
    }
    auto* i = dynamic_cast<IInteger*>(node);
    if (!i) return ZT_ERR_NOT_INTEGER;
    const int64_t v = i->GetValue(false, node->IsCachable());
    if (value) *value = v;
    if (minimum) *minimum = i->GetMin();
    if (maximum) *maximum = i->GetMax();
    // An increment that cannot be read is reported as 0 and does not spoil the value and limits
    // already stored.
    if (increment) {
      try {
        *increment = i->GetInc();
      } catch (...) {
        *increment = 0;
      }
    }
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Follows get_integer's order: limits are zeroed before the lookup, and the value is written only
// after a successful read. Only a node with the float interface is accepted; an integer node is
// not converted.
GC_ERROR get_float(const node_map_ref* map, const char* name, double* value, double* minimum, double* maximum,
                   double* increment) {
  if (minimum) *minimum = 0;
  if (maximum) *maximum = 0;
  if (increment) *increment = 0;
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!readable(node->GetAccessMode())) return ZT_ERR_NOT_READABLE;
    auto* f = dynamic_cast<IFloat*>(node);
    if (!f) return ZT_ERR_NOT_FLOAT;
    const double v = f->GetValue(false, node->IsCachable());
    if (value) *value = v;
    gentl::put_float_limits(*f, minimum, maximum, increment, 0.01);
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Gives the value as text for each kind handled below; the text is changed only on success.
// Commands and categories have no value to show and end in the default case.
GC_ERROR get_string(const node_map_ref* map, const char* name, std::string& text) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    const EAccessMode mode = node->GetAccessMode();
    if (!readable(mode)) {
      print_not_readable(name, mode);
      return ZT_ERR_NOT_READABLE;
    }
    switch (node->GetPrincipalInterfaceType()) {
      case intfIInteger:
      case intfIBoolean:
      case intfIFloat:
      case intfIString:
      case intfIRegister: {
        auto* v = dynamic_cast<IValue*>(node);
        if (!v) return ZT_ERR_NOT_FOUND_BY_GENAPI;
        text = v->ToString(false, node->IsCachable());
        return ok;
      }
      case intfIEnumeration: {
        auto* e = dynamic_cast<IEnumeration*>(node);
        // The cast is checked together with the entry, so a failed cast and a missing current
        // entry give the same code. Unlike the value kinds above, the entry may come from the
        // cache.
        IEnumEntry* entry = e ? e->GetCurrentEntry(false, false) : nullptr;
        if (!entry) return ZT_ERR_NOT_ENUM;
        text = entry->GetSymbolic();
        return ok;
      }
      default: return ZT_ERR_NOT_FOUND_BY_GENAPI;
    }
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Uses the node only to learn the register's address and length; the bytes are then read through
// the port, not through the node. The port handle must therefore belong to the device this map
// describes. The size is the buffer's capacity on entry and the register's length on return.
GC_ERROR get_register(void* port_handle, const node_map_ref* map, const char* name, void* buffer, size_t* size) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    const EAccessMode mode = node->GetAccessMode();
    if (!readable(mode)) {
      print_not_readable(name, mode);
      return ZT_ERR_NOT_READABLE;
    }
    if (node->GetPrincipalInterfaceType() != intfIRegister) return ZT_ERR_NOT_FOUND_BY_GENAPI;
    auto* r = dynamic_cast<IRegister*>(node);
    if (!r) return ZT_ERR_NOT_FOUND_BY_GENAPI;
    // Exactly the register's bytes: never more than it holds, never past a
    // buffer shorter than the register.
    const auto length = static_cast<size_t>(r->GetLength());
    if (!size || !buffer) return GC_ERR_INVALID_PARAMETER;
    // For a 16-byte register and a size of 8, the size becomes 16 and nothing is read, so the
    // caller can retry with a large enough buffer.
    if (*size < length) {
      *size = length;
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    *size = length;
    return GCReadPort(port_handle, static_cast<uint64_t>(r->GetAddress()), buffer, size);
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Counterpart of get_register: the node supplies address and length, and the port does the write.
// A buffer shorter than the register is refused with the needed length, since a partial write
// would leave old bytes behind; from a longer one only the register's length is written.
GC_ERROR set_register(void* port_handle, const node_map_ref* map, const char* name, const void* buffer, size_t* size) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!writable(node->GetAccessMode())) return ZT_ERR_NOT_WRITABLE;
    if (node->GetPrincipalInterfaceType() != intfIRegister) return ZT_ERR_NOT_FOUND_BY_GENAPI;
    auto* r = dynamic_cast<IRegister*>(node);
    if (!r) return ZT_ERR_NOT_FOUND_BY_GENAPI;
    const auto length = static_cast<size_t>(r->GetLength());
    if (!size || !buffer) return GC_ERR_INVALID_PARAMETER;
    if (*size < length) {
      *size = length;
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    *size = length;
    return GCWritePort(port_handle, static_cast<uint64_t>(r->GetAddress()), buffer, size);
  } catch (const GenericException& e) {
    ZT_LOG_ERROR("set error {}", e.GetDescription());
    return ZT_ERR_EXCEPTION;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Accepts enumerations only, unlike get_string, and leaves the output alone on failure. A missing
// current entry gives the same code as a node that is no enumeration.
GC_ERROR get_enum_symbolic(const node_map_ref* map, const char* name, std::string& symbolic) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!readable(node->GetAccessMode())) return ZT_ERR_NOT_READABLE;
    auto* e = dynamic_cast<IEnumeration*>(node);
    if (!e) return ZT_ERR_NOT_ENUM;
    IEnumEntry* entry = e->GetCurrentEntry(false, node->IsCachable());
    if (!entry) return ZT_ERR_NOT_ENUM;
    symbolic = entry->GetSymbolic();
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Mirrors get_integer: the same call sets an enumeration by its entry value, a boolean by zero or
// non-zero, and an integer within its limits. Only the integer path rounds; an enumeration value
// has to match an entry, since there is no step to round to.
GC_ERROR set_integer(const node_map_ref* map, const char* name, int64_t value) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!writable(node->GetAccessMode())) return ZT_ERR_NOT_WRITABLE;
    const EInterfaceType type = node->GetPrincipalInterfaceType();
    if (type == intfIEnumeration) {
      auto* e = dynamic_cast<IEnumeration*>(node);
      if (!e) return ZT_ERR_NOT_ENUM;
      e->SetIntValue(value, true);
      return ok;
    }
    if (type == intfIBoolean) {
      auto* b = dynamic_cast<IBoolean*>(node);
      if (!b) return ZT_ERR_NOT_BOOLEAN;
      b->SetValue(value != 0, true);
      return ok;
    }
    auto* i = dynamic_cast<IInteger*>(node);
    if (!i) return ZT_ERR_NOT_INTEGER;
    return set_in_range(i, name, value, true);
  } catch (const GenericException& e) {
    ZT_LOG_ERROR("{}: {}", name, e.GetDescription());
    return ZT_ERR_EXCEPTION;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// No rounding or range check is done here: the true argument asks the node to verify the value,
// and a refusal arrives as an exception.
GC_ERROR set_float(const node_map_ref* map, const char* name, double value) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!writable(node->GetAccessMode())) return ZT_ERR_NOT_WRITABLE;
    auto* f = dynamic_cast<IFloat*>(node);
    if (!f) return ZT_ERR_NOT_FLOAT;
    f->SetValue(value, true);
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

GC_ERROR set_boolean(const node_map_ref* map, const char* name, bool value) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!writable(node->GetAccessMode())) return ZT_ERR_NOT_WRITABLE;
    auto* b = dynamic_cast<IBoolean*>(node);
    if (!b) return ZT_ERR_NOT_BOOLEAN;
    b->SetValue(value, true);
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Looks the name up first and then sets the entry's number, so an unknown or null name is refused
// before anything is written.
GC_ERROR set_enum_symbolic(const node_map_ref* map, const char* name, const char* symbolic) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!writable(node->GetAccessMode())) return ZT_ERR_NOT_WRITABLE;
    auto* e = dynamic_cast<IEnumeration*>(node);
    if (!e) return ZT_ERR_NOT_ENUM;
    IEnumEntry* entry = symbolic ? e->GetEntryByName(symbolic) : nullptr;
    if (!entry) return ZT_ERR_NOT_FOUND_BY_GENAPI;
    e->SetIntValue(entry->GetValue(), true);
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

namespace {

// A number that is all of the text (blanks around it allowed), in the C form whatever the
// process locale: "1500.5" is never cut to 1500, nor "ff zz" to 0xFF. Throws std::invalid_argument
// with the words of the refusal.
template <class T>
T whole_integer(const std::string& text, int base) {
  const auto v = numtext::parse_integer<T>(numtext::trim(text), base);
  if (!v)
    throw std::invalid_argument(numtext::refusal(text, v.why, base == 16 ? "a hexadecimal integer" : "an integer"));
  return v.value;
}

// Real-number counterpart of whole_integer: the text has to be a number as a whole, and a refusal
// is thrown with its words, which set_string passes on as the last error.
double whole_real(const std::string& text) {
  const auto v = numtext::parse_real(numtext::trim(text));
  if (!v) throw std::invalid_argument(numtext::refusal(text, v.why));
  return v.value;
}

// Integer text by representation. Throws std::invalid_argument or
// std::out_of_range when the text holds no acceptable value.
int64_t integer_from_text(IInteger* node, const std::string& text, bool& round) {
  // Only plain numbers set this to true. Addresses and hexadecimal values are to be taken exactly
  // or refused, not moved to a neighbouring step.
  round = false;
  switch (node->GetRepresentation()) {
    case IPV4Address: {
      static const std::regex ipv4(R"((\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3}))");
      std::smatch m;
      // The whole text has to match, so blanks around an address are refused, unlike around plain
      // numbers.
      if (!std::regex_match(text, m, ipv4)) throw std::invalid_argument("not an IPv4 address");
      uint64_t v = 0;
      for (int g = 1; g <= 4; ++g) {
        const uint64_t part = parse_group(m[g].str(), 10);
        // The pattern lets through up to three digits, so 256 to 999 have to be caught here;
        // otherwise the extra bits would spill into the part before.
        if (part > 255) throw std::out_of_range("IPv4 address part above 255");
        v = (v << 8) | part;
      }
      return static_cast<int64_t>(v);
    }
    case MACAddress: {
      static const std::regex mac(
          "([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]([0-9A-Fa-f]{2})[:-]([0-9A-"
          "Fa-f]{2})");
      std::smatch m;
      if (!std::regex_match(text, m, mac)) throw std::invalid_argument("not a MAC address");
      uint64_t v = 0;
      // Six two-digit groups fill the low 48 bits, first group highest, so the result is never
      // negative. 00:11:22:33:44:55 becomes 0x001122334455.
      for (int g = 1; g <= 6; ++g) v = (v << 8) | parse_group(m[g].str(), 16);
      return static_cast<int64_t>(v);
    }
    case HexNumber:
      // Shown in hexadecimal, yet a decimal number typed means what it says ("10" is ten, as the
      // value gentl_info prints must read back as itself); the refusal's words are the hexadecimal ones.
      if (const auto v = numtext::parse_hex_shown<int64_t>(numtext::trim(text))) return v.value;
      return whole_integer<int64_t>(text, 16);
    default: round = true; return whole_integer<int64_t>(text, 10);
  }
}

// Says in words why a text was refused, as the last error of the call.
GC_ERROR refused(const char* name, const std::string& why) {
  gentl::record_error_text(ZT_ERR_EXCEPTION, fmt::format("{}: {}", name ? name : "", why));
  return ZT_ERR_EXCEPTION;
}

}  // namespace

// Writes any supported kind of node from text, choosing the conversion by the node's principal
// interface. A null text counts as an empty one. Conversion failures are thrown by the helpers
// above and turned into a code with words in the handlers below.
GC_ERROR set_string(const node_map_ref* map, const char* name, const char* text) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!writable(node->GetAccessMode())) return ZT_ERR_NOT_WRITABLE;
    const std::string s = text ? text : "";
    switch (node->GetPrincipalInterfaceType()) {
      case intfIInteger: {
        auto* i = dynamic_cast<IInteger*>(node);
        if (!i) return ZT_ERR_NOT_FOUND_BY_GENAPI;
        bool round = false;
        const int64_t v = integer_from_text(i, s, round);
        // The flag set while parsing decides here whether an off-step value is rounded or handed
        // on as typed.
        return set_in_range(i, name, v, round);
      }
      case intfIBoolean: {
        auto* b = dynamic_cast<IBoolean*>(node);
        if (!b) return ZT_ERR_NOT_FOUND_BY_GENAPI;
        // Accepts three spellings of each word; other text has to be a whole decimal number, where
        // non-zero means true. "2" sets true, while "tRUE" is refused as not a number.
        bool v;
        if (s == "true" || s == "True" || s == "TRUE")
          v = true;
        else if (s == "false" || s == "False" || s == "FALSE")
          v = false;
        else
          v = whole_integer<int32_t>(s, 10) != 0;
        b->SetValue(v, true);
        return ok;
      }
      case intfIFloat: {
        auto* f = dynamic_cast<IFloat*>(node);
        if (!f) return ZT_ERR_NOT_FOUND_BY_GENAPI;
        f->SetValue(whole_real(s), true);
        return ok;
      }
      case intfIString: {
        auto* str = dynamic_cast<IString*>(node);
        if (!str) return ZT_ERR_NOT_FOUND_BY_GENAPI;
        str->SetValue(s, true);
        return ok;
      }
      case intfIRegister: {
        auto* r = dynamic_cast<IRegister*>(node);
        if (!r) return ZT_ERR_NOT_FOUND_BY_GENAPI;
        // The terminating zero is part of what is written, so "abc" is sent as 4 bytes.
        r->Set(reinterpret_cast<const uint8_t*>(s.c_str()), static_cast<int64_t>(s.size() + 1), true);
        return ok;
      }
      case intfIEnumeration: {
        auto* e = dynamic_cast<IEnumeration*>(node);
        if (!e) return ZT_ERR_NOT_FOUND_BY_GENAPI;
        IEnumEntry* entry = e->GetEntryByName(s);
        if (!entry) return ZT_ERR_NOT_FOUND_BY_GENAPI;
        e->SetIntValue(entry->GetValue(), true);
        return ok;
      }
      default: return ZT_ERR_NOT_FOUND_BY_GENAPI;
    }
  } catch (const GenericException& e) {
    return refused(name, e.GetDescription());
  } catch (const std::exception& e) {
    return refused(name, e.what());
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Starts the command and returns; it does not wait for the command to report that it is done. A
// caller that needs completion has to poll for it.
GC_ERROR call_command(const node_map_ref* map, const char* name) {
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!writable(node->GetAccessMode())) return ZT_ERR_NOT_WRITABLE;
    auto* c = dynamic_cast<ICommand*>(node);
    if (!c) return ZT_ERR_NOT_COMMAND;
    c->Execute(true);
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Tells whether a node exists and whether it is streamable. An uninitialised map and a null name
// count as a missing node: the state becomes 0, 0 and the call fails. A node that is found gives 1
// in the second field. With a null map the state is not touched.
GC_ERROR get_node_state(const node_map_ref* map, const char* name, node_state* state) {
  if (!map) return GC_ERR_ERROR;
  try {
    INode* node = map->_IsInitialized() && name ? map->_GetNode(name) : nullptr;
    if (!node) {
      if (state) *state = node_state{0, 0};
      return GC_ERR_ERROR;
    }
    const bool streamable = node->IsStreamable();
    if (state) *state = node_state{static_cast<uint8_t>(streamable ? 1 : 0), 1};
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

namespace {

// Appends the category's features in order, depth first, so a subcategory stands just before its
// own features. Entries are added to the list as they are found.
void walk_category(ICategory* category, bool descend, std::vector<feature_entry>& list) {
  FeatureList_t features;
  category->GetFeatures(features);
  for (IValue* value : features) {
    try {
      INode* node = value ? value->GetNode() : nullptr;
      if (!node) continue;
      feature_entry entry{node->GetName(false), static_cast<int32_t>(node->GetAccessMode()),
                          static_cast<int32_t>(node->GetPrincipalInterfaceType())};
      // Visibility decides only whether the node itself is listed. An invisible category is still
      // descended into, so its visible features appear in the list.
      if (node->GetVisibility() < Invisible) list.push_back(entry);
      if (descend && entry.interface_type == intfICategory) {
        if (auto* sub = dynamic_cast<ICategory*>(node)) walk_category(sub, true, list);
      }
    } catch (...) {
      // A feature that cannot be described is left out; the walk goes on.
    }
  }
}

}  // namespace

// Lists the features of one category, either replacing the list or appending to it. The list is
// cleared before the lookup, so with clear_first a failed call leaves it empty. A missing, not
// implemented or empty category, or a node of another kind, gives the same code.
GC_ERROR get_features(const node_map_ref* map, const char* category, std::vector<feature_entry>& list,
                      bool clear_first) {
  if (!map || !category) return GC_ERR_INVALID_PARAMETER;
  if (clear_first) list.clear();
  try {
    INode* node = map->_GetNode(category);
    if (!node || node->GetAccessMode() == NI || node->GetPrincipalInterfaceType() != intfICategory)
      return ZT_ERR_NOT_FOUND_BY_GENAPI;
    auto* cat = dynamic_cast<ICategory*>(node);
    if (!cat) return ZT_ERR_NOT_FOUND_BY_GENAPI;
    FeatureList_t features;
    cat->GetFeatures(features);
    if (features.empty()) return ZT_ERR_NOT_FOUND_BY_GENAPI;
    // Root is listed one level deep, which gives its top categories; any other category is walked
    // down through all its subcategories.
    walk_category(cat, std::strcmp(category, "Root") != 0, list);
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Since get_features does not descend from Root, the result holds Root's direct entries; their
// names can be passed to get_features to go deeper.
GC_ERROR get_all_features(const node_map_ref* map, std::vector<feature_entry>& list) {
  if (!map) return GC_ERR_INVALID_PARAMETER;
  return get_features(map, "Root", list, true);
}

namespace {

// Shared frame for the property readers below: finds the node, applies fn and stores the result.
// It does not check readability, because these properties describe the node and not its value, and
// can be asked of a write-only or unavailable node. The output is written only on success.
template <typename Fn>
GC_ERROR node_property(const node_map_ref* map, const char* name, int32_t* out, Fn fn) {
  if (!map) return GC_ERR_ERROR;
  try {
    INode* node = map->_IsInitialized() && name ? map->_GetNode(name) : nullptr;
    if (!node) return GC_ERR_ERROR;
    const int32_t v = fn(node);
    if (out) *out = v;
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

}  // namespace

GC_ERROR get_visibility(const node_map_ref* map, const char* name, int32_t* visibility) {
  return node_property(map, name, visibility, [](INode* n) { return static_cast<int32_t>(n->GetVisibility()); });
}

GC_ERROR get_interface_type(const node_map_ref* map, const char* name, int32_t* type) {
  return node_property(map, name, type, [](INode* n) { return static_cast<int32_t>(n->GetPrincipalInterfaceType()); });
}

GC_ERROR get_access(const node_map_ref* map, const char* name, int32_t* access) {
  return node_property(map, name, access, [](INode* n) { return static_cast<int32_t>(n->GetAccessMode()); });
}

// The extra 1 is the terminating zero, so the result is a buffer size: "Off" and "Continuous" give
// 11, and an empty list gives 0.
int longest_symbolic(const std::vector<enum_entry>& entries) {
  int longest = 0;
  for (const auto& e : entries) longest = std::max(longest, static_cast<int>(e.symbolic.size()) + 1);
  return longest;
}

// Fills the record in steps: access and type have to succeed, then visibility, then value and
// limits for a readable node. On an early failure the fields set so far stay set and the rest are
// untouched.
GC_ERROR get_node_info(const node_map_ref* map, const char* name, _zt_node_info_* info) {
  if (!info || !name) return GC_ERR_INVALID_PARAMETER;
  int32_t access = 0, type = 0, visibility = 0;
  GC_ERROR rc = get_access(map, name, &access);
  if (rc != ok) return rc;
  info->access_mode = access;
  rc = get_interface_type(map, name, &type);
  if (rc != ok) return rc;
  info->interface_type = type;
  rc = get_visibility(map, name, &visibility);
  // When the visibility cannot be read, the node is reported as invisible, so a consumer that
  // filters by visibility hides it.
  info->visibility = rc == ok ? visibility : static_cast<int32_t>(Invisible);
  // Value and limits are left as the caller passed them when the node cannot be read.
  if (access != RO && access != RW) return rc;
  switch (type) {
    case intfIFloat:
      return get_float(map, name, &info->value.f, &info->minimum.f, &info->maximum.f, &info->increment.f);
    case intfIEnumeration: {
      std::string current;
      int64_t current_value = 0;
      std::vector<enum_entry> entries;
      rc = get_enum_entries(map, name, current, &current_value, entries);
      if (rc == ok) {
        // For an enumeration the minimum field carries sizes instead of a limit: the longest name
        // with its terminator and the number of entries. They tell a caller how much room
        // get_enum_array needs. The current value is read but not stored in the record.
        info->minimum.e.symbolic_size = longest_symbolic(entries);
        info->minimum.e.entry_count = static_cast<int32_t>(entries.size());
      }
      return rc;
    }
    case intfIInteger:
      return get_integer(map, name, &info->value.i, &info->minimum.i, &info->maximum.i, &info->increment.i);
    default: return rc;
  }
}

// Returns the names as the node lists them, without the check on each entry that get_enum_entries
// makes, so the two lists can differ. The names are already filled when a missing current entry
// makes the call fail.
GC_ERROR get_enum_info(const node_map_ref* map, const char* name, std::string& current_name, int64_t* current_value,
                       std::vector<std::string>& names) {
  names.clear();
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!readable(node->GetAccessMode())) return ZT_ERR_NOT_READABLE;
    auto* e = dynamic_cast<IEnumeration*>(node);
    if (!e) return ZT_ERR_NOT_ENUM;
    e->GetSymbolics(names);
    IEnumEntry* entry = e->GetCurrentEntry(false, false);
    if (!entry) return ZT_ERR_NOT_ENUM;
    current_name = entry->GetSymbolic();
    if (current_value) *current_value = entry->GetValue();
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

GC_ERROR get_enum_entries(const node_map_ref* map, const char* name, std::string& current_name, int64_t* current_value,
                          std::vector<enum_entry>& entries) {
  entries.clear();
  try {
    INode* node = find_node(map, name);
    if (!node) return ZT_ERR_NOT_FOUND;
    if (!readable(node->GetAccessMode())) return ZT_ERR_NOT_READABLE;
    auto* e = dynamic_cast<IEnumeration*>(node);
    if (!e) return ZT_ERR_NOT_ENUM;
    NodeList_t nodes;
    e->GetEntries(nodes);
    for (INode* n : nodes) {
      auto* entry = dynamic_cast<IEnumEntry*>(n);
      // Entries that cannot be read at the moment are left out, so the count can change with the
      // device's state.
      if (!entry || !readable(n->GetAccessMode())) continue;
      entries.push_back({entry->GetSymbolic(), entry->GetValue()});
    }
    // Looked up separately from the list above, so the current entry is reported even if it was
    // skipped there.
    IEnumEntry* current = e->GetCurrentEntry(false, false);
    if (!current) return ZT_ERR_NOT_ENUM;
    current_name = current->GetSymbolic();
    if (current_value) *current_value = current->GetValue();
    return ok;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

namespace {
void fill_item(enum_item_t& item, const std::string& symbolic, int64_t value) {
  item.value = value;
  item.size = static_cast<uint32_t>(symbolic.size() + 1);
  // A null symbolic pointer skips the copy and still returns the value and the needed size.
  // Otherwise the buffer has to hold the name and its terminating zero.
  if (item.symbolic) std::memcpy(item.symbolic, symbolic.c_str(), symbolic.size() + 1);
}
}  // namespace

// C-style form of get_enum_entries over caller-owned arrays. The count is the capacity of items on
// entry and the number of entries on return.
GC_ERROR get_enum_array(const node_map_ref* map, const char* name, enum_item_t* current, enum_item_t* items,
                        uint32_t* count) {
  if (!current || !name) return GC_ERR_INVALID_PARAMETER;
  if (!items || !count) return GC_ERR_INVALID_PARAMETER;
  std::string current_name;
  int64_t current_value = 0;
  std::vector<enum_entry> entries;
  const GC_ERROR rc = get_enum_entries(map, name, current_name, &current_value, entries);
  if (rc != ok) return rc;
  const auto n = static_cast<uint32_t>(entries.size());
  // Checked before anything is written: with room for 3 and 5 entries present, the count becomes
  // 5, and both the items and the current entry stay untouched.
  if (*count < n) {
    *count = n;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  fill_item(*current, current_name, current_value);
  for (uint32_t i = 0; i < n; ++i) fill_item(items[i], entries[i].symbolic, entries[i].value);
  *count = n;
  return ok;
}

}  // namespace zt_genapi
