#include "feature_requests.h"
#include "library_output.h"

#include <cstdio>
#include <vector>

#include "numtext/numtext.hpp"

namespace tools {

namespace {

const char* access_name(int32_t mode) {
  static const char* const names[] = {"NI (not implemented)", "NA (not available)", "WO (write-only)", "RO (read-only)",
                                      "RW (read-write)"};
  return mode >= 0 && mode <= 4 ? names[mode] : "unknown";
}

const char* type_name(int32_t type) {
  switch (type) {
    case 2: return "an integer";
    case 3: return "a boolean";
    case 4: return "a command";
    case 5: return "a float";
    case 6: return "a string";
    case 7: return "a register";
    case 8: return "a category";
    case 9: return "an enumeration";
    default: return "a feature";
  }
}

std::string range_of(const node_info& n) {
  if (n.interface_type == 2) {
    std::string range = "range " + std::to_string(n.minimum.i) + " to " + std::to_string(n.maximum.i);
    if (n.increment.i > 1) range += ", increment " + std::to_string(n.increment.i);
    return range;
  }
  if (n.interface_type == 5) return "range " + numtext::text_of(n.minimum.f) + " to " + numtext::text_of(n.maximum.f);
  return {};
}

// A whole decimal integer with an optional sign; false for anything else ("1e3", "0x200", "12abc").
// With `hex` (a feature shown in hexadecimal) "0x"-prefixed text is read as the producer reads it.
bool decimal_integer(const std::string& text, long long& value, bool hex = false) {
  const auto v = numtext::parse_integer<long long>(text, hex && numtext::hex_prefixed(text) ? 16 : 10);
  if (v) value = v.value;
  return bool(v);
}

// Why the text is no value of the feature's type, before anything is written: the producer reads
// a number from the start of the text, so "1e3" would become 1 on an integer. "" when it is one.
std::string value_refusal(const node_info& n, const std::string& value, bool hex) {
  if (n.interface_type == 2) {
    long long v = 0;
    if (!decimal_integer(value, v, hex)) {
      // Digits only, yet no 64-bit number: too large, not malformed.
      const size_t first = !value.empty() && (value[0] == '-' || value[0] == '+') ? 1 : 0;
      const bool digits = value.size() > first && value.find_first_not_of("0123456789", first) == std::string::npos;
      if (digits) return "outside the 64-bit integer range (" + range_of(n) + ")";
      return std::string(hex ? "not a decimal or 0x hexadecimal integer" : "not a decimal integer") + " (" +
             range_of(n) + ")";
    }
    // The producer would round a value between the steps up to the next one and write that
    // unseen: the user picks the step instead.
    const long long inc = n.increment.i;
    if (inc > 1 && v >= n.minimum.i && v <= n.maximum.i && v % inc != 0) {
      const long long below = v - ((v % inc) + inc) % inc;
      std::string steps;
      for (const long long s : {below, below + inc})
        if (s >= n.minimum.i && s <= n.maximum.i) steps += (steps.empty() ? "" : " or ") + std::to_string(s);
      return "not a multiple of the increment " + std::to_string(inc) + (steps.empty() ? "" : ": " + steps) + " (" +
             range_of(n) + ")";
    }
    return {};
  }
  if (n.interface_type == 5) {
    // The C form in every locale: "1500.5", never "1500,5".
    const auto v = numtext::parse_real(value);
    if (!v) return numtext::reason(value, v.why) + " (" + range_of(n) + ")";
    return {};
  }
  if (n.interface_type == 3) {
    static const char* const words[] = {"true", "True", "TRUE", "false", "False", "FALSE", "1", "0"};
    for (const char* w : words)
      if (value == w) return {};
    return "not a boolean (true, false, 1 or 0)";
  }
  return {};
}

// Why a value of the right type was refused, from what the node says of itself.
std::string value_hint(const node_info& n, const std::string& value, bool hex) {
  if (n.interface_type == 2) {
    long long v = 0;
    decimal_integer(value, v, hex);
    return (v < n.minimum.i || v > n.maximum.i ? "out of " : "") + range_of(n);
  }
  if (n.interface_type == 5) {
    const double v = numtext::parse_real(value).value;
    return (v < n.minimum.f || v > n.maximum.f ? "out of " : "") + range_of(n);
  }
  if (n.interface_type == 9) return "not an entry of the enumeration";
  return {};
}

}  // namespace

GC_ERROR producer_node_maps::get(module m, const std::string& name, std::string& text) {
  std::vector<char> buffer(256);
  size_t size = buffer.size();
  GC_ERROR rc = p_.zt_genapi_get_string(handle(m), name.c_str(), buffer.data(), &size);
  if (rc == GC_ERR_BUFFER_TOO_SMALL && size > buffer.size()) {
    buffer.resize(size);
    rc = p_.zt_genapi_get_string(handle(m), name.c_str(), buffer.data(), &size);
  }
  if (rc == GC_ERR_SUCCESS) text.assign(buffer.data());
  return rc;
}

int apply_features(node_maps& maps, const std::vector<feature_request>& requests, const char* program) {
  for (const auto& r : requests) {
    const char* where = module_name(r.where);
    auto fail = [&](const std::string& what, int status = kExitFailed) {
      std::fprintf(tools::err(), "%s: %s\n", program, what.c_str());
      return status;
    };
    const std::string doing = !r.set        ? "cannot read " + r.name
                              : r.has_value ? "cannot set " + r.name + " to " + r.value
                                            : "cannot run " + r.name;
    if (!maps.has(r.where)) {
      const std::string why = maps.why_absent(r.where);
      return fail(doing + ": no " + where + " node map to address" + (why.empty() ? "" : " (" + why + ")"));
    }
    node_info n{};
    const GC_ERROR found = maps.info(r.where, r.name, n);
    if (found != GC_ERR_SUCCESS && found != ZT_ERR_NOT_READABLE)
      return fail(doing + ": the " + where + " node map has no feature " + r.name + " (" + maps.detail(found) + ")");
    const bool readable = n.access_mode == 3 || n.access_mode == 4;
    const bool writable = n.access_mode == 2 || n.access_mode == 4;
    if (!r.set) {
      if (!readable) return fail(doing + ": access mode " + access_name(n.access_mode));
      std::string text;
      const GC_ERROR rc = maps.get(r.where, r.name, text);
      if (rc != GC_ERR_SUCCESS) return fail(doing + ": " + maps.detail(rc));
      std::fprintf(tools::out(), "%s = %s\n", r.name.c_str(), text.c_str());
      continue;
    }
    if (!r.has_value && n.interface_type != 4)
      return fail("--set " + r.name + " needs a value: " + r.name + " is " + type_name(n.interface_type) +
                      ", give --set " + r.name + "=VALUE",
                  kExitUsage);
    if (!writable) return fail(doing + ": access mode " + access_name(n.access_mode));
    // The producer shows a HexNumber integer as "0x..." and reads "0x..." text back as hexadecimal.
    std::string shown;
    const bool hex = n.interface_type == 2 && readable && maps.get(r.where, r.name, shown) == GC_ERR_SUCCESS &&
                     shown.rfind("0x", 0) == 0;
    if (r.has_value && n.interface_type != 4) {
      const std::string refused = value_refusal(n, r.value, hex);
      if (!refused.empty()) return fail(doing + ": bad value, " + refused);
    }
    const GC_ERROR rc =
        r.has_value && n.interface_type != 4 ? maps.set(r.where, r.name, r.value) : maps.execute(r.where, r.name);
    if (rc == GC_ERR_SUCCESS) continue;
    std::string why = maps.detail(rc);
    const std::string hint = r.has_value ? value_hint(n, r.value, hex) : std::string();
    if (!hint.empty()) why = "bad value, " + hint + "; " + why;
    return fail(doing + ": " + why + "; access mode " + access_name(n.access_mode));
  }
  return 0;
}

}  // namespace tools
