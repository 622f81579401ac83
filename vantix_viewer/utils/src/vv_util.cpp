#include "vv_utils/vv_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QSaveFile>

#include <filesystem>
#include <vv_log/viewer_log.hpp>

namespace zentrova {

QFontDatabase::WritingSystem writing_system_of(const QString& language) {
  switch (QLocale(language).script()) {
    case QLocale::SimplifiedHanScript:
    case QLocale::HanScript: return QFontDatabase::SimplifiedChinese;
    case QLocale::TraditionalHanScript: return QFontDatabase::TraditionalChinese;
    case QLocale::JapaneseScript: return QFontDatabase::Japanese;
    case QLocale::KoreanScript:
    case QLocale::HangulScript: return QFontDatabase::Korean;
    case QLocale::LatinScript: return QFontDatabase::Latin;
    case QLocale::CyrillicScript: return QFontDatabase::Cyrillic;
    case QLocale::GreekScript: return QFontDatabase::Greek;
    case QLocale::ArabicScript: return QFontDatabase::Arabic;
    case QLocale::HebrewScript: return QFontDatabase::Hebrew;
    case QLocale::ThaiScript: return QFontDatabase::Thai;
    case QLocale::DevanagariScript: return QFontDatabase::Devanagari;
    default: return QFontDatabase::Any;
  }
}

bool VvUtil::fontCovers(const QString& language) const {
  const QFontDatabase::WritingSystem ws = writing_system_of(language);
  if (ws == QFontDatabase::Any || !QFontDatabase::families(ws).isEmpty()) return true;
  LOG_WARNING(app_logger(), "no installed font covers {} ({}): its texts show as empty boxes; install a font for it",
              language.toStdString(), QFontDatabase::writingSystemName(ws).toStdString());
  return false;
}

QByteArray VvUtil::readFile(const QUrl& url) const {
  const QString path = local_path(url);
  // A FIFO or a device would block the GUI thread in open or read: only plain files are read.
  std::error_code ec;
  const auto type = std::filesystem::status(path.toStdString(), ec).type();
  if (!ec && type != std::filesystem::file_type::regular) {
    LOG_WARNING(app_logger(), "not read: {} is not a plain file", path.toStdString());
    return {};
  }
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

bool VvUtil::writeFile(const QUrl& url, const QByteArray& str) const {
  const QString path = local_path(url);
  const QString folder = QFileInfo(path).absolutePath();
  const std::string folder_s = folder.toStdString();
  const QFileInfo folder_info(folder);
  // A file standing where the folder should be is somebody's data: refuse, never delete it.
  if (folder_info.exists() && !folder_info.isDir()) {
    LOG_ERROR(app_logger(), "Failed to create directory: {} (a file of that name is in the way)", folder_s);
    return false;
  }
  if (!folder_info.exists() && !QDir().mkpath(folder)) {
    LOG_ERROR(app_logger(), "Failed to create directory: {}", folder_s);
    return false;
  }
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    LOG_ERROR(app_logger(), "Failed to open file: {}: {}", path.toStdString(), file.errorString().toStdString());
    return false;
  }
  if (file.write(str) != str.size() || !file.commit()) {
    LOG_ERROR(app_logger(), "Failed to write file: {}: {}", path.toStdString(), file.errorString().toStdString());
    file.cancelWriting();
    return false;
  }
  return true;
}

QString VvUtil::keepCopy(const QUrl& url, const QString& suffix) const {
  const QString path = local_path(url);
  std::error_code ec;
  if (std::filesystem::status(path.toStdString(), ec).type() != std::filesystem::file_type::regular) {
    LOG_ERROR(app_logger(), "no copy of {} kept: it is not a plain file", path.toStdString());
    return {};
  }
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) {
    LOG_ERROR(app_logger(), "no copy of {} kept: {}", path.toStdString(), in.errorString().toStdString());
    return {};
  }
  const QByteArray bytes = in.readAll();
  for (int n = 1; n < 100; ++n) {
    const QString target = path + suffix + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
    QFile out(target);
    if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (out.write(bytes) == bytes.size() && out.flush()) return target;
      LOG_ERROR(app_logger(), "no copy of {} kept: {}: {}", path.toStdString(), target.toStdString(),
                out.errorString().toStdString());
      out.close();
      out.remove();
      return {};
    }
    if (!QFileInfo(target).isFile()) {
      // Not taken by a file: it cannot be made at all (a read-only folder, a name too long).
      LOG_ERROR(app_logger(), "no copy of {} kept: {}: {}", path.toStdString(), target.toStdString(),
                out.errorString().toStdString());
      return {};
    }
    QFile have(target);
    if (have.open(QIODevice::ReadOnly) && have.readAll() == bytes) return target;  // kept already
  }
  LOG_ERROR(app_logger(), "no copy of {} kept: 99 copies of other contents are beside it", path.toStdString());
  return {};
}

bool VvUtil::lockFile(const QUrl& url) {
  const QString path = local_path(url);
  auto& lock = m_locks[path];
  if (!lock) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    lock = std::make_shared<QLockFile>(path + QStringLiteral(".lock"));
  }
  if (lock->isLocked()) return true;
  if (lock->tryLock(5000)) return true;
  LOG_WARNING(app_logger(), "{}.lock: not taken ({}): another program holds it", path.toStdString(),
              static_cast<int>(lock->error()));
  return false;
}

void VvUtil::unlockFile(const QUrl& url) {
  const auto it = m_locks.find(local_path(url));
  if (it != m_locks.end() && *it && (*it)->isLocked()) (*it)->unlock();
}

QString VvUtil::jsonError(const QByteArray& text) const {
  QJsonParseError e{};
  QJsonDocument::fromJson(text, &e);
  if (e.error == QJsonParseError::NoError) return {};
  int line = 1, column = 1;
  for (int i = 0; i < e.offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return QStringLiteral("line %1, column %2: %3").arg(line).arg(column).arg(e.errorString());
}

}  // namespace zentrova
