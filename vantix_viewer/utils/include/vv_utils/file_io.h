// Text files and path-bar segments for QML: the singleton FileIO of the module VtxUtils.
#pragma once

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zentrova {

class FileIO : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
 public:
  explicit FileIO(QObject* parent = nullptr) : QObject(parent) {}

  // The whole file as UTF-8 text (resource paths ":/..." too); empty when it cannot be read.
  Q_INVOKABLE QString read(const QString& path) const;
  // Replaces the file with the text as UTF-8 through the file-output library (beside, synced,
  // renamed when whole) under the file's lock; false with the words in lastError when another
  // program holds the lock or the file cannot be written whole (the old file is then kept).
  Q_INVOKABLE bool write(const QString& path, const QString& data) const;
  // The words of the last refusal of write; "" after a write that succeeded.
  Q_INVOKABLE QString lastError() const { return m_lastError; }
  // The folders from the root down to `folder`, a separator entry after each but the last.
  Q_INVOKABLE QJsonArray breadcrumb(const QUrl& folder) const;
  // The folder's last segment: "/" for the root, "C:" for a drive root.
  Q_INVOKABLE QString dirName(const QUrl& folder) const;
  // The folder itself when it exists, else its nearest existing parent (a dialog asked to show a
  // folder that is not there lists that one, not whatever it listed before).
  Q_INVOKABLE QUrl existingFolder(const QUrl& folder) const;
  // Whether something other than a folder is at the URL (a save there replaces it).
  Q_INVOKABLE bool isFile(const QUrl& url) const;
  // Why the file cannot be opened for reading, in words; "" when it is a readable regular file.
  Q_INVOKABLE QString unreadableReason(const QString& path) const;

 private:
  mutable QString m_lastError;
};

}  // namespace zentrova
