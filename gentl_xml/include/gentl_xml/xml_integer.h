// The item of one GenApi integer feature: editor kind, limits, value, unit and text.
#pragma once

#include "gentl_xml/xml_node.h"

namespace gentl_xml {

class ninteger : public node {
 public:
  ninteger(genapi::IInteger* value, async_model::item* parent);
  // A text: "increment" / "decrement" step by the increment, anything else is parsed by GenApi.
  void setValue(const QVariant& value) override;

 protected:
  async_model::usr_t _updateSelf(bool cached) override;

 private:
  genapi::IInteger* m_value;
};

}  // namespace gentl_xml
