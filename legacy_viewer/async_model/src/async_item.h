// async_model::item: one node of the older viewer's asynchronous tree.  An
// item owns its children, keeps its cell values (column -> role -> value),
// its path key in the tree, and offers the hooks through which a derived
// class reads the producer (_updateSelf, _updateChildren), creates children,
// checks written values, releases producer resources and reports changes the
// producer makes on its own.
//
// Not thread-safe: the tree calls updateSelf, updateChildren and the
// low-level registration on its worker thread, everything else on the GUI
// thread, and never both on one item at the same time except reads of data.
#pragma once

#include <QList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "async_model_cmm.h"

namespace async_model {

class item {
 public:
  using ll_callback = std::function<void(item*)>;

  explicit item(item* parent = nullptr);
  virtual ~item();
  item(const item&) = delete;
  item& operator=(const item&) = delete;

  virtual void* handle();
  virtual bool supportsLlChanged() const;
  virtual void registerLlChanged(ll_callback callback);
  virtual void unregisterLlChanged();

  int childCount() const { return static_cast<int>(m_children.size()); }
  item* child(int row) const;
  item* parent() const { return m_parent; }
  int childNumber() const;
  int columnCount() const;

  QVariant data(int column, int role) const;
  bool setData(int column, int role, const QVariant& value);
  void setDatas(const item_data_t& datas);

  const std::string& path() const { return m_path; }
  void setPath(std::string path) { m_path = std::move(path); }
  bool initialized() const { return m_initialized.load(std::memory_order_acquire); }
  // GUI thread: the tree marks the item its worker reads and every ancestor of it, because
  // the item's hooks walk up through its parents (handle()).  A marked item that is removed
  // is handed back for later deletion, never deleted under the worker.
  void holdForWorker() { ++m_workerHolds; }
  void releaseFromWorker() { --m_workerHolds; }
  bool heldByWorker() const { return m_workerHolds > 0; }

  int updateSelf(item_data_t& datas, bool force);
  std::pair<int, int> updateChildren();
  void destroy();

  bool insertChildren(int position, int count, int columns);
  bool insertChildList(int position, QList<item*>& items);
  bool removeChildren(int position, int count, std::vector<item*>& deferred);
  bool insertColumns(int position, int columns);
  bool removeColumns(int position, int columns);
  void unregisterLlChangedRecursive();
  // Takes the child out of the list without deleting it (the tree puts it back).
  item* takeChild(int row) { return row >= 0 && row < childCount() ? m_children.takeAt(row) : nullptr; }

 protected:
  virtual QList<item*> _createChildren(int position, int count, int columns);
  virtual int _updateSelf(item_data_t& datas);
  virtual std::pair<int, int> _updateChildren();
  virtual void _destroy();
  virtual bool _setData(int column, int role, const QVariant& value);

 private:
  QList<item*> m_children;
  item_data_t m_data;
  item* m_parent;
  std::string m_path;
  std::atomic<bool> m_initialized{false};
  int m_workerHolds = 0;
};

}  // namespace async_model
