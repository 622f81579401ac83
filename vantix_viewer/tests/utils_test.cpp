/*
 * Unit tests for breadcrumb and folder lookup, path and URL conversion, file reading and writing,
 * lock refusal and the log record path behind the viewer's QML helpers. File tests work in a
 * QTemporaryDir and read results back through slurp or the helpers, so a failed write is judged by
 * what is left on disk as well as by its return value. Lock tests point the process-wide lock
 * folder variable at a temporary folder and unset it at their end. Log tests feed LogUtil from a
 * worker thread or through the logging backend, then run the event loop by hand, since queued
 * records arrive only then.
 */
#include <card_lock/card_lock.hpp>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "vv_utils/file_io.h"
#include "vv_utils/log_util.h"
#include "vv_utils/vv_util.h"
#include <vv_log/viewer_log.hpp>

namespace {

using zentrova::FileIO;
using zentrova::LogUtil;
using zentrova::VvUtil;

// Answers a marker text when the file can't be opened, so a missing file is never mistaken for an
// empty one in the comparisons below.
QByteArray slurp(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// One row of the dirName table: the folder's URL and the name expected for it.
struct DirNameCase {
  QUrl url;
  QString expected;
};
// The name is what follows the last "/", so "/home/user" gives "user" and "/home/user/" gives an
// empty string. The root is the exception: it keeps "/" as its name.
class DirName : public ::testing::TestWithParam<DirNameCase> {};
TEST_P(DirName, LastSegment) { EXPECT_EQ(FileIO().dirName(GetParam().url), GetParam().expected); }
INSTANTIATE_TEST_SUITE_P(
    Table, DirName,
    ::testing::Values(DirNameCase{QUrl::fromLocalFile("/"), "/"},
                      // A drive root loses its last "/" (on Linux its local path keeps the leading "/").
                      DirNameCase{QUrl::fromLocalFile("C:/"), "/C:"},
                      DirNameCase{QUrl::fromLocalFile("/home/user"), "user"},
                      DirNameCase{QUrl::fromLocalFile("/home/user/"), ""},
                      DirNameCase{QUrl::fromLocalFile("relative"), "relative"}, DirNameCase{QUrl(), ""}));

TEST(Breadcrumb, RootHasOneEntryAndNoSeparator) {
  const QJsonArray a = FileIO().breadcrumb(QUrl::fromLocalFile("/"));
  ASSERT_EQ(a.size(), 1);
  EXPECT_FALSE(a[0]["isSeparator"].toBool());
  EXPECT_EQ(a[0]["url"].toString(), "file:///");
  EXPECT_EQ(a[0]["dirName"].toString(), "/");
}

// Builds on a real folder tree, whose depth depends on where the system puts temporary folders, so
// the expected count is derived from the path instead of being fixed.
TEST(Breadcrumb, FoldersFromRootDownWithSeparatorsRepeatingTheFolderBefore) {
  QTemporaryDir tmp;
  ASSERT_TRUE(QDir(tmp.path()).mkpath("home/user"));
  const QString leaf = tmp.path() + "/home/user";
  const QJsonArray a = FileIO().breadcrumb(QUrl::fromLocalFile(leaf));
  // For "/tmp/t/home/user" there are 4 slashes, hence 5 folders: "/", "tmp", "t", "home" and
  // "user". With a separator between neighbours that makes 2 * 5 - 1 = 9 entries.
  const int folders = static_cast<int>(leaf.count('/')) + 1;  // the root and one per segment
  ASSERT_EQ(a.size(), 2 * folders - 1);
  EXPECT_EQ(a[0]["dirName"].toString(), "/");
  for (int i = 0; i < a.size(); ++i) EXPECT_EQ(a[i]["isSeparator"].toBool(), i % 2 == 1) << i;
  // Folders sit at even indexes and separators at odd ones; a separator carries the URL and name
  // of the folder to its left.
  for (int i = 1; i < a.size(); i += 2) {
    EXPECT_EQ(a[i]["url"], a[i - 1]["url"]);
    EXPECT_EQ(a[i]["dirName"], a[i - 1]["dirName"]);
  }
  // The entry at size - 2 is the separator before the last folder, so the parent folder is found
  // at size - 3.
  EXPECT_EQ(a[a.size() - 3]["dirName"].toString(), "home");
  EXPECT_EQ(a[a.size() - 1]["dirName"].toString(), "user");
  EXPECT_EQ(a[a.size() - 1]["url"].toString(), QUrl::fromLocalFile(leaf).toString());
}

// A QString is taken as a path and kept as it is, while a file URL is decoded, so "%20" comes back
// as a space.
TEST(VvUtilPaths, ToLocalFileTakesPathOrUrl) {
  VvUtil u;
  EXPECT_EQ(u.toLocalFile(QString("/tmp/a b.cti")), "/tmp/a b.cti");
  EXPECT_EQ(u.toLocalFile(QUrl("file:///tmp/a%20b.cti")), "/tmp/a b.cti");
  EXPECT_EQ(u.toUrl("/tmp/a b.cti"), QUrl("file:///tmp/a%20b.cti"));
  // Qt 6.4's save dialog hands out a path as a URL without a scheme: still the path.
  EXPECT_EQ(u.toLocalFile(QUrl("/tmp/videos/clip.mpg")), "/tmp/videos/clip.mpg");
  // fromUserInput turns the absolute path into a file URL, and removing the scheme leaves just the
  // path, the same shape as the dialog's URL above but with a space in it.
  EXPECT_EQ(u.toLocalFile(QUrl::fromUserInput("/tmp/a b/c.cfg").adjusted(QUrl::RemoveScheme)), "/tmp/a b/c.cfg");
  EXPECT_EQ(u.toLocalFile(QUrl("clip.mpg")), "clip.mpg");
  // Not a local file at all: no path.
  EXPECT_EQ(u.toLocalFile(QUrl("http://example.com/x.cfg")), "");
  EXPECT_EQ(u.toLocalFile(QUrl("qrc:/i18n/en_US.json")), "");
}

// Both Chinese cases share the language "zh", so the region after the underscore has to decide
// between simplified and traditional.
TEST(VvUtilFonts, LanguagesNeedTheirWritingSystem) {
  EXPECT_EQ(zentrova::writing_system_of("zh_CN"), QFontDatabase::SimplifiedChinese);
  EXPECT_EQ(zentrova::writing_system_of("zh_TW"), QFontDatabase::TraditionalChinese);
  EXPECT_EQ(zentrova::writing_system_of("en_US"), QFontDatabase::Latin);
  EXPECT_EQ(zentrova::writing_system_of("ja_JP"), QFontDatabase::Japanese);
  EXPECT_EQ(zentrova::writing_system_of("ru_RU"), QFontDatabase::Cyrillic);
}

TEST(FileIOFolders, ExistingFolderWalksUpToOneThatIsThere) {
  QTemporaryDir tmp;
  ASSERT_TRUE(QDir(tmp.path()).mkpath("a/b"));
  FileIO io;
  const auto url = [&](const QString& rel) { return QUrl::fromLocalFile(tmp.path() + rel); };
  EXPECT_EQ(io.existingFolder(url("/a/b")), url("/a/b"));
  // Two missing levels are climbed here, so the walk has to repeat until a folder exists and not
  // stop at the direct parent.
  EXPECT_EQ(io.existingFolder(url("/a/b/missing/deeper")), url("/a/b"));
  EXPECT_EQ(io.existingFolder(url("/a/missing")), url("/a"));
  ASSERT_TRUE(VvUtil().writeFile(url("/a/file.txt"), "x"));
  EXPECT_EQ(io.existingFolder(url("/a/file.txt")), url("/a"));  // a file is no folder
  // The URL has no scheme, yet is still walked as a path; with no existing folder on the way the
  // walk ends at the root, answered as a proper file URL.
  EXPECT_EQ(io.existingFolder(QUrl("/a-missing-top-folder-of-this-test")), QUrl::fromLocalFile("/"));
  // An empty URL stays empty and is not turned into the root or the working folder.
  EXPECT_EQ(io.existingFolder(QUrl()), QUrl());
}

// What a save dialog asks about before replacing: files and links (even dangling), not folders.
TEST(FileIOFolders, IsFileTellsWhatASaveWouldReplace) {
  QTemporaryDir tmp;
  FileIO io;
  const auto url = [&](const QString& rel) { return QUrl::fromLocalFile(tmp.path() + rel); };
  ASSERT_TRUE(QDir(tmp.path()).mkpath("dir.cfg"));
  ASSERT_TRUE(VvUtil().writeFile(url("/keep.cfg"), "x"));
  // The link's target, gone.cfg, is never created. An existence check that follows links would
  // call dangling.cfg missing, so the link itself has to be looked at.
  ASSERT_TRUE(QFile::link(tmp.path() + "/gone.cfg", tmp.path() + "/dangling.cfg"));
  EXPECT_TRUE(io.isFile(url("/keep.cfg")));
  EXPECT_TRUE(io.isFile(url("/dangling.cfg")));
  EXPECT_FALSE(io.isFile(url("/dir.cfg")));
  EXPECT_FALSE(io.isFile(url("/new.cfg")));
  EXPECT_FALSE(io.isFile(QUrl()));
}

TEST(VvUtilFiles, ReadMissingIsEmpty) {
  QTemporaryDir tmp;
  EXPECT_TRUE(VvUtil().readFile(QUrl::fromLocalFile(tmp.path() + "/none")).isEmpty());
}

// A FIFO where the settings file should be held the viewer's start in open(): it is not read.
TEST(VvUtilFiles, FifoIsNotReadAndDoesNotBlock) {
  QTemporaryDir tmp;
  // A plain blocking open of a FIFO for reading waits until some process opens it for writing, and
  // nobody does here. The read therefore runs on a thread of its own.
  const QString fifo = tmp.path() + "/config.json";
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  std::atomic<bool> done{false};
  // Starts non-empty, so the final isEmpty check passes only if readFile really answered with
  // nothing.
  QByteArray got = "<not read>";
  std::thread reader([&] {
    got = VvUtil().readFile(QUrl::fromLocalFile(fifo));
    done = true;
  });
  // Polls up to 1000 times with 10 ms sleeps, about 10 seconds, and leaves early once the reader
  // is done.
  for (int i = 0; i < 1000 && !done; ++i) QThread::msleep(10);
  // Taken before the rescue below, since a reader let go by that writer also sets done and would
  // otherwise look as if it had finished by itself.
  const bool in_time = done.load();
  if (!in_time) {
    // A blocked open is let go by a writer, so the test ends either way.
    const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  }
  // got is a plain QByteArray written by the reader, so it may be read only after the join.
  reader.join();
  EXPECT_TRUE(in_time) << "readFile blocked on a FIFO";
  EXPECT_TRUE(got.isEmpty());
}

TEST(VvUtilFiles, WriteCreatesMissingFolderAndReadsBack) {
  QTemporaryDir tmp;
  const QString path = tmp.path() + "/a/b/config.json";
  ASSERT_TRUE(VvUtil().writeFile(QUrl::fromLocalFile(path), "{\n\t\"x\": 1\n}"));
  EXPECT_EQ(VvUtil().readFile(QUrl::fromLocalFile(path)), "{\n\t\"x\": 1\n}");
  // A second write replaces the whole file.
  ASSERT_TRUE(VvUtil().writeFile(QUrl::fromLocalFile(path), "{}"));
  EXPECT_EQ(slurp(path), "{}");
}

TEST(VvUtilFiles, FileStandingWhereTheFolderShouldBeIsKept) {
  QTemporaryDir tmp;
  const QString blocker = tmp.path() + "/cfg";
  {
    // The inner scope closes the file, which flushes its text to disk before writeFile meets it as
    // an obstacle.
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("precious");
  }
  EXPECT_FALSE(VvUtil().writeFile(QUrl::fromLocalFile(blocker + "/config.json"), "{}"));
  EXPECT_EQ(slurp(blocker), "precious");
}

TEST(VvUtilFiles, UnwritableFolderAnswersFalse) {
  // Permission bits don't hold root back, so the writes would succeed and the expectations would
  // not apply.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  QTemporaryDir tmp;
  // The owner may still list and enter the folder but not create entries in it. The first write
  // below fails at making the subfolder "x", the second at creating a file directly in the folder.
  QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  EXPECT_FALSE(VvUtil().writeFile(QUrl::fromLocalFile(tmp.path() + "/x/config.json"), "{}"));
  EXPECT_FALSE(VvUtil().writeFile(QUrl::fromLocalFile(tmp.path() + "/config.json"), "{}"));
  // Write permission is given back so that QTemporaryDir can delete whatever the folder holds when
  // the test ends.
  QFile::setPermissions(tmp.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A write cut short by the file-size limit answers false and leaves the old file as it was. Run in
// a child, so the limit touches nothing else of the test program.
TEST(VvUtilFiles, ShortWriteKeepsOldFile) {
  QTemporaryDir tmp;
  const QString path = tmp.path() + "/config.json";
  // The old content of 100 bytes lies below the 4096 byte limit set in the child, while the new
  // 65536 bytes lie far above it, so only the new write is cut short.
  const QByteArray old(100, 'o');
  ASSERT_TRUE(VvUtil().writeFile(QUrl::fromLocalFile(path), old));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error instead,
    // which writeFile can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &lim);
    VvUtil util;
    const bool ok = util.writeFile(QUrl::fromLocalFile(path), QByteArray(64 * 1024, 'n'));
    // Told as what it is, and that the old file stays.
    const bool told = util.lastError() == "file " + path +
                                              " was not written: the file is larger than this process may write; "
                                              "the old file is kept as it was";
    // The exit code carries the result to the parent: 0 for a refused write with the right words,
    // 1 for a write that claimed success, 2 for wrong words. _exit runs no destructors, so the
    // child doesn't delete the temporary folder that the parent still checks.
    _exit(ok ? 1 : told ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit code, so this must hold before WEXITSTATUS is used.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 1 ? "a cut-short write answered true"
                                                                 : "the words do not tell the cause");
  EXPECT_EQ(slurp(path), old);
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{"config.json"});
}

// Another program holding the file's lock: refused at once (a GUI thread never waits), naming it;
// a read-only lock folder is told as such, never as a holder.
TEST(VvUtilFiles, HeldLockIsRefusedAtOnceNamingTheHolder) {
  QTemporaryDir tmp;
  const QString path = tmp.path() + "/config.json";
  qputenv(cardlock::folder_variable, tmp.path().toUtf8());
  {
    // The lock is taken by this same process, yet must still conflict with lockFile. That is why
    // the message expected below names this test program as the holder.
    auto other = cardlock::take(cardlock::file_target(path.toStdString()), 0, cardlock::mode::exclusive);
    ASSERT_TRUE(other.held()) << other.problem();
    VvUtil util;
    EXPECT_FALSE(util.lockFile(QUrl::fromLocalFile(path)));
    EXPECT_TRUE(
        util.lastError().startsWith(path + " is being written by another program (viewer_utils_tests, process "))
        << util.lastError().toStdString();
  }
  // The other lock ended with its scope, so the same path can now be locked. unlockFile gives it
  // back before the lock folder is changed.
  VvUtil util;
  EXPECT_TRUE(util.lockFile(QUrl::fromLocalFile(path)));
  util.unlockFile(QUrl::fromLocalFile(path));
  // Points the lock folder at a path that was never created, so taking the lock fails without any
  // holder.
  qputenv(cardlock::folder_variable, (tmp.path() + "/gone").toUtf8());
  EXPECT_FALSE(util.lockFile(QUrl::fromLocalFile(path)));
  EXPECT_TRUE(util.lastError().contains("does not exist")) << util.lastError().toStdString();
  EXPECT_FALSE(util.lastError().contains("another program")) << util.lastError().toStdString();
  // The variable belongs to the whole process; left set, it would send later tests to a folder
  // that is deleted with tmp.
  qunsetenv(cardlock::folder_variable);
}

// Chinese text and a tab must survive the round trip. Unlike VvUtil's writeFile, FileIO's write
// doesn't create missing folders but answers false.
TEST(FileIOText, WriteAndReadUtf8AndResources) {
  QTemporaryDir tmp;
  const QString path = tmp.path() + "/t.txt";
  FileIO io;
  EXPECT_TRUE(io.write(path, QString::fromUtf8("采集卡\tcard")));
  EXPECT_EQ(io.read(path), QString::fromUtf8("采集卡\tcard"));
  EXPECT_TRUE(io.read(tmp.path() + "/missing").isEmpty());
  EXPECT_FALSE(io.write(tmp.path() + "/no/such/folder/t.txt", "x"));
}

// FileIO.write is a writer of a file the user keeps: under the file's lock, beside and renamed when
// whole (a new inode), so another program's lock or a failure leaves the old file as it was.
TEST(FileIOText, WriteGoesBesideUnderTheFilesLock) {
  QTemporaryDir tmp;
  // Locks get a folder apart from the file's own, so making that one read-only further down stops
  // the write itself and not the taking of the lock.
  QTemporaryDir locks;
  const QString path = tmp.path() + "/notes.txt";
  qputenv(cardlock::folder_variable, locks.path().toUtf8());
  FileIO io;
  ASSERT_TRUE(io.write(path, "old\n"));
  // Keeps the inode of the first file. A new file written beside it exists at the same time as the
  // old one and so must have another inode, while writing in place would keep it.
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
  {
    auto other = cardlock::take(cardlock::file_target(path.toStdString()), 0, cardlock::mode::exclusive);
    ASSERT_TRUE(other.held()) << other.problem();
    EXPECT_FALSE(io.write(path, "new\n"));
    EXPECT_TRUE(io.lastError().startsWith(path + " is being written by another program"))
        << io.lastError().toStdString();
    EXPECT_EQ(slurp(path), "old\n");
  }
  ASSERT_TRUE(io.write(path, "new\n"));
  // A successful write also clears the words left by the refused one before it.
  EXPECT_TRUE(io.lastError().isEmpty());
  EXPECT_EQ(slurp(path), "new\n");
  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not beside";
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files).filter("notes"), QStringList{"notes.txt"});
  // A folder nobody may write to: the words say so and the file stays.
  ASSERT_EQ(::chmod(QFile::encodeName(tmp.path()).constData(), 0500), 0);
  // Root passes this check in spite of mode 0500, and the refusal can't be tested then, so the
  // block is skipped.
  if (::access(QFile::encodeName(tmp.path()).constData(), W_OK) != 0) {
    EXPECT_FALSE(io.write(path, "newer\n"));
    EXPECT_TRUE(io.lastError().contains(path)) << io.lastError().toStdString();
    EXPECT_EQ(slurp(path), "new\n");
  }
  ::chmod(QFile::encodeName(tmp.path()).constData(), 0700);
  qunsetenv(cardlock::folder_variable);
}

// Records reach the log table from the logging backend thread, queued into the GUI thread.
TEST(LogUtilRecords, FromAnotherThreadArriveQueuedWithTheirMembersAndOrder) {
  LogUtil lu;
  // Lives in the test's thread and is the connection's context, so a record raised on another
  // thread is delivered to the lambda here, through the event queue.
  QObject receiver;
  QList<QJsonObject> got;
  QList<QThread*> threads;
  QObject::connect(&lu, &LogUtil::raiseLog, &receiver, [&](const QJsonObject& o) {
    got.append(o);
    threads.append(QThread::currentThread());
  });
  std::unique_ptr<QThread> t(QThread::create([&] {
    // This nanosecond time is above 2^53, where a double no longer holds each integer, so the
    // exact comparison below fails if the value passes through a double. The escaped bytes are the
    // UTF-8 form of 满.
    lu.receiveLog(1700000000123456789ULL, "vantix-viewer", "ERROR", "disk \xe6\xbb\xa1 full");
    lu.receiveLog(42, "cxp_producer0", "INFO", "");
  }));
  t->start();
  // wait blocks this thread without running its events, so both records are raised but still
  // undelivered at the next check.
  ASSERT_TRUE(t->wait(10000));
  EXPECT_TRUE(got.isEmpty());  // queued: nothing delivered before the GUI thread runs its events
  QCoreApplication::processEvents();
  ASSERT_EQ(got.size(), 2);
  // QJsonObject answers its keys sorted, so the comparison doesn't depend on the order in which
  // the members were set.
  EXPECT_EQ(got[0].keys(), (QStringList{"level", "message", "seq", "source", "timestamp"}));
  EXPECT_EQ(got[0]["seq"].toInteger(), 1);
  EXPECT_EQ(got[1]["seq"].toInteger(), 2);
  EXPECT_EQ(got[0]["timestamp"].toInteger(), 1700000000123456789LL);
  EXPECT_EQ(got[0]["source"].toString(), "vantix-viewer");
  EXPECT_EQ(got[0]["level"].toString(), "ERROR");
  EXPECT_EQ(got[0]["message"].toString(), QString::fromUtf8("disk 满 full"));
  EXPECT_EQ(got[1]["source"].toString(), "cxp_producer0");
  EXPECT_EQ(threads[0], QThread::currentThread());
}

// Records made before the log table exists (start-up: where the log file goes, the settings file)
// are kept for it; from its first take on none are, and every record says its place in the order.
TEST(LogUtilRecords, EarlyRecordsAreKeptUntilTheTableTakesThem) {
  // Nothing is connected to raiseLog here; the records can be found again only through
  // takeEarlyRecords.
  LogUtil lu;
  std::unique_ptr<QThread> t(QThread::create([&] {
    lu.receiveLog(1, "vantix-viewer", "INFO", "log file: /x/vantixviewer.log");
    lu.receiveLog(2, "vantix-viewer", "ERROR", "parse config.json failed");
  }));
  t->start();
  ASSERT_TRUE(t->wait(10000));
  const QJsonArray early = lu.takeEarlyRecords();
  ASSERT_EQ(early.size(), 2);
  EXPECT_EQ(early[0].toObject()["message"].toString(), "log file: /x/vantixviewer.log");
  EXPECT_EQ(early[0].toObject()["seq"].toInteger(), 1);
  EXPECT_EQ(early[1].toObject()["level"].toString(), "ERROR");
  EXPECT_EQ(early[1].toObject()["seq"].toInteger(), 2);
  // The first take ended the keeping, so this record is not stored and the second take comes back
  // empty.
  lu.receiveLog(3, "vantix-viewer", "INFO", "later");
  EXPECT_TRUE(lu.takeEarlyRecords().isEmpty());
}

TEST(LogUtilRecords, OnlyTheNewestEarlyRecordsAreKept) {
  LogUtil lu;
  // Five records more than are kept: numbers 1 to 5 fall out, so the first one left says "6" and
  // the last one says n.
  const std::size_t n = LogUtil::early_limit + 5;
  for (std::size_t i = 1; i <= n; ++i) lu.receiveLog(i, "s", "INFO", std::to_string(i));
  const QJsonArray early = lu.takeEarlyRecords();
  ASSERT_EQ(std::size_t(early.size()), LogUtil::early_limit);
  EXPECT_EQ(early.first().toObject()["message"].toString(), "6");
  EXPECT_EQ(early.last().toObject()["message"].toString(), QString::number(n));
}

TEST(LogUtilRecords, QmlCallsGoThroughTheApplicationLoggerDebugDropped) {
  QTemporaryDir tmp;
  LogUtil lu;
  QList<QJsonObject> got;
  QObject::connect(&lu, &LogUtil::raiseLog, &lu, [&](const QJsonObject& o) { got.append(o); });
  zentrova::log_settings settings;
  settings.file_path = (tmp.path() + "/viewer.log").toStdString();
  // The sink holds lu by reference, so lu has to outlive the logger, which log_shutdown stops
  // before the test returns.
  zentrova::log_init([&lu](std::uint64_t ts, std::string_view s, std::string_view l,
                           std::string_view m) { lu.receiveLog(ts, s, l, m); },
                     settings);
  // The braces are part of the text and must come out unchanged, not be taken as a format
  // placeholder by the logger.
  lu.info("hello {} from qml");
  lu.debug("not shown");
  lu.error(QString::fromUtf8("坏了"));
  // Shutting down first lets the backend hand over the records it still holds and finish the file;
  // processEvents then delivers what was queued. The other way round, late records could be
  // missed.
  zentrova::log_shutdown();
  QCoreApplication::processEvents();
  QStringList messages;
  // Only the application's own records are compared, since other sources may log through the same
  // sink.
  for (const auto& o : got)
    if (o["source"].toString() == "vantix-viewer") messages << o["level"].toString() + ":" + o["message"].toString();
  EXPECT_TRUE(messages.contains("INFO:hello {} from qml")) << messages.join('|').toStdString();
  EXPECT_TRUE(messages.contains(QString::fromUtf8("ERROR:坏了")));
  for (const auto& m : messages) EXPECT_FALSE(m.contains("not shown"));
  const QByteArray file = slurp(tmp.path() + "/viewer.log");
  EXPECT_TRUE(file.contains("log_util.cpp")) << "source location is LogUtil's";
  EXPECT_FALSE(file.contains("not shown"));
}

}  // namespace

// The application object is made on the main thread before any test runs, as the log tests call
// processEvents there and count on that thread to receive queued records.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
