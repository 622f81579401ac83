/*
 * The top of the module tree: it opens no module and sets no path, and leaves the producer work to
 * the system item it creates below itself.
 */
#include "gentl_module.h"

#include "legacy_log/zt_check.h"

namespace gentl_model {

root::root(item* parent) : item(parent) { initItemRoles(this, "root"); }

QList<async_model::item*> root::_createChildren(int position, int count, int) {
  ZT_REQUIRE(position == childCount());
  QList<item*> items;
  for (int i = 0; i < count; ++i) items.append(new system(this));
  return items;
}

// One system: created once, kept afterwards.
std::pair<int, int> root::_updateChildren() { return {childCount() == 0 ? 1 : 0, 1}; }

}  // namespace gentl_model
