/*
 * Keeps the items on the GUI thread and has one worker thread read them, one item at a time. A
 * refresh request goes through postRefresh to startTask, or waits in m_pending while a task runs.
 * runTask reads the item and posts closures, which drain runs in order on the GUI thread to store
 * values, rebuild rows and start the next request. m_paths maps item paths to persistent indexes
 * and turns waiting requests and producer notices back into rows. Items removed while the worker
 * may use them wait in m_deferred until the task is done.
 */
#include "async_tree.h"

#include <algorithm>
#include <set>

#include "legacy_log/viewer_logger.h"
#include "legacy_log/zt_check.h"

namespace async_model {

tree::tree(QObject* parent) : QAbstractItemModel(parent) {
  register_meta_types();
  // These two handlers see the row insertions and removals, so the code that makes them need not
  // update m_paths itself. emplace keeps an existing entry: of two items with one path, the first
  // stays findable.
  connect(this, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& p, int first, int last) {
    for (int row = first; row <= last; ++row) {
      const QModelIndex i = index(row, 0, p);
      if (item* it = getItem(i); it && it != m_root) m_paths.emplace(it->path(), QPersistentModelIndex(i));
    }
  });
  connect(this, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex& p, int first, int last) {
    for (int row = last; row >= first; --row) emit itemAboutToBeDestroied(index(row, 0, p));
    for (int row = first; row <= last; ++row)
      if (item* it = getItem(index(row, 0, p)); it && it != m_root) m_paths.erase(it->path());
  });
  m_worker = std::thread([this] { workerMain(); });
}

tree::~tree() {
  {
    std::lock_guard lock(m_taskMutex);
    m_quit = true;
  }
  m_taskCv.notify_all();
  // Joined before anything is deleted, since the running task reads items through plain pointers.
  // workerMain checks m_quit first, so queued tasks are not started.
  m_worker.join();
  {
    std::lock_guard lock(m_mailMutex);
    m_mail.clear();  // results of a task that never gets applied
  }
  if (m_root) {
    m_root->unregisterLlChangedRecursive();
    if (m_root->childCount() > 0) removeRows(0, m_root->childCount(), QModelIndex());
  }
  for (item* it : m_deferred) delete it;
  m_deferred.clear();
  delete m_root;
}

// ------------------------------------------------------------ worker hand-over

void tree::workerMain() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_taskMutex);
      m_taskCv.wait(lock, [this] { return m_quit || !m_tasks.empty(); });
      if (m_quit) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
  }
}

void tree::post(std::function<void()> fn) {
  bool wake = false;
  {
    std::lock_guard lock(m_mailMutex);
    m_mail.push_back(std::move(fn));
    // Only the first post since the last drain queues a call: three posts before the GUI thread
    // gets to it lead to one drain that runs all three in order.
    wake = !m_drainPosted;
    m_drainPosted = true;
  }
  // By name: the queued call is then made and freed inside QtCore alone.
  if (wake) QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void tree::drain() {
  std::vector<std::function<void()>> mail;
  {
    std::lock_guard lock(m_mailMutex);
    // Taking the mail and clearing the flag under one lock means that a closure posted from here
    // on queues a new drain, so none is left behind. The closures run unlocked, so the worker can
    // post meanwhile.
    mail.swap(m_mail);
    m_drainPosted = false;
  }
  for (auto& fn : mail) fn();
}

// ------------------------------------------------------------ refresh requests

void tree::refresh(const QModelIndex& idx) { refresh0(idx, false, true); }
// Reads the values of the item and its descendants again but keeps the rows; refresh() also asks
// the producer for children, and skips values that are already read and covered by change notices.
void tree::refreshData(const QModelIndex& idx) { refresh0(idx, true, false); }

// Takes over r. The old root's rows are removed while it is still m_root, because removeRows finds
// the items through it.
void tree::installRoot(item* r) {
  if (m_root) {
    m_root->unregisterLlChangedRecursive();
    if (rowCount() > 0) removeRows(0, rowCount(), QModelIndex());
    if (isRefreshing()) {
      m_deferred.push_back(m_root);  // the worker may be reading it
    } else {
      delete m_root;
    }
  }
  beginResetModel();
  m_root = r;
  endResetModel();
  refresh();
}

void tree::refresh0(const QModelIndex& idx, bool force, bool hierarchy) {
  if (!m_root) {
    LOG_ERROR(zentrova::vlog(), "refresh of a tree without root");
    return;
  }
  if (idx.isValid() && idx.column() != 0) {
    LOG_ERROR(zentrova::vlog(), "refresh of {} asked in column {}", getPath(idx), idx.column());
    return;
  }
  if (isDeferred(getItem(idx))) return;
  postRefresh(idx, {false, force, hierarchy});
}

void tree::postRefresh(const QModelIndex& idx, task_kind kind) {
  if (!isRefreshing()) {
    beginRefreshing(idx);
    startTask(idx, kind);
  } else {
    // Kept by path, not by index or pointer: the item may be removed or replaced before its turn
    // comes.
    m_pending.push_back({getPath(idx), kind});
  }
}

void tree::beginRefreshing(const QModelIndex& idx) {
  if (++m_refreshing == 1) emit refreshingChanged();
  if (idx.isValid()) setData(idx, true, RefreshingRole);
}

void tree::startTask(const QModelIndex& idx, task_kind kind) {
  m_current = QPersistentModelIndex(idx);
  item* it = getItem(idx);
  m_working = it;
  // Held before the task is queued; from then on the worker may use the plain pointer and walk up
  // from it.
  holdChain(it, true);
  {
    std::lock_guard lock(m_taskMutex);
    m_tasks.push_back([this, it, kind] { runTask(it, kind); });
  }
  m_taskCv.notify_one();
}

// Worker thread: reads the item and hands every result to the GUI thread.
void tree::runTask(item* it, task_kind kind) {
  item_data_t datas;
  if (kind.ll) {
    const int r = it->updateSelf(datas, true);
    if (r < 0)
      LOG_ERROR(zentrova::vlog(), "llchanged update {} failed: {}", it->path(), r);
    else if (r > 0 && !datas.empty())
      post([this, it, datas] { itemSelfChanged(it, datas); });
    // Posted even after a failed read: updateItemDone is what releases the item and starts the
    // next request.
    post([this, it] { updateItemDone(it); });
    return;
  }
  // Registered before the first read, so a change made during that read can still be reported.
  // After destroy() the item counts as unread again, hence the old registration is dropped first.
  // The callback carries the path, not the pointer, as its notice may be handled after the item is
  // deleted.
  if (!it->initialized() && it->supportsLlChanged()) {
    it->unregisterLlChanged();
    it->registerLlChanged([this, path = it->path()](item*) { postLlChanged(path); });
  }
  // Items that report their own changes keep the values they have unless forced; the others are
  // read at each refresh.
  const bool selfForce = kind.force || !it->supportsLlChanged();
  const int r = it->updateSelf(datas, selfForce);
  post([this, it, r, datas] { updateItemSelf(it, r, datas); });
  if (r >= 0) {
    if (!kind.hierarchy) {
      post([this, it, kind] { updateItemChildren(it, false, 0, kind.force, false); });
    } else {
      // A negative result leaves the children alone, 0 keeps the rows and refreshes them, a
      // positive one replaces them with count new rows.
      const auto [result, count] = it->updateChildren();
      if (result >= 0)
        post([this, it, result = result, count = count, kind] {
          updateItemChildren(it, result != 0, count, kind.force, true);
        });
    }
  }
  post([this, it] { updateItemDone(it); });
}

// ------------------------------------------------------------ results (GUI thread)

QModelIndex tree::liveIndex(item* it) const {
  if (!it || it == m_root || isDeferred(it)) return {};
  auto found = m_paths.find(it->path());
  if (found == m_paths.end() || !found->second.isValid()) return {};
  QModelIndex i = found->second;
  // The path may belong to a newer item by now, so the pointer has to match too.
  return getItem(i) == it ? i : QModelIndex();
}

bool tree::isDeferred(item* it) const {
  return std::find(m_deferred.begin(), m_deferred.end(), it) != m_deferred.end();
}

// Each hold in startTask needs its release in updateItemDone. Parent pointers are set at
// construction only, so both walks meet the same items, even when a row has been removed between
// them.
void tree::holdChain(item* it, bool hold) {
  // Removed ancestors stay deferred (alive) while held, so the walk up stays valid.
  for (item* a = it; a; a = a->parent()) hold ? a->holdForWorker() : a->releaseFromWorker();
}

// Whether the update gives the item another type (any column's TypeRole).
bool tree::changesType(item* it, const item_data_t& datas) {
  for (const auto& [column, map] : datas)
    if (auto t = map.find(TypeRole); t != map.end() && t->second != it->data(column, TypeRole)) return true;
  return false;
}

void tree::emitDataChanged(const QModelIndex& idx, const item_data_t& datas, bool typeChanged) {
  if (!idx.isValid()) return;
  ZT_REQUIRE(idx.column() == 0);
  std::set<int> distinct;
  for (const auto& [column, map] : datas)
    for (const auto& [role, value] : map) distinct.insert(role);
  QModelIndex at = idx;
  if (typeChanged) at = reinsertOnTypeChange(idx);
  const QModelIndex bottomRight = index(at.row(), getItem(at)->columnCount() - 1, at.parent());
  emit dataChanged(at, bottomRight.isValid() ? bottomRight : at, QList<int>(distinct.begin(), distinct.end()));
}

void tree::updateItemSelf(item* it, int result, const item_data_t& datas) {
  if (isDeferred(it)) return;
  const bool isRoot = it == m_root;
  // The root has no index of its own. For other items m_current is read anew in each step, as an
  // earlier step may have reinserted the row.
  const QModelIndex idx = isRoot ? QModelIndex() : QModelIndex(m_current);
  if (!isRoot && !idx.isValid()) return;
  if (result < 0) {
    destroyIndex(idx);
    return;
  }
  if (!datas.empty()) {
    // Compared before setDatas overwrites the old type.
    const bool typeChanged = changesType(it, datas);
    it->setDatas(datas);
    emitDataChanged(idx, datas, typeChanged);
  }
  if (result > 0 && !isRoot) emit itemReady(m_current);
}

void tree::updateItemChildren(item* it, bool regen, int count, bool force, bool hierarchy) {
  if (isDeferred(it)) return;
  const QModelIndex idx = it == m_root ? QModelIndex() : QModelIndex(m_current);
  if (it != m_root && !idx.isValid()) return;
  if (regen) {
    if (it->childCount() > 0) removeRows(0, it->childCount(), idx);
    if (count > 0) insertRows(0, count, idx);
  }
  // The running task is still counted here, so each child request lands in m_pending. That queue
  // is first in, first out: for a root with A and B the order is A, B, then the children of A,
  // then those of B.
  for (int row = 0; row < it->childCount(); ++row) refresh0(index(row, 0, idx), force, hierarchy);
}

void tree::updateItemDone(item* it) {
  if (!isDeferred(it) && m_current.isValid() && getItem(m_current) == it) setData(m_current, false, RefreshingRole);
  m_current = QPersistentModelIndex();
  // m_working, not m_current, names the chain, because m_current is invalid if the row was removed
  // during the read.
  holdChain(m_working, false);
  m_working = nullptr;
  if (--m_refreshing > 0) return;
  endRefreshing();
}

void tree::endRefreshing() {
  // No task runs at this point, so the deferred items can be deleted. It has to happen before
  // startTask hands the worker its next item.
  for (item* d : m_deferred) delete d;
  m_deferred.clear();
  while (!m_pending.empty()) {
    pending next = std::move(m_pending.front());
    m_pending.pop_front();
    auto found = m_paths.find(next.path);
    // Removed since the request was made: skip it and try the next one. One started task ends the
    // loop; its updateItemDone comes back here for the rest.
    if (found == m_paths.end() || !found->second.isValid()) {
      LOG_WARNING(zentrova::vlog(), "can't find it in tree: {}", next.path);
      continue;
    }
    const QModelIndex idx = found->second;
    beginRefreshing(idx);
    startTask(idx, next.kind);
    return;
  }
  emit refreshingChanged();
}

void tree::destroy(const QModelIndex& idx) {
  if (isRefreshing()) {
    // The worker may be using the item: closing it now could pull the handle from under it.
    LOG_ERROR(zentrova::vlog(), "destroy {} refused while refreshing", getPath(idx));
    return;
  }
  destroyIndex(idx);
}

// The children go first, before the parent releases its resources; the item itself stays in the
// tree, unread. updateItemSelf comes here during a refresh, which works because after a failed
// read the worker only posts.
void tree::destroyIndex(const QModelIndex& idx) {
  item* it = getItem(idx);
  if (!it) return;
  if (it->childCount() > 0) removeRows(0, it->childCount(), idx);
  if (idx.isValid()) emit itemAboutToBeDestroied(idx);
  it->destroy();
}

// ------------------------------------------------------------ low-level changes

void tree::postLlChanged(const std::string& path) {
  post([this, path] { llChangedAt(path); });
}

void tree::llChangedAt(const std::string& path) {
  // The notice names its item by path: an item removed since is not found, and the notice is dropped.
  auto found = m_paths.find(path);
  if (found == m_paths.end() || !found->second.isValid()) return;
  const QModelIndex idx = found->second;
  if (isDeferred(getItem(idx))) return;
  emit llChanged(idx);
  postRefresh(idx, {true, true, false});
}

void tree::itemSelfChanged(item* it, const item_data_t& datas) {
  const QModelIndex idx = liveIndex(it);
  if (!idx.isValid()) return;
  // Both comparisons need the old cells, so they come before setDatas.
  bool valueChanged = false;
  if (auto c = datas.find(m_valueColumn); c != datas.end())
    if (auto v = c->second.find(ValueRole); v != c->second.end())
      valueChanged = v->second != it->data(m_valueColumn, ValueRole);
  const bool typeChanged = changesType(it, datas);
  it->setDatas(datas);
  emitDataChanged(idx, datas, typeChanged);
  if (valueChanged) {
    // idx still serves after a reinsertion, since the item returns to the same row under the same
    // parent.
    const QModelIndex v = index(idx.row(), m_valueColumn, idx.parent());
    emit valueChangeDone(v, true, it->data(m_valueColumn, ValueRole), true);
  }
}

QModelIndex tree::reinsertOnTypeChange(const QModelIndex& idx) {
  const QModelIndex p = idx.parent();
  const int row = idx.row();
  item* parentItem = getItem(p);
  item* it = getItem(idx);
  const bool current = m_current.isValid() && getItem(m_current) == it;
  // The row really leaves and comes back, so views rebuild its delegates and
  // every attached model (proxies, testers) sees a true row count.
  QList<item*> moved;
  beginRemoveRows(p, row, row);
  moved.append(it);
  parentItem->takeChild(row);
  endRemoveRows();
  beginInsertRows(p, row, row);
  parentItem->insertChildList(row, moved);
  endInsertRows();
  const QModelIndex back = index(row, 0, p);
  // The removal ended the persistent indexes below the row as well, and the rowsInserted handler
  // restores the row alone.
  indexPaths(back);
  // Without this the running task's later steps would find no index, and the refreshing mark would
  // stay set.
  if (current) m_current = QPersistentModelIndex(back);
  // The removal announced the item as about to be destroyed, so readiness is announced again, in
  // each branch down to the first item not yet read.
  emitReadyRecursive(back);
  return back;
}

void tree::indexPaths(const QModelIndex& idx) {
  item* it = getItem(idx);
  if (!it || it == m_root) return;
  // Assigned, not emplaced, to replace entries whose index has become invalid.
  m_paths[it->path()] = QPersistentModelIndex(idx);
  for (int row = 0; row < it->childCount(); ++row) indexPaths(index(row, 0, idx));
}

void tree::emitReadyRecursive(const QModelIndex& idx) {
  item* it = getItem(idx);
  if (!it || !it->initialized()) return;
  if (it != m_root) emit itemReady(idx);
  for (int row = 0; row < it->childCount(); ++row) emitReadyRecursive(index(row, 0, idx));
}

// ------------------------------------------------------------ model interface

item* tree::getItem(const QModelIndex& idx) const {
  // An invalid index stands for the root, so the result is null only while there is no root.
  if (idx.isValid() && idx.row() >= 0 && idx.column() >= 0 && idx.model() && idx.internalPointer())
    return static_cast<item*>(idx.internalPointer());
  return m_root;
}

const std::string& tree::getPath(const QModelIndex& idx) const {
  item* it = getItem(idx);
  return it ? it->path() : m_emptyPath;
}

QModelIndex tree::toIndex(const std::string& path, int column) const {
  auto found = m_paths.find(path);
  if (found == m_paths.end()) {
    LOG_ERROR(zentrova::vlog(), "can't find it in tree: {}", path);
    return {};
  }
  if (!found->second.isValid()) return {};
  const QModelIndex i = found->second;
  return column == i.column() ? i : i.siblingAtColumn(column);
}

void* tree::handleOf(const QModelIndex& idx) const {
  item* it = getItem(idx);
  return it ? it->handle() : nullptr;
}

void tree::unregisterLlChanged(const QModelIndex& idx) {
  item* it = getItem(idx);
  if (!it) return;
  if (it == m_root)
    it->unregisterLlChangedRecursive();
  else
    it->unregisterLlChanged();
}

QModelIndex tree::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return {};
  item* p = getItem(parent);
  if (!p || column < 0) return {};
  item* c = p->child(row);
  return c ? createIndex(row, column, c) : QModelIndex();
}

QModelIndex tree::parent(const QModelIndex& idx) const {
  if (!idx.isValid()) return {};
  item* it = getItem(idx);
  item* p = it ? it->parent() : nullptr;
  if (!p || p == m_root) return {};
  return createIndex(p->childNumber(), 0, p);
}

int tree::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  item* p = getItem(parent);
  return p ? p->childCount() : 0;
}

int tree::columnCount(const QModelIndex&) const { return m_root ? m_root->columnCount() : 0; }

QVariant tree::data(const QModelIndex& idx, int role) const {
  if (!idx.isValid()) return {};
  item* it = getItem(idx);
  return it ? it->data(idx.column(), role) : QVariant();
}

bool tree::setData(const QModelIndex& idx, const QVariant& value, int role) {
  item* it = getItem(idx);
  if (!it) return false;
  if (data(idx, role) == value) return false;
  if (role == ValueRole) {
    if (!idx.isValid()) return false;  // a value belongs to a row, never to the root
    ZT_REQUIRE(idx.column() == columnOfValue());
    // Each of these signals is followed by one valueChangeDone, whether the item's hook takes the
    // value or not.
    emit valueAboutToBeChanged(idx);
    if (it->setData(idx.column(), ValueRole, value)) {
      emit valueChangeDone(idx, false, value, true);
      emit dataChanged(idx, idx, {ValueRole});
      return true;
    }
    emit valueChangeDone(idx, false, value, false);
    return false;
  }
  const bool ok = it->setData(idx.isValid() ? idx.column() : 0, role, value);
  if (ok && idx.isValid()) emit dataChanged(idx, idx, {role});
  return ok;
}

QVariant tree::headerData(int section, Qt::Orientation orientation, int role) const {
  if (m_root && orientation == Qt::Horizontal && role == Qt::DisplayRole) return m_root->data(section, 0);
  return {};
}

bool tree::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
  if (role != Qt::EditRole || orientation != Qt::Horizontal || !m_root) return false;
  const bool ok = m_root->setData(section, 2, value);
  if (ok) emit headerDataChanged(Qt::Horizontal, section, section);
  return ok;
}

bool tree::insertRows(int row, int count, const QModelIndex& parent) {
  item* p = getItem(parent);
  if (!p) return false;
  if (row < 0 || row > p->childCount() || count <= 0) return false;
  beginInsertRows(parent, row, row + count - 1);
  const bool ok = p->insertChildren(row, count, columnCount());
  // The rowsInserted handler runs in here and indexes by path, so _createChildren must have set
  // the paths already.
  endInsertRows();
  if (!ok) LOG_ERROR(zentrova::vlog(), "insert children for {} failed", p->path());
  return ok;
}

bool tree::removeRows(int row, int count, const QModelIndex& parent) {
  item* p = getItem(parent);
  if (!p || row < 0 || count <= 0 || row + count > p->childCount()) return false;
  // Empties each subtree before beginRemoveRows, since begin and end pairs must not nest and an
  // item must have no children when deleted.
  for (int r = row + count - 1; r >= row; --r) {
    const QModelIndex c = index(r, 0, parent);
    if (item* ci = getItem(c); ci && ci->childCount() > 0) removeRows(0, ci->childCount(), c);
  }
  std::vector<item*> deferred;
  beginRemoveRows(parent, row, row + count - 1);
  const bool ok = p->removeChildren(row, count, deferred);
  endRemoveRows();
  for (item* d : deferred) {
    ZT_REQUIRE(d->childCount() == 0);
    m_deferred.push_back(d);
  }
  return ok;
}

bool tree::insertColumns(int column, int count, const QModelIndex& parent) {
  if (!getItem(parent) || !m_root || count <= 0) return false;
  beginInsertColumns(parent, column, column + count - 1);
  // Starts at m_root whichever parent is given, so all items get the columns.
  const bool ok = m_root->insertColumns(column, count);
  endInsertColumns();
  return ok;
}

bool tree::removeColumns(int column, int count, const QModelIndex& parent) {
  if (!getItem(parent) || !m_root || count <= 0 || column + count > columnCount()) return false;
  beginRemoveColumns(parent, column, column + count - 1);
  const bool ok = m_root->removeColumns(column, count);
  endRemoveColumns();
  return ok;
}

Qt::ItemFlags tree::flags(const QModelIndex& idx) const {
  if (!idx.isValid()) return Qt::NoItemFlags;
  return QAbstractItemModel::flags(idx) | Qt::ItemIsEditable;
}

QHash<int, QByteArray> tree::roleNames() const {
  QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
  // The added roles start at 256, Qt::UserRole, so they replace none of Qt's own names.
  names.insert(ext_role_names());
  return names;
}

}  // namespace async_model
