#include "vv_utils/vv_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

}  // namespace zentrova
