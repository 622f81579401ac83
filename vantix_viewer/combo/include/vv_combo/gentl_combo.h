// The one object through which the views reach the loaded producers: the module tree, one
// feature tree per ready module and one capture per ready data stream, keyed by module path.
// GUI thread only; published to QML as the context property "gentlCombo".
#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QQmlPropertyMap>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <map>
#include <string>
#include <vector>

#include "async_model/async_ext_tree.h"
#include "gentl_datastream/ds_capture.h"
#include "genapi/genapi.h"

namespace zentrova {

class gentl_combo : public QObject {
  Q_OBJECT
  Q_PROPERTY(QAbstractItemModel* devs READ devs CONSTANT)
  Q_PROPERTY(QQmlPropertyMap* xmls READ xmls CONSTANT)
  Q_PROPERTY(QQmlPropertyMap* captures READ captures CONSTANT)

 public:
  explicit gentl_combo(QObject* parent = nullptr);
  ~gentl_combo() override;
  gentl_combo(const gentl_combo&) = delete;
  gentl_combo& operator=(const gentl_combo&) = delete;

  QAbstractItemModel* devs() { return &m_devs; }
  QQmlPropertyMap* xmls() { return &m_xml_map; }
  QQmlPropertyMap* captures() { return &m_capture_map; }

  // False (and logged) when the path names no file: empty, or (from a URL) not an absolute
  // local path. A relative name given as text is searched along the producer path.
  Q_INVOKABLE bool loadCti(const QString& path);
  Q_INVOKABLE bool loadCti(const QUrl& url);
  Q_INVOKABLE void unloadCti(const QString& path);
  Q_INVOKABLE void unloadCti(const QModelIndex& idx);
  Q_INVOKABLE void saveXml(const QUrl& url);
  Q_INVOKABLE void loadXml(const QUrl& url);
  // True when the file was read or written in full; every failure is logged.
  Q_INVOKABLE bool loadPersist(const QUrl& url, QAbstractItemModel* model);
  Q_INVOKABLE bool savePersist(const QUrl& url, QAbstractItemModel* model);
  // Why the last save or load of a feature file failed, in the user's words; empty when unknown.
  Q_INVOKABLE QString persistError() const { return m_persist_error; }
  // Whether the module's feature tree holds a description (a camera without one has an empty tree).
  Q_INVOKABLE bool hasDescription(const QString& path) const;
  // The producer's words when the module at `path` is a camera its producer has no port for
  // (its device streams without it); "" for any other module.
  Q_INVOKABLE QString noCameraPortReason(const QString& path) const;
  // What the last run of an image saver came to, for the stream page: {saved, failed, folder (of
  // its last file, else the one it was given), failure (why it saved nothing, or the first picture
  // it could not write, in words with the cause), incomplete (pictures of frames the camera ended
  // early) with fewestLines, mostLines and height}; empty for any other object.
  Q_INVOKABLE QVariantMap saverResult(QObject* saver) const;

  // For the program and tests: the trees and captures held now.
  async_model::ext_tree* xmlOf(const std::string& path);
  ds_capture* captureOf(const std::string& path);
  std::size_t xmlCount() const { return m_dev2xml.size(); }
  std::size_t captureCount() const { return m_dev2capture.size(); }
  // (module path, node map) of every module with a feature tree, module tree order, depth first.
  std::vector<std::pair<std::string, genapi::CNodeMapRef>> nodeMapsOfTree() const;

 signals:
  // Once per accepted load request, when its producer row has opened (ok) or has failed
  // (reason: the producer's or the loader's words). A path that is loaded already answers at once.
  void producerLoaded(const QString& path, bool ok, const QString& reason);

 private slots:
  void insertInst(QModelIndex idx);
  void systemRowsChanged(const QModelIndex& first, const QModelIndex& last);
  void removeInst(QModelIndex idx);

 private:
  bool announced(const QModelIndex& idx, const char* slot, const char* verb, std::string& path,
                 std::string& type) const;
  void insert4datastream(const QModelIndex& idx);
  // The node map of the feature tree under `path`; throws when the module has none.
  genapi::CNodeMapRef map_of(const std::string& path, const char* role) const;
  genapi::CNodeMapRef device_map(const std::string& stream_path) const;
  genapi::CNodeMapRef remote_map(const std::string& stream_path) const;
  std::string no_port_reason(const QModelIndex& camera) const;
  bool persist(const QUrl& url, QAbstractItemModel* model, bool load);

  async_model::ext_tree m_devs;
  QQmlPropertyMap m_xml_map;
  QQmlPropertyMap m_capture_map;
  std::map<std::string, async_model::ext_tree> m_dev2xml;
  std::map<std::string, ds_capture> m_dev2capture;
  QStringList m_pending_loads;  // paths of loads whose outcome is not known yet
  QString m_persist_error;
};

}  // namespace zentrova
