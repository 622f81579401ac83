// A Qt item model over a tree of async_model::item that refresh themselves
// on one worker thread per model.
//
// Every change of the content runs as a command on the worker (a refresh of
// an item and its child list, or a value write); its result is committed on
// the GUI thread: changed roles are stored and signalled, vanished children
// removed, new ones inserted, and then every child is refreshed in turn, so
// one request walks the whole subtree breadth first.  One hand-over is in
// flight at a time: the refreshable front of the pending queue, as a batch
// (a level of siblings, at most 256 of them, so that few results wait for
// the GUI thread); a request that would overlap it waits in the pending
// queue (requests are never merged).
#pragma once

#include <QAbstractItemModel>
#include <QPersistentModelIndex>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "async_model/async_item.h"

namespace async_model {

class tree_worker;
struct ll_notify;

class tree : public QAbstractItemModel {
  Q_OBJECT
  Q_PROPERTY(bool refreshing READ isRefreshing NOTIFY refreshingChanged)

 public:
  // Runs on the worker and fills the two results from the two configurations.
  using cmd_t = std::function<void(usr_t&, ucr_t&, const update_cfg&, const update_cfg&)>;

  explicit tree(QObject* parent = nullptr);
  ~tree() override;

  // Installs the root item, once; with `refreshNow` the first refresh is requested.
  template <class _Root, class... _Args>
  void initStepByStep(bool refreshNow, _Args&&... args) {
    if (m_root) return;
    m_root = new _Root(std::forward<_Args>(args)...);
    if (refreshNow) refresh(false, QModelIndex());
  }

  // Requests are posted again after stop().
  void start();
  // No new request is posted; waits until the worker finished its command.
  void stop();
  void setVerbose(bool verbose) { m_verbose = verbose; }

  // The item of an index; the root for an invalid one.
  item* getItem(const QModelIndex& index) const;
  std::string getPath(const QModelIndex& index) const;
  item* root() const { return m_root; }

  Q_INVOKABLE bool isRefreshing() const { return m_refreshing_count > 0; }
  Q_INVOKABLE void refresh(bool force = false, QModelIndex idx = QModelIndex());
  Q_INVOKABLE void refreshData(QModelIndex idx = QModelIndex());

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // Only ValueRole at the value column: posts "<path>_setValue" and answers
  // false; the new value arrives with a later refresh.
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override;
  bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool insertColumns(int position, int columns, const QModelIndex& parent = QModelIndex()) override;
  // Removes the rows with their subtrees, deepest items first.
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool removeColumns(int position, int columns, const QModelIndex& parent = QModelIndex()) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QHash<int, QByteArray> roleNames() const override;

  static constexpr int value_column = 1;

 protected:
  // The item of that id below the root; null once it is gone.
  item* itemById(std::int64_t id) const;

 signals:
  void itemReady(QModelIndex idx);
  void itemAboutToBeRemoved(QModelIndex idx);
  void refreshingChanged();
  void updateItemDone(bool isRoot, QPersistentModelIndex idx, async_model::usr_t sr, async_model::ucr_t cr,
                      async_model::update_cfg_t sc, async_model::update_cfg_t cc);
  void llChanged(bool isRoot, QPersistentModelIndex idx, async_model::update_cfg_t self,
                 async_model::update_cfg_t chld);

 private slots:
  void onUpdateItemDone(bool isRoot, QPersistentModelIndex idx, async_model::usr_t sr, async_model::ucr_t cr,
                        async_model::update_cfg_t sc, async_model::update_cfg_t cc);
  void onLLChanged(bool isRoot, QPersistentModelIndex idx, async_model::update_cfg_t self,
                   async_model::update_cfg_t chld);
  // The worker's result and other threads' change notices reach the GUI
  // thread through these (see async_tree.cpp).
  void takeResult();
  void takeLLChanges();

 private:
  struct pending_cmd {
    bool isRoot;
    // The item by id (see m_items): a refresh of 100,000 features queues them all at once, and a
    // persistent index each cost memory and every row change a walk over them.
    std::int64_t id;
    cmd_t cmd;
    // The command's name is the item's path and this ("_refresh"), made when the worker takes
    // it: a refresh of 100,000 features queues them all at once.
    const char* suffix;
    update_cfg self;
    update_cfg children;
  };

  bool is_refreshing(const item* it) const;
  bool is_subtree_refreshing(const item* it) const;
  bool is_refreshable(const item* it) const;

  void refreshItem(const QModelIndex& idx, const update_cfg& self, const update_cfg& children);
  void postCmd(const QModelIndex& idx, cmd_t cmd, const char* suffix, const update_cfg& self,
               const update_cfg& children);
  // Hands the refreshable front of the pending queue to the worker as one batch.
  void startPending();
  void commitItemSelf(const QModelIndex& idx, usr_t sr);
  void commitItemChildren(const QModelIndex& idx, const ucr_t& cr, const update_cfg& sc, const update_cfg& cc);
  void setRefreshing(const QModelIndex& idx, bool value);
  // Removal of a range of rows with their subtrees: every item below `idx` announced
  // (itemAboutToBeRemoved) deepest first, and its refresh no longer counted; then every item of
  // a removed subtree closed and deleted, children first.
  void announce_subtree(const QModelIndex& idx);
  void destroy_subtree(item* it);
  // GUI thread: an item's change callback, for the item of that id if it is still there.
  void notifyChanged(std::int64_t id, const update_cfg& self, const update_cfg& chld);
  QModelIndex indexOf(const item* it) const;

  std::map<int, std::map<int, QVariant>> m_header;
  bool m_verbose = false;
  item* m_root = nullptr;
  bool m_running = false;
  int m_refreshing_count = 0;
  std::deque<pending_cmd> m_pending;
  // The batch on the worker: its targets as the GUI thread knows them.
  std::vector<pending_cmd> m_inflight;
  // Set while a batch's results are committed.
  bool m_committing = false;
  std::unique_ptr<tree_worker> m_worker;
  // The current index of the item of that id; invalid once the item is gone.
  QModelIndex indexOfId(std::int64_t id) const;

  // Shared with the item callbacks, which may outlive nothing but must not
  // reach a model that is gone.
  std::shared_ptr<struct ll_mailbox> m_ll;
  // Every item below the root by its id, from its insertion until it is announced as removed:
  // change callbacks and queued commands name their item by id, so that none holds a persistent
  // index (one per item cost memory and every row change a walk over them).
  std::unordered_map<std::int64_t, item*> m_items;

  friend struct ll_notify;
};

}  // namespace async_model
