/*
 * Stores a tree node's cells and children and puts the needed bookkeeping around the virtual
 * hooks. Values read from the producer enter through setDatas without asking _setData, while
 * setData asks it first. The tree sets the order: updateSelf fills a map on the worker, setDatas
 * stores that map later, and children must be removed before their parent is deleted.
 */
#include "async_item.h"

#include "legacy_log/zt_check.h"

namespace async_model {

item::item(item* parent) : m_parent(parent) {}

item::~item() { ZT_REQUIRE(childCount() == 0); }

void* item::handle() { return m_parent ? m_parent->handle() : nullptr; }
bool item::supportsLlChanged() const { return false; }
void item::registerLlChanged(ll_callback) {}
void item::unregisterLlChanged() {}

item* item::child(int row) const { return row >= 0 && row < childCount() ? m_children[row] : nullptr; }

// Linear search in the parent's list; an item taken out of it gives -1.
int item::childNumber() const {
  if (!m_parent) return 0;
  return static_cast<int>(m_parent->m_children.indexOf(const_cast<item*>(this)));
}

// Highest stored column plus one, so cells in columns 0 and 3 give 4; gaps count.
int item::columnCount() const { return m_data.empty() ? 1 : m_data.rbegin()->first + 1; }

QVariant item::data(int column, int role) const {
  auto c = m_data.find(column);
  if (c == m_data.end()) return {};
  auto r = c->second.find(role);
  return r == c->second.end() ? QVariant() : r->second;
}

bool item::setData(int column, int role, const QVariant& value) {
  if (!_setData(column, role, value)) return false;
  m_data[column][role] = value;
  return true;
}

void item::setDatas(const item_data_t& datas) {
  for (const auto& [column, roles] : datas)
    for (const auto& [role, value] : roles) m_data[column][role] = value;
}

int item::updateSelf(item_data_t& datas, bool force) {
  datas.clear();
  if (!force && initialized()) return 0;
  const int r = _updateSelf(datas);
  // Only a positive result marks the item as read; after 0 or a negative one the next unforced
  // call reads again.
  if (r > 0) m_initialized.store(true, std::memory_order_release);
  return r;
}

std::pair<int, int> item::updateChildren() { return _updateChildren(); }

void item::destroy() {
  _destroy();
  m_initialized.store(false, std::memory_order_release);
}

bool item::insertChildren(int position, int count, int columns) {
  QList<item*> items = _createChildren(position, count, columns);
  return insertChildList(position, items);
}

// Takes over the items in either case and empties the list: a refused position deletes them.
// Inserting [a, b] at 1 into [x, y] gives [x, a, b, y].
bool item::insertChildList(int position, QList<item*>& items) {
  if (position < 0 || position > childCount()) {
    qDeleteAll(items);
    items.clear();
    return false;
  }
  for (int i = 0; i < items.size(); ++i) m_children.insert(position + i, items[i]);
  items.clear();
  return true;
}

bool item::removeChildren(int position, int count, std::vector<item*>& deferred) {
  deferred.clear();
  // A range outside the children is refused (logged by the caller's check).
  if (position < 0 || count < 0 || position + count > childCount()) return false;
  for (int i = 0; i < count; ++i) {
    // The same position is taken each time, because the later children move up.
    item* c = m_children.takeAt(position);
    if (c->supportsLlChanged()) c->unregisterLlChanged();
    // Items still marked or held go back undeleted to the caller, who must delete them once the
    // worker is done.
    if (c->data(0, RefreshingRole).toBool() || c->heldByWorker())
      deferred.push_back(c);
    else
      delete c;
  }
  return true;
}

bool item::insertColumns(int position, int columns) {
  for (int c = position; c < position + columns; ++c) m_data[c] = role_map_t{};
  for (item* c : m_children) c->insertColumns(position, columns);
  return true;
}

bool item::removeColumns(int position, int columns) {
  for (int c = position; c < position + columns; ++c) m_data.erase(c);
  for (item* c : m_children) c->removeColumns(position, columns);
  return true;
}

void item::unregisterLlChangedRecursive() {
  unregisterLlChanged();
  for (item* c : m_children) c->unregisterLlChangedRecursive();
}

QList<item*> item::_createChildren(int, int count, int) {
  QList<item*> items;
  for (int i = 0; i < count; ++i) items.append(new item(this));
  return items;
}
int item::_updateSelf(item_data_t&) { return 0; }
std::pair<int, int> item::_updateChildren() { return {0, 0}; }
void item::_destroy() {}
bool item::_setData(int, int, const QVariant&) { return true; }

}  // namespace async_model
