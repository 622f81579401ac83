/*
 * Links the tree's two value-change signals to callbacks found by item path. Each signal's index
 * is turned into a path and looked up in the map at that moment, so entries added later count too;
 * the map is not owned and has to outlive the tree.
 */
#include "async_ext_tree.h"

namespace async_model {

namespace {
ext_tree::callbacks_t& no_callbacks() {
  static ext_tree::callbacks_t empty;
  return empty;
}
}  // namespace

ext_tree::ext_tree(QObject* parent) : ext_tree({}, &no_callbacks(), parent) {}

ext_tree::ext_tree(std::string master, callbacks_t* callbacks, QObject* parent)
    : tree(parent), m_master(std::move(master)), m_callbacks(callbacks) {
  connectCallbacks();
}

ext_tree::~ext_tree() {
  // The base destructor still runs after this one, so the lambdas are cut off before the members
  // they read are gone.
  disconnect(m_about);
  disconnect(m_done);
}

void ext_tree::connectCallbacks() {
  m_about = connect(this, &tree::valueAboutToBeChanged, this, [this](const QModelIndex& idx) {
    if (const dc_info* cb = find(idx); cb && cb->aboutToChange) cb->aboutToChange(idx);
  });
  m_done = connect(this, &tree::valueChangeDone, this,
                   [this](const QModelIndex& idx, bool fromll, const QVariant& value, bool success) {
                     if (const dc_info* cb = find(idx); cb && cb->changeDone)
                       cb->changeDone(idx, fromll, value, success);
                   });
}

const ext_tree::dc_info* ext_tree::find(const QModelIndex& idx) const {
  if (!m_callbacks) return nullptr;
  auto it = m_callbacks->find(getPath(idx));
  return it == m_callbacks->end() ? nullptr : &it->second;
}

QVariant ext_tree::dataOf(const QString& path, int column, int role) const {
  return data(toIndex(path.toStdString(), column), role);
}

}  // namespace async_model
