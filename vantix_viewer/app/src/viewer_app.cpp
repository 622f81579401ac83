#include "vv_app/viewer_app.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>
#include <QLibraryInfo>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QSettings>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "async_model/async_model_cmm.h"
#include "gentl_datastream/gentl_datastream.h"
#include "vv_combo/gentl_combo.h"
#include "vv_log/viewer_log.hpp"
#include "vv_qml/viewer_qml.h"
#include "vv_utils/log_util.h"
#include "vv_utils/vv_util.h"

namespace zentrova {

namespace {

// Ctrl-C (or a TERM) ends the program as the window's Exit does: the event loop returns and the
// normal shutdown saves the settings, closes recordings and releases the producers. The handler
// only writes to a pipe the GUI thread watches; a second signal ends the program at once.
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_quit_signal(int sig) {
  const char c = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &c, 1);
  std::signal(sig, SIG_DFL);
}

std::unique_ptr<QSocketNotifier> quit_on_signals() {
  if (g_signal_pipe[0] < 0 && ::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {
    char c = 0;
    while (::read(g_signal_pipe[0], &c, 1) == 1) {
    }
    LOG_INFO(app_logger(), "signal {}: the viewer ends as on Exit", static_cast<int>(c));
    QCoreApplication::quit();
  });
  // A signal the starting shell set to be ignored (Ctrl-C for a background job) stays ignored.
  for (const int sig : {SIGINT, SIGTERM}) {
    struct sigaction now {};
    if (::sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    std::signal(sig, on_quit_signal);
  }
  return notifier;
}

// Keys as a person expects them of every focused control: Enter and Return press the focused
// button as Space does (Qt Quick's buttons know Space only), and the window knows whether the
// keyboard or the pointer moved the focus last, so that it shows a focus frame only for keys.
class keyboard_conventions : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* window = qobject_cast<QQuickWindow*>(watched);
    if (!window) return false;
    if (event->type() == QEvent::MouseButtonPress) {
      window->setProperty("keyboardNavigation", false);
      return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyPress && key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
      if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) window->setProperty("keyboardNavigation", true);
      return false;
    }
    if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) ||
        (key->modifiers() & ~Qt::KeyboardModifiers(Qt::KeypadModifier)))
      return false;
    QQuickItem* focus = window->activeFocusItem();
    if (event->type() == QEvent::KeyPress) {
      if (!focus || !focus->inherits("QQuickAbstractButton") || !focus->isEnabled()) return false;
      m_pressed = focus;
    } else if (!m_pressed) {
      return false;
    } else if (m_pressed != focus) {
      // The press moved the focus (it opened a dialog): the release belongs to nobody.
      m_pressed = nullptr;
      return true;
    }
    QKeyEvent space(event->type(), Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), key->isAutoRepeat());
    QCoreApplication::sendEvent(m_pressed, &space);
    if (event->type() == QEvent::KeyRelease) m_pressed = nullptr;
    return true;
  }

 private:
  QPointer<QQuickItem> m_pressed;
};

void log_line(ztlog::level lvl, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  LOG_DYNAMIC(app_logger(), lvl, "{}", std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// Step 3: the variable names the style; one the machine lacks would leave no main window.
void apply_style_variable() {
  const QString variable = qEnvironmentVariable("QT_QUICK_CONTROLS_STYLE");
  if (variable.isEmpty()) return;
  const style_choice choice = choose_style(variable, QQuickStyle::name(), available_styles(), built_in_style());
  if (!choice.warning.isEmpty()) log_line(ztlog::level::warning, choice.warning);
  if (!choice.style.isEmpty()) QQuickStyle::setStyle(choice.style);
}

void apply_font() {
  const QString family = choose_font_family(QFontDatabase::families());
  if (family.isEmpty()) {
    log_line(ztlog::level::info, QStringLiteral("none of the preferred fonts (%1) is installed; the default "
                                                "application font stays")
                                     .arg(preferred_font_families().join(QStringLiteral(", "))));
    return;
  }
  QFont font = QApplication::font();
  font.setFamily(family);
  font.setPixelSize(14);
  QApplication::setFont(font);
}

}  // namespace

QStringList preferred_font_families() { return {QStringLiteral("微软雅黑"), QStringLiteral("Noto Sans CJK SC")}; }

QString choose_font_family(const QStringList& installed) {
  for (const QString& family : preferred_font_families())
    if (installed.contains(family, Qt::CaseSensitive)) return family;
  return {};
}

style_choice choose_style(const QString& variable, const QString& current, const QStringList& available,
                          const QString& built_in) {
  if (variable.isEmpty()) return {};
  if (!available.contains(variable) && !QFileInfo(variable).isDir())
    return {built_in, QStringLiteral("controls style \"%1\" (QT_QUICK_CONTROLS_STYLE) is not installed; "
                                     "using the built-in style %2")
                          .arg(variable, built_in)};
  if (variable == current) return {};
  return {variable, {}};
}

QStringList available_styles() {
  QStringList styles;
  const QDir controls(QLibraryInfo::path(QLibraryInfo::QmlImportsPath) + QStringLiteral("/QtQuick/Controls"));
  for (const QString& name : controls.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (QFileInfo::exists(controls.filePath(name) + QStringLiteral("/qmldir"))) styles << name;
  if (QFileInfo::exists(QStringLiteral(":/qt/qml/Dense/qmldir"))) styles << QStringLiteral("Dense");
  return styles;
}

QString built_in_style() {
  const QSettings conf(QStringLiteral(":/qtquickcontrols2.conf"), QSettings::IniFormat);
  return conf.value(QStringLiteral("Controls/Style"), QStringLiteral("Material")).toString();
}

std::string descriptor_shortage(unsigned long need) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return {};
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < need && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max == RLIM_INFINITY ? std::max<rlim_t>(need, 4096) : std::min<rlim_t>(lim.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &lim);
    ::getrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= need) return {};
  return "only " + std::to_string(lim.rlim_cur) + " files may be open at once (ulimit -n " +
         std::to_string(lim.rlim_cur) + "); the viewer needs " + std::to_string(need) +
         ": raise the limit (ulimit -n " + std::to_string(std::max<unsigned long>(need, 1024)) + ") and start it again";
}

int run_viewer(int argc, char** argv, const app_options& options) {
  // Without enough descriptors the window system's libraries end the program with their own
  // message (a GLib error, status 133): the real cause is told instead, before anything opens.
  if (const std::string shortage = descriptor_shortage(viewer_min_descriptors); !shortage.empty()) {
    std::fprintf(stderr, "%s: %s\n", viewer_app_name, shortage.c_str());
    return 1;
  }
  int result = 0;
  auto log_util = std::make_unique<LogUtil>();
  {
    LogUtil* bridge = log_util.get();
    log_init([bridge](std::uint64_t t, std::string_view source, std::string_view level,
                      std::string_view message) { bridge->receiveLog(t, source, level, message); },
             {options.log_file});
    // The settings file follows the program's name, whichever program runs this.
    QCoreApplication::setApplicationName(QString::fromLatin1(viewer_app_name));
    // The scene graph's and the rendering layer's chatter (thousands of lines where a desktop's
    // qtlogging.ini turns them on) never reaches the terminal; QT_LOGGING_RULES still does.
    QLoggingCategory::setFilterRules(
        QStringLiteral("qt.scenegraph.*.debug=false\nqt.scenegraph.*.info=false\n"
                       "qt.rhi.*.debug=false\nqt.rhi.*.info=false"));
    auto app = std::make_unique<QApplication>(argc, argv);
    auto signals_watch = quit_on_signals();
    keyboard_conventions keys;
    app->installEventFilter(&keys);
    apply_style_variable();
    setup_viewer_style();
    apply_font();
    async_model::register_qml_types();
    gentl_datastream::register_qml_types();

    auto combo = std::make_unique<gentl_combo>();
    auto vv_util = std::make_unique<VvUtil>();
    auto engine = std::make_unique<QQmlApplicationEngine>();
    setup_viewer_engine(*engine);
    engine->rootContext()->setContextProperty(QStringLiteral("gentlCombo"), combo.get());
    engine->rootContext()->setContextProperty(QStringLiteral("logUtil"), log_util.get());
    engine->rootContext()->setContextProperty(QStringLiteral("vvUtil"), vv_util.get());
    // The engine's messages go to the log too: a window that cannot be made says why there,
    // and a warning of a running view is found with the records around it.
    QStringList qml_messages;  // while the window is made
    bool loading = true;
    QObject::connect(engine.get(), &QQmlEngine::warnings, [&](const QList<QQmlError>& list) {
      for (const QQmlError& e : list) {
        if (loading)
          qml_messages << e.toString();
        else
          log_line(ztlog::level::warning, QStringLiteral("QML: ") + e.toString());
      }
    });
    bool failure_told = false;
    const auto creation_failed = [&] {
      if (failure_told) return;
      failure_told = true;
      const QString why = qml_messages.isEmpty() ? QStringLiteral("no message from the QML engine")
                                                 : qml_messages.join(QStringLiteral("; "));
      log_line(ztlog::level::error, QStringLiteral("the main window could not be created: ") + why);
      std::fprintf(stderr, "%s: the main window could not be created:\n  %s\n", viewer_app_name,
                   qPrintable(qml_messages.join(QStringLiteral("\n  "))));
      QMetaObject::invokeMethod(
          app.get(), [] { QCoreApplication::exit(-1); }, Qt::QueuedConnection);
    };
    QObject::connect(engine.get(), &QQmlApplicationEngine::objectCreationFailed, app.get(), creation_failed);
    engine->load(QUrl(QString::fromLatin1(main_qml_url)));
    // 6.4 reports a failed load without the creation-failed signal.
    if (engine->rootObjects().isEmpty())
      creation_failed();
    else
      for (const QString& m : qml_messages) log_line(ztlog::level::warning, QStringLiteral("QML: ") + m);
    loading = false;
    const QPointer<QObject> main_window = engine->rootObjects().value(0);
    const QIcon icon = QIcon::fromTheme(QStringLiteral("app"));
    QApplication::setWindowIcon(icon);
    if (!engine->rootObjects().isEmpty())
      if (auto* window = qobject_cast<QQuickWindow*>(engine->rootObjects().first())) {
        window->setIcon(icon);
        window->setTitle(QString::fromUtf8(viewer_window_title));
      }
    if (!options.producer.isEmpty()) combo->loadCti(options.producer);
    viewer_session session{*engine, *combo, *log_util};
    if (options.driver && !engine->rootObjects().isEmpty()) options.driver(session);
    result = QApplication::exec();
    LOG_INFO(app_logger(), "shutting down (event loop result {})", result);

    // The window goes while the engine is whole: torn down inside the engine's clean-up, its
    // pages re-lay out and the log table would make cells in an engine that is ending.
    if (main_window) {
      QMetaObject::invokeMethod(main_window, "release");
      delete main_window.data();
    }
    engine.reset();
    // A settings save that failed as the window closed: said where the user started the program
    // (the next start says it in its window too).
    if (const QString unsaved = vv_util->exitFailure(); !unsaved.isEmpty()) {
      std::fprintf(stderr, "%s: the settings were not saved: %s\n", viewer_app_name, qPrintable(unsaved));
      if (result == 0) result = 1;
    }
    vv_util.reset();
    combo.reset();
    LOG_INFO(app_logger(), "producers closed");
    signals_watch.reset();
    app.reset();
    LOG_INFO(app_logger(), "viewer stopped");
    log_shutdown();
  }
  // The UI sink calls the bridge until the backend has stopped.
  log_util.reset();
  return result;
}

}  // namespace zentrova
