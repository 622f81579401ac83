// The item of one GenApi boolean feature: its value as a bool and GenApi's text of it.
#pragma once

#include "gentl_xml/xml_node.h"

namespace gentl_xml {

class nboolean : public node {
 public:
  nboolean(genapi::IBoolean* value, async_model::item* parent);
  // Any value convertible to bool.
  void setValue(const QVariant& value) override;

 protected:
  async_model::usr_t _updateSelf(bool cached) override;

 private:
  genapi::IBoolean* m_value;
};

}  // namespace gentl_xml
