#include "vv_utils/file_io.h"

#include "vv_utils/local_path.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTextStream>

namespace zentrova {

QString FileIO::read(const QString& path) const {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QTextStream in(&f);
  in.setEncoding(QStringConverter::Utf8);
  return in.readAll();
}

bool FileIO::write(const QString& path, const QString& data) const {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QTextStream out(&f);
  out.setEncoding(QStringConverter::Utf8);
  out << data;
  out.flush();
  return out.status() == QTextStream::Ok && f.error() == QFileDevice::NoError;
}

QString FileIO::dirName(const QUrl& folder) const {
  const QString p = QDir::fromNativeSeparators(local_path(folder));
  if (p == QLatin1String("/")) return p;
  if (p.endsWith(QLatin1String(":/"))) return p.chopped(1);
  return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QUrl FileIO::existingFolder(const QUrl& folder) const {
  const QString path = local_path(folder);
  if (path.isEmpty()) return folder;
  QString p = QDir::cleanPath(QDir(QDir::fromNativeSeparators(path)).absolutePath());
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
  return !path.isEmpty() && (info.exists() || info.isSymLink()) && !info.isDir();
}

QString FileIO::unreadableReason(const QString& path) const {
  if (path.isEmpty()) return QStringLiteral("no file named");
  const QFileInfo info(path);
  if (!info.exists()) return QStringLiteral("no such file");
  if (info.isDir()) return QStringLiteral("a folder, not a file");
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
    out.append(entry);
    if (i + 1 < paths.size()) {
      entry.insert(QStringLiteral("isSeparator"), true);
      out.append(entry);
    }
  }
  return out;
}

}  // namespace zentrova
