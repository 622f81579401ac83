/*
 * Turns requests that name a GenICam feature into calls on a GenApi node map, and turns what
 * GenApi answers or throws into error codes. A typical accessor runs inside `guarded` or a try
 * block of its own, gets its node through `find` or `find_as`, which settle existence and access
 * rights, and then works on the interface the node implements. Integers, truth values and floats
 * travel as text through the parse and format helpers near the top. The shared state is three
 * atomic function pointers for console, log and port writes, which the setters may swap at run
 * time. No lock is taken here, so serialising work on a node map is left to the callers. The URL
 * parsers at the end need no node map.
 */
#include "cl_features/genapi_features.hpp"

#include "feature_output.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <locale>
#include <sstream>

#include "gentl_common/float_limits.h"
#include "numtext/numtext.hpp"
#include "text/text.hpp"

namespace clwin {

using namespace genapi;

namespace {

// The console sink used until another is set. fputs adds no line end, so a message that wants one
// has to bring its own "\n".
void stdout_console(const char* text) { std::fputs(text, stdout); }

// Not null at any time: set_feature_output puts stdout_console back when it is handed null, so
// feature_console calls it without a test.
std::atomic<feature_console_fn> g_console{stdout_console};
// Null means logging is off, and feature_log then returns before it formats anything.
std::atomic<feature_log_fn> g_log_fn{nullptr};
// Carries register writes to the device. While it is null, genapi_set_register answers
// GC_ERR_NOT_IMPLEMENTED.
std::atomic<port_write_fn> g_port_writer{nullptr};

constexpr unsigned kLogInfo = 2;
// Upper limit in bytes for one register read, as text or as raw data. A register of 4096 bytes is
// treated as one of 1024: the first 1024 bytes are read and the rest is left out.
constexpr std::int64_t kRegisterCap = 1024;

// Runs `body` with the common exception rule: a GenICam exception or any other
// gives ZT_ERR_EXCEPTION; with `print` set a GenICam exception's description goes to
// the console (with `newline` after it when asked).
template <class F>
gc_error guarded(bool print, bool newline, F&& body) {
  // The catch order matters: GenericException has to come before the catch-all, or its description
  // could not be reported.
  try {
    return body();
  } catch (const GenericException& e) {
    // The description goes in as an argument of "%s", not as the format, so a percent sign inside
    // it is printed as it stands.
    if (print) feature_console(newline ? "%s\n" : "%s", e.GetDescription());
    return ZT_ERR_EXCEPTION;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// What `find` asks of the node; read_or_say also puts the "is writable" line on the console.
enum class need {
  read,
  read_or_say,
  write
};

// The node's interface of its principal type; a node claiming a type it does not implement counts as an exception.
template <class T>
T* as(INode* node) {
  // Casts by what the object really implements. The exception below is meant for the try block
  // around the caller, which turns it into ZT_ERR_EXCEPTION; find_as, in contrast, answers a
  // failed cast with a code its caller picks.
  auto* p = dynamic_cast<T*>(node);
  if (!p) GENAPI_THROW(DynamicCastException, node->GetName() + " does not implement its principal interface");
  return p;
}

// Called once the node has turned out unreadable, so "is writable" marks a write-only node and "is
// not writable" one that offers neither access at the moment.
void print_not_readable(INode* node, const char* name) {
  feature_console(IsWritable(node) ? "%s is writable\n" : "%s is not writable\n", name);
}

// The common prologue: the node by name (ZT_ERR_NOT_FOUND), readable (ZT_ERR_NOT_READABLE) or writable
// (ZT_ERR_NOT_WRITABLE).
gc_error find(INodeMap* map, const char* name, need access, INode** node) {
  *node = nullptr;
  // Thrown rather than returned, so a missing map ends as ZT_ERR_EXCEPTION while a null name ends
  // as ZT_ERR_NOT_FOUND. `find` therefore has to run inside a try block.
  if (!map) GENAPI_THROW(AccessException, "node map not loaded");
  if (!name) return ZT_ERR_NOT_FOUND;
  INode* n = map->GetNode(name);
  if (!n) return ZT_ERR_NOT_FOUND;
  if (access == need::read && !IsReadable(n)) return ZT_ERR_NOT_READABLE;
  if (access == need::read_or_say && !IsReadable(n)) {
    print_not_readable(n, name);
    return ZT_ERR_NOT_READABLE;
  }
  // Readability plays no part here, so a write-only node passes.
  if (access == need::write && !IsWritable(n)) return ZT_ERR_NOT_WRITABLE;
  *node = n;
  // `node` is set just before this point, so after an error the caller holds null and not a node
  // it may not use.
  return GC_ERR_SUCCESS;
}

// `find`, then the node as a T: `wrong_kind` when it is none.
template <class T>
gc_error find_as(INodeMap* map, const char* name, need access, gc_error wrong_kind, T** out, INode** found = nullptr) {
  // Access is tested before the kind: a node that is both unreadable and of another kind gives
  // ZT_ERR_NOT_READABLE, not `wrong_kind`. `found` is written on success alone, for callers that
  // also need the INode itself, such as for IsCachable.
  INode* node = nullptr;
  *out = nullptr;
  if (gc_error rc = find(map, name, access, &node)) return rc;
  *out = dynamic_cast<T*>(node);
  if (!*out) return wrong_kind;
  if (found) *found = node;
  return GC_ERR_SUCCESS;
}

// The cache rule of the readers: a cachable node is always read past the cache.
bool ignore_cache_for(INode* node, bool caller_flag) { return node->IsCachable() ? true : caller_flag; }

// Answers 0 for a node without an increment and for one whose increment cannot be read, so that a
// failure here spoils neither the reading nor the setting of the value itself. adjust_to_increment
// takes 0 as "leave the value alone".
std::int64_t integer_increment(IInteger* integer) {
  try {
    return integer->GetIncMode() != noIncrement ? integer->GetInc() : 0;
  } catch (...) {
    return 0;
  }
}

// Raises a value that is no multiple of the increment to the next multiple
// (towards +infinity for positive values, the remainder truncated). Only
// increments above 1 adjust: 0 and 1 take any value, and a negative increment
// (no valid description has one) is left to the node to refuse. A value so
// close to the top that raising it would overflow is passed on unchanged.
std::int64_t adjust_to_increment(std::int64_t value, std::int64_t inc) {
  // Also keeps the remainder below from dividing by zero.
  if (inc <= 1) return value;
  const std::int64_t rem = value % inc;
  if (rem == 0) return value;
  std::int64_t raised = 0;
  // With an increment of 4, the value 10 leaves 2 and is raised by 2 to 12. INT64_MAX leaves 3,
  // and the missing 1 would overflow, so it is returned as it came.
  if (__builtin_add_overflow(value, inc - rem, &raised)) return value;
  return raised;
}

// Empty fields are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty field.
// fold_octets relies on this to notice a missing octet, by the count or by the field that does not
// parse.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string::size_type start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// Dotted or colon-separated octets folded into one value; throws on a text
// that is not `count` numbers of that base.
std::int64_t fold_octets(const std::string& text, char separator, std::size_t count, int base) {
  const auto parts = split(text, separator);
  if (parts.size() != count) GENAPI_THROW(InvalidArgumentException, "'" + text + "' has the wrong number of fields");
  // Kept unsigned so that the shifting by 256 is plain modular arithmetic. Six octets fill 48
  // bits, so the signed result stays positive.
  std::uint64_t value = 0;
  for (const auto& part : parts) {
    std::int64_t octet = 0;
    if (!parse_int64(part, base, &octet)) GENAPI_THROW(InvalidArgumentException, "'" + part + "' is no number");
    value = value * 256 + (static_cast<std::uint64_t>(octet) & 0xFF);
  }
  return static_cast<std::int64_t>(value);
}

std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  // A blank text has no first character to keep. Leaving here also guarantees that the search from
  // the end finds something.
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The counterpart of the integer branch in genapi_set_string: both choose by representation, so a
// change to one form here needs the matching change in the parser there.
std::string integer_text(IInteger* integer, std::int64_t value) {
  char text[64];
  switch (integer->GetRepresentation()) {
    // "0x..." as the Linux producer shows it: bare digits would read back as a decimal number.
    case HexNumber: return numtext::hex_text(static_cast<std::uint64_t>(value));
    case IPV4Address: {
      const auto v = static_cast<std::uint64_t>(value);
      std::snprintf(text, sizeof text, "%u.%u.%u.%u", unsigned(v >> 24 & 0xFF), unsigned(v >> 16 & 0xFF),
                    unsigned(v >> 8 & 0xFF), unsigned(v & 0xFF));
      break;
    }
    // Shows the low 48 bits as six pairs of lower-case digits, padded with zeros so that the text
    // has a fixed width of 17 characters.
    case MACAddress: {
      const auto v = static_cast<std::uint64_t>(value);
      std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", unsigned(v >> 40 & 0xFF),
                    unsigned(v >> 32 & 0xFF), unsigned(v >> 24 & 0xFF), unsigned(v >> 16 & 0xFF),
                    unsigned(v >> 8 & 0xFF), unsigned(v & 0xFF));
      break;
    }
    default: std::snprintf(text, sizeof text, "%" PRId64, value); break;
  }
  return text;
}

// Takes the register's bytes as text up to the first zero byte, or all of them when there is none,
// so a register without a terminator cannot run past the buffer.
std::string read_register_text(IRegister* reg) {
  // The clamp turns a negative length into 0 before it becomes a vector size, and a long one into
  // kRegisterCap.
  const std::int64_t length = std::clamp<std::int64_t>(reg->GetLength(), 0, kRegisterCap);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  if (length > 0) reg->Get(bytes.data(), length);
  const auto zero = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), zero);
}

// Lists a category depth first: a subcategory stands in `out` ahead of its own features. With
// `at_root` set, only the direct children are listed and nothing below them is entered. A feature
// that two walked categories list appears twice, because `visited` holds categories alone.
gc_error walk(INodeMap* map, INode* category, bool at_root, std::vector<genapi_node_item>& out,
              std::set<INode*>& visited) {
  // The null test covers a category name the map does not know, since the lookup result is handed
  // in untested.
  if (!category || category->GetPrincipalInterfaceType() != intfICategory) return ZT_ERR_NOT_FOUND_BY_GENAPI;
  FeatureList_t features;
  as<ICategory>(category)->GetFeatures(features);
  if (features.empty()) return ZT_ERR_NOT_FOUND_BY_GENAPI;
  visited.insert(category);
  for (IValue* feature : features) {
    // One try block per feature: a node that throws while being asked is left out and the walk
    // goes on with the next.
    try {
      INode* node = feature->GetNode();
      if (!node) continue;
      const auto visibility = node->GetVisibility();
      const auto type = node->GetPrincipalInterfaceType();
      // An invisible category is kept off the list but is still entered below, so its visible
      // features do appear.
      if (visibility < Invisible) out.push_back({node->GetName(), node->GetAccessMode(), type});
      // A category listing an ancestor would walk for ever: each is walked once.
      if (!at_root && type == intfICategory && !visited.count(node)) walk(map, node, false, out, visited);
    } catch (...) {
    }
  }
  return GC_ERR_SUCCESS;
}

}  // namespace

// Formats into a fixed buffer, so a message beyond 1023 characters is cut and still ends in a
// zero. The sink gets the finished text and must not treat it as a format again.
void feature_console(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  g_console.load()(text);
}

void feature_log(unsigned level, const char* format, ...) {
  // Loaded once into a local: testing and calling the atomic separately could meet a null stored
  // in between by set_feature_output.
  feature_log_fn log = g_log_fn.load();
  if (!log) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log(level, text);
}

// The two pointers are stored one after the other, so a thread printing meanwhile may still use
// the old log with the new console. A null console restores standard output; a null log switches
// logging off.
void set_feature_output(feature_console_fn console, feature_log_fn log) {
  g_console = console ? console : stdout_console;
  g_log_fn = log;
}

void set_port_writer(port_write_fn writer) { g_port_writer = writer; }

// Reads a whole number with blanks around it allowed and nothing else left over. `value` is
// written on success alone. The sign is taken off by hand and the digits are read unsigned, which
// makes room for the magnitude of INT64_MIN and for 64-bit hexadecimal patterns; a second sign is
// refused because the unsigned from_chars knows none.
bool parse_int64(const std::string& text, int base, std::int64_t* value) {
  const std::string t = trim(text);
  if (t.empty()) return false;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  bool negative = false;
  if (*first == '-' || *first == '+') {
    negative = *first == '-';
    ++first;
  }
  // from_chars does not skip a "0x" itself. A bare "0x" is not stripped: it then reads as "0" with
  // an "x" left over and is refused.
  if (base == 16 && last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) first += 2;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(first, last, magnitude, base);
  // Refuses a text without digits, a magnitude beyond 64 bits and trailing characters such as the
  // "k" in "12k".
  if (ec != std::errc() || end != last || first == last) return false;
  // "FFFFFFFFFFFFFFFF" gives -1 here, where the decimal range test further down would refuse it. A
  // text with a minus sign does go through that test: "-0x10" gives -16.
  if (base == 16 && !negative) {
    *value = static_cast<std::int64_t>(magnitude);  // hexadecimal texts give the bit pattern
    return true;
  }
  if (negative) {
    // The negative side reaches one further than the positive: 9223372036854775808 is allowed and
    // becomes INT64_MIN. The negation is done on the unsigned number, as negating that value in
    // signed form would overflow.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    *value = static_cast<std::int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
    *value = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

// from_chars ignores the locale, so the decimal point is a dot whatever the process has set. It
// takes no leading plus, which is why that is skipped by hand. `value` may have been written
// although the answer is false: "1.5mm" stores 1.5 and fails on the rest, so callers have to test
// the result.
bool parse_double(const std::string& text, double* value) {
  const std::string t = trim(text);
  if (t.empty()) return false;
  const char* first = t.data();
  if (*first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, t.data() + t.size(), *value);
  return ec == std::errc() && end == t.data() + t.size();
}

gc_error genapi_call_command(INodeMap* map, const char* name) {
  return guarded(false, false, [&]() -> gc_error {
    ICommand* command = nullptr;
    if (gc_error rc = find_as(map, name, need::write, ZT_ERR_NOT_COMMAND, &command)) return rc;
    // Runs the command with GenApi's access check on. IsDone is not polled afterwards, so success
    // means the command was issued, not that the device has finished it.
    command->Execute(true);
    return GC_ERR_SUCCESS;
  });
}

// Sets an integer, a boolean or an enumeration from one number. Unlike the float, string and
// command calls, it sends GenApi's description to the console on failure without being asked,
// hence the try block of its own.
gc_error genapi_set_integer(INodeMap* map, const char* name, std::int64_t value) {
  try {
    INode* node = nullptr;
    if (gc_error rc = find(map, name, need::write, &node)) return rc;
    switch (node->GetPrincipalInterfaceType()) {
      // The number is the entry's value, not its position in the list. One that belongs to no
      // entry is refused by GenApi.
      case intfIEnumeration: as<IEnumeration>(node)->SetIntValue(value, true); break;
      case intfIBoolean: as<IBoolean>(node)->SetValue(value != 0, true); break;
      case intfIInteger: {
        auto* integer = as<IInteger>(node);
        // With an increment of 8, a request for 1001 is sent as 1008. The maximum is not looked at
        // here: a raised value above it is refused by the node's own check and ends as
        // ZT_ERR_EXCEPTION.
        integer->SetValue(adjust_to_increment(value, integer_increment(integer)), true);
        break;
      }
      default: return ZT_ERR_NOT_INTEGER;
    }
    return GC_ERR_SUCCESS;
  } catch (const GenericException& e) {
    feature_console("%s", e.GetDescription());
    return ZT_ERR_EXCEPTION;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

gc_error genapi_set_float(INodeMap* map, const char* name, double value) {
  return guarded(false, false, [&]() -> gc_error {
    IFloat* f = nullptr;
    if (gc_error rc = find_as(map, name, need::write, ZT_ERR_NOT_FLOAT, &f)) return rc;
    // The value goes to the node as given, with no rounding to an increment as integers get. A
    // value out of range is refused by GenApi's check.
    f->SetValue(value, true);
    return GC_ERR_SUCCESS;
  });
}

// Converts the text to whatever the node's principal interface holds. A text that does not convert
// raises an exception and so gives ZT_ERR_EXCEPTION, except for an unknown enumeration entry,
// which has a code of its own.
gc_error genapi_set_string(INodeMap* map, const char* name, const char* text) {
  return guarded(false, false, [&]() -> gc_error {
    INode* node = nullptr;
    if (gc_error rc = find(map, name, need::write, &node)) return rc;
    // Tested after `find`, so a null text on a missing or read-only feature reports the feature's
    // error first.
    if (!text) return GC_ERR_INVALID_PARAMETER;
    const std::string value = text;
    switch (node->GetPrincipalInterfaceType()) {
      case intfIInteger: {
        auto* integer = as<IInteger>(node);
        std::int64_t v = 0;
        switch (integer->GetRepresentation()) {
          case HexNumber: {
            // Read as the Linux producer reads it: "0x1080001" and "ff" hexadecimal, "17301505" decimal.
            const auto parsed = numtext::parse_hex_shown<std::int64_t>(numtext::trim(value), true);
            if (!parsed) GENAPI_THROW(InvalidArgumentException, "'" + value + "' is no decimal or hexadecimal number");
            v = parsed.value;
            break;
          }
          case IPV4Address: v = fold_octets(value, '.', 4, 10); break;
          case MACAddress: v = fold_octets(value, ':', 6, 16); break;
          default:
            if (!parse_int64(value, 10, &v)) GENAPI_THROW(InvalidArgumentException, "'" + value + "' is no integer");
            // Decimal numbers alone are raised to the increment. Hexadecimal numbers and addresses
            // name an exact bit pattern and are set as read.
            v = adjust_to_increment(v, integer_increment(integer));
            break;
        }
        integer->SetValue(v, true);
        return GC_ERR_SUCCESS;
      }
      case intfIBoolean: {
        auto* boolean = as<IBoolean>(node);
        bool v = false;
        // Three spellings of each word are known; another mix such as "tRUE" falls through to the
        // number parser and fails there. Any decimal number counts, so "2" is true, and the "1"
        // and "0" that genapi_get_string gives are read back.
        if (value == "true" || value == "True" || value == "TRUE") {
          v = true;
        } else if (value == "false" || value == "False" || value == "FALSE") {
          v = false;
        } else {
          std::int64_t number = 0;
          if (!parse_int64(value, 10, &number))
            GENAPI_THROW(InvalidArgumentException, "'" + value + "' is no truth value");
          v = number != 0;
        }
        boolean->SetValue(v, true);
        return GC_ERR_SUCCESS;
      }
      case intfIFloat: {
        // Parsed in double precision: a single-precision parse would change
        // values of more than about seven significant digits.
        double v = 0;
        if (!parse_double(value, &v)) GENAPI_THROW(InvalidArgumentException, "'" + value + "' is no number");
        as<IFloat>(node)->SetValue(v, true);
        return GC_ERR_SUCCESS;
      }
      case intfIString: {
        auto* string = as<IString>(node);
        string->GetMaxLength();
        string->SetValue(value, true);
        return GC_ERR_SUCCESS;
      }
      case intfIRegister:
        // The terminating zero is written too, so "abc" sends 4 bytes. read_register_text uses
        // that zero to find the end again.
        as<IRegister>(node)->Set(reinterpret_cast<const std::uint8_t*>(text),
                                 static_cast<std::int64_t>(value.size() + 1), true);
        return GC_ERR_SUCCESS;
      case intfIEnumeration: {
        auto* enumeration = as<IEnumeration>(node);
        IEnumEntry* entry = nullptr;
        // The inner try block keeps an exception of the lookup apart from one raised while
        // setting: an unknown name gives ZT_ERR_NOT_FOUND_BY_GENAPI, a refused write still gives
        // ZT_ERR_EXCEPTION.
        try {
          entry = enumeration->GetEntryByName(value);
        } catch (...) {
          entry = nullptr;
        }
        if (!entry) return ZT_ERR_NOT_FOUND_BY_GENAPI;
        enumeration->SetIntValue(entry->GetValue(), true);
        return GC_ERR_SUCCESS;
      }
      default: return ZT_ERR_NOT_FOUND_BY_GENAPI;
    }
  });
}

// Uses the node for its access rights and its address alone. The bytes go through the installed
// port writer with `module` as its handle, not through the register node's own Set.
gc_error genapi_set_register(void* module, INodeMap* map, const char* name, const void* data, std::size_t* size) {
  try {
    IRegister* reg = nullptr;
    if (gc_error rc = find_as(map, name, need::write, ZT_ERR_NOT_FOUND_BY_GENAPI, &reg)) return rc;
    if (!data || !size) return GC_ERR_INVALID_PARAMETER;
    const auto address = static_cast<std::uint64_t>(reg->GetAddress());
    // Logged before the attempt, so the address is on record even when the writer throws and the
    // result line below is not reached.
    feature_log(kLogInfo, "%s: Start try address(0x%p)\n", name,
                reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)));
    port_write_fn writer = g_port_writer.load();
    // The writer's code is passed on as it is. It gets the caller's `size` pointer itself, so it
    // can store a size of its own there.
    const gc_error rc = writer ? writer(module, address, data, size) : GC_ERR_NOT_IMPLEMENTED;
    feature_log(kLogInfo, "%s: Set register res:%d\n", name, rc);
    return rc;
  } catch (const GenericException& e) {
    feature_console("set error %s\n", e.GetDescription());
    return ZT_ERR_EXCEPTION;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// The node is fetched next to its boolean interface because the cache rule asks the node, not the
// interface.
gc_error genapi_get_bool(INodeMap* map, const char* name, std::uint8_t* value, bool print, bool ignore_cache) {
  return guarded(print, false, [&]() -> gc_error {
    INode* node = nullptr;
    IBoolean* boolean = nullptr;
    if (gc_error rc = find_as(map, name, need::read, ZT_ERR_NOT_BOOLEAN, &boolean, &node)) return rc;
    if (!value) return GC_ERR_INVALID_PARAMETER;
    *value = boolean->GetValue(false, ignore_cache_for(node, ignore_cache)) ? 1 : 0;
    return GC_ERR_SUCCESS;
  });
}

gc_error genapi_get_integer(INodeMap* map, const char* name, std::int64_t* value, std::int64_t* minimum,
                            std::int64_t* maximum, std::int64_t* increment, bool print, bool ignore_cache) {
  // The limits are cleared before anything can fail, so after an error they read 0 instead of the
  // caller's old contents. `value` is not cleared.
  if (minimum) *minimum = 0;
  if (maximum) *maximum = 0;
  if (increment) *increment = 0;
  return guarded(print, false, [&]() -> gc_error {
    INode* node = nullptr;
    if (gc_error rc = find(map, name, need::read, &node)) return rc;
    if (!value) return GC_ERR_INVALID_PARAMETER;
    switch (node->GetPrincipalInterfaceType()) {
      case intfIEnumeration: {
        // Null when the current value matches no entry of the enumeration; there is then no number
        // to report.
        IEnumEntry* entry = as<IEnumeration>(node)->GetCurrentEntry(false, false);
        if (!entry) return ZT_ERR_NOT_FOUND_BY_GENAPI;
        *value = entry->GetValue();
        // An enumeration has no range here: both limits repeat the current value and the increment
        // stays 0. An entry of value 5 gives 5, 5, 5, 0.
        if (minimum) *minimum = *value;
        if (maximum) *maximum = *value;
        return GC_ERR_SUCCESS;
      }
      case intfIBoolean: {
        std::uint8_t b = 0;
        // Looks the feature up a second time by name, which keeps the reading of booleans in one
        // place. The limits stay at the 0 set on entry.
        const gc_error rc = genapi_get_bool(map, name, &b, print, ignore_cache);
        if (rc == GC_ERR_SUCCESS) *value = b;
        return rc;
      }
      case intfIInteger: {
        auto* integer = as<IInteger>(node);
        *value = integer->GetValue(false, ignore_cache_for(node, ignore_cache));
        // `value` is already stored by now. When reading a limit throws, the caller gets
        // ZT_ERR_EXCEPTION together with the value that was read.
        if (minimum) *minimum = integer->GetMin();
        if (maximum) *maximum = integer->GetMax();
        if (increment) *increment = integer_increment(integer);
        return GC_ERR_SUCCESS;
      }
      default: return ZT_ERR_NOT_INTEGER;
    }
  });
}

// Follows genapi_get_integer: limits cleared first, the value read next and its limits last. The
// print flag has no name because descriptions are not printed for floats.
gc_error genapi_get_float(INodeMap* map, const char* name, double* value, double* minimum, double* maximum,
                          double* increment, bool /*print*/, bool ignore_cache) {
  if (minimum) *minimum = 0;
  if (maximum) *maximum = 0;
  if (increment) *increment = 0;
  return guarded(false, false, [&]() -> gc_error {
    INode* node = nullptr;
    IFloat* f = nullptr;
    if (gc_error rc = find_as(map, name, need::read, ZT_ERR_NOT_FLOAT, &f, &node)) return rc;
    if (!value) return GC_ERR_INVALID_PARAMETER;
    *value = f->GetValue(false, ignore_cache_for(node, ignore_cache));
    gentl::put_float_limits(*f, minimum, maximum, increment, 0);
    return GC_ERR_SUCCESS;
  });
}

namespace {

// A readable enumeration by name: ZT_ERR_NOT_ENUM when the node is none.
gc_error find_enumeration(INodeMap* map, const char* name, IEnumeration** out) {
  return find_as(map, name, need::read, ZT_ERR_NOT_ENUM, out);
}

// Either output may be null when the caller does not want it. A current value without a matching
// entry gives ZT_ERR_NOT_ENUM and leaves both untouched.
gc_error report_current(IEnumeration* enumeration, std::string* current, std::int64_t* value) {
  IEnumEntry* entry = enumeration->GetCurrentEntry(false, false);
  if (!entry) return ZT_ERR_NOT_ENUM;
  if (current) *current = entry->GetSymbolic();
  if (value) *value = entry->GetValue();
  return GC_ERR_SUCCESS;
}

}  // namespace

gc_error genapi_get_enum_info(INodeMap* map, const char* name, std::string* current, std::int64_t* value,
                              std::vector<std::string>& symbolics) {
  // Cleared before the lookup, so a missing feature leaves an empty list. The list is filled
  // before the current entry is asked for, so it can hold names even when the call ends in an
  // error.
  symbolics.clear();
  return guarded(false, false, [&]() -> gc_error {
    IEnumeration* enumeration = nullptr;
    if (gc_error rc = find_enumeration(map, name, &enumeration)) return rc;
    enumeration->GetSymbolics(symbolics);
    return report_current(enumeration, current, value);
  });
}

gc_error genapi_get_enum_entries(INodeMap* map, const char* name, std::string* current, std::int64_t* value,
                                 std::vector<genapi_enum_item>& entries) {
  entries.clear();
  return guarded(false, false, [&]() -> gc_error {
    IEnumeration* enumeration = nullptr;
    if (gc_error rc = find_enumeration(map, name, &enumeration)) return rc;
    NodeList_t nodes;
    enumeration->GetEntries(nodes);
    for (INode* n : nodes) {
      auto* e = dynamic_cast<IEnumEntry*>(n);
      // Entries that cannot be read at the moment are left out, so the list may change with the
      // state of the device. Callers should not keep its length for later.
      if (e && IsReadable(n)) entries.push_back({e->GetSymbolic(), e->GetValue()});
    }
    return report_current(enumeration, current, value);
  });
}

gc_error genapi_get_string_info(INodeMap* map, const char* name, std::int64_t* max_length, bool print) {
  return guarded(print, true, [&]() -> gc_error {
    IString* string = nullptr;
    // Uses the talking form of the access check: for an unreadable feature the console says
    // whether it is at least writable.
    if (gc_error rc = find_as(map, name, need::read_or_say, ZT_ERR_NOT_STRING, &string)) return rc;
    if (!max_length) return GC_ERR_INVALID_PARAMETER;
    *max_length = string->GetMaxLength();
    return GC_ERR_SUCCESS;
  });
}

// Gives the value as text for each kind of node that has one. `text` is assigned whatever happens,
// so after an error it is empty and does not keep an earlier value.
gc_error genapi_get_string(INodeMap* map, const char* name, std::string& text, bool print) {
  std::string result;
  const gc_error rc = guarded(print, true, [&]() -> gc_error {
    INode* node = nullptr;
    if (gc_error rc = find(map, name, need::read_or_say, &node)) return rc;
    // There is no cache flag to pass in, so the node decides alone: a cachable one is read from
    // the device.
    const bool ignore = node->IsCachable();
    switch (node->GetPrincipalInterfaceType()) {
      case intfIInteger: {
        auto* integer = as<IInteger>(node);
        result = integer_text(integer, integer->GetValue(false, ignore));
        return GC_ERR_SUCCESS;
      }
      case intfIBoolean: result = as<IBoolean>(node)->GetValue(false, ignore) ? "1" : "0"; return GC_ERR_SUCCESS;
      // Under a global locale with a decimal comma, 1.5 would otherwise come out as "1,5", which
      // parse_double does not read.
      case intfIFloat: {
        std::ostringstream out;
        out.imbue(std::locale::classic());  // the C form, whatever the consumer made the global locale
        out << as<IFloat>(node)->GetValue(false, ignore);
        result = out.str();
        return GC_ERR_SUCCESS;
      }
      case intfIString: result = as<IString>(node)->GetValue(false, ignore); return GC_ERR_SUCCESS;
      case intfIRegister: result = read_register_text(as<IRegister>(node)); return GC_ERR_SUCCESS;
      case intfIEnumeration: {
        IEnumEntry* entry = as<IEnumeration>(node)->GetCurrentEntry(false, false);
        if (!entry) return ZT_ERR_NOT_ENUM;
        result = entry->GetSymbolic();
        return GC_ERR_SUCCESS;
      }
      default: return ZT_ERR_NOT_FOUND_BY_GENAPI;
    }
  });
  text = result;
  return rc;
}

// Copies the register's raw bytes, zeros included, where genapi_get_string stops at the first one.
gc_error genapi_get_register(void* /*module*/, INodeMap* map, const char* name, void* buffer, std::size_t* size,
                             bool print) {
  return guarded(print, true, [&]() -> gc_error {
    IRegister* reg = nullptr;
    if (gc_error rc = find_as(map, name, need::read_or_say, ZT_ERR_NOT_FOUND_BY_GENAPI, &reg)) return rc;
    if (!size || !buffer) return GC_ERR_INVALID_PARAMETER;
    const std::int64_t length = std::clamp<std::int64_t>(reg->GetLength(), 0, kRegisterCap);
    // The size asked for is the clamped one: a register of 4096 bytes reports 1024 here, and a
    // buffer of that size then succeeds.
    if (*size < static_cast<std::size_t>(length)) {
      *size = static_cast<std::size_t>(length);
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    // Read into a buffer of its own first, so the caller's memory stays untouched when the read
    // throws.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    if (length > 0) reg->Get(bytes.data(), length);
    std::memcpy(buffer, bytes.data(), bytes.size());
    return GC_ERR_SUCCESS;
  });
}

namespace {

// Common body of the three property getters. It bypasses `find` on purpose: access mode, type and
// visibility belong to the node itself and can be asked of one that is neither readable nor
// writable. A missing map, name or node gives GC_ERR_ERROR here, not ZT_ERR_NOT_FOUND.
template <class F>
gc_error node_property(INodeMap* map, const char* name, std::int32_t* out, F&& get) {
  return guarded(false, false, [&]() -> gc_error {
    if (!map || !name) return GC_ERR_ERROR;
    INode* node = map->GetNode(name);
    if (!node) return GC_ERR_ERROR;
    if (!out) return GC_ERR_INVALID_PARAMETER;
    *out = static_cast<std::int32_t>(get(node));
    return GC_ERR_SUCCESS;
  });
}

}  // namespace

gc_error genapi_get_access_mode(INodeMap* map, const char* name, std::int32_t* mode) {
  return node_property(map, name, mode, [](INode* n) { return n->GetAccessMode(); });
}

gc_error genapi_get_interface_type(INodeMap* map, const char* name, std::int32_t* type) {
  return node_property(map, name, type, [](INode* n) { return n->GetPrincipalInterfaceType(); });
}

gc_error genapi_get_visibility(INodeMap* map, const char* name, std::int32_t* visibility) {
  return node_property(map, name, visibility, [](INode* n) { return n->GetVisibility(); });
}

// Counts the terminating zero, so "Mono8" counts 6. An empty list gives 0.
std::uint32_t longest_entry_name(const std::vector<genapi_enum_item>& entries) {
  std::uint32_t longest = 0;
  for (const auto& e : entries) longest = std::max(longest, static_cast<std::uint32_t>(e.name.size() + 1));
  return longest;
}

// Fills the general fields first and the value last. For an unreadable integer, float or
// enumeration the call ends in an error, yet access mode, type and visibility are already in the
// record.
gc_error genapi_get_node_info(INodeMap* map, const char* name, zt_genapi::node_info_t* info) {
  if (!name || !info) return GC_ERR_INVALID_PARAMETER;
  // Whatever a later step does not reach reads as zero.
  std::memset(info, 0, sizeof *info);
  if (gc_error rc = genapi_get_access_mode(map, name, &info->access_mode)) return rc;
  if (gc_error rc = genapi_get_interface_type(map, name, &info->interface_type)) return rc;
  // A visibility that cannot be had does not fail the call; the node is reported as Invisible
  // instead.
  if (genapi_get_visibility(map, name, &info->visibility) != GC_ERR_SUCCESS) info->visibility = Invisible;
  switch (info->interface_type) {
    case intfIInteger:
      return genapi_get_integer(map, name, &info->value.i, &info->minimum.i, &info->maximum.i, &info->increment.i,
                                false, false);
    case intfIFloat:
      return genapi_get_float(map, name, &info->value.f, &info->minimum.f, &info->maximum.f, &info->increment.f, false,
                              false);
    case intfIEnumeration: {
      std::vector<genapi_enum_item> entries;
      const gc_error rc = genapi_get_enum_entries(map, name, nullptr, nullptr, entries);
      // For an enumeration `minimum` carries sizes instead of a limit: how many records and how
      // long a name buffer genapi_get_enum_array needs. They are set before `rc` is returned, so
      // they are there even when the current entry could not be found.
      info->minimum.e.longest_name = longest_entry_name(entries);
      info->minimum.e.entries = static_cast<std::uint32_t>(entries.size());
      return rc;
    }
    // Strings, commands, registers, categories and the like have no number to report; the general
    // fields are the whole answer.
    default: return GC_ERR_SUCCESS;
  }
}

namespace {

void fill_entry(zt_genapi::enum_entry_t* record, const genapi_enum_item& item) {
  record->value = item.value;
  // Includes the terminating zero, and the copy below writes exactly that many bytes, so a name
  // buffer must hold at least this length.
  record->name_length = static_cast<std::uint32_t>(item.name.size() + 1);
  // The name buffer is the caller's, sized from the node information; a
  // record without one gets its length and value only.
  if (record->name) std::memcpy(record->name, item.name.c_str(), item.name.size() + 1);
}

}  // namespace

// `count` is in records, not bytes: the room in `array` on entry, the number of entries on return.
gc_error genapi_get_enum_array(INodeMap* map, const char* name, zt_genapi::enum_entry_t* current,
                               zt_genapi::enum_entry_t* array, std::uint32_t* count) {
  if (!current || !name || !array || !count) return GC_ERR_INVALID_PARAMETER;
  std::vector<genapi_enum_item> entries;
  genapi_enum_item now;
  if (gc_error rc = genapi_get_enum_entries(map, name, &now.name, &now.value, entries)) return rc;
  // Decided before the first record is filled, so a call with too little room changes `count` and
  // nothing else.
  if (*count < entries.size()) {
    *count = static_cast<std::uint32_t>(entries.size());
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  fill_entry(current, now);
  for (std::size_t i = 0; i < entries.size(); ++i) fill_entry(&array[i], entries[i]);
  *count = static_cast<std::uint32_t>(entries.size());
  return GC_ERR_SUCCESS;
}

gc_error genapi_get_node_state(INodeMap* map, const char* name, zt_genapi::node_state_t* state) {
  if (!state) return GC_ERR_INVALID_PARAMETER;
  state->streamable = 0;
  state->exists = 0;
  // `exists` is set before the streamable question, so if that one throws the caller still sees
  // that the node is there. A missing node leaves both at 0 and gives GC_ERR_ERROR.
  return guarded(false, false, [&]() -> gc_error {
    INode* node = map && name ? map->GetNode(name) : nullptr;
    if (!node) return GC_ERR_ERROR;
    state->exists = 1;
    state->streamable = node->IsStreamable() ? 1 : 0;
    return GC_ERR_SUCCESS;
  });
}

gc_error genapi_walk_category(INodeMap* map, const char* category, std::vector<genapi_node_item>& features,
                              bool clear) {
  if (!map || !category) return GC_ERR_INVALID_PARAMETER;
  // Without `clear` the new items are appended, which lets a caller gather several categories in
  // one list.
  if (clear) features.clear();
  return guarded(false, false, [&]() -> gc_error {
    std::set<INode*> visited;
    // The exact name "Root" lists the top level alone; any other category is walked with all its
    // subcategories. `visited` starts empty on each call, so separate walks do not affect each
    // other.
    return walk(map, map->GetNode(category), std::strcmp(category, "Root") == 0, features, visited);
  });
}

gc_error genapi_get_features(INodeMap* map, std::vector<genapi_node_item>& features) {
  if (!map) return GC_ERR_INVALID_PARAMETER;
  return genapi_walk_category(map, "Root", features, true);
}

namespace {

// "<head>;address;length" with both numbers in hexadecimal: false without the two ';', an
// exception for numbers that do not read; `head_end` is where the first ';' stands.
bool split_address_length(const std::string& text, std::size_t& head_end, std::uint64_t& address,
                          std::uint64_t& length) {
  const auto first = text.find(';');
  // When the first separator is missing, its npos is carried over, so the one test below covers
  // both.
  const auto second = first == std::string::npos ? first : text.find(';', first + 1);
  if (second == std::string::npos) return false;
  // Held in a local until the length has been read too: if either number throws, neither output
  // has changed. "file.zip;8000;1F4" gives head end 8, address 32768 and length 500. stoull stops
  // at the first character that is no digit, so a suffix such as "?SchemaVersion=1.1.0" after the
  // length is ignored.
  const std::uint64_t at = std::stoull(text.substr(first + 1, second - first - 1), nullptr, 16);
  length = std::stoull(text.substr(second + 1), nullptr, 16);
  address = at;
  head_end = first;
  return true;
}

}  // namespace

// Accepts any text in front of the first ';' and does not look at it. Missing separators and
// unreadable numbers give the same code, but the latter also leave a line on the console.
gc_error parse_xml_url(const char* url, std::uint64_t* address, std::uint64_t* length) {
  if (!url || !address || !length) return GC_ERR_ERROR;
  try {
    std::size_t head_end = 0;
    return split_address_length(url, head_end, *address, *length) ? GC_ERR_SUCCESS : GC_ERR_ERROR;
  } catch (...) {
    feature_console("parse xml_url error\n");
    return GC_ERR_ERROR;
  }
}

bool parse_local_url(const std::string& url, std::string& file, std::uint64_t& address, std::uint64_t& length) {
  static constexpr std::string_view kScheme = "local:";
  // The scheme is matched in any letter case; another scheme is answered with false.
  if (!txt::istarts_with_ascii(url, kScheme)) return false;
  std::string rest = url.substr(kScheme.size());
  if (rest.rfind("///", 0) == 0) rest = rest.substr(3);
  std::size_t file_end = 0;
  try {
    if (!split_address_length(rest, file_end, address, length)) return false;
  } catch (...) {
    return false;
  }
  // Assigned last, so `file` keeps its old contents whenever the answer is false.
  file = rest.substr(0, file_end);
  return true;
}

}  // namespace clwin
