// async_model::ext_tree: the tree with a master name (the module whose items
// it shows) and value-change callbacks by item path, kept by the controller.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "async_tree.h"

namespace async_model {

class ext_tree : public tree {
  Q_OBJECT

 public:
  struct dc_info {
    std::function<void(const QModelIndex&)> aboutToChange;
    std::function<void(const QModelIndex&, bool fromll, const QVariant& value, bool success)> changeDone;
  };
  using callbacks_t = std::map<std::string, dc_info>;

  explicit ext_tree(QObject* parent = nullptr);
  ext_tree(std::string master, callbacks_t* callbacks, QObject* parent = nullptr);
  ~ext_tree() override;

  Q_INVOKABLE QString masterQ() const { return QString::fromStdString(m_master); }
  Q_INVOKABLE QVariant dataOf(const QString& path, int column, int role) const;
  const std::string& master() const { return m_master; }

 private:
  void connectCallbacks();
  const dc_info* find(const QModelIndex& idx) const;

  std::string m_master;
  callbacks_t* m_callbacks;
  QMetaObject::Connection m_about;
  QMetaObject::Connection m_done;
};

}  // namespace async_model
