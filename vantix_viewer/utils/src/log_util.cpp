/*
 * Passes QML's log calls to the application logger and turns the logger's records into JSON
 * objects for QML. Each record is numbered and, until takeEarlyRecords() is first called, also
 * stored, then raised as a signal. One mutex guards the counter, the store and the flag that ends
 * storing.
 */
#include "vv_utils/log_util.h"

#include <vv_log/viewer_log.hpp>

namespace zentrova {

namespace {
// The whole text is the message; the recorded source location is this file's.
void log_qml(ztlog::level lvl, const QString& msg) {
  // Named so that the bytes outlive the view passed to the logger.
  const QByteArray utf8 = msg.toUtf8();
  LOG_DYNAMIC(app_logger(), lvl, "{}", std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

QString from_utf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
}  // namespace

void LogUtil::error(const QString& msg) const { log_qml(ztlog::level::error, msg); }
void LogUtil::warning(const QString& msg) const { log_qml(ztlog::level::warning, msg); }
void LogUtil::info(const QString& msg) const { log_qml(ztlog::level::info, msg); }
void LogUtil::debug(const QString& msg) const { log_qml(ztlog::level::debug, msg); }

void LogUtil::receiveLog(std::uint64_t timestamp, std::string_view source, std::string_view level,
                         std::string_view message) {
  QJsonObject rec;
  rec.insert(QStringLiteral("timestamp"), static_cast<qint64>(timestamp));
  rec.insert(QStringLiteral("source"), from_utf8(source));
  rec.insert(QStringLiteral("level"), from_utf8(level));
  rec.insert(QStringLiteral("message"), from_utf8(message));
  {
    std::lock_guard lock(m_mutex);
    rec.insert(QStringLiteral("seq"), ++m_seq);
    if (m_keep_early) {
      m_early.push_back(rec);
      // Record 10000 pushes out record 1, leaving 2 to 10000.
      if (m_early.size() > early_limit) m_early.pop_front();
    }
  }
  // Raised after the mutex is released: a directly connected receiver may call takeEarlyRecords(),
  // which locks it again.
  emit raiseLog(rec);
}

QJsonArray LogUtil::takeEarlyRecords() {
  std::lock_guard lock(m_mutex);
  m_keep_early = false;
  QJsonArray out;
  for (const QJsonObject& r : m_early) out.append(r);
  m_early.clear();
  return out;
}

}  // namespace zentrova
