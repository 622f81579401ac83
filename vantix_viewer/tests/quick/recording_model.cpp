/*
 * A two-column tree model kept in memory, where each cell is a map from role name to value. Tests
 * fill it with addRow and setCell, views read it through the usual model calls, and what they
 * write through setData is logged before it is refused, applied or merely accepted. Indexes carry
 * a raw pointer to their row's node, which both columns share.
 */
#include "recording_model.h"

namespace {
// The position sets the role number, so reordering shifts the numbers; "display" must stay first.
const QList<QByteArray> role_list = {"display",
                                     "path",
                                     "initialized",
                                     "refreshing",
                                     "nameSpace",
                                     "pname",
                                     "toolTip",
                                     "description",
                                     "visibility",
                                     "isFavorite",
                                     "refreshingChildrenCount",
                                     "type",
                                     "accessMode",
                                     "value",
                                     "minimum",
                                     "maximum",
                                     "step",
                                     "unit",
                                     "valueList"};
}

RecordingFeatureModel::RecordingFeatureModel(QObject* parent) : QAbstractItemModel(parent) {}

// Searches the parent's children, so the cost grows with the siblings; the root gives 0.
int RecordingFeatureModel::Node::row() const {
  if (!parent) return 0;
  for (std::size_t i = 0; i < parent->children.size(); ++i)
    if (parent->children[i].get() == this) return static_cast<int>(i);
  return -1;
}

// An invalid index means the root, which lets top-level rows take the same path as nested ones.
RecordingFeatureModel::Node* RecordingFeatureModel::node(const QModelIndex& i) const {
  return i.isValid() ? static_cast<Node*>(i.internalPointer()) : const_cast<Node*>(&root_);
}

// "display" maps to Qt::DisplayRole, the others to Qt::UserRole plus their position: "value", at
// 13, gives 256 + 13 = 269. An unknown name gives -1.
int RecordingFeatureModel::role(const QString& name) const {
  const auto i = role_list.indexOf(name.toUtf8());
  return i == 0 ? Qt::DisplayRole : (i < 0 ? -1 : Qt::UserRole + static_cast<int>(i));
}

QHash<int, QByteArray> RecordingFeatureModel::roleNames() const {
  QHash<int, QByteArray> out;
  for (const QByteArray& n : role_list) out.insert(role(QString::fromUtf8(n)), n);
  return out;
}

QModelIndex RecordingFeatureModel::addRow(const QModelIndex& parent, const QVariantMap& name,
                                          const QVariantMap& value) {
  // Children hang on column 0, so an index of the value column is moved there first.
  Node* p = node(parent.isValid() ? parent.siblingAtColumn(0) : parent);
  const int row = static_cast<int>(p->children.size());
  beginInsertRows(parent.isValid() ? parent.siblingAtColumn(0) : QModelIndex(), row, row);
  auto n = std::make_unique<Node>();
  n->parent = p;
  n->cells[0] = name;
  n->cells[1] = value;
  Node* raw = n.get();
  p->children.push_back(std::move(n));
  endInsertRows();
  return createIndex(row, 0, raw);
}

void RecordingFeatureModel::setCell(const QModelIndex& index, const QVariantMap& roles) {
  if (!index.isValid()) return;
  QVariantMap& c = node(index)->cells[index.column()];
  // Merges: roles not named in the map keep their values.
  for (auto it = roles.cbegin(); it != roles.cend(); ++it) c.insert(it.key(), it.value());
  emit dataChanged(index, index);
}

QVariant RecordingFeatureModel::cell(const QModelIndex& index, const QString& r) const {
  return index.isValid() ? node(index)->cells[index.column()].value(r) : QVariant();
}

void RecordingFeatureModel::clearWrites() {
  writes_.clear();
  emit writesChanged();
}

QModelIndex RecordingFeatureModel::index(int row, int column, const QModelIndex& parent) const {
  Node* p = node(parent);
  if (row < 0 || column < 0 || column > 1 || row >= static_cast<int>(p->children.size())) return {};
  return createIndex(row, column, p->children[static_cast<std::size_t>(row)].get());
}

QModelIndex RecordingFeatureModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  Node* p = node(child)->parent;
  // Top-level rows report an invalid parent, since the root has no index of its own.
  if (!p || p == &root_) return {};
  return createIndex(p->row(), 0, p);
}

int RecordingFeatureModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() && parent.column() != 0) return 0;
  return static_cast<int>(node(parent)->children.size());
}

int RecordingFeatureModel::columnCount(const QModelIndex&) const { return 2; }

QVariant RecordingFeatureModel::data(const QModelIndex& index, int r) const {
  if (!index.isValid()) return {};
  const QByteArray name = roleNames().value(r);
  return node(index)->cells[index.column()].value(QString::fromUtf8(name));
}

bool RecordingFeatureModel::setData(const QModelIndex& index, const QVariant& value, int r) {
  // Only the "value" role of column 1 can be written; Qt's default edit role is turned down and
  // not logged.
  if (!index.isValid() || roleNames().value(r) != "value" || index.column() != 1) return false;
  QVariantMap w{{"path", node(index)->cells[0].value("pname")}, {"value", value}};
  // Logged before the outcome is decided, so refused writes appear too. The entry's "path" holds
  // the "pname" of column 0.
  writes_.append(w);
  emit writesChanged();
  if (refuse_) {
    // The model reports the unchanged value again, as a refused write does.
    emit dataChanged(index, index);
    return false;
  }
  // Refusal wins over applying. With neither set, the write returns true but the cell stays as it
  // was and no dataChanged is sent.
  if (apply_) {
    QVariantMap& c = node(index)->cells[1];
    c.insert("value", value);
    // Keeps the shown text in step with the value: writing 1000 also sets "display" to "1000".
    c.insert("display", value.toString());
    emit dataChanged(index, index);
  }
  return true;
}
