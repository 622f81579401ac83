/*
 * Reads and writes whole text files for QML and turns folder URLs into the pieces a path bar or
 * file dialog shows. Functions given a URL first turn it into a local path, and the breadcrumb
 * names its entries through dirName(). The one piece of state is m_lastError, which write() alone
 * sets, so the words of a refusal stay until the next write().
 */
#include "vv_utils/file_io.h"

#include "vv_utils/local_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTextStream>

#include <card_lock/card_lock.hpp>
#include <fileout/fileout.hpp>
#include <vv_log/viewer_log.hpp>

namespace zentrova {

// Empty text stands for an empty file as well as for one that cannot be opened; unreadableReason()
// tells the two apart.
QString FileIO::read(const QString& path) const {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QTextStream in(&f);
  in.setEncoding(QStringConverter::Utf8);
  return in.readAll();
}

bool FileIO::write(const QString& path, const QString& data) const {
  const std::string target = QFile::encodeName(path).toStdString();
  const QByteArray bytes = data.toUtf8();
  // Another program writing the same file: refused at once (a GUI thread never waits), the file as it was.
  const cardlock::card file = cardlock::file_target(target);
  // The 0 means one try without waiting. The lock goes with held, so held has to stay in scope
  // until the replace below is done.
  const cardlock::lock held = cardlock::take_within(file, 0, cardlock::mode::exclusive, {});
  if (!held.held()) {
    m_lastError = QString::fromStdString(cardlock::refusal(file, held, "being written by another program"));
    LOG_ERROR(app_logger(), "{}", m_lastError.toStdString());
    return false;
  }
  // Written beside and renamed when whole: a failure leaves the old file as it was.
  fileout::failure why;
  if (!fileout::replace(target, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), why)) {
    m_lastError = QString::fromStdString(why.words);
    LOG_ERROR(app_logger(), "{}", why.words);
    return false;
  }
  m_lastError.clear();
  return true;
}

QString FileIO::dirName(const QUrl& folder) const {
  const QString p = QDir::fromNativeSeparators(local_path(folder));
  if (p == QLatin1String("/")) return p;
  // "C:/" becomes "C:"; cutting after the last slash would leave nothing.
  if (p.endsWith(QLatin1String(":/"))) return p.chopped(1);
  return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QUrl FileIO::existingFolder(const QUrl& folder) const {
  const QString path = local_path(folder);
  if (path.isEmpty()) return folder;
  QString p = QDir::cleanPath(QDir(QDir::fromNativeSeparators(path)).absolutePath());
  // With only /data present, /data/a/b climbs to /data/a and then /data. A root is its own parent,
  // which ends the loop when no folder is found.
  while (!QFileInfo(p).isDir()) {
    const QString up = QFileInfo(p).path();
    if (up == p) break;
    p = up;
  }
  return QUrl::fromLocalFile(p);
}

bool FileIO::isFile(const QUrl& url) const {
  const QString path = local_path(url);
  const QFileInfo info(path);
  // exists() follows links, so a link whose target is missing counts only through isSymLink().
  return !path.isEmpty() && (info.exists() || info.isSymLink()) && !info.isDir();
}

QString FileIO::unreadableReason(const QString& path) const {
  if (path.isEmpty()) return QStringLiteral("no file named");
  const QFileInfo info(path);
  if (!info.exists()) return QStringLiteral("no such file");
  if (info.isDir()) return QStringLiteral("a folder, not a file");
  // Tested before open(), which could block on a FIFO.
  if (!info.isFile()) return QStringLiteral("not a regular file");
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return f.errorString();
  return {};
}

QJsonArray FileIO::breadcrumb(const QUrl& folder) const {
  QDir dir(QDir::fromNativeSeparators(local_path(folder)));
  QStringList paths;
  do {
    paths.prepend(dir.absolutePath());
  } while (dir.cdUp());
  QJsonArray out;
  for (qsizetype i = 0; i < paths.size(); ++i) {
    const QString url = QUrl::fromLocalFile(paths[i]).toString();
    QJsonObject entry{{QStringLiteral("isSeparator"), false},
                      {QStringLiteral("url"), url},
                      {QStringLiteral("dirName"), dirName(QUrl(url))}};
    // For /data/maps the list is "/", separator, "data", separator, "maps"; a separator carries
    // the url and name of the folder before it.
    out.append(entry);
    if (i + 1 < paths.size()) {
      entry.insert(QStringLiteral("isSeparator"), true);
      out.append(entry);
    }
  }
  return out;
}

}  // namespace zentrova
