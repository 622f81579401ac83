// The tree model with an index of items by path and class information: four
// sets of paths (usual, trigger, advanced, favourite) answered as the roles
// IsUsualRole .. IsFavoriteRole and read and written as one JSON object.
// An item is findable by path from its first commit that makes it ready
// until just before it is removed.  GUI thread only.
#pragma once

#include <QJsonObject>
#include <QPersistentModelIndex>
#include <QString>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>

#include "async_model/async_tree.h"

namespace async_model {

class ext_tree : public tree {
  Q_OBJECT

 public:
  ext_tree(const std::string& name, QObject* parent = nullptr);
  explicit ext_tree(QObject* parent = nullptr);
  ~ext_tree() override;

  Q_INVOKABLE QString masterQ() const { return QString::fromStdString(m_master); }
  // The column-0 index of the item with that path; invalid (silently) when there is none.
  Q_INVOKABLE QModelIndex indexOfPath(const QString& path) const;
  // The index of the item with that path at `column`; invalid, and an error record, when unknown.
  QModelIndex toIndex(const std::string& path, int column) const;

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant data(const std::string& path, int column, int role) const;
  QVariant setData(const std::string& path, int column, const QVariant& value, int role);

  QJsonObject getClassInfo() const;
  void setClassInfo(const QJsonObject& info);

 private slots:
  void rememberReadyItem(QModelIndex idx);
  void forgetItem(QModelIndex idx);
  void forgetRows(QModelIndex parent, int first, int last);

 private:
  static bool is_class_role(int role) { return role >= ClassInfoBeginRole && role < ClassInfoEndRole; }
  // The indexed item of that path; null when there is none.
  item* find_path(const std::string& path) const;
  void forget_path(const std::string& path);

  std::string m_master;
  // The hash of a ready item's path -> the item's id: a tenth of a map of paths to persistent
  // indexes, and an entry that outlives its item finds nothing.
  std::unordered_multimap<std::size_t, std::int64_t> m_path2id;
  std::map<int, std::set<QString>> m_classInfo;
  QMetaObject::Connection m_ready_connection;
  QMetaObject::Connection m_removed_connection;
};

}  // namespace async_model
