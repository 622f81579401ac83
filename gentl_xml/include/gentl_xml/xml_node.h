// Feature items: one per GenApi node of a feature tree root's node map.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

#include "async_model/async_item.h"
#include "genapi/genapi.h"

namespace gentl_xml {

QString namespace_text(genapi::ENameSpace v);
QString access_mode_text(genapi::EAccessMode v);
QString visibility_text(genapi::EVisibility v);
const char* representation_name(genapi::ERepresentation v);
const char* interface_type_name(genapi::EInterfaceType v);

QString to_qstring(const genapi::gcstring& s);
// True for a value that converts to text (an empty QVariant does not).
bool is_text(const QVariant& value);
genapi::gcstring to_gcstring(const QString& s);

// What every feature item shares: the node, its texts as roles, the node
// callback that tells the model to refresh the item.
class node : public async_model::item {
 public:
  // `values`: how many roles the item holds once refreshed, so that its array is taken once (a
  // value item: the 13 its constructors set, the access mode and write error, its kind's own).
  node(genapi::INode* node, async_model::item* parent, int values);
  ~node() override;

  void registerLlChanged(const callback_t& cb) override;
  void unregisterLlChanged() override;
  // Runs _updateSelf; a GenApi error is logged and nothing is committed.
  async_model::usr_t updateSelf(bool cached) override;

  genapi::INode* gnode() const noexcept { return m_node; }
  genapi::EAccessMode access_mode() const;
  genapi::EVisibility visibility() const;
  // Drops the node's cache after a write when it reads back (WriteAround).
  void invalidate_after_write();

  // The editor kinds of a value item by access mode; a mode given no kind (null)
  // gets the empty kind and the notice "<lead> <path> is write-only" (or read-only).
  struct access_kinds {
    const char* ro;
    const char* wo;
    const char* rw;
    const char* lead = "node";
  };
  // "NI" and "NA" as they stand, the other modes as `kinds` names them.
  QString kind_for_access(genapi::EAccessMode mode, const access_kinds& kinds) const;

 protected:
  virtual async_model::usr_t _updateSelf(bool cached) = 0;
  // Column 0 "title", column 1 the empty kind until the first update.
  void init_value_roles();
  // The fixed part of every value item's update: the access mode first ...
  async_model::usr_t begin_update() const;
  // ... and visibility and "initialized" last.
  async_model::usr_t finish_update(async_model::usr_t r) const;
  // The text of a value written as text (integer and float): logged as
  // "set node: <path> as <text>"; false (logged) for a value that is no text.
  bool written_text(const QVariant& value, std::string& text);
  // The outcome of a write, shown at the editor by the next update (WriteErrorRole): the reason a
  // write was refused, or nothing once one was taken. Worker thread only, as setValue and updates.
  // A refused write changes no node, so no change callback brings the row its reason: the row is
  // asked for again here.
  void write_refused(const std::string& why);
  void write_taken();
  void _llChangedCallback(genapi::INode* p);

 private:
  // A lock of 4 bytes where a std::mutex takes 40: a tree holds one per feature, and it is held
  // only for the moment a callback is stored, taken or called. Waiters sleep (futex), not spin.
  class small_lock {
   public:
    void lock() noexcept {
      while (m_held.exchange(1, std::memory_order_acquire) != 0) m_held.wait(1, std::memory_order_relaxed);
    }
    void unlock() noexcept {
      m_held.store(0, std::memory_order_release);
      m_held.notify_one();
    }

   private:
    std::atomic<std::uint32_t> m_held{0};
  };

  // Asks the tree to read this row again (the change callback's road).
  void changed();
  // First, so that it fits in the space the base item leaves after its last member.
  small_lock m_mutex;  // m_hcb, m_cb; never held across a GenApi call
  genapi::INode* m_node;
  std::unique_ptr<QString> m_write_error;  // none until a write is refused
  genapi::CallbackHandleType m_hcb = 0;
  callback_t m_cb;
};

// A category: its features as children, in GenApi's order.
class ncategory : public node {
 public:
  ncategory(genapi::ICategory* category, async_model::item* parent);
  async_model::ucr_t updateChildren(bool cached, bool force) override;

 protected:
  async_model::usr_t _updateSelf(bool cached) override;
  async_model::item_list _createChildren(int position, int count, int columns) override;

 private:
  genapi::ICategory* m_category;
  genapi::FeatureList_t m_features;
};

// A node the viewer shows by its kind only (register, port, entry, ...).
class nunexpected : public node {
 public:
  nunexpected(genapi::INode* node, async_model::item* parent);
  void setValue(const QVariant& value) override;

 protected:
  async_model::usr_t _updateSelf(bool cached) override;
};

// The item for `node` by its interface type; never null, never throws.
async_model::item* create_node(genapi::INode* node, async_model::item* parent);

}  // namespace gentl_xml
