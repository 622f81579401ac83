// Paths and URLs, and whole files as bytes, for QML.
#pragma once

#include <QByteArray>
#include <QFontDatabase>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

#include "vv_utils/local_path.h"

namespace cardlock {
class lock;
}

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
  // Writes the whole file through a temporary file and a rename (fileout), creating its folder
  // when missing. False (with an error line, and the words in lastError) when the folder cannot be
  // made, a file stands where it should be, or the file cannot be written in full; the old file is
  // then kept.
  Q_INVOKABLE bool writeFile(const QUrl& url, const QByteArray& str) const;
  // A copy of the file, byte for byte, beside it under its name and `suffix` (or, where that name
  // holds other bytes already, with "-2", "-3", ... after it); never writes over a file. The copy's
  // path, or "" (with an error line) when no copy could be made.
  Q_INVOKABLE QString keepCopy(const QUrl& url, const QString& suffix) const;
  // A lock between the programs that read, merge and write one file: held from lockFile to
  // unlockFile (the card locks' file lock, keyed by the resolved path; it goes with its holder).
  // Never waits: false at once when another program holds it or no lock can be made, with the
  // words (the holder, or the true cause) in lastError.
  Q_INVOKABLE bool lockFile(const QUrl& url);
  Q_INVOKABLE void unlockFile(const QUrl& url);
  // The words of the last refusal of writeFile or lockFile.
  Q_INVOKABLE QString lastError() const { return m_lastError; }
  // Where the JSON text does not parse: "line L, column C: reason", or "" when it parses.
  Q_INVOKABLE QString jsonError(const QByteArray& text) const;

  // A settings save that failed as the window closed: the words are kept for the terminal (the
  // program says them once the window has gone) and left as a note in the program's state folder
  // ($XDG_STATE_HOME/vantix_viewer), which the next start shows and takes away.
  Q_INVOKABLE void settingsNotSavedAtExit(const QString& words);
  QString exitFailure() const { return m_exitFailure; }
  // The note a failed save at the last exit left ("" when none), taken away once read.
  Q_INVOKABLE QString takeExitNote();

  // The name and role a screen reader reads for an item QML cannot reach with its Accessible
  // attached properties (a popup's own item: a menu is read by its title); false where the
  // accessibility attachment is not there to be had.
  Q_INVOKABLE bool setAccessible(QObject* item, const QString& name, int role) const;

 private:
  QHash<QString, std::shared_ptr<cardlock::lock>> m_locks;
  mutable QString m_lastError;
  QString m_exitFailure;
};

}  // namespace zentrova
