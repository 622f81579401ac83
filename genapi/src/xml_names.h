// The element names the loader acts on, turned into numbers while the text is read: a node's
// children are then told apart by a number, not by comparing their names one by one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace genapi::detail {

// clang-format off
#define GENAPI_XML_NAMES(X) \
  X(Address) X(AccessMode) X(Bit) X(Boolean) X(Cachable) X(Category) X(Command) X(CommandValue) X(Constant) \
  X(Converter) X(Description) X(DisplayName) X(DisplayNotation) X(DisplayPrecision) X(DocuURL) X(Endianess) \
  X(EnumEntry) X(Enumeration) X(EventID) X(Expression) X(Float) X(FloatReg) X(Formula) X(FormulaFrom) \
  X(FormulaTo) X(Group) X(ImposedAccessMode) X(Inc) X(IntConverter) X(IntReg) X(IntSwissKnife) X(Integer) \
  X(IsDeprecated) X(IsLinear) X(SwapEndianess) X(CacheChunkData) X(IsSelfClearing) X(LSB) X(Length) X(MSB) \
  X(MaskedIntReg) X(Max) X(Min) X(NumericValue) X(OffValue) X(OnValue) X(PollingTime) X(Port) X(Register) \
  X(RegisterDescription) X(Representation) X(Sign) X(Slope) X(Streamable) X(String) X(StringReg) \
  X(StructEntry) X(StructReg) X(SwissKnife) X(Symbolic) X(ToolTip) X(Unit) X(ValidValueSet) X(Value) \
  X(ValueDefault) X(ValueIndexed) X(Visibility) X(pAddress) X(pAlias) X(pBlockPolling) X(pCastAlias) \
  X(pCommandValue) X(pError) X(pFeature) X(pInc) X(pIndex) X(pInvalidator) X(pIsAvailable) X(pIsImplemented) \
  X(pIsLocked) X(pLength) X(pMax) X(pMin) X(pPort) X(pSelected) X(pValue) X(pValueCopy) X(pValueDefault) \
  X(pValueIndexed) X(pVariable)
// clang-format on

enum class Tag : uint16_t {
  Other,  // a name the loader does not act on by its number
#define GENAPI_XML_TAG(name) name,
  GENAPI_XML_NAMES(GENAPI_XML_TAG)
#undef GENAPI_XML_TAG
};

// Whether two texts of n characters are the same: a word at a time (the last word overlapping),
// which beats a call to memcmp on names of a few dozen characters.
inline bool same_chars(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    uint64_t x, y;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      if (x != y) return false;
    }
    std::memcpy(&x, a + n - 8, 8);
    std::memcpy(&y, b + n - 8, 8);
    return x == y;
  }
  if (n >= 4) {
    uint32_t x, y, u, v;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    std::memcpy(&u, a + n - 4, 4);
    std::memcpy(&v, b + n - 4, 4);
    return x == y && u == v;
  }
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}
inline bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_chars(a.data(), b.data(), a.size());
}

// The number of a name (Tag::Other for any other name): a hash of the length and three
// characters, then one comparison.
Tag tag_of(std::string_view name);

}  // namespace genapi::detail
