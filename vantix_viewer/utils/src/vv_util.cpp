/*
 * Gives QML whole-file reads and writes, backup copies, locks between programs, a font check, JSON
 * error positions and a note that survives a failed save at exit. URLs become local paths through
 * local_path(), and file replacement goes through fileout. A caller that merges settings takes
 * lockFile(), reads, writes and then calls unlockFile(); writeFile() takes no lock itself. The
 * exit note is written by one run and read and removed by a later one, both finding it through
 * state_folder().
 */
#include "vv_utils/vv_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLocale>
#include <QMetaType>
#include <QtQml/qqml.h>

#include <card_lock/card_lock.hpp>
#include <filesystem>
#include <fileout/fileout.hpp>
#include <vv_log/viewer_log.hpp>
#include <ztlog/log_folder.hpp>

namespace zentrova {

// The script decides, not the language: "zh_TW" has the traditional Han script and so gives
// TraditionalChinese, while "zh_CN" gives SimplifiedChinese.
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
  // Any means there is no particular writing system to look for, so it counts as covered and logs
  // nothing.
  if (ws == QFontDatabase::Any || !QFontDatabase::families(ws).isEmpty()) return true;
  LOG_WARNING(app_logger(), "no installed font covers {} ({}): its texts show as empty boxes; install a font for it",
              language.toStdString(), QFontDatabase::writingSystemName(ws).toStdString());
  return false;
}

QByteArray VvUtil::readFile(const QUrl& url) const {
  const QString path = local_path(url);
  // A FIFO or a device would block the GUI thread in open or read: only plain files are read.
  std::error_code ec;
  // status() follows links, so a link to a plain file is still read. When status() itself fails,
  // the open below decides the result.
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
  // mkpath() makes missing parent folders too, so a first save can create the whole path.
  if (!folder_info.exists() && !QDir().mkpath(folder)) {
    LOG_ERROR(app_logger(), "Failed to create directory: {}", folder_s);
    return false;
  }
  // A link the user made (settings kept elsewhere) is followed, as the settings were always saved: the link stays.
  fileout::options o;
  o.follow_target_link = true;
  fileout::failure why;
  if (!fileout::replace(path.toStdString(), std::string_view(str.constData(), static_cast<size_t>(str.size())), why,
                        o)) {
    LOG_ERROR(app_logger(), "{}", why.words);
    m_lastError = QString::fromStdString(why.words);
    return false;
  }
  // Success does not clear m_lastError, so the return value, not the words, tells whether the save
  // worked.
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
  // For "a.json" and the suffix ".bak" the names tried are "a.json.bak", "a.json.bak-2" and so on
  // up to "a.json.bak-99".
  for (int n = 1; n < 100; ++n) {
    const QString target = path + suffix + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
    QFile out(target);
    // NewOnly makes the existence check and the creation one step, so a file that another program
    // makes at the same moment is not overwritten.
    if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      // flush() pushes out Qt's buffer, so that a full disk shows up here and not after the path
      // has been returned as good.
      if (out.write(bytes) == bytes.size() && out.flush()) return target;
      LOG_ERROR(app_logger(), "no copy of {} kept: {}: {}", path.toStdString(), target.toStdString(),
                out.errorString().toStdString());
      out.close();
      // A partial copy left behind would look like a file of other contents to the next call and
      // use up a name.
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
    // Equal bytes mean an earlier call already made this copy, so repeated calls do not pile up
    // duplicates.
    if (have.open(QIODevice::ReadOnly) && have.readAll() == bytes) return target;  // kept already
  }
  LOG_ERROR(app_logger(), "no copy of {} kept: 99 copies of other contents are beside it", path.toStdString());
  return {};
}

// Locks are not counted: a second call for a path already held returns true without taking it
// again, and a single unlockFile() lets it go.
bool VvUtil::lockFile(const QUrl& url) {
  const QString path = local_path(url);
  // This makes an empty entry for a new path. The reference points into the hash, so nothing may
  // be inserted into m_locks while it is in use.
  auto& held = m_locks[path];
  if (held && held->held()) return true;
  // One try: the GUI thread never waits for another program; the next save tries again.
  const cardlock::card target = cardlock::file_target(path.toStdString());
  // A refused lock stays in the hash as an object that is not held; the held() test above lets the
  // next call replace it with a new try.
  held = std::make_shared<cardlock::lock>(cardlock::take_within(target, 0, cardlock::mode::exclusive, {}));
  if (held->held()) return true;
  const std::string words = cardlock::refusal(target, *held, "being written by another program");
  LOG_WARNING(app_logger(), "{}", words);
  m_lastError = QString::fromStdString(words);
  return false;
}

void VvUtil::unlockFile(const QUrl& url) {
  const auto it = m_locks.find(local_path(url));
  // The hash has the only shared pointer to the lock, so erasing the entry destroys it. A path
  // that was never locked is ignored.
  if (it != m_locks.end()) m_locks.erase(it);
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

namespace {

// Writer and reader both build the path from this name; a note left under another name would not
// be found at the next start.
constexpr const char* k_exit_note = "settings-not-saved.txt";

// The program's state folder (made when missing), or empty when there is none to write in.
std::filesystem::path state_folder() {
  ztlog::log_folder_rule rule;
  rule.system_folder.clear();
  std::string why;
  return ztlog::log_folder(QCoreApplication::applicationName().toStdString(), rule, why);
}

}  // namespace

bool VvUtil::setAccessible(QObject* item, const QString& name, int role) const {
  // Qt Quick's attachment type, known to the meta-type system once the QtQuick module is loaded.
  static const QMetaObject* attachment = [] {
    const QMetaType t = QMetaType::fromName("QQuickAccessibleAttached*");
    return t.isValid() ? t.metaObject() : nullptr;
  }();
  if (!item || !attachment) return false;
  // The last argument creates the attached object when the item has none yet.
  QObject* attached = qmlAttachedPropertiesObject(item, qmlAttachedPropertiesFunction(item, attachment), true);
  return attached && attached->setProperty("role", role) && attached->setProperty("name", name);
}

void VvUtil::settingsNotSavedAtExit(const QString& words) {
  // Set before the folder is looked for, so the terminal still gets the words when no note can be
  // left.
  m_exitFailure = words;
  const std::filesystem::path folder = state_folder();
  if (folder.empty()) return;
  const std::string path = (folder / k_exit_note).string();
  const QByteArray text = words.toUtf8() + '\n';
  fileout::failure why;
  if (!fileout::replace(path, std::string_view(text.constData(), static_cast<size_t>(text.size())), why))
    LOG_ERROR(app_logger(), "the note for the next start was not left: {}", why.words);
}

QString VvUtil::takeExitNote() {
  const std::filesystem::path folder = state_folder();
  if (folder.empty()) return {};
  const QString path = QString::fromStdString((folder / k_exit_note).string());
  std::error_code ec;
  // symlink_status() does not follow links, so a link under the note's name is neither read nor
  // removed. The usual start, with no note there, also ends here.
  if (std::filesystem::symlink_status(path.toStdString(), ec).type() != std::filesystem::file_type::regular) return {};
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  // Reads at most 64 KiB; trimming takes off the newline added when the note was written.
  const QString note = QString::fromUtf8(f.read(64 * 1024)).trimmed();
  f.close();
  // The program's own note: shown once.
  if (!f.remove())
    LOG_WARNING(app_logger(), "the note {} stays: {}", path.toStdString(), f.errorString().toStdString());
  // Returned even when the removal failed; the note is then read again at the next start.
  return note;
}

}  // namespace zentrova
