#include "vv_utils/vv_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <vv_log/viewer_log.hpp>

namespace zentrova {

QByteArray VvUtil::readFile(const QUrl& url) const {
  QFile f(local_path(url));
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
    LOG_ERROR(app_logger(), "Failed to open file: {}", path.toStdString());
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
