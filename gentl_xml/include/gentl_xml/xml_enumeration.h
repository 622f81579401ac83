// The item of one GenApi enumeration feature: the current entry, the readable
// entries as a list for a combo box, and a callback on every entry node so that
// an entry's change (its availability) refreshes the item.
#pragma once

#include <QJsonArray>

#include <vector>

#include "gentl_xml/xml_node.h"

namespace gentl_xml {

// The readable (RO or RW) entries in GenApi's order, each with "pname",
// "display", "toolTip", "description" and "value".
QJsonArray toJsonArray(genapi::IEnumeration* value);

class nenumeration : public node {
 public:
  nenumeration(genapi::IEnumeration* value, async_model::item* parent);
  // Deregisters entry callbacks the tree left registered.
  ~nenumeration() override;
  // The entry's integer value.
  void setValue(const QVariant& value) override;
  void registerLlChanged(const callback_t& cb) override;
  void unregisterLlChanged() override;

 protected:
  async_model::usr_t _updateSelf(bool cached) override;

 private:
  void _entryChangedCallback(genapi::INode* entry);
  void deregister_entries();

  genapi::IEnumeration* m_value;
  genapi::NodeList_t m_entries;
  std::vector<genapi::CallbackHandleType> m_entries_callbacks;  // GUI thread only
};

}  // namespace gentl_xml
