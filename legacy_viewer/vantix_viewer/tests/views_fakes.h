// Stand-ins for what the views are given: a stream's capture and saver, a tree model with the
// roles of the older viewer's models, and the controller published as "gentlCombo". Each keeps
// what the views wrote into it, so a test can tell a write from none.
#pragma once

#include <QHash>
#include <QPointer>
#include <QStandardItemModel>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <condition_variable>
#include <mutex>

#include "async_executor.h"
#include "async_model_cmm.h"
#include "ds_frame_source.h"
#include "fake_frames.h"

// A run that lasts until it is cancelled, as the capture's and the saver's do: `running` comes
// from the executor's real thread.
template <class Base>
class fake_run : public Base {
 public:
  using Base::Base;
  ~fake_run() override { this->stop(); }

 protected:
  bool _cancel() override {
    std::lock_guard lk(m_mu);
    m_wake = true;
    m_cv.notify_all();
    return true;
  }
  void _run() override {
    std::unique_lock lk(m_mu);
    m_cv.wait(lk, [this] { return m_wake; });
  }
  void _clean() override {
    std::lock_guard lk(m_mu);
    m_wake = false;
  }

 private:
  std::mutex m_mu;
  std::condition_variable m_cv;
  bool m_wake = false;
};

// The capture object: a frame source whose frames the test delivers; `capturing`, the frame's
// size and format and the frame counter are set by the test; `prepare` and the memory options are
// recorded.
class FakeCapture : public legacy_testing::fake_frames {
  Q_OBJECT
  Q_PROPERTY(bool capturing MEMBER m_capturing NOTIFY capturingChanged)
  Q_PROPERTY(int width MEMBER m_width NOTIFY sizeChanged)
  Q_PROPERTY(int height MEMBER m_height NOTIFY sizeChanged)
  Q_PROPERTY(QString format MEMBER m_format NOTIFY sizeChanged)
  Q_PROPERTY(quint64 frameCount MEMBER m_frameCount)
  Q_PROPERTY(bool allocMemory READ allocMemory WRITE setAllocMemory NOTIFY memoryConfigChanged)
  Q_PROPERTY(bool keepMemory READ keepMemory WRITE setKeepMemory NOTIFY memoryConfigChanged)
  // While set, the memory options keep their values (a capture that refuses the write).
  Q_PROPERTY(bool refuseWrites MEMBER m_refuse)
  Q_PROPERTY(int prepareCalls MEMBER m_prepareCalls NOTIFY prepared)
  Q_PROPERTY(int preparedCount MEMBER m_preparedCount NOTIFY prepared)
  Q_PROPERTY(QString failure MEMBER m_failure NOTIFY failureChanged)

 public:
  explicit FakeCapture(QObject* parent = nullptr) { setParent(parent); }

  // The run begins with the frame manager, as the capture's does.
  Q_INVOKABLE bool start() { return begin(); }
  // A grey Mono8 frame of the set size.
  Q_INVOKABLE void deliverFrame() {
    deliver("Mono8", uint32_t(m_width), uint32_t(m_height), std::vector<uint8_t>(size_t(m_width) * m_height, 128));
  }
  Q_INVOKABLE bool prepare(quint32 nbuf) {
    ++m_prepareCalls;
    m_preparedCount = int(nbuf);
    emit prepared();
    return false;  // the bar starts all the same
  }
  bool allocMemory() const { return m_alloc; }
  bool keepMemory() const { return m_keep; }
  void setAllocMemory(bool on) {
    if (!m_refuse) m_alloc = on;
    emit memoryConfigChanged();
  }
  void setKeepMemory(bool on) {
    if (!m_refuse) m_keep = on;
    emit memoryConfigChanged();
  }

 signals:
  void capturingChanged();
  void sizeChanged();
  void memoryConfigChanged();
  void prepared();
  void failureChanged();

 private:
  bool m_capturing = false;
  int m_width = 0;
  int m_height = 0;
  QString m_format;
  quint64 m_frameCount = 0;
  bool m_alloc = false;
  bool m_keep = false;
  bool m_refuse = false;
  int m_prepareCalls = 0;
  int m_preparedCount = 0;
  QString m_failure;
};

// The still-image saver: its settings are frozen while it runs, as the real one's.
class FakeSaver : public fake_run<zentrova::async_executor> {
  Q_OBJECT
  Q_PROPERTY(QUrl url READ url WRITE setUrl NOTIFY urlChanged)
  Q_PROPERTY(quint64 totalCount READ totalCount WRITE setTotalCount NOTIFY totalCountChanged)
  Q_PROPERTY(quint64 dropCount READ dropCount WRITE setDropCount NOTIFY dropCountChanged)
  // Written by the tests as the saver's worker would.
  Q_PROPERTY(QString failure MEMBER m_failure NOTIFY failureChanged)

 public:
  using fake_run::fake_run;
  QUrl url() const { return m_url; }
  quint64 totalCount() const { return m_total; }
  quint64 dropCount() const { return m_drop; }
  void setUrl(const QUrl& u) {
    if (!running()) m_url = u;
    emit urlChanged();
  }
  void setTotalCount(quint64 n) {
    if (!running()) m_total = n;
    emit totalCountChanged();
  }
  void setDropCount(quint64 n) {
    if (!running()) m_drop = n;
    emit dropCountChanged();
  }

 signals:
  void urlChanged();
  void totalCountChanged();
  void dropCountChanged();
  void failureChanged();

 private:
  QUrl m_url;
  quint64 m_total = 0;
  quint64 m_drop = 0;
  QString m_failure;
};

// A tree model with the roles of the viewer's models (display plus 256..265), `refreshing`,
// `refresh()` and `masterQ()`. Writes of `value` in column 1 are counted; a row can refuse them.
class FakeTree : public QStandardItemModel {
  Q_OBJECT
  Q_PROPERTY(bool refreshing MEMBER m_refreshing NOTIFY refreshingChanged)
  Q_PROPERTY(QString master MEMBER m_master NOTIFY masterChanged)
  Q_PROPERTY(int refreshCalls MEMBER m_refreshCalls NOTIFY refreshCallsChanged)
  Q_PROPERTY(int writes MEMBER m_writes NOTIFY written)
  Q_PROPERTY(QVariant lastWrite MEMBER m_lastWrite NOTIFY written)

 public:
  explicit FakeTree(QObject* parent = nullptr) : QStandardItemModel(0, 2, parent) {
    QHash<int, QByteArray> names = QStandardItemModel::roleNames();
    names.insert(async_model::ext_role_names());
    setItemRoleNames(names);
  }

  Q_INVOKABLE void refresh() {
    ++m_refreshCalls;
    emit refreshCallsChanged();
  }
  Q_INVOKABLE QString masterQ() const { return m_master; }

  // One feature row: column 0 the name ("title"), column 1 the roles given by name. With
  // `refuse` true in the roles, writes of `value` leave the row as it is.
  Q_INVOKABLE int addFeature(const QString& name, const QVariantMap& roles) {
    auto* title = new QStandardItem(name);
    title->setData(QStringLiteral("title"), async_model::TypeRole);
    auto* cell = new QStandardItem;
    for (auto it = roles.begin(); it != roles.end(); ++it) setRole(cell, it.key(), it.value());
    appendRow({title, cell});
    return rowCount() - 1;
  }
  // Changes a role of a cell as the model would after a change of the feature.
  Q_INVOKABLE void setCell(int row, int column, const QString& role, const QVariant& v) {
    if (QStandardItem* cell = item(row, column)) setRole(cell, role, v);
  }

  bool setData(const QModelIndex& idx, const QVariant& v, int role) override {
    if (role != async_model::ValueRole || idx.column() != 1) return QStandardItemModel::setData(idx, v, role);
    ++m_writes;
    m_lastWrite = v;
    emit written();
    if (idx.data(RefuseRole).toBool()) {
      emit dataChanged(idx, idx, {role});
      return false;
    }
    return QStandardItemModel::setData(idx, v, role);
  }

 signals:
  void refreshingChanged();
  void masterChanged();
  void refreshCallsChanged();
  void written();

 private:
  static constexpr int RefuseRole = Qt::UserRole + 1000;
  void setRole(QStandardItem* cell, const QString& name, const QVariant& v) {
    if (name == QLatin1String("refuse")) return cell->setData(v, RefuseRole);
    const int role = roleNames().key(name.toUtf8(), -1);
    if (role >= 0) cell->setData(v, role);
  }

  bool m_refreshing = false;
  QString m_master;
  int m_refreshCalls = 0;
  int m_writes = 0;
  QVariant m_lastWrite;
};

// The controller: a module tree of named rows, each with a feature tree, stream rows also with a
// capture and a saver. Removal follows the real tree (children first, each with its own notice)
// and the real controller (a row's objects answer until every receiver had the notice).
class FakeCombo : public QObject {
  Q_OBJECT
  Q_PROPERTY(QAbstractItemModel* devs READ devs CONSTANT)
  Q_PROPERTY(bool loadResult MEMBER m_loadResult)
  // The answer of saveCfg, and the words of a failed save or load (as the producer's would be).
  Q_PROPERTY(bool saveResult MEMBER m_saveResult)
  Q_PROPERTY(int loadCalls MEMBER m_loadCalls)
  Q_PROPERTY(int saveCalls MEMBER m_saveCalls)
  Q_PROPERTY(QString cfgDev MEMBER m_cfgDev)

 public:
  explicit FakeCombo(QObject* parent = nullptr) : QObject(parent), m_devs(new FakeTree(this)) {
    m_devs->setColumnCount(1);
  }
  QAbstractItemModel* devs() const { return m_devs; }

  Q_INVOKABLE QString pathOfDev(const QModelIndex& idx) const { return idx.data(async_model::PathRole).toString(); }
  Q_INVOKABLE QAbstractItemModel* xmlOfDev(const QModelIndex& idx) {
    return qobject_cast<QAbstractItemModel*>(m_rows.value(pathOfDev(idx)).features.data());
  }
  Q_INVOKABLE QObject* captureOfDev(const QModelIndex& idx) { return m_rows.value(pathOfDev(idx)).capture; }
  Q_INVOKABLE QObject* saverOfDev(const QModelIndex& idx) { return m_rows.value(pathOfDev(idx)).saver; }
  Q_INVOKABLE bool saveCfg(const QString& dev, const QUrl&) {
    ++m_saveCalls;
    m_cfgDev = dev;
    m_cfgError = m_saveResult
                     ? QString()
                     : QStringLiteral("the file system is read-only (saving the configuration of ") + dev + ")";
    return m_saveResult;
  }
  Q_INVOKABLE bool loadCfg(const QString& dev, const QUrl&) {
    ++m_loadCalls;
    m_cfgDev = dev;
    m_cfgError = m_loadResult ? QString()
                              : QStringLiteral("not a configuration file (loading the configuration of ") + dev + ")";
    return m_loadResult;
  }
  Q_INVOKABLE QString cfgError() const { return m_cfgError; }

  // Adds row `name` under `parentPath` ("" for the top); kind "stream" gets a capture and a
  // saver, kind "bare" no feature tree. Returns the new row's path.
  Q_INVOKABLE QString add(const QString& parentPath, const QString& name, const QString& kind = {}) {
    const QString path = parentPath + "/" + name;
    auto* it = new QStandardItem(name);
    it->setData(path, async_model::PathRole);
    row_objects o;
    if (kind != QLatin1String("bare")) {
      auto* f = new FakeTree(this);
      f->setProperty("master", path);
      o.features = f;
    }
    if (kind == QLatin1String("stream")) {
      auto* c = new FakeCapture(this);
      o.capture = c;
      o.saver = new FakeSaver(c);
    }
    m_rows.insert(path, o);
    if (QStandardItem* p = itemOf(parentPath))
      p->appendRow(it);
    else
      m_devs->appendRow(it);
    return path;
  }
  Q_INVOKABLE QModelIndex indexOf(const QString& path) const {
    const QStandardItem* it = itemOf(path);
    return it ? it->index() : QModelIndex();
  }
  Q_INVOKABLE QObject* captureOf(const QString& path) const { return m_rows.value(path).capture; }
  Q_INVOKABLE QObject* featuresOf(const QString& path) const { return m_rows.value(path).features; }
  Q_INVOKABLE bool alive(const QString& path) const { return m_rows.contains(path); }

  // Removes the row and everything under it, deepest rows first.
  Q_INVOKABLE void remove(const QString& path) {
    QStandardItem* it = itemOf(path);
    if (!it) return;
    while (it->rowCount() > 0) remove(it->child(it->rowCount() - 1)->data(async_model::PathRole).toString());
    removeRows(it->parent() ? it->parent()->data(async_model::PathRole).toString() : QString(), it->row(), 1);
  }
  // Rows first..last of one parent with one notice (their children must be gone already).
  Q_INVOKABLE void removeRows(const QString& parentPath, int first, int count) {
    QStandardItem* parent = parentPath.isEmpty() ? m_devs->invisibleRootItem() : itemOf(parentPath);
    if (!parent) return;
    QStringList gone;
    for (int r = first; r < first + count && r < parent->rowCount(); ++r)
      gone << parent->child(r)->data(async_model::PathRole).toString();
    parent->removeRows(first, count);
    for (const QString& p : gone) drop(p);
  }
  // Back to an empty tree, before every test.
  Q_INVOKABLE void clear() {
    while (m_devs->rowCount() > 0) remove(m_devs->item(m_devs->rowCount() - 1)->data(async_model::PathRole).toString());
    m_loadResult = m_saveResult = true;
    m_cfgError.clear();
    m_loadCalls = m_saveCalls = 0;
    m_cfgDev.clear();
    m_devs->setProperty("refreshing", false);
  }

 private:
  struct row_objects {
    QPointer<QObject> features;
    QPointer<QObject> capture;
    QPointer<QObject> saver;
  };
  QStandardItem* itemOf(const QString& path) const {
    if (path.isEmpty()) return nullptr;
    const QModelIndexList hits =
        m_devs->match(m_devs->index(0, 0), async_model::PathRole, path, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return hits.isEmpty() ? nullptr : m_devs->itemFromIndex(hits.first());
  }
  // The objects go once the notice has been handled everywhere, saver before capture.
  void drop(const QString& path) {
    const row_objects o = m_rows.take(path);
    QTimer::singleShot(0, this, [o] {
      delete o.saver.data();
      delete o.capture.data();
      delete o.features.data();
    });
  }

  FakeTree* m_devs;
  QHash<QString, row_objects> m_rows;
  bool m_loadResult = true;
  bool m_saveResult = true;
  QString m_cfgError;
  int m_loadCalls = 0;
  int m_saveCalls = 0;
  QString m_cfgDev;
};
