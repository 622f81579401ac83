// A feature tree of the feature model's shape (two columns, the feature roles) that records
// every write of the value role instead of reaching a device, and can refuse writes.
#pragma once

#include <QAbstractItemModel>
#include <QVariantMap>
#include <memory>
#include <vector>

class RecordingFeatureModel : public QAbstractItemModel {
  Q_OBJECT
  Q_PROPERTY(QVariantList writes READ writes NOTIFY writesChanged)
  Q_PROPERTY(bool refuseWrites MEMBER refuse_)
  Q_PROPERTY(bool applyWrites MEMBER apply_)
 public:
  explicit RecordingFeatureModel(QObject* parent = nullptr);

  // Adds a row under `parent` (invalid: top level): cells[0] and cells[1] map role name -> value.
  Q_INVOKABLE QModelIndex addRow(const QModelIndex& parent, const QVariantMap& name, const QVariantMap& value);
  Q_INVOKABLE QModelIndex addTopRow(const QVariantMap& name, const QVariantMap& value) {
    return addRow({}, name, value);
  }
  // Changes roles of a cell as the model would after an update (emits dataChanged).
  Q_INVOKABLE void setCell(const QModelIndex& index, const QVariantMap& roles);
  Q_INVOKABLE QVariant cell(const QModelIndex& index, const QString& role) const;
  Q_INVOKABLE void clearWrites();
  QVariantList writes() const { return writes_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QHash<int, QByteArray> roleNames() const override;

 signals:
  void writesChanged();

 private:
  struct Node {
    Node* parent = nullptr;
    QVariantMap cells[2];
    std::vector<std::unique_ptr<Node>> children;
    int row() const;
  };
  Node* node(const QModelIndex& i) const;
  int role(const QString& name) const;

  Node root_;
  QVariantList writes_;
  bool refuse_ = false;
  bool apply_ = false;
};
