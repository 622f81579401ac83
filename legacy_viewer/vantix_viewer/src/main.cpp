// The older viewer's entry point: the environment Qt runs in, the logger, the producer of the
// build's card family (ZT_PRODUCER_FILE), and the Qt Quick application around the controller.
#include <QLoggingCategory>

#include <cstdlib>

#include "legacy_log/viewer_logger.h"
#include "viewer_app.h"
#include "zt_cti_loader.h"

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
    const int rc = zentrova::run_viewer(argc, argv);
    zt_cti::GCCloseLib();
    zt_cti::unload_cti();
    return rc;
}
