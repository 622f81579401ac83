#include "async_model/async_item.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

int item::childNumber() const { return m_parent ? m_row : -1; }

void item::renumber(int from, int to) {
  for (int r = std::max(from, 0); r < to && r < childCount(); ++r) m_children[static_cast<std::size_t>(r)]->m_row = r;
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
  renumber(position, childCount());
  return static_cast<int>(created.size()) == count;
}

bool item::removeChildren(int position, int count, item_list& removed) {
  removed.clear();
  if (position < 0 || count < 0 || position + count > childCount()) return false;
  const auto first = m_children.begin() + position;
  removed.assign(first, first + count);
  m_children.erase(first, first + count);
  for (item* gone : removed) gone->m_row = -1;
  renumber(position, childCount());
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
  renumber(std::min(source, destination), std::max(source, destination) + count);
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
  std::unordered_set<std::string_view> seen;
  seen.reserve(ids.size());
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
  // Looked up by id, not searched: a list of 100,000 children compares in linear time.
  std::unordered_map<std::string_view, int> new_row, old_row;
  new_row.reserve(newIds.size());
  old_row.reserve(oldIds.size());
  for (int j = 0; j < static_cast<int>(newIds.size()); ++j) new_row.emplace(newIds[static_cast<std::size_t>(j)], j);
  for (int i = 0; i < static_cast<int>(oldIds.size()); ++i) old_row.emplace(oldIds[static_cast<std::size_t>(i)], i);

  ucr_t result;
  int lastNew = -1;
  int lastOld = -1;
  for (int i = 0; i < static_cast<int>(oldIds.size()); ++i) {
    const auto found = new_row.find(oldIds[static_cast<std::size_t>(i)]);
    if (found == new_row.end()) {
      result.first.push_back(i);
      continue;
    }
    const int j = found->second;
    if (j > lastNew) {
      lastNew = j;
      lastOld = i;
      continue;
    }
    // Rows can only be removed and inserted, never moved: replace them all.
    LOG_ERROR(zentrova::app_logger(), "the order of id string '{}' and '{}' changed which is not supported",
              oldIds[static_cast<std::size_t>(lastOld)], oldIds[static_cast<std::size_t>(i)]);
    return replace_all(oldIds, newIds);
  }
  for (int j = 0; j < static_cast<int>(newIds.size()); ++j)
    if (!old_row.count(newIds[static_cast<std::size_t>(j)])) result.second.push_back(j);
  return result;
}

}  // namespace async_model
