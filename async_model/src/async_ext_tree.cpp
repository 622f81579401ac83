/*
 * Adds lookup by path and per-path class flags to the tree model. Base class signals feed the
 * index: an item's path is hashed when it becomes ready, and its entry is dropped when its removal
 * is announced. Each lookup goes from hash to id to item and then compares the real path. The
 * flags are kept by path, apart from the items, so they may name paths the tree does not hold.
 */
#include "async_model/async_ext_tree.h"

#include <QJsonArray>

#include "vv_log/viewer_log.hpp"

namespace async_model {

ext_tree::ext_tree(const std::string& name, QObject* parent) : tree(parent), m_master(name) {
  m_ready_connection = connect(this, &tree::itemReady, this, &ext_tree::rememberReadyItem);
  m_removed_connection = connect(this, &tree::itemAboutToBeRemoved, this, &ext_tree::forgetItem);
}

ext_tree::ext_tree(QObject* parent) : ext_tree(std::string(), parent) {}

ext_tree::~ext_tree() {
  // The worker must be idle before the rows go, since a running command may still use an item.
  stop();
  // Rows go while the path index still follows them.
  if (root() && root()->childCount() > 0) removeRows(0, root()->childCount(), QModelIndex());
  disconnect(m_ready_connection);
  disconnect(m_removed_connection);
  m_path2id.clear();
  m_classInfo.clear();
}

namespace {
std::size_t path_hash(const std::string& path) { return std::hash<std::string>{}(path); }
}  // namespace

item* ext_tree::find_path(const std::string& path) const {
  // Two paths can share a hash, so the item's own path decides; an id whose item is gone gives
  // null and is passed over.
  const auto [first, last] = m_path2id.equal_range(path_hash(path));
  for (auto e = first; e != last; ++e) {
    item* it = itemById(e->second);
    if (it && it->getPath() == path) return it;
  }
  return nullptr;
}

void ext_tree::forget_path(const std::string& path) {
  auto [e, last] = m_path2id.equal_range(path_hash(path));
  while (e != last) {
    const item* it = itemById(e->second);
    // Entries of vanished items with this hash go as well, while a live item with another path
    // stays. erase() returns the next entry, so the walk can continue.
    e = !it || it->getPath() == path ? m_path2id.erase(e) : std::next(e);
  }
}

QModelIndex ext_tree::indexOfPath(const QString& path) const {
  const item* it = find_path(path.toStdString());
  if (!it || it->childNumber() < 0) return {};
  return createIndex(it->childNumber(), 0, const_cast<item*>(it));
}

QModelIndex ext_tree::toIndex(const std::string& path, int column) const {
  const item* it = find_path(path);
  if (!it) {
    LOG_ERROR(zentrova::app_logger(), "can't find it in tree: {}", path);
    return {};
  }
  if (it->childNumber() < 0) return {};
  return createIndex(it->childNumber(), 0, const_cast<item*>(it)).siblingAtColumn(column);
}

QVariant ext_tree::data(const QModelIndex& index, int role) const {
  if (!is_class_role(role)) return tree::data(index, role);
  const auto set = m_classInfo.find(role);
  // A role without a set answers false, not an invalid value.
  if (set == m_classInfo.end()) return false;
  return set->second.count(tree::data(index, PathRole).toString()) > 0;
}

bool ext_tree::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!is_class_role(role)) return tree::setData(index, value, role);
  if (!index.isValid()) return false;
  const bool now = value.toBool();
  // Setting the flag an index already has succeeds without a signal.
  if (now != data(index, role).toBool()) {
    const QString path = tree::data(index, PathRole).toString();
    if (now)
      m_classInfo[role].insert(path);
    else
      m_classInfo[role].erase(path);
    emit dataChanged(index, index, {role});
  }
  return true;
}

QVariant ext_tree::data(const std::string& path, int column, int role) const {
  return data(toIndex(path, column), role);
}

QVariant ext_tree::setData(const std::string& path, int column, const QVariant& value, int role) {
  return QVariant(setData(toIndex(path, column), value, role));
}

QJsonObject ext_tree::getClassInfo() const {
  QJsonObject info;
  const auto names = roleNames();
  // A role appears only once it has a set, possibly an empty one; std::set gives the paths in
  // sorted order.
  for (const auto& [role, paths] : m_classInfo) {
    QJsonArray array;
    for (const QString& p : paths) array.append(p);
    info.insert(QString::fromUtf8(names.value(role)), array);
  }
  return info;
}

void ext_tree::setClassInfo(const QJsonObject& info) {
  const auto names = roleNames();
  // A role missing from `info` reads as an empty array, so its set is cleared. With old paths a, b
  // and new paths b, c, only a and c are signalled.
  for (int role = ClassInfoBeginRole; role < ClassInfoEndRole; ++role) {
    std::set<QString> fresh;
    for (const auto& element : info.value(QString::fromUtf8(names.value(role))).toArray())
      fresh.insert(element.toString());
    std::set<QString>& old = m_classInfo[role];
    std::vector<QString> changed;
    for (const QString& p : old)
      if (!fresh.count(p)) changed.push_back(p);
    for (const QString& p : fresh)
      if (!old.count(p)) changed.push_back(p);
    // Stored before the signals, so that a slot calling data() reads the new flags.
    old = std::move(fresh);
    for (const QString& p : changed) {
      // An index of a path not in the tree is invalid: nothing to signal.
      const QModelIndex idx = toIndex(p.toStdString(), 0);
      if (idx.isValid()) emit dataChanged(idx, idx, {role});
    }
  }
}

void ext_tree::rememberReadyItem(QModelIndex idx) {
  const item* it = getItem(idx);
  // getItem() answers the root for an invalid index, so the index itself must be checked to keep
  // the root out.
  if (!idx.isValid() || !it) return;
  const std::string path = it->getPath();
  // An item that becomes ready again gets no second entry.
  if (!find_path(path)) m_path2id.emplace(path_hash(path), it->id());
}

void ext_tree::forgetItem(QModelIndex idx) {
  if (!idx.isValid() || idx.column() != 0) return;
  // The item is still alive at this point, so its path can be read.
  forget_path(getPath(idx));
}

void ext_tree::forgetRows(QModelIndex parent, int first, int last) {
  for (int row = last; row >= first; --row) {
    const QModelIndex idx = index(row, 0, parent);
    if (idx.isValid()) forget_path(getPath(idx));
  }
}

}  // namespace async_model
