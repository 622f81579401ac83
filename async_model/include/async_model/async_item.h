// Base of every item the viewer's tree models show.
//
// An item owns its children and keeps its data as (column, role) -> value.
// The model refreshes it on its worker thread (updateSelf, updateChildren,
// setValue) and commits the results on the GUI thread; only the commit
// changes the role map and the children.
#pragma once

#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async_model/async_model_cmm.h"

namespace async_model {

class item {
 public:
  // Called when the underlying object changed: the item, then how to
  // refresh the item itself and its children.  Any thread may call it.
  using callback_t = std::function<void(item*, const update_cfg&, const update_cfg&)>;

  explicit item(item* parent);
  item(const item&) = delete;
  item& operator=(const item&) = delete;
  // The model removes the children first.
  virtual ~item();

  // Worker thread: write the value to the underlying object.
  virtual void setValue(const QVariant& value);
  // GUI thread, before destruction: release the underlying object.
  virtual void close();
  // GUI thread: keep `cb` and call it whenever the underlying object changes.
  virtual void registerLlChanged(const callback_t& cb);
  // GUI thread: after return `cb` is never called again.
  virtual void unregisterLlChanged();
  // Worker thread: the role values to store.  Must not throw.
  virtual usr_t updateSelf(bool cached);
  // Worker thread: the children that went and came, as compare_ids gives
  // them; the item's own record of its children is the new one on return.
  virtual ucr_t updateChildren(bool cached, bool force);

  std::int64_t id() const noexcept { return m_id; }
  item* parent() const noexcept { return m_parent; }
  item* child(int n) const;
  int childCount() const noexcept { return m_children ? static_cast<int>(m_children->size()) : 0; }
  // This item's row in its parent; -1 without a parent listing it. Kept by the parent as its
  // children change, so the model finds an item's row without searching its siblings.
  int childNumber() const;
  int columnCount() const;

  QVariant data(int column, int role) const;
  // Refuses ValueRole (it changes only through setValue and a refresh).
  bool setData(int column, int role, const QVariant& value);
  // Stores any role; for constructors and the model's commit.
  void setDataUnchecked(int column, int role, const QVariant& value);
  // Removes a role; a column left empty goes too.
  void eraseData(int column, int role);

  QString path() const;
  std::string getPath() const;

  bool insertChildren(int position, int count, int columns);
  // Hands the removed items to the caller, which deletes them.
  bool removeChildren(int position, int count, item_list& removed);
  bool moveChildren(int source, int count, int destination);
  bool insertColumns(int position, int columns);
  bool removeColumns(int position, int columns);

 protected:
  // Room for `count` values. An item that knows how many it will hold takes its array once: one
  // grown at the first refresh leaves the smaller one behind as a hole among the later items.
  void reserveValues(int count);
  // GUI thread, inside the model's row insertion: the `count` items that
  // become rows position .. position+count-1, with this item as parent.
  virtual item_list _createChildren(int position, int count, int columns);

 private:
  // Sets the rows of children from .. to - 1.
  void renumber(int from, int to);

  // One value with its column and role in 16 bytes, where a QVariant alone takes 32, or the mark
  // of a column that is there without values (role k_no_role): a tree of 100,000 features holds
  // some 20 per item. Booleans, integers and Latin-1 texts of up to 8 characters are kept in
  // place, other texts by a reference to their shared data, anything else (and any value of a
  // column past 65535) in a QVariant of its own.
  class role_value {
   public:
    role_value(int column, int role, const QVariant& value);
    role_value(role_value&& o) noexcept;
    role_value& operator=(role_value&& o) noexcept;
    ~role_value();
    int column() const noexcept;
    int role() const noexcept;
    QVariant value() const;
    void set(const QVariant& value);

   private:
    void keep(const QVariant& value);
    bool keep_text(const QString& s);
    void release() noexcept;
    // [0] kind, [1] a short length, [2, 4) column, [4, 8) role, [8, 16) the value or a pointer.
    alignas(8) unsigned char m_bytes[16];
  };
  using role_values = std::vector<role_value>;
  role_values::iterator find_slot(int column, int role);
  void put(int column, int role, const QVariant& value);
  void erase_column(int column);

  static std::atomic<std::int64_t> s_next_id;
  std::int64_t m_id;
  // Made with the first child: most items of a feature tree are leaves.
  std::unique_ptr<std::vector<item*>> m_children;
  role_values m_data;  // sorted by column, then role
  item* m_parent;
  int m_row = -1;  // row in the parent's children, -1 while not among them
};

// The child change from `oldIds` to `newIds`: rows of the old list whose id
// is gone, rows of the new list whose id is new.  With `replaceAll`, or when
// a list holds an id twice or surviving ids changed their order (neither can
// be told as removals and insertions), every old row goes and every new row
// comes; the last two cases are logged as errors.
ucr_t compare_ids(const id_list& oldIds, const id_list& newIds, bool replaceAll);

}  // namespace async_model
