// Paths and URLs, and whole files as bytes, for QML.
#pragma once

#include <QByteArray>
#include <QFontDatabase>
#include <QObject>
#include <QString>
#include <QUrl>

#include "vv_utils/local_path.h"

namespace zentrova {

// The writing system the language's texts need (Any for a language this does not know).
QFontDatabase::WritingSystem writing_system_of(const QString& language);

class VvUtil : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // A plain path comes back unchanged, a URL as its local path: QML passes either.
  Q_INVOKABLE QString toLocalFile(const QString& str) const { return str; }
  Q_INVOKABLE QString toLocalFile(const QUrl& url) const { return local_path(url); }
  Q_INVOKABLE QUrl toUrl(const QString& localfile) const { return QUrl::fromLocalFile(localfile); }
  // The whole file, or nothing when it cannot be read or is no plain file (a FIFO would block).
  Q_INVOKABLE QByteArray readFile(const QUrl& url) const;
  // Whether an installed font covers the language's writing system; says in the log when none does
  // (every text of that language would be drawn as boxes).
  Q_INVOKABLE bool fontCovers(const QString& language) const;
  // Writes the whole file through a temporary file and a rename, creating its folder when missing.
  // False (with an error line) when the folder cannot be made, a file stands where it should be,
  // or the file cannot be written in full; the old file is then kept.
  Q_INVOKABLE bool writeFile(const QUrl& url, const QByteArray& str) const;
};

}  // namespace zentrova
