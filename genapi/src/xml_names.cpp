/*
 * Maps an element name to its Tag through a hash table built at compile time; lookup repeats the
 * build's hash and linear probing.
 */
#include "xml_names.h"

namespace genapi::detail {

namespace {

// Same list and order as Tag, with "" at Other, so an index here is the Tag's value.
constexpr std::string_view kTagNames[] = {"",
#define GENAPI_XML_NAME(name) #name,
                                          GENAPI_XML_NAMES(GENAPI_XML_NAME)
#undef GENAPI_XML_NAME
};
constexpr size_t kTagCount = sizeof(kTagNames) / sizeof(kTagNames[0]);

constexpr size_t kTagSlots = 512;  // a power of two, several times the names: probes are short
// Needs a non-empty s, or the last index wraps. "Max" gives 291 + 539 + 3007 + 120 = 3957, so slot
// 373.
constexpr size_t tag_slot_of(std::string_view s) {
  const auto c = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(s[i])); };
  return (s.size() * 97 + c(0) * 7 + c(s.size() / 2) * 31 + c(s.size() - 1)) & (kTagSlots - 1);
}

struct TagTable {
  uint16_t slot[kTagSlots] = {};  // index into kTagNames, 0 when empty
  constexpr TagTable() {
    for (size_t i = 1; i < kTagCount; ++i) {
      size_t at = tag_slot_of(kTagNames[i]);
      while (slot[at]) at = (at + 1) & (kTagSlots - 1);
      slot[at] = static_cast<uint16_t>(i);
    }
  }
};
constexpr TagTable kTagTable{};

}  // namespace

Tag tag_of(std::string_view name) {
  if (name.empty()) return Tag::Other;
  for (size_t at = tag_slot_of(name);; at = (at + 1) & (kTagSlots - 1)) {
    const uint16_t i = kTagTable.slot[at];
    // A free slot ends the probe run; fewer names than slots guarantees one.
    if (i == 0) return Tag::Other;
    if (same_text(kTagNames[i], name)) return static_cast<Tag>(i);
  }
}

}  // namespace genapi::detail
