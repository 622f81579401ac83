#include "async_model/async_tree.h"

#include <QThread>

#include <condition_variable>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "sdk_helper/thread_utils.h"
#include "vv_log/viewer_log.hpp"

namespace async_model {

// The model's one worker thread.  Work and results cross between the GUI
// thread and the worker under this class's mutex (not inside Qt's event
// queue), so every hand-over is visible to ThreadSanitizer; Qt only carries
// an argument-less "result ready" call.  A hand-over is a batch of commands
// on items that do not overlap (a level of siblings, typically): the worker
// runs them in order and hands all results back at once, so a refresh costs
// two thread wake-ups per level of the tree, not per item.
class tree_worker {
 public:
  struct job {
    tree::cmd_t cmd;
    std::string name;
    update_cfg sc, cc;
  };
  using result = std::pair<usr_t, ucr_t>;

  explicit tree_worker(tree* model) : m_model(model), m_thread([this] { loop(); }) {}
  ~tree_worker() {
    {
      std::lock_guard l(m_mutex);
      m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }

  void run(std::vector<job> batch) {
    {
      std::lock_guard l(m_mutex);
      m_jobs = std::move(batch);
      m_busy = true;
    }
    m_cv.notify_all();
  }

  void wait_idle() {
    std::unique_lock l(m_mutex);
    m_cv.wait(l, [&] { return !m_busy; });
  }

  // The results of the last batch, one per command in its order; false when none are ready.
  bool take_results(std::vector<result>& out) {
    std::lock_guard l(m_mutex);
    if (!m_results) return false;
    out = std::move(*m_results);
    m_results.reset();
    return true;
  }

 private:
  static result run_one(job& j) {
    zentrova::set_thread_name(j.name, true);
    usr_t sr;
    ucr_t cr;
    try {
      j.cmd(sr, cr, j.sc, j.cc);
    } catch (const std::exception& e) {
      LOG_ERROR(zentrova::app_logger(), "{} failed: {}", j.name, e.what());
      sr.clear();
      cr = {};
    } catch (...) {
      LOG_ERROR(zentrova::app_logger(), "{} failed: unknown exception", j.name);
      sr.clear();
      cr = {};
    }
    j.cmd = nullptr;
    return {std::move(sr), std::move(cr)};
  }

  void loop() {
    zentrova::set_thread_name("asynctree:idle", false);
    std::unique_lock l(m_mutex);
    for (;;) {
      m_cv.wait(l, [&] { return m_quit || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      std::vector<job> batch = std::move(m_jobs);
      m_jobs.clear();
      l.unlock();

      std::vector<result> results;
      results.reserve(batch.size());
      for (job& j : batch) results.push_back(run_one(j));
      batch.clear();
      zentrova::set_thread_name("asynctree:idle", false);

      l.lock();
      m_results.emplace(std::move(results));
      // Posted before the worker counts as idle, so a model that waits for
      // it in its destructor is still alive here.
      QMetaObject::invokeMethod(m_model, "takeResult", Qt::QueuedConnection);
      m_busy = false;
      m_cv.notify_all();
    }
  }

  tree* m_model;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<job> m_jobs;
  std::optional<std::vector<result>> m_results;
  bool m_busy = false;
  bool m_quit = false;
  std::thread m_thread;
};

// Change notices from item callbacks on other threads wait here for the GUI thread.
struct ll_mailbox {
  struct notice {
    std::int64_t id;
    update_cfg self, chld;
  };
  std::uint64_t number = 0;
  std::mutex mutex;
  tree* model = nullptr;  // null once the model is going
  std::deque<notice> notices;
  bool posted = false;
};

namespace {

// The mailboxes of the models there are, by number. A callback names its model's mailbox by
// number, not by a shared pointer: copies of it may outlive the model, and a callback that holds
// two numbers is kept by std::function without an allocation of its own.
struct mailboxes {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<ll_mailbox>> by_number;
  std::uint64_t next = 1;
};

mailboxes& all_mailboxes() {
  static auto* boxes = new mailboxes;  // never destroyed: callbacks may run at exit
  return *boxes;
}

std::shared_ptr<ll_mailbox> find_mailbox(std::uint64_t number) {
  mailboxes& boxes = all_mailboxes();
  std::lock_guard l(boxes.mutex);
  const auto found = boxes.by_number.find(number);
  return found == boxes.by_number.end() ? nullptr : found->second;
}

}  // namespace

// An item's change callback: its model's mailbox and the item, by number.
struct ll_notify {
  std::uint64_t box;
  std::int64_t id;

  void operator()(item*, const update_cfg& self, const update_cfg& chld) const {
    const std::shared_ptr<ll_mailbox> b = find_mailbox(box);
    if (!b) return;
    std::unique_lock l(b->mutex);
    tree* model = b->model;
    if (!model) return;
    if (QThread::currentThread() == model->thread()) {
      l.unlock();
      model->notifyChanged(id, self, chld);
      return;
    }
    b->notices.push_back({id, self, chld});
    if (!b->posted) {
      b->posted = true;
      QMetaObject::invokeMethod(model, "takeLLChanges", Qt::QueuedConnection);
    }
  }
};
static_assert(std::is_trivially_copyable_v<ll_notify> && sizeof(ll_notify) <= 16,
              "kept inside std::function, without an allocation");

namespace {
constexpr int max_in_flight = 1;
// Results wait on the worker until the GUI thread takes the whole batch: a level of 100,000
// siblings in one hand-over held all their results at once.
constexpr size_t max_batch = 256;
constexpr update_cfg all_clear{false, false, false};
constexpr update_cfg self_only_children{true, true, false};
}  // namespace

tree::tree(QObject* parent) : QAbstractItemModel(parent), m_ll(std::make_shared<ll_mailbox>()) {
  register_meta_types();
  connect(this, &tree::updateItemDone, this, &tree::onUpdateItemDone);
  connect(this, &tree::llChanged, this, &tree::onLLChanged);
  m_ll->model = this;
  {
    mailboxes& boxes = all_mailboxes();
    std::lock_guard l(boxes.mutex);
    m_ll->number = boxes.next++;
    boxes.by_number.emplace(m_ll->number, m_ll);
  }
  m_worker = std::make_unique<tree_worker>(this);
  m_running = true;
}

tree::~tree() {
  {
    mailboxes& boxes = all_mailboxes();
    std::lock_guard l(boxes.mutex);
    boxes.by_number.erase(m_ll->number);
  }
  {
    std::lock_guard l(m_ll->mutex);
    m_ll->model = nullptr;
  }
  stop();
  if (m_root) {
    if (m_root->childCount() > 0) removeRows(0, m_root->childCount(), QModelIndex());
    delete m_root;
    m_root = nullptr;
  }
  m_pending.clear();
  m_worker.reset();
}

void tree::start() { m_running = true; }

void tree::stop() {
  m_running = false;
  m_worker->wait_idle();
}

item* tree::getItem(const QModelIndex& index) const {
  if (index.isValid()) return static_cast<item*>(index.internalPointer());
  return m_root;
}

item* tree::itemById(std::int64_t id) const {
  const auto found = m_items.find(id);
  return found == m_items.end() ? nullptr : found->second;
}

QModelIndex tree::indexOfId(std::int64_t id) const {
  const item* it = itemById(id);
  return it ? indexOf(it) : QModelIndex();
}

std::string tree::getPath(const QModelIndex& index) const {
  const item* it = getItem(index);
  return it ? it->getPath() : std::string();
}

bool tree::is_refreshing(const item* it) const { return it->data(0, RefreshingRole).toBool(); }

bool tree::is_subtree_refreshing(const item* it) const {
  return is_refreshing(it) || it->data(0, RefreshingChildrenCountRole).toInt() > 0;
}

bool tree::is_refreshable(const item* it) const {
  if (is_refreshing(it) || it->data(0, RefreshingChildrenCountRole).toInt() > 0) return false;
  for (const item* a = it->parent(); a; a = a->parent())
    if (is_refreshing(a)) return false;
  return true;
}

QModelIndex tree::indexOf(const item* it) const {
  if (!it || it == m_root || !it->parent()) return {};
  return createIndex(it->childNumber(), 0, const_cast<item*>(it));
}

void tree::refresh(bool force, QModelIndex idx) { refreshItem(idx, all_clear, update_cfg{false, false, force}); }

void tree::refreshData(QModelIndex idx) { refreshItem(idx, all_clear, self_only_children); }

void tree::refreshItem(const QModelIndex& idx, const update_cfg& self, const update_cfg& children) {
  if (idx.isValid() && idx.column() != 0) return;
  item* it = getItem(idx);
  if (!it || !m_running) return;
  cmd_t cmd = [it](usr_t& sr, ucr_t& cr, const update_cfg& sc, const update_cfg& cc) {
    if (!sc.skip) sr = it->updateSelf(sc.cached);
    if (!cc.skip) cr = it->updateChildren(cc.cached, cc.force);
  };
  postCmd(idx, std::move(cmd), "_refresh", self, children);
}

void tree::postCmd(const QModelIndex& idx, cmd_t cmd, const char* suffix, const update_cfg& self,
                   const update_cfg& children) {
  item* it = getItem(idx);
  if (!it) return;
  m_pending.push_back({!idx.isValid(), it->id(), std::move(cmd), suffix, self, children});
  // While a batch is being committed, the requests it makes wait for the next hand-over.
  if (!m_committing) startPending();
}

void tree::startPending() {
  if (m_refreshing_count >= max_in_flight) return;
  std::vector<tree_worker::job> batch;
  // The longest front of the queue whose items are refreshable: each one is marked refreshing as
  // it is taken, so the batch never holds an item twice, nor an item and its ancestor.
  while (!m_pending.empty() && batch.size() < max_batch) {
    pending_cmd& front = m_pending.front();
    const item* it = front.isRoot ? m_root : itemById(front.id);
    if (!front.isRoot && !it) {
      m_pending.pop_front();  // its item was removed
      continue;
    }
    if (!it || !is_refreshable(it)) break;
    pending_cmd record = std::move(front);
    m_pending.pop_front();
    setRefreshing(record.isRoot ? QModelIndex() : indexOf(it), true);
    batch.push_back({std::move(record.cmd), it->getPath() + record.suffix, record.self, record.children});
    record.cmd = nullptr;
    m_inflight.push_back(std::move(record));
  }
  if (batch.empty()) return;
  ++m_refreshing_count;
  if (m_refreshing_count == 1 && !m_committing) emit refreshingChanged();
  m_worker->run(std::move(batch));
}

void tree::takeResult() {
  std::vector<tree_worker::result> results;
  if (!m_worker->take_results(results)) return;
  std::vector<pending_cmd> done;
  done.swap(m_inflight);
  // `refreshing` follows the whole piece of work: a batch that ends and
  // starts the next one in the same step leaves it true without a signal.
  const bool was = isRefreshing();
  m_committing = true;
  for (size_t i = 0; i < done.size() && i < results.size(); ++i)
    emit updateItemDone(done[i].isRoot, QPersistentModelIndex(done[i].isRoot ? QModelIndex() : indexOfId(done[i].id)),
                        std::move(results[i].first), std::move(results[i].second), done[i].self, done[i].children);
  if (m_refreshing_count > 0) --m_refreshing_count;
  startPending();
  m_committing = false;
  if (was != isRefreshing()) emit refreshingChanged();
}

void tree::onUpdateItemDone(bool isRoot, QPersistentModelIndex idx, usr_t sr, ucr_t cr, update_cfg_t sc,
                            update_cfg_t cc) {
  // The item went (rows removed after stop()): its results are dropped.
  if (!isRoot && !idx.isValid()) return;
  auto current = [&] { return isRoot ? QModelIndex() : QModelIndex(idx); };
  commitItemSelf(current(), std::move(sr));
  commitItemChildren(current(), cr, sc, cc);
  setRefreshing(current(), false);
}

void tree::commitItemSelf(const QModelIndex& idx, usr_t sr) {
  if (sr.empty()) return;
  item* it = getItem(idx);
  if (!it) return;
  std::set<int> roles;
  for (auto col = sr.begin(); col != sr.end();) {
    for (auto r = col->second.begin(); r != col->second.end();) {
      if (it->data(col->first, r->first) == r->second) {
        r = col->second.erase(r);
      } else {
        it->setDataUnchecked(col->first, r->first, r->second);
        roles.insert(r->first);
        ++r;
      }
    }
    col = col->second.empty() ? sr.erase(col) : std::next(col);
  }
  if (sr.empty() || it == m_root) return;
  // Columns past the model's columns have no index to signal.
  const int last_column = columnCount() - 1;
  const int first = sr.begin()->first;
  const int last = std::min(sr.rbegin()->first, last_column);
  if (first <= last) {
    const QList<int> role_list(roles.begin(), roles.end());
    emit dataChanged(idx.siblingAtColumn(first), idx.siblingAtColumn(last), role_list);
  }
  const auto col0 = sr.find(0);
  if (col0 != sr.end()) {
    const auto init = col0->second.find(InitializedRole);
    if (init != col0->second.end() && init->second.toBool()) emit itemReady(idx);
  }
}

void tree::commitItemChildren(const QModelIndex& idx, const ucr_t& cr, const update_cfg&, const update_cfg& cc) {
  item* it = getItem(idx);
  if (!it) return;
  // Highest first, a run of neighbouring rows at a time (a category that changed goes whole).
  for (auto r = cr.first.rbegin(); r != cr.first.rend();) {
    if (*r < 0 || *r >= it->childCount()) {
      LOG_ERROR(zentrova::app_logger(), "{}: row {} to remove is not there", it->getPath(), *r);
      ++r;
      continue;
    }
    auto first = r;
    while (std::next(first) != cr.first.rend() && *std::next(first) == *first - 1 && *std::next(first) >= 0) ++first;
    removeRows(*first, *r - *first + 1, idx);
    r = std::next(first);
  }
  for (int r : cr.second) {
    if (r < 0 || r > it->childCount()) {
      LOG_ERROR(zentrova::app_logger(), "{}: row {} to insert is past the end", it->getPath(), r);
      continue;
    }
    insertRows(r, 1, idx);
  }
  const std::set<int> inserted(cr.second.begin(), cr.second.end());
  for (int i = 0; i < it->childCount(); ++i) {
    const QModelIndex child = index(i, 0, idx);
    if (inserted.count(i))
      refreshItem(child, all_clear, all_clear);
    else
      refreshItem(child, cc, cc);
  }
}

void tree::setRefreshing(const QModelIndex& idx, bool value) {
  item* it = getItem(idx);
  if (!it || is_refreshing(it) == value) return;
  // Shared lists: a refresh signals these for every item and each of its ancestors, twice.
  static const QList<int> refreshing_role{RefreshingRole}, count_role{RefreshingChildrenCountRole};
  it->setDataUnchecked(0, RefreshingRole, value);
  // The root has no index to signal.
  if (idx.isValid()) emit dataChanged(idx, idx, refreshing_role);
  const int inc = value ? 1 : -1;
  for (item* a = it->parent(); a; a = a->parent()) {
    const int count = a->data(0, RefreshingChildrenCountRole).toInt();
    a->setDataUnchecked(0, RefreshingChildrenCountRole, std::max(0, count + inc));
    const QModelIndex ai = indexOf(a);
    if (ai.isValid()) emit dataChanged(ai, ai, count_role);
  }
}

void tree::onLLChanged(bool isRoot, QPersistentModelIndex idx, update_cfg_t self, update_cfg_t chld) {
  if (isRoot || idx.isValid())
    refreshItem(isRoot ? QModelIndex() : QModelIndex(idx), self, chld);
  else
    LOG_NOTICE(zentrova::app_logger(), "invalid index of llchanged");
}

void tree::notifyChanged(std::int64_t id, const update_cfg& self, const update_cfg& chld) {
  // An item that went has no index: the notice is logged as invalid.
  emit llChanged(false, QPersistentModelIndex(indexOfId(id)), self, chld);
}

void tree::takeLLChanges() {
  std::deque<ll_mailbox::notice> notices;
  {
    std::lock_guard l(m_ll->mutex);
    notices.swap(m_ll->notices);
    m_ll->posted = false;
  }
  for (auto& n : notices) notifyChanged(n.id, n.self, n.chld);
}

QModelIndex tree::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return {};
  const item* p = getItem(parent);
  if (!p || row < 0 || row >= p->childCount() || column < 0 || column >= columnCount()) return {};
  return createIndex(row, column, p->child(row));
}

QModelIndex tree::parent(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const item* p = getItem(index)->parent();
  if (!p || p == m_root) return {};
  return createIndex(p->childNumber(), 0, const_cast<item*>(p));
}

int tree::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  const item* p = getItem(parent);
  return p ? p->childCount() : 0;
}

int tree::columnCount(const QModelIndex&) const { return m_root ? m_root->columnCount() : 0; }

QVariant tree::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  return getItem(index)->data(index.column(), role);
}

bool tree::setData(const QModelIndex& index, const QVariant& value, int role) {
  item* it = getItem(index);
  if (!m_root || !it) return false;
  if (role != ValueRole || !index.isValid() || index.column() != value_column) return false;
  if (value == data(index, role)) return false;
  if (!m_running) return false;
  cmd_t cmd = [it, value](usr_t&, ucr_t&, const update_cfg&, const update_cfg&) { it->setValue(value); };
  postCmd(index.siblingAtColumn(0), std::move(cmd), "_setValue", all_clear, self_only_children);
  return false;
}

QVariant tree::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  const auto s = m_header.find(section);
  if (s == m_header.end()) return {};
  const auto r = s->second.find(role);
  return r == s->second.end() ? QVariant() : r->second;
}

bool tree::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || role != Qt::EditRole || !m_root) return false;
  QVariant& stored = m_header[section][role];
  if (stored != value) {
    stored = value;
    emit headerDataChanged(Qt::Horizontal, section, section);
  }
  return true;
}

bool tree::insertRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() && parent.column() != 0) return false;
  item* p = getItem(parent);
  if (!p || count <= 0 || row < 0 || row > p->childCount()) return false;
  beginInsertRows(parent, row, row + count - 1);
  const bool done = p->insertChildren(row, count, p->columnCount());
  if (m_verbose && row < p->childCount())
    LOG_INFO(zentrova::app_logger(), "inserting child: {}", p->child(row)->getPath());
  endInsertRows();
  if (!done) LOG_ERROR(zentrova::app_logger(), "{}: {} rows at {} not created as asked", p->getPath(), count, row);
  for (int r = row; r < row + count && r < p->childCount(); ++r) {
    item* c = p->child(r);
    m_items.emplace(c->id(), c);
    c->registerLlChanged(ll_notify{m_ll->number, c->id()});
  }
  return done;
}

bool tree::insertColumns(int position, int columns, const QModelIndex& parent) {
  if (!m_root || columns <= 0 || position < 0) return false;
  beginInsertColumns(parent, position, position + columns - 1);
  m_root->insertColumns(position, columns);
  endInsertColumns();
  return true;
}

bool tree::removeRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() && parent.column() != 0) return false;
  item* p = getItem(parent);
  if (!p || count <= 0 || row < 0 || row + count > p->childCount()) return false;
  for (int r = row + count - 1; r >= row; --r) {
    item* c = p->child(r);
    if (!is_subtree_refreshing(c)) continue;
    if (m_running) {
      LOG_ERROR(zentrova::app_logger(), "{} is refreshing and cannot be removed", c->getPath());
      return false;
    }
    // After stop() a command may still run on this subtree: let it end
    // before its items go.  Its result then finds no item and is dropped.
    m_worker->wait_idle();
  }
  // The rows go as one range with their subtrees: a removal per level costs the model's
  // persistent indexes a walk each time, which made closing a large tree quadratic. Every item
  // is still announced, deepest first, before the removal begins (and from then on has no id in
  // m_items: a late change notice or queued command finds nothing), and closed after its
  // children once it has ended: persistent indexes that go while a removal is under way are
  // searched for in the model's list of indexes it invalidates, one search per index.
  for (int r = row + count - 1; r >= row; --r) announce_subtree(index(r, 0, parent));
  for (int r = row + count - 1; r >= row; --r) emit itemAboutToBeRemoved(index(r, 0, parent));
  for (int r = row + count - 1; r >= row; --r) m_items.erase(p->child(r)->id());
  beginRemoveRows(parent, row, row + count - 1);
  item_list removed;
  p->removeChildren(row, count, removed);
  endRemoveRows();
  for (auto it = removed.rbegin(); it != removed.rend(); ++it) destroy_subtree(*it);
  return true;
}

void tree::announce_subtree(const QModelIndex& idx) {
  item* it = getItem(idx);
  const int n = it->childCount();
  for (int r = n - 1; r >= 0; --r) announce_subtree(index(r, 0, idx));
  for (int r = n - 1; r >= 0; --r) emit itemAboutToBeRemoved(index(r, 0, idx));
  for (int r = n - 1; r >= 0; --r) m_items.erase(it->child(r)->id());
  // Its command, if any, was the one waited for; the ancestors stop counting it.
  setRefreshing(idx, false);
}

void tree::destroy_subtree(item* it) {
  if (it->childCount() > 0) {
    item_list children;
    it->removeChildren(0, it->childCount(), children);
    for (auto c = children.rbegin(); c != children.rend(); ++c) destroy_subtree(*c);
  }
  it->unregisterLlChanged();
  it->close();
  delete it;
}

bool tree::removeColumns(int position, int columns, const QModelIndex& parent) {
  if (!m_root || columns <= 0 || position < 0) return false;
  beginRemoveColumns(parent, position, position + columns - 1);
  m_root->removeColumns(position, columns);
  endRemoveColumns();
  return true;
}

Qt::ItemFlags tree::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return QAbstractItemModel::flags(index) | Qt::ItemIsEditable;
}

QHash<int, QByteArray> tree::roleNames() const {
  QHash<int, QByteArray> names = QAbstractItemModel::roleNames();
  for (const auto& [role, name] : ext_role_names()) names.insert(role, name);
  return names;
}

}  // namespace async_model
