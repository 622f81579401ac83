// The item of one GenApi command feature: whether it can be sent, and sending
// it (fire and forget) when the text "execute" is written.
#pragma once

#include "gentl_xml/xml_node.h"

namespace gentl_xml {

class ncommand : public node {
 public:
  ncommand(genapi::ICommand* value, async_model::item* parent);
  void setValue(const QVariant& value) override;

 protected:
  async_model::usr_t _updateSelf(bool cached) override;

 private:
  genapi::ICommand* m_value;
};

}  // namespace gentl_xml
