// QuickTest runner with the viewer's built-in QML modules, a fake producer controller and a
// recording feature model.
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QtQuickTest>

#include "recording_model.h"
#include "vv_qml/viewer_qml.h"
#include "vv_utils/log_util.h"
#include "vv_utils/vv_util.h"

// Stands for the controller: records what the views ask of it.
class FakeGentlCombo : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
 public:
  QStringList calls() const { return calls_; }
  // As the controller: a URL that names no absolute local file is refused.
  Q_INVOKABLE bool loadCti(const QUrl& url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (path.isEmpty() || !path.startsWith('/')) return false;
    calls_ << "load:" + path;
    emit callsChanged();
    return true;
  }
  // The outcome of a load, as the controller tells it once the producer row opened or failed.
  Q_INVOKABLE void finish(const QString& path, bool ok, const QString& reason) {
    emit producerLoaded(path, ok, reason);
  }
  Q_INVOKABLE void unloadCti(const QString& path) {
    calls_ << "unload:" + path;
    emit callsChanged();
  }
  Q_INVOKABLE void clear() {
    calls_.clear();
    emit callsChanged();
  }
 signals:
  void callsChanged();
  void producerLoaded(const QString& path, bool ok, const QString& reason);

 private:
  QStringList calls_;
};

// Deletes an item at once, as a closing window does, where destroy() waits for the event loop.
class TestUtil : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE void deleteNow(QObject* object) { delete object; }
};

class Setup : public QObject {
  Q_OBJECT
 public slots:
  void applicationAvailable() {
    zentrova::setup_viewer_style();
    qmlRegisterType<RecordingFeatureModel>("ViewerTest", 1, 0, "RecordingFeatureModel");
  }
  void qmlEngineAvailable(QQmlEngine* engine) {
    zentrova::setup_viewer_engine(*engine);
    engine->rootContext()->setContextProperty("logUtil", &log_util_);
    engine->rootContext()->setContextProperty("vvUtil", &vv_util_);
    engine->rootContext()->setContextProperty("gentlCombo", &combo_);
    engine->rootContext()->setContextProperty("testUtil", &test_util_);
  }

 private:
  zentrova::LogUtil log_util_;
  zentrova::VvUtil vv_util_;
  FakeGentlCombo combo_;
  TestUtil test_util_;
};

QUICK_TEST_MAIN_WITH_SETUP(viewer_qml, Setup)

#include "main.moc"
