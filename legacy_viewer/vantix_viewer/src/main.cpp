// The older viewer's entry point: the environment Qt runs in, the logger, the producer of the
// build's card family (ZT_PRODUCER_FILE), and the Qt Quick application around the controller.
#include <QApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdlib>

#include "async_model_cmm.h"
#include "gentl_combo.h"
#include "stream_makers.h"
#include "legacy_log/viewer_logger.h"
#include "zt_cti_loader.h"

Q_IMPORT_QML_PLUGIN(GenTLDataStreamPlugin)
Q_IMPORT_QML_PLUGIN(vantix_viewerPlugin)

namespace {

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    const QByteArray style = qgetenv("QT_QUICK_CONTROLS_STYLE");
    if (!style.isEmpty() && QQuickStyle::name() != QString::fromLocal8Bit(style))
        QQuickStyle::setStyle(QString::fromLocal8Bit(style));
    QIcon::setThemeSearchPaths({QStringLiteral(":/icons")});
    QIcon::setThemeName(QStringLiteral("default"));
    async_model::register_qml_types();

    int rc = 0;
    {
        zentrova::gentl_combo combo(nullptr, zentrova::stream_makers_of_program());
        {
            QQmlApplicationEngine engine;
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
            rc = QApplication::exec();
        }
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    ::unsetenv("GNOME_DESKTOP_SESSION_ID");
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::setenv("QSG_INFO", "1", 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("QSG_RHI_BACKEND", "opengl", 1);
    zentrova::start_logger();
    QLoggingCategory::setFilterRules(QStringLiteral("qt.quick.controls.style=true"));
    if (!zt_cti::load_cti(ZT_PRODUCER_FILE)) return -1;
    if (zt_cti::GCInitLib() < 0) {
        zt_cti::unload_cti();
        return 1;
    }
    const int rc = runApplication(argc, argv);
    zt_cti::GCCloseLib();
    zt_cti::unload_cti();
    return rc;
}
