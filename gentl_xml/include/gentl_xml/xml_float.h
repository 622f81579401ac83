// The item of one GenApi float feature: editor kind, limits, value and unit as
// texts in the feature's display notation, and the display precision.
#pragma once

#include <cstdint>

#include "gentl_xml/xml_node.h"

namespace gentl_xml {

// `value` by the display notation (0 automatic "g", 1 fixed "f", else scientific "e")
// with the display precision as the field width: blank-padded on the left to at
// least that many characters, six digits as the conversion's default.  A negative
// width counts as 0; widths are capped at max_float_width.
inline constexpr int64_t max_float_width = 64;
QString format_float(int64_t notation, int64_t precision, double value);

class nfloat : public node {
 public:
  nfloat(genapi::IFloat* value, async_model::item* parent);
  // A text: "increment" / "decrement" step by the increment, anything else is parsed by GenApi.
  void setValue(const QVariant& value) override;

 protected:
  async_model::usr_t _updateSelf(bool cached) override;

 private:
  genapi::IFloat* m_value;
};

}  // namespace gentl_xml
