#include "async_model/async_item.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "vv_log/viewer_log.hpp"

namespace async_model {

std::atomic<std::int64_t> item::s_next_id{0};

item::item(item* parent) : m_id(s_next_id.fetch_add(1)), m_parent(parent) {
  m_data[0][RefreshingRole] = false;
  m_data[0][RefreshingChildrenCountRole] = 0;
  m_data[0][InitializedRole] = false;
}

item::~item() = default;

void item::setValue(const QVariant&) {}
void item::close() {}
void item::registerLlChanged(const callback_t&) {}
void item::unregisterLlChanged() {}
usr_t item::updateSelf(bool) { return {}; }
ucr_t item::updateChildren(bool, bool) { return {}; }

item_list item::_createChildren(int, int count, int) {
  item_list created;
  for (int i = 0; i < count; ++i) created.push_back(new item(this));
  return created;
}

item* item::child(int n) const { return m_children.at(static_cast<std::size_t>(n)); }

int item::childNumber() const {
  if (!m_parent) return -1;
  const auto& siblings = m_parent->m_children;
  const auto it = std::find(siblings.begin(), siblings.end(), this);
  return it == siblings.end() ? -1 : static_cast<int>(it - siblings.begin());
}

int item::columnCount() const { return m_data.empty() ? 1 : m_data.rbegin()->first + 1; }

QVariant item::data(int column, int role) const {
  const auto col = m_data.find(column);
  if (col == m_data.end()) return {};
  const auto value = col->second.find(role);
  return value == col->second.end() ? QVariant() : value->second;
}

bool item::setData(int column, int role, const QVariant& value) {
  if (role == ValueRole) return false;
  m_data[column][role] = value;
  return true;
}

void item::setDataUnchecked(int column, int role, const QVariant& value) { m_data[column][role] = value; }

void item::eraseData(int column, int role) {
  const auto col = m_data.find(column);
  if (col == m_data.end()) return;
  col->second.erase(role);
  if (col->second.empty()) m_data.erase(col);
}

QString item::path() const { return data(0, PathRole).toString(); }

std::string item::getPath() const { return path().toStdString(); }

bool item::insertChildren(int position, int count, int columns) {
  if (count <= 0) return true;
  if (position < 0 || position > childCount()) return false;
  item_list created = _createChildren(position, count, columns);
  m_children.insert(m_children.begin() + position, created.begin(), created.end());
  return static_cast<int>(created.size()) == count;
}

bool item::removeChildren(int position, int count, item_list& removed) {
  removed.clear();
  if (position < 0 || count < 0 || position + count > childCount()) return false;
  const auto first = m_children.begin() + position;
  removed.assign(first, first + count);
  m_children.erase(first, first + count);
  return true;
}

bool item::moveChildren(int source, int count, int destination) {
  const int n = childCount();
  if (source < 0 || destination < 0 || count <= 0 || source == destination || source + count > n ||
      destination + count > n)
    return false;
  const auto begin = m_children.begin();
  if (source < destination)
    std::rotate(begin + source, begin + source + count, begin + destination + count);
  else
    std::rotate(begin + destination, begin + source, begin + source + count);
  return true;
}

bool item::insertColumns(int position, int columns) {
  for (int c = position; c < position + columns; ++c) m_data[c].clear();
  for (item* c : m_children) c->insertColumns(position, columns);
  return true;
}

bool item::removeColumns(int position, int columns) {
  for (int c = position; c < position + columns; ++c) m_data.erase(c);
  for (item* c : m_children) c->removeColumns(position, columns);
  return true;
}

namespace {

ucr_t replace_all(const id_list& oldIds, const id_list& newIds) {
  ucr_t result;
  for (int i = 0; i < static_cast<int>(oldIds.size()); ++i) result.first.push_back(i);
  for (int j = 0; j < static_cast<int>(newIds.size()); ++j) result.second.push_back(j);
  return result;
}

const std::string* first_duplicate(const id_list& ids) {
  std::set<std::string_view> seen;
  for (const std::string& id : ids)
    if (!seen.insert(id).second) return &id;
  return nullptr;
}

}  // namespace

ucr_t compare_ids(const id_list& oldIds, const id_list& newIds, bool replaceAll) {
  if (replaceAll) return replace_all(oldIds, newIds);
  // With an id listed twice a row cannot be told from its twin: replace them all.
  const std::string* twice = first_duplicate(oldIds);
  if (!twice) twice = first_duplicate(newIds);
  if (twice) {
    LOG_ERROR(zentrova::app_logger(), "the id string '{}' is listed twice, all children are replaced", *twice);
    return replace_all(oldIds, newIds);
  }

  ucr_t result;
  int lastNew = -1;
  int lastOld = -1;
  for (int i = 0; i < static_cast<int>(oldIds.size()); ++i) {
    const auto found = std::find(newIds.begin(), newIds.end(), oldIds[i]);
    if (found == newIds.end()) {
      result.first.push_back(i);
      continue;
    }
    const int j = static_cast<int>(found - newIds.begin());
    if (j > lastNew) {
      lastNew = j;
      lastOld = i;
      continue;
    }
    // Rows can only be removed and inserted, never moved: replace them all.
    LOG_ERROR(zentrova::app_logger(), "the order of id string '{}' and '{}' changed which is not supported",
              oldIds[lastOld], oldIds[i]);
    return replace_all(oldIds, newIds);
  }
  for (int j = 0; j < static_cast<int>(newIds.size()); ++j)
    if (std::find(oldIds.begin(), oldIds.end(), newIds[j]) == oldIds.end()) result.second.push_back(j);
  return result;
}

}  // namespace async_model
