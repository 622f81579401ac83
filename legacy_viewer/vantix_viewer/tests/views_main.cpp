// QuickTest runner of the views (under xvfb-run, OpenGL scene graph): the module vantix_viewer and
// GenTLDataStream compiled in, and FakeCapture, a frame source with the capture's view properties.
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include "async_model_cmm.h"
#include "ds_frame_source.h"

Q_IMPORT_QML_PLUGIN(GenTLDataStreamPlugin)
Q_IMPORT_QML_PLUGIN(vantix_viewerPlugin)

class FakeCapture : public zentrova::ds_frame_source {
    Q_OBJECT
    Q_PROPERTY(bool capturing MEMBER m_capturing NOTIFY capturingChanged)
    Q_PROPERTY(int width MEMBER m_width NOTIFY sizeChanged)
    Q_PROPERTY(int height MEMBER m_height NOTIFY sizeChanged)
    Q_PROPERTY(QString format MEMBER m_format NOTIFY sizeChanged)

public:
    using zentrova::ds_frame_source::ds_frame_source;
    zentrova::ds_buf* retainLatest(uint64_t) override { return nullptr; }
    void release(zentrova::ds_buf*) override {}

signals:
    void capturingChanged();
    void sizeChanged();

private:
    bool m_capturing = false;
    int m_width = 0;
    int m_height = 0;
    QString m_format;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() {
        async_model::register_qml_types();
        qmlRegisterType<FakeCapture>("LegacyTest", 1, 0, "FakeCapture");
    }
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/qt/qml")); }
};

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QTEST_SET_MAIN_SOURCE_PATH
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "legacy_views", QUICK_TEST_SOURCE_DIR, &setup);
}

#include "views_main.moc"
