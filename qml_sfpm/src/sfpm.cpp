/*
 * Turns changes of filter objects into passes over the proxy's rows. A setter that alters a filter
 * emits `changed`, which leads to scheduleRefilter; that either runs refilterNow at once or marks
 * the pass as pending until the QML component is complete or the event loop turns. refilterNow
 * copies the enabled filters into `applied_` and invalidates the base class, which then calls
 * filterAcceptsRow. That method reads only the copies, so rows are judged by one consistent state
 * between passes.
 */
#include "qml_sfpm/sfpm.h"

#include <QTimer>

namespace sfpm {

void Filter::setEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  emit enabledChanged();
  emit changed();
}

void Filter::setRoleName(const QString& name) {
  if (name == roleName_) return;
  roleName_ = name;
  emit roleNameChanged();
  emit changed();
}

void RegExpFilter::setPattern(const QString& pattern) {
  if (pattern == regex_.pattern()) return;
  regex_.setPattern(pattern);
  emit patternChanged();
  emit changed();
}

// The flag inside `regex_` is the only record of the case setting, so pattern and options cannot
// drift apart.
Qt::CaseSensitivity RegExpFilter::caseSensitivity() const {
  return regex_.patternOptions().testFlag(QRegularExpression::CaseInsensitiveOption) ? Qt::CaseInsensitive
                                                                                     : Qt::CaseSensitive;
}

void RegExpFilter::setCaseSensitivity(Qt::CaseSensitivity cs) {
  if (cs == caseSensitivity()) return;
  auto opts = regex_.patternOptions();
  opts.setFlag(QRegularExpression::CaseInsensitiveOption, cs == Qt::CaseInsensitive);
  regex_.setPatternOptions(opts);
  emit caseSensitivityChanged();
  emit changed();
}

std::function<bool(const QVariant&)> RegExpFilter::snapshot() const {
  // The expression is captured by value, so a later setPattern leaves this test unchanged. An
  // invalid variant converts to an empty text: the pattern "x" refuses it, an empty pattern
  // accepts it.
  return [re = regex_](const QVariant& v) { return !re.isValid() || re.match(v.toString()).hasMatch(); };
}

void ValueFilter::setValue(const QVariant& v) {
  // Variants of different types can compare equal, such as int 1 and double 1.0, so the type is
  // checked too and such a change is still announced.
  if (v == value_ && v.typeId() == value_.typeId()) return;
  value_ = v;
  emit valueChanged();
  emit changed();
}

std::function<bool(const QVariant&)> ValueFilter::snapshot() const {
  return [want = value_](const QVariant& v) { return v == want; };
}

SortFilterProxyModel::SortFilterProxyModel(QObject* parent) : QSortFilterProxyModel(parent) {
  connect(this, &QAbstractProxyModel::sourceModelChanged, this, [this] {
    resetRoleCache();
    if (sourceModel()) {
      // Role names may change with a reset (a model filled late announces them then).
      connect(sourceModel(), &QAbstractItemModel::modelReset, this, &SortFilterProxyModel::resetRoleCache,
              Qt::UniqueConnection);
    }
    emit countChanged();
  });
  // count() covers top-level rows only, while these signals also fire for nested ones, so
  // countChanged may arrive with an unchanged count.
  connect(this, &QAbstractItemModel::rowsInserted, this, &SortFilterProxyModel::countChanged);
  connect(this, &QAbstractItemModel::rowsRemoved, this, &SortFilterProxyModel::countChanged);
  connect(this, &QAbstractItemModel::modelReset, this, &SortFilterProxyModel::countChanged);
  connect(this, &QAbstractItemModel::layoutChanged, this, &SortFilterProxyModel::countChanged);
}

void SortFilterProxyModel::setDelayed(bool on) {
  if (on == delayed_) return;
  delayed_ = on;
  emit delayedChanged();
  // Changes waiting for the timer are applied now; when the timer fires later it finds `pending_`
  // cleared and does nothing.
  if (!delayed_ && pending_) refilterNow();
}

QQmlListProperty<Filter> SortFilterProxyModel::filters() {
  return {this, nullptr, &appendFn, &countFn, &atFn, &clearFn};
}

void SortFilterProxyModel::appendFilter(Filter* f) {
  // A filter listed twice would be connected twice and cause two passes for each change.
  if (!f || filters_.contains(f)) return;
  filters_.append(f);
  connect(f, &Filter::changed, this, &SortFilterProxyModel::scheduleRefilter);
  // By the time `destroyed` is emitted the derived part of the filter is gone, so `f` serves only
  // as an address to remove. The proxy does not own its filters.
  connect(f, &QObject::destroyed, this, [this, f] {
    filters_.removeAll(f);
    scheduleRefilter();
  });
  scheduleRefilter();
}

void SortFilterProxyModel::clearFilters() {
  // Drops both the `changed` and the `destroyed` connection, or a removed filter would go on
  // triggering passes.
  for (Filter* f : std::as_const(filters_)) disconnect(f, nullptr, this, nullptr);
  filters_.clear();
  scheduleRefilter();
}

int SortFilterProxyModel::roleForName(const QString& name) const {
  if (!sourceModel()) return -1;
  // Built on first use after a reset, since the lookup runs for each filter on each row tested.
  if (!roleCacheValid_) {
    roleCache_.clear();
    const auto names = sourceModel()->roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) roleCache_.insert(QString::fromUtf8(it.value()), it.key());
    roleCacheValid_ = true;
  }
  return roleCache_.value(name, -1);
}

// Holds passes back while QML assigns properties one by one. `completed_` starts out true, so a
// proxy made in C++ never waits.
void SortFilterProxyModel::classBegin() { completed_ = false; }

void SortFilterProxyModel::componentComplete() {
  completed_ = true;
  if (pending_) refilterNow();
}

bool SortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (!QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent)) return false;
  if (applied_.isEmpty()) return true;
  const QModelIndex idx = sourceModel()->index(sourceRow, 0, sourceParent);
  for (const Applied& f : applied_) {
    const int role = roleForName(f.roleName);
    // A role the model lacks yields an invalid variant, and the filter itself decides what that
    // means.
    const QVariant v = role < 0 ? QVariant() : idx.data(role);
    if (!f.accepts(v)) return false;
  }
  return true;
}

void SortFilterProxyModel::scheduleRefilter() {
  if (!completed_) {
    pending_ = true;
    return;
  }
  if (!delayed_) {
    refilterNow();
    return;
  }
  // The timer already queued will pick up this change as well, since the filters are read only
  // when the pass runs.
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, [this] {
    if (pending_) refilterNow();
  });
}

void SortFilterProxyModel::refilterNow() {
  pending_ = false;
  ++passes_;
  // The copies must be renewed before invalidateFilter, which tests the rows against them.
  applied_.clear();
  for (const Filter* f : std::as_const(filters_)) {
    if (f->enabled()) applied_.append({f->roleName(), f->snapshot()});
  }
  invalidateFilter();
  emit countChanged();
}

void SortFilterProxyModel::resetRoleCache() { roleCacheValid_ = false; }

void SortFilterProxyModel::appendFn(QQmlListProperty<Filter>* l, Filter* f) {
  static_cast<SortFilterProxyModel*>(l->object)->appendFilter(f);
}
qsizetype SortFilterProxyModel::countFn(QQmlListProperty<Filter>* l) {
  return static_cast<SortFilterProxyModel*>(l->object)->filters_.size();
}
Filter* SortFilterProxyModel::atFn(QQmlListProperty<Filter>* l, qsizetype i) {
  // value() returns null for an index out of range, where at() would assert.
  return static_cast<SortFilterProxyModel*>(l->object)->filters_.value(i);
}
void SortFilterProxyModel::clearFn(QQmlListProperty<Filter>* l) {
  static_cast<SortFilterProxyModel*>(l->object)->clearFilters();
}

}  // namespace sfpm
