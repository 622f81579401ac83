// Sort/filter kit for QML: a QSortFilterProxyModel whose rows are kept by a list of filters on
// role values of column 0. QML: `import SortFilterProxyModel 1.0`.
#pragma once

#include <QHash>
#include <QObject>
#include <QQmlListProperty>
#include <QQmlParserStatus>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QVariant>
#include <functional>
#include <QtQml/qqmlregistration.h>

namespace sfpm {

class SortFilterProxyModel;

// One condition on one role. A disabled filter accepts every row.
class Filter : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
  Q_PROPERTY(QString roleName READ roleName WRITE setRoleName NOTIFY roleNameChanged)
  QML_ANONYMOUS
 public:
  using QObject::QObject;
  bool enabled() const { return enabled_; }
  void setEnabled(bool on);
  QString roleName() const { return roleName_; }
  void setRoleName(const QString& name);
  // The filter as it stands now, a test of the row's role value (invalid for a role the model
  // lacks), for the proxy to apply until it takes over the next change.
  virtual std::function<bool(const QVariant&)> snapshot() const = 0;

 signals:
  void enabledChanged();
  void roleNameChanged();
  // Anything that changes which rows the filter accepts.
  void changed();

 private:
  bool enabled_ = true;
  QString roleName_;
};

// Accepts a row when the role's text contains a match of `pattern`. A pattern that does not
// compile accepts every row (nothing is filtered while the user is still typing one).
class RegExpFilter : public Filter {
  Q_OBJECT
  Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY patternChanged)
  Q_PROPERTY(
      Qt::CaseSensitivity caseSensitivity READ caseSensitivity WRITE setCaseSensitivity NOTIFY caseSensitivityChanged)
  QML_ELEMENT
 public:
  using Filter::Filter;
  QString pattern() const { return regex_.pattern(); }
  void setPattern(const QString& pattern);
  Qt::CaseSensitivity caseSensitivity() const;
  void setCaseSensitivity(Qt::CaseSensitivity cs);
  std::function<bool(const QVariant&)> snapshot() const override;

 signals:
  void patternChanged();
  void caseSensitivityChanged();

 private:
  QRegularExpression regex_;
};

// Accepts a row when the role's value equals `value`.
class ValueFilter : public Filter {
  Q_OBJECT
  Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)
  QML_ELEMENT
 public:
  using Filter::Filter;
  QVariant value() const { return value_; }
  void setValue(const QVariant& v);
  std::function<bool(const QVariant&)> snapshot() const override;

 signals:
  void valueChanged();

 private:
  QVariant value_;
};

// A row is kept when every enabled filter accepts it (and the base class's own filterRole /
// filterRegularExpression does), or, with recursiveFilteringEnabled, when a descendant is kept.
// With `delayed` on, filter changes are applied together one event-loop turn later.
class SortFilterProxyModel : public QSortFilterProxyModel, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(bool delayed READ delayed WRITE setDelayed NOTIFY delayedChanged)
  Q_PROPERTY(QQmlListProperty<sfpm::Filter> filters READ filters)
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_CLASSINFO("DefaultProperty", "filters")
  QML_ELEMENT
 public:
  explicit SortFilterProxyModel(QObject* parent = nullptr);

  bool delayed() const { return delayed_; }
  void setDelayed(bool on);
  QQmlListProperty<Filter> filters();
  int count() const { return rowCount(); }

  void appendFilter(Filter* f);
  void clearFilters();
  const QList<Filter*>& filterList() const { return filters_; }

  // Role id by name in the source model, -1 when it has none.
  int roleForName(const QString& name) const;
  // How many times the filters were applied (tests see coalescing through it).
  int filterPasses() const { return passes_; }

  void classBegin() override;
  void componentComplete() override;

 signals:
  void delayedChanged();
  void countChanged();

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  void scheduleRefilter();
  void refilterNow();
  void resetRoleCache();

  static void appendFn(QQmlListProperty<Filter>* l, Filter* f);
  static qsizetype countFn(QQmlListProperty<Filter>* l);
  static Filter* atFn(QQmlListProperty<Filter>* l, qsizetype i);
  static void clearFn(QQmlListProperty<Filter>* l);

  // What filterAcceptsRow applies: the enabled filters as they were at the last refilter, so a
  // delayed change takes effect one turn later even for rows mapped in between.
  struct Applied {
    QString roleName;
    std::function<bool(const QVariant&)> accepts;
  };
  QList<Filter*> filters_;
  QList<Applied> applied_;
  mutable QHash<QString, int> roleCache_;
  mutable bool roleCacheValid_ = false;
  bool delayed_ = false;
  bool pending_ = false;
  bool completed_ = true;
  int passes_ = 0;
};

}  // namespace sfpm
