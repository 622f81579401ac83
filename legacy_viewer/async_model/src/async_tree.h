// async_model::tree: a QAbstractItemModel over async_model::item objects that
// refreshes them on one worker thread, item by item, and applies every result
// on the GUI thread.  One refresh task runs at a time; requests made meanwhile
// wait, first in first out, under their item's path.  Items removed while
// their refresh runs, and their removed ancestors (the item's hooks walk up
// through them), are kept until refreshing ends.
//
// Threads: the GUI thread owns the model, its items' structure and data; the
// worker only calls updateSelf, updateChildren and the low-level
// registration of the one item it works on.  Hand-overs in both directions go
// through locked queues of our own (results reach the GUI thread by one
// argument-less queued call), so every one of them is visible to TSan.
// Change notices from producer threads carry the item's path and are
// dropped when no item has that path any more.
#pragma once

#include <QAbstractItemModel>
#include <QPersistentModelIndex>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "async_item.h"

namespace async_model {

class tree : public QAbstractItemModel {
  Q_OBJECT
  Q_PROPERTY(bool refreshing READ isRefreshing NOTIFY refreshingChanged)

 public:
  explicit tree(QObject* parent = nullptr);
  ~tree() override;

  Q_INVOKABLE bool isRefreshing() const { return m_refreshing > 0; }
  Q_INVOKABLE void refresh(const QModelIndex& idx = QModelIndex());
  Q_INVOKABLE void refreshData(const QModelIndex& idx = QModelIndex());
  Q_INVOKABLE void destroy(const QModelIndex& idx = QModelIndex());

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& idx) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& idx, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& idx, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override;
  bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool insertColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;
  bool removeColumns(int column, int count, const QModelIndex& parent = QModelIndex()) override;
  Qt::ItemFlags flags(const QModelIndex& idx) const override;
  QHash<int, QByteArray> roleNames() const override;

  item* getItem(const QModelIndex& idx) const;
  const std::string& getPath(const QModelIndex& idx) const;
  QModelIndex toIndex(const std::string& path, int column = 0) const;
  int columnOfValue() const { return m_valueColumn; }
  void* handleOf(const QModelIndex& idx) const;
  void unregisterLlChanged(const QModelIndex& idx);
  item* root() const { return m_root; }

  // Installs a new root (the old one removed and deleted) and refreshes the tree.
  template <class Root, class... A>
  Root* initStepByStep(A&&... args) {
    Root* r = new Root(std::forward<A>(args)...);
    installRoot(r);
    return r;
  }

 signals:
  void itemAboutToBeDestroied(const QModelIndex& idx);
  void itemReady(const QModelIndex& idx);
  void valueAboutToBeChanged(const QModelIndex& idx);
  void valueChangeDone(const QModelIndex& idx, bool fromll, const QVariant& value, bool success);
  void refreshingChanged();
  void llChanged(const QModelIndex& idx);

 private:
  struct task_kind {
    bool ll = false;  // a low-level change: re-read the item itself only
    bool force = false;
    bool hierarchy = false;
  };
  struct pending {
    std::string path;
    task_kind kind;
  };

  void installRoot(item* r);
  void refresh0(const QModelIndex& idx, bool force, bool hierarchy);
  void postRefresh(const QModelIndex& idx, task_kind kind);
  void beginRefreshing(const QModelIndex& idx);
  void startTask(const QModelIndex& idx, task_kind kind);
  void runTask(item* it, task_kind kind);  // worker thread
  void updateItemSelf(item* it, int result, const item_data_t& datas);
  void updateItemChildren(item* it, bool regen, int count, bool force, bool hierarchy);
  void updateItemDone(item* it);
  void itemSelfChanged(item* it, const item_data_t& datas);
  void endRefreshing();
  void destroyIndex(const QModelIndex& idx);
  // An item whose type changed leaves and re-enters its row, so views rebuild its delegates;
  // answers the row's new index.
  QModelIndex reinsertOnTypeChange(const QModelIndex& idx);
  static bool changesType(item* it, const item_data_t& datas);
  void emitReadyRecursive(const QModelIndex& idx);
  void indexPaths(const QModelIndex& idx);
  void emitDataChanged(const QModelIndex& idx, const item_data_t& datas, bool typeChanged);
  // The index of a live item (by its path), invalid for the root or a removed item.
  QModelIndex liveIndex(item* it) const;
  // Producer thread or any: a change notice for the item at `path`.
  void postLlChanged(const std::string& path);
  void llChangedAt(const std::string& path);
  bool isDeferred(item* it) const;
  // Marks or unmarks the worker's item and its ancestors (see item::holdForWorker).
  void holdChain(item* it, bool hold);
  // Worker -> GUI thread.
  void post(std::function<void()> fn);
  Q_SLOT void drain();
  void workerMain();

  std::map<std::string, QPersistentModelIndex> m_paths;
  std::string m_emptyPath;
  int m_valueColumn = 1;
  item* m_root = nullptr;
  int m_refreshing = 0;
  // Removed items the worker may still reach, children before their parents.
  std::vector<item*> m_deferred;
  item* m_working = nullptr;  // the item of the running task
  std::deque<pending> m_pending;
  QPersistentModelIndex m_current;  // index of the item under refresh

  // GUI -> worker: at most one task.
  std::mutex m_taskMutex;
  std::condition_variable m_taskCv;
  std::deque<std::function<void()>> m_tasks;
  bool m_quit = false;
  // Worker or producer threads -> GUI thread.
  std::mutex m_mailMutex;
  std::vector<std::function<void()>> m_mail;
  bool m_drainPosted = false;
  std::thread m_worker;
};

}  // namespace async_model
