// Paths and URLs, and whole files as bytes, for QML.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include "vv_utils/local_path.h"

namespace zentrova {

class VvUtil : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // A plain path comes back unchanged, a URL as its local path: QML passes either.
  Q_INVOKABLE QString toLocalFile(const QString& str) const { return str; }
  Q_INVOKABLE QString toLocalFile(const QUrl& url) const { return local_path(url); }
  Q_INVOKABLE QUrl toUrl(const QString& localfile) const { return QUrl::fromLocalFile(localfile); }
  // The whole file, or nothing when it cannot be read.
  Q_INVOKABLE QByteArray readFile(const QUrl& url) const;
  // Writes the whole file through a temporary file and a rename, creating its folder when missing.
  // False (with an error line) when the folder cannot be made, a file stands where it should be,
  // or the file cannot be written in full; the old file is then kept.
  Q_INVOKABLE bool writeFile(const QUrl& url, const QByteArray& str) const;
};

}  // namespace zentrova
