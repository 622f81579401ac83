// Log calls from QML into the application logger, and every log record back to QML.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <mutex>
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
  // in the GUI thread get it queued, each with its own copy. Every record carries "seq", counted
  // from 1.
  void receiveLog(std::uint64_t timestamp, std::string_view source, std::string_view level, std::string_view message);

  // The records made before the log table existed (start-up, where the log file goes), the newest
  // `early_limit` of them; from the first call on none are kept. A raised record whose "seq" is not
  // above the last one taken here is one of them.
  Q_INVOKABLE QJsonArray takeEarlyRecords();
  static constexpr std::size_t early_limit = 9999;

 signals:
  void raiseLog(const QJsonObject& msg);

 private:
  std::mutex m_mutex;  // the backend thread stores, the GUI thread takes
  std::deque<QJsonObject> m_early;
  bool m_keep_early = true;
  qint64 m_seq = 0;
};

}  // namespace zentrova
