// zentrova::gentl_combo: what the views reach of the GenTL side (QML "gentlCombo"). It owns the
// module tree, one feature model per module item, and per data stream item its capture and saver;
// the standard callbacks reshape the module tree when a few CoaXPress features change; module
// configurations are loaded and saved through the producer's zt_genapi_*_cfg.
//
// GUI thread only. A removed row's saver, capture and feature model stay reachable until the
// removal notice reached every receiver (the window removes the row's stream page on the same
// notice) and are destroyed from the event loop right after, saver first.
#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "async_ext_tree.h"

namespace zentrova {

class gentl_combo : public QObject {
  Q_OBJECT
  Q_PROPERTY(QAbstractItemModel* devs READ devs CONSTANT)

 public:
  using path2callback_t = async_model::ext_tree::callbacks_t;

  // The module items a stream's capture is made from.
  struct stream_items {
    async_model::item* device;
    async_model::item* port;
    async_model::item* stream;
  };
  // Makers of a stream's capture (parent: the controller) and of its saver (parent: the capture).
  // Without them a stream has neither.
  struct stream_makers {
    std::function<std::unique_ptr<QObject>(const stream_items&, QObject* parent)> capture;
    std::function<std::unique_ptr<QObject>(QObject* capture)> saver;
  };

  explicit gentl_combo(QObject* parent = nullptr, stream_makers makers = {});
  ~gentl_combo() override;

  QAbstractItemModel* devs() { return &m_devs; }
  async_model::ext_tree& tree() { return m_devs; }

  Q_INVOKABLE QString pathOfDev(const QModelIndex& idx) const;
  Q_INVOKABLE QAbstractItemModel* xmlOfDev(const QModelIndex& idx);
  Q_INVOKABLE QObject* captureOfDev(const QModelIndex& idx);
  Q_INVOKABLE QObject* saverOfDev(const QModelIndex& idx);
  Q_INVOKABLE bool saveCfg(const QString& dev, const QString& path);
  Q_INVOKABLE bool loadCfg(const QString& dev, const QString& path);
  Q_INVOKABLE bool saveCfg(const QString& dev, const QUrl& path);
  Q_INVOKABLE bool loadCfg(const QString& dev, const QUrl& path);
  // Why the last save or load of a configuration failed, the producer's words first
  // ("<cause> (saving the configuration of <module>: <file>)"); "" after one that succeeded.
  Q_INVOKABLE QString cfgError() const { return m_cfgError; }

 private slots:
  void insertInst(const QModelIndex& idx);
  void removeInst(const QModelIndex& idx);
  void devicesAboutToBeRemoved(const QModelIndex& idx, int first, int last);

 private:
  // A removed row's objects on their way out, still found by path until they go. Members go in
  // reverse order: the saver (a child of the capture) first.
  struct leaving {
    std::string path;
    std::unique_ptr<async_model::ext_tree> xml;
    std::unique_ptr<QObject> capture;
    std::unique_ptr<QObject> saver;
  };

  std::string pathOfDevString(const QModelIndex& idx) const;
  void dumpDev2Xml() const;
  void initStdCbs4Interface();
  void initStdCbs4Device();
  void initStdCbs4Port();
  void dropLeaving();
  leaving* leavingOf(const std::string& path);
  // The module item of the feature model that holds `feature`, required to have type `type`.
  QModelIndex moduleOf(const QModelIndex& feature, const char* type) const;
  void clearModule(const QModelIndex& module);
  void mirrorLinkConfig(const QModelIndex& feature, const QVariant& value, bool selectAlways);
  void cfgFailed(int rc, const char* call, const QString& dev, const QString& path);

  async_model::ext_tree m_devs;
  std::map<std::string, std::unique_ptr<async_model::ext_tree>> m_dev2xml;
  std::map<std::string, std::unique_ptr<QObject>> m_dev2capture;
  std::map<std::string, std::unique_ptr<QObject>> m_dev2saver;
  path2callback_t m_cbs4System;
  path2callback_t m_cbs4Interface;
  path2callback_t m_cbs4Device;
  path2callback_t m_cbs4Port;
  path2callback_t m_cbs4DataStream;
  stream_makers m_makers;
  std::vector<leaving> m_leaving;
  bool m_dropPosted = false;
  QString m_cfgError;
};

}  // namespace zentrova
