// The one place where a URL from QML becomes a local path.
#pragma once

#include <QString>
#include <QUrl>

namespace zentrova {

// A "file:" URL gives its local path; a URL without a scheme is a path already (Qt 6.4's
// non-native save dialog hands out its choice that way, and QUrl::toLocalFile() would make it
// empty). Any other scheme names no local file: empty.
inline QString local_path(const QUrl& url) {
  if (url.isLocalFile()) return url.toLocalFile();
  if (url.scheme().isEmpty()) return url.path();
  return {};
}

}  // namespace zentrova
