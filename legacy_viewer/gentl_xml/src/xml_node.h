// gentl_xml::node: the item of one feature under a category.  It reads the
// feature through the loader on the tree's worker thread, writes values put
// into its value role through the setter on the GUI thread, and asks the
// producer for change notices (zt_node_register).
//
// One registry per process maps the producer's node identity to the items
// registered for it; one mutex guards the map and every item's callback and
// is held while a callback runs.  The producer calls the notice function
// inside its own lock, so where both are held the producer's lock comes
// first: nothing here calls the producer while holding the registry mutex.
#pragma once

#include <cstdint>
#include <functional>

#include "async_item.h"
#include "zt_cti_loader.h"

namespace gentl_xml {

class node : public async_model::item {
 public:
  node(const zt_genapi::node_t& record, item* parent);
  ~node() override;

  bool supportsLlChanged() const override { return true; }
  void registerLlChanged(ll_callback callback) override;
  void unregisterLlChanged() override;

  const char* name() const { return m_record.name; }
  // The producer's notice function (public for tests that act as the producer).
  static void llChangedCallback(void* id);

 protected:
  QList<item*> _createChildren(int position, int count, int columns) override;
  int _updateSelf(async_model::item_data_t& datas) override;
  bool _setData(int column, int role, const QVariant& value) override;

 private:
  zt_genapi::node_t m_record;
  ll_callback m_cb;
  uint64_t m_id = 0;
};

}  // namespace gentl_xml
