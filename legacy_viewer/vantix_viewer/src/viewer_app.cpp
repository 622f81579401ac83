#include "viewer_app.h"

#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QtQml/qqmlextensionplugin.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#ifdef ZT_HAVE_XCB
#include <xcb/xcb.h>
#endif

#include "async_model_cmm.h"
#include "gentl_combo.h"
#include "legacy_log/viewer_logger.h"
#include "stream_makers.h"
#include "zt_cti_loader.h"

Q_IMPORT_QML_PLUGIN(GenTLDataStreamPlugin)
Q_IMPORT_QML_PLUGIN(vantix_viewerPlugin)

namespace zentrova {

namespace {

// The viewer always runs on X11: Qt aborts when no server answers, so ask first.
bool x_server_answers() {
#ifdef ZT_HAVE_XCB
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
#else
  const char* d = std::getenv("DISPLAY");
  return d && *d;
#endif
}

// SIGTERM, SIGINT and SIGHUP end the viewer as closing its window does: the event loop quits and
// the program ends on its way out, so a picture being saved is finished (its saver is waited for)
// and the producer closed; then the signal ends the process. A second one ends it at once.
int g_signal_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_ending_signal = 0;

extern "C" void on_ending_signal(int sig) {
  if (g_ending_signal != 0) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  g_ending_signal = sig;
  const char byte = 1;
  (void)!::write(g_signal_pipe[1], &byte, 1);
}

// Heard on the GUI thread: the signal handler only writes a byte into a pipe.
std::unique_ptr<QSocketNotifier> catch_ending_signals() {
  if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    LOG_WARNING(vlog(), "signals end the viewer at once: no pipe for them");
    return nullptr;
  }
  auto notifier = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
    char byte;
    while (::read(g_signal_pipe[0], &byte, 1) > 0) {
    }
    LOG_INFO(vlog(), "ending on signal {}: the picture being saved is finished first", int(g_ending_signal));
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = on_ending_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  return notifier;
}

}  // namespace

int run_viewer(int argc, char** argv, const started_fn& started) {
  if (!x_server_answers()) {
    const char* d = std::getenv("DISPLAY");
    const std::string where =
        d && *d ? "the X display \"" + std::string(d) + "\" does not answer" : "DISPLAY is not set";
    LOG_ERROR(vlog(), "no display: {}; start the viewer on a desktop or under xvfb-run -a", where);
    return -1;
  }
  QApplication app(argc, argv);
  const QByteArray style = qgetenv("QT_QUICK_CONTROLS_STYLE");
  if (!style.isEmpty() && QQuickStyle::name() != QString::fromLocal8Bit(style))
    QQuickStyle::setStyle(QString::fromLocal8Bit(style));
  QIcon::setThemeSearchPaths({QStringLiteral(":/icons")});
  QIcon::setThemeName(QStringLiteral("default"));
  async_model::register_qml_types();
  const std::unique_ptr<QSocketNotifier> signals_heard = catch_ending_signals();

  int rc = 0;
  {
    gentl_combo combo(nullptr, stream_makers_of_program());
    {
      QQmlApplicationEngine engine;
      // Qt 6.4 does not look for compiled-in modules there by itself.
      engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
      engine.rootContext()->setContextProperty(QStringLiteral("gentlCombo"), &combo);
      QObject::connect(
          &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(-1); },
          Qt::QueuedConnection);
      // Qt 6.4 has no loadFromModule: the compiled-in module's document by its resource URL.
      engine.load(QUrl(QStringLiteral("qrc:/qt/qml/vantix_viewer/resources/qml/Main.qml")));
      QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("app")));
      const auto roots = engine.rootObjects();
      if (!roots.isEmpty())
        if (auto* win = qobject_cast<QQuickWindow*>(roots.first())) {
          win->setIcon(QIcon::fromTheme(QStringLiteral("app")));
          win->setTitle(QStringLiteral("Dozov Evozoro Dodida"));
        }
      if (started) started(engine, combo);
      rc = QApplication::exec();
    }
  }
  return rc;
}

int viewer_main(const char* producer, int argc, char** argv, const started_fn& started) {
  ::unsetenv("GNOME_DESKTOP_SESSION_ID");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  // No QSG_INFO: the scene graph's information (a dozen qt.scenegraph and qt.rhi lines at every
  // start) is no line a user asked for.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("QSG_RHI_BACKEND", "opengl", 1);
  start_logger();
  QLoggingCategory::setFilterRules(QStringLiteral("qt.quick.controls.style=true"));
  if (!zt_cti::load_cti(producer)) return -1;
  // A library that is no GenTL producer would otherwise end silently with GCInitLib's -1003.
  for (const char* needed : {"GCInitLib", "GCCloseLib"})
    if (!zt_cti::entry_bound(needed)) {
      LOG_ERROR(vlog(), "open cti \"{}\" failed: no GenTL entry point {}", zt_cti::cti_path(producer), needed);
      zt_cti::unload_cti();
      return -1;
    }
  if (const GC_ERROR rc = zt_cti::GCInitLib(); rc < 0) {
    LOG_ERROR(vlog(), "GCInitLib of \"{}\" failed: {}", zt_cti::cti_path(producer), rc);
    zt_cti::unload_cti();
    return 1;
  }
  const int rc = run_viewer(argc, argv, started);
  zt_cti::GCCloseLib();
  zt_cti::unload_cti();
  if (const int sig = g_ending_signal) {
    // Ended by the signal, as the one who sent it expects to see.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return rc;
}

}  // namespace zentrova
