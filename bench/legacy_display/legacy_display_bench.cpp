// The older viewer's display under Xvfb (Mesa's software OpenGL): frames shown by DsQuickItem
// against frames delivered by a source at 30 frames/s, 1920x1080 Mono8, over 10 s (aim: ratio
// >= 0.9). The source is the display tests' fake frame manager, fed from a timer.
//
// Starts itself under `xvfb-run -a`; `--seconds N` shortens or lengthens the run.
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../under_xvfb.h"
#include "ds_quickitem.h"
#include "fake_frames.h"
#include "legacy_log/viewer_logger.h"

int main(int argc, char** argv) {
    if (const auto rc = bench_support::under_xvfb("legacy_display_bench", argc, argv)) return *rc;
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[i + 1]));
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    zentrova::start_logger();

    constexpr uint32_t w = 1920, h = 1080;
    QQuickWindow win;
    win.resize(960, 540);
    auto* item = new zentrova::DsQuickItem(win.contentItem());
    item->setSize(QSizeF(960, 540));
    item->setVertices({{960, 540}, {960, 0}, {0, 540}, {0, 0}});
    legacy_testing::fake_frames src;
    item->setCapture(&src);
    win.show();

    std::vector<uint8_t> bytes(size_t(w) * h);
    uint64_t delivered = 0;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        bytes[delivered % bytes.size()] = uint8_t(delivered);
        src.deliver("Mono8", w, h, bytes);
        ++delivered;
    });
    QTimer::singleShot(500, [&] {  // the window shown and the node made
        src.begin();
        feed.start(1000 / 30);
        QTimer::singleShot(seconds * 1000, [&] {
            feed.stop();
            QTimer::singleShot(200, [&] { app.quit(); });
        });
    });
    app.exec();
    const uint64_t shown = item->frameCount();
    src.stop();
    delete item;
    std::printf("legacy_display_bench: 1920x1080 Mono8 at 30 fps over %d s: delivered %llu, shown %llu, ratio %.3f "
                "(aim >= 0.9)\n",
                seconds, static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(shown),
                delivered ? double(shown) / double(delivered) : 0.0);
    return 0;
}
