#include "vv_utils/file_io.h"

#include <QDir>
#include <QFile>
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
  const QString p = QDir::fromNativeSeparators(folder.toLocalFile());
  if (p == QLatin1String("/")) return p;
  if (p.endsWith(QLatin1String(":/"))) return p.chopped(1);
  return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QJsonArray FileIO::breadcrumb(const QUrl& folder) const {
  QDir dir(QDir::fromNativeSeparators(folder.toLocalFile()));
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
