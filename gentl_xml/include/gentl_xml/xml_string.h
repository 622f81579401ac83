// The item of one GenApi string feature: the string and GenApi's text of it.
#pragma once

#include "gentl_xml/xml_node.h"

namespace gentl_xml {

class nstring : public node {
 public:
  nstring(genapi::IString* value, async_model::item* parent);
  // A text, written unchanged (GenApi checks the length).
  void setValue(const QVariant& value) override;

 protected:
  async_model::usr_t _updateSelf(bool cached) override;

 private:
  genapi::IString* m_value;
};

}  // namespace gentl_xml
