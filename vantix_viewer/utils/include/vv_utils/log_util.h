// Log calls from QML into the application logger, and every log record back to QML.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <cstdint>
#include <string_view>

namespace zentrova {

class LogUtil : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  Q_INVOKABLE void error(const QString& msg) const;
  Q_INVOKABLE void warning(const QString& msg) const;
  Q_INVOKABLE void info(const QString& msg) const;
  Q_INVOKABLE void debug(const QString& msg) const;

  // The UI sink's record callback; runs on the logging backend thread, so receivers of raiseLog
  // in the GUI thread get it queued, each with its own copy.
  void receiveLog(std::uint64_t timestamp, std::string_view source, std::string_view level,
                  std::string_view message);

 signals:
  void raiseLog(const QJsonObject& msg);
};

}  // namespace zentrova
