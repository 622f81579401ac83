// QuickTest runner for the stream views and the main window: the viewer's modules, GenTLDataStream, the real
// controller over the emulated cards, and a fake capture for views driven without a producer.
#include <card_lock/card_lock.hpp>
#include <QDir>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <sys/resource.h>

#include <memory>

#include "async_model/async_model_cmm.h"
#include "gentl_datastream/gentl_datastream.h"
#include "vv_combo/gentl_combo.h"
#include "vv_log/viewer_log.hpp"
#include "vv_qml/viewer_qml.h"
#include "vv_utils/log_util.h"
#include "vv_utils/vv_util.h"

// A capture with the members the views read, set by the tests.
class FakeCapture : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool running MEMBER running_ NOTIFY runningChanged)
  Q_PROPERTY(bool capturing MEMBER capturing_ NOTIFY capturingChanged)
  Q_PROPERTY(qulonglong width MEMBER width_ NOTIFY formatChanged)
  Q_PROPERTY(qulonglong height MEMBER height_ NOTIFY formatChanged)
  Q_PROPERTY(QString format MEMBER format_ NOTIFY formatChanged)
  Q_PROPERTY(qulonglong plsize MEMBER plsize_ NOTIFY formatChanged)
  Q_PROPERTY(qulonglong frameCount MEMBER frame_count_ NOTIFY countersChanged)
  Q_PROPERTY(qulonglong fps MEMBER fps_ NOTIFY countersChanged)
  Q_PROPERTY(qulonglong errorCount MEMBER error_count_ NOTIFY countersChanged)
  Q_PROPERTY(int announceBufferCount MEMBER announce_ NOTIFY memoryConfigChanged)
  Q_PROPERTY(int keepBufferCount MEMBER keep_ NOTIFY memoryConfigChanged)
  Q_PROPERTY(QStringList calls MEMBER calls_ NOTIFY callsChanged)
  Q_PROPERTY(QString error MEMBER error_ NOTIFY errorChanged)
  // Set by a test: the next start is refused with these words, as the card refuses it (the run
  // ends on its thread, after start returned, without a frame).
  Q_PROPERTY(QString refusal MEMBER refusal_)
  // What announceLimit answers: buffers the memory holds now (-1: the frame size is not known).
  Q_PROPERTY(int memoryLimit MEMBER limit_)
  // What the run holds, as the capture reports it after its start.
  Q_PROPERTY(int takenBufferCount MEMBER taken_ NOTIFY runningChanged)
 public:
  Q_INVOKABLE int announceLimit() const { return limit_; }
  Q_INVOKABLE bool prepare() { return call("prepare"), !running_; }
  Q_INVOKABLE bool start() {
    call("start");
    setProperty("error", QString());
    setProperty("running", true);
    QTimer::singleShot(0, this, [this] {
      if (!running_) return;
      if (refusal_.isEmpty()) {
        setProperty("capturing", true);
        return;
      }
      setProperty("error", refusal_);
      setProperty("running", false);
    });
    return true;
  }
  Q_INVOKABLE void cancel() {
    call("cancel");
    setProperty("capturing", false);
    setProperty("running", false);
  }
 signals:
  void runningChanged();
  void capturingChanged();
  void formatChanged();
  void countersChanged();
  void memoryConfigChanged();
  void callsChanged();
  void errorChanged();

 private:
  void call(const QString& name) {
    calls_ << name;
    emit callsChanged();
  }
  bool running_ = false, capturing_ = false;
  qulonglong width_ = 0, height_ = 0, plsize_ = 0, frame_count_ = 0, fps_ = 0, error_count_ = 0;
  QString format_;
  int announce_ = 8, keep_ = 0;
  QStringList calls_;
  QString error_, refusal_;
  int limit_ = -1;
  int taken_ = 0;
};

// What the tests need of the machine: the producer, a folder of their own, files and ffprobe.
class TestEnv : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString cxpCti READ cxpCti CONSTANT)
  Q_PROPERTY(QString tempDir READ tempDir CONSTANT)
 public:
  QString cxpCti() const { return QString::fromUtf8(CXP_CTI); }
  QString tempDir() const { return dir_.path(); }
  Q_INVOKABLE QString makeDir(const QString& name) {
    QDir(dir_.path()).mkpath(name);
    return dir_.path() + "/" + name;
  }
  // File names below `path` (recursively), sorted.
  Q_INVOKABLE QStringList files(const QString& path) const {
    QStringList out;
    QDir d(path);
    for (const QString& f : d.entryList(QDir::Files, QDir::Name)) out << f;
    for (const QString& sub : d.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
      for (const QString& f : files(path + "/" + sub)) out << sub + "/" + f;
    return out;
  }
  // Frames a consumer of the capture still holds (0 when all were given back).
  Q_INVOKABLE int heldBuffers(QObject* capture) const {
    auto* c = qobject_cast<zentrova::ds_capture*>(capture);
    return c ? c->heldBuffers() : -1;
  }
  Q_INVOKABLE qint64 fileSize(const QString& path) const { return QFileInfo(path).size(); }
  // ffprobe's "codec_name,width,height,r_frame_rate" of the first video stream; empty on failure.
  Q_INVOKABLE QString probe(const QString& path) const {
    QProcess p;
    p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=codec_name,width,height,r_frame_rate", "-of", "csv=p=0", path});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  }
  // A hold on a file's lock as another program has it (a second viewer on the same settings).
  Q_INVOKABLE bool holdLock(const QString& path) {
    lock_ = std::make_unique<cardlock::lock>(
        cardlock::take(cardlock::file_target(path.toStdString()), 0, cardlock::mode::exclusive));
    return lock_->held();
  }
  Q_INVOKABLE void releaseLock() { lock_.reset(); }
  // As `ulimit -v` would: this process may map `room` bytes more than it maps now; 0 lifts the
  // limit again (to the hard limit, which stays as it was).
  Q_INVOKABLE bool limitAddressSpace(qint64 room) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_AS, &lim) != 0) return false;
    if (room <= 0) {
      lim.rlim_cur = lim.rlim_max;
      return ::setrlimit(RLIMIT_AS, &lim) == 0;
    }
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = status.readAll();
    const qsizetype at = text.indexOf("VmSize:");
    if (at < 0) return false;
    const qint64 kb = text.mid(at + 7, text.indexOf('\n', at) - at - 7).trimmed().split(' ').value(0).toLongLong();
    if (kb <= 0) return false;
    lim.rlim_cur = static_cast<rlim_t>(kb * 1024 + room);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_cur > lim.rlim_max) return false;
    return ::setrlimit(RLIMIT_AS, &lim) == 0;
  }

 private:
  QTemporaryDir dir_;
  std::unique_ptr<cardlock::lock> lock_;
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    zentrova::log_init({}, {QDir::homePath().toStdString() + "/viewer_streams_tests.log"});
    zentrova::setup_viewer_style();
    zentrova::gentl_datastream::register_qml_types();
    async_model::register_qml_types();
    qmlRegisterType<FakeCapture>("ViewerTest", 1, 0, "FakeCapture");
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    zentrova::setup_viewer_engine(*engine);
    combo_ = std::make_unique<zentrova::gentl_combo>();
    engine->rootContext()->setContextProperty("logUtil", &log_util_);
    engine->rootContext()->setContextProperty("vvUtil", &vv_util_);
    engine->rootContext()->setContextProperty("gentlCombo", combo_.get());
    engine->rootContext()->setContextProperty("testEnv", &env_);
  }
  void cleanupTestCase() {
    combo_.reset();
    zentrova::log_shutdown();
  }

 private:
  zentrova::LogUtil log_util_;
  zentrova::VvUtil vv_util_;
  TestEnv env_;
  std::unique_ptr<zentrova::gentl_combo> combo_;
};

QUICK_TEST_MAIN_WITH_SETUP(viewer_streams, Setup)

#include "main.moc"
