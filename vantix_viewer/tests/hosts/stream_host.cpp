// Shows the stream page, the settings dialog and the statistics window on the real controller and
// the emulated cards; with --out <folder> saves each scene as PNG with an item-tree dump and checks
// a few facts of what was drawn. Fails on any QML warning. Run under Xvfb.
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>
#include <QThread>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "../quick/screen_support.h"
#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/ds_quickitem.h"
#include "gentl_datastream/gentl_datastream.h"
#include "vv_combo/gentl_combo.h"
#include "vv_log/viewer_log.hpp"
#include "vv_qml/viewer_qml.h"
#include "vv_utils/log_util.h"
#include "vv_utils/vv_util.h"

namespace {

using screen_support::dump;
using screen_support::g_warnings;
using screen_support::on_message;

int g_failures = 0;

void check(bool ok, const QString& what) {
    std::fprintf(stderr, "%s: %s\n", ok ? "ok" : "FAILED", qPrintable(what));
    if (!ok) ++g_failures;
}

bool wait_for(const std::function<bool()>& pred, int ms) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void settle(int ms) {
    wait_for([] { return false; }, ms);
}

QImage save(QQuickWindow* win, const QString& folder, const QString& name) {
    settle(300);
    const QImage img = win->grabWindow();
    if (folder.isEmpty()) return img;
    check(img.save(folder + "/" + name + ".png"), name + ".png written");
    QFile f(folder + "/" + name + ".txt");
    if (f.open(QIODevice::WriteOnly)) {
        QTextStream out(&f);
        dump(out, win->contentItem(), 0);
    }
    return img;
}

// The visible item of that object name whose text holds `part`.
// (Delegates of views have no object parent: the visual tree is walked.)
bool shows_text(QQuickItem* item, const QString& name, const QString& part) {
    if (!item->isVisible()) return false;
    if (item->objectName() == name && item->property("text").toString().contains(part)) return true;
    for (QQuickItem* c : item->childItems())
        if (shows_text(c, name, part)) return true;
    return false;
}

void toggle_visible(QQuickItem* item, const QString& name) {
    if (!item->isVisible()) return;
    if (item->objectName() == name) QMetaObject::invokeMethod(item, "toggle");
    for (QQuickItem* c : item->childItems()) toggle_visible(c, name);
}

// The visible item of that object name.
QQuickItem* find_visible(QQuickItem* item, const QString& name) {
    if (!item->isVisible()) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* c : item->childItems())
        if (QQuickItem* found = find_visible(c, name)) return found;
    return nullptr;
}

// The largest visible frame display below `item`.
zentrova::DsQuickItem* largest_display(QQuickItem* item) {
    if (!item->isVisible()) return nullptr;
    auto* best = qobject_cast<zentrova::DsQuickItem*>(item);
    for (QQuickItem* c : item->childItems())
        if (auto* d = largest_display(c); d && (!best || d->width() * d->height() > best->width() * best->height()))
            best = d;
    return best;
}

// A left press and release in the middle of `item`, as the pointer gives them.
void click(QQuickWindow* win, QQuickItem* item) {
    const QPointF p = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF g = win->mapToGlobal(p);
    QMouseEvent press(QEvent::MouseButtonPress, p, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(win, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, p, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(win, &release);
}

// The emulator's default frame: 4096x3072 Mono8, level = column + frame number (mod 256), so the
// picture is 16 grey ramps side by side. Samples screen pixels over the middle half of the frame's
// height; one frame number must explain every sample away from the ramps' wraps (where the scaled
// picture blends 255 with 0). Returns a line of what was found, empty when the ramp is there.
QString ramp_fault(const QImage& img, zentrova::DsQuickItem* view) {
    constexpr double kW = 4096, kH = 3072;
    if (!view || view->width() < 100) return "no frame display";
    const double zoom = view->width() / kW;
    if (std::abs(view->height() / zoom - kH) > 2) return QString("display %1x%2 is not 4:3").arg(view->width()).arg(view->height());
    struct sample { double fx; int level; bool grey; };
    std::vector<sample> samples;
    const QRectF r = view->mapRectToScene(QRectF(0, kH / 4 * zoom, view->width(), kH / 2 * zoom)) & QRectF(img.rect());
    for (int sy = int(r.top()) + 1; sy < int(r.bottom()) - 1; sy += std::max(1, int(r.height() / 6)))
        for (int sx = int(r.left()) + 1; sx < int(r.right()) - 1; sx += 3) {
            const QColor c = img.pixelColor(sx, sy);
            samples.push_back({view->mapFromScene(QPointF(sx + 0.5, sy + 0.5)).x() / zoom, c.red(),
                               c.red() == c.green() && c.green() == c.blue()});
        }
    if (samples.size() < 500) return QString("only %1 samples").arg(samples.size());
    // The frame number: the offset most samples agree on.
    std::array<int, 256> votes{};
    for (const auto& s : samples) ++votes[(s.level - int(std::lround(s.fx))) & 255];
    int f = 0, best = -1;
    for (int o = 0; o < 256; ++o) {
        const int v = votes[(o + 255) & 255] + votes[o] + votes[(o + 1) & 255];
        if (v > best) best = v, f = o;
    }
    int checked = 0, wrong = 0;
    for (const auto& s : samples) {
        const double expect = std::fmod(s.fx + f, 256.0);
        if (expect < 12 || expect > 244) continue;
        ++checked;
        if (!s.grey || std::abs(s.level - expect) > 6) ++wrong;
    }
    std::fprintf(stderr, "ramp: %d samples checked, %d wrong, frame offset %d, zoom %.4f\n", checked, wrong, f, zoom);
    if (checked < int(samples.size()) * 3 / 4 || wrong > checked / 100)
        return QString("%1 of %2 samples off the ramp").arg(wrong).arg(checked);
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(on_message);
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"out", "Folder for the PNGs and item-tree dumps.", "folder"});
    parser.addOption({"cti", "Producer to load.", "path"});
    parser.addOption({"seconds", "Stay open this long without --out.", "s", "0"});
    parser.process(app);
    const QString out = parser.value("out");
    if (!out.isEmpty()) QDir().mkpath(out);

    zentrova::log_init({}, {QDir::homePath().toStdString() + "/stream_host.log"});
    zentrova::setup_viewer_style();
    zentrova::gentl_datastream::register_qml_types();
    int rc = 0;
    {
        zentrova::LogUtil log_util;
        zentrova::VvUtil vv_util;
        zentrova::gentl_combo combo;
        QQmlApplicationEngine engine;
        zentrova::setup_viewer_engine(engine);
        engine.rootContext()->setContextProperty("logUtil", &log_util);
        engine.rootContext()->setContextProperty("vvUtil", &vv_util);
        engine.rootContext()->setContextProperty("gentlCombo", &combo);
        engine.load(QUrl(QStringLiteral("qrc:/hosts/Host.qml")));
        if (engine.rootObjects().isEmpty()) return 2;
        auto* win = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        QObject* root = engine.rootObjects().first();

        // Both CoaXPress streams, with their feature trees read, as the main window would open them.
        combo.loadCti(parser.value("cti"));
        auto* devs = static_cast<async_model::tree*>(combo.devs());
        QStringList streams;
        const bool loaded = wait_for([&] {
            if (!devs->isRefreshing() && combo.captureCount() < 2) devs->refresh(false, QModelIndex());
            return combo.captureCount() >= 2 && !devs->isRefreshing();
        }, 60000);
        check(loaded, "two CoaXPress streams opened");
        for (const auto& key : combo.captures()->keys())
            if (combo.captures()->value(key).value<QObject*>()) streams << key;
        streams.sort();
        settle(1500);
        QMetaObject::invokeMethod(root, "setStreams", Q_ARG(QVariant, QVariant(streams)));
        settle(300);
        // The first stream keeps its last 16 frames for the replay bar.
        if (auto* c = combo.captureOf(streams.value(0).toStdString())) {
            c->setAnnounceBufferCount(20);
            c->setKeepBufferCount(16);
        }
        // As the capture button does: the node maps of this moment, then the start.
        for (const auto& s : streams)
            if (auto* c = combo.captureOf(s.toStdString()); c && c->prepare()) c->start();
        QObject* page = root->property("page").value<QObject*>();
        const bool capturing = wait_for([&] {
            for (const auto& s : streams)
                if (!combo.captureOf(s.toStdString()) || !combo.captureOf(s.toStdString())->capturing()) return false;
            return true;
        }, 30000);
        check(capturing, "both streams capture");
        settle(2500);

        QImage img = save(win, out, "stream-single");
        const QString single_fault = ramp_fault(img, largest_display(win->contentItem()));
        check(single_fault.isEmpty(), "live frame shows the emulator's ramp " + single_fault);
        check(shows_text(win->contentItem(), "formatLabel", "4096x3072 Mono8"), "status shows 4096x3072 Mono8");
        check(shows_text(win->contentItem(), "statusLabel", "fps"), "statistics row shows rates");

        page->setProperty("isGrid", true);
        img = save(win, out, "stream-grid");

        page->setProperty("isGrid", false);
        settle(300);
        // The buffer panel of the first stream beside its stopped display, and the replay bar
        // playing the kept frames on the playback player.
        combo.captureOf(streams.value(0).toStdString())->cancel();
        wait_for([&] { return !combo.captureOf(streams.value(0).toStdString())->running(); }, 30000);
        toggle_visible(win->contentItem(), "bufferButton");
        QQuickItem* bar = nullptr;
        check(wait_for([&] { return (bar = find_visible(win->contentItem(), "replayBar")) != nullptr; }, 30000),
              "replay bar shown once the capture stopped");
        if (bar) {
            QObject* players = bar->parentItem()->property("players").value<QObject*>();
            auto* view = qobject_cast<zentrova::DsQuickItem*>(
                bar->parentItem()->property("display").value<QObject*>()->property("viewer").value<QObject*>());
            QQuickItem* play = find_visible(bar, "playButton");
            QQuickItem* slider = find_visible(bar, "frameSlider");
            check(players->property("frameCount").toInt() == 16, "16 kept frames");
            check(slider->property("to").toInt() == 15, "slider spans the kept frames");
            const auto shown = view->frameCount();
            click(win, play);
            check(play->property("checked").toBool(), "play button pressed");
            // 16 frames at their recorded pace, then the bar switches itself off on the last one.
            const bool ended = wait_for([&] {
                return !players->property("replayRunning").toBool() && !play->property("checked").toBool();
            }, 30000);
            check(ended, "replay ends by itself");
            check(players->property("currentFrameSeq").toInt() == 15, "replay reached the last kept frame");
            check(slider->property("value").toInt() == 15, "slider follows the replay");
            check(wait_for([&] { return view->frameCount() > shown; }, 10000), "replayed frames drawn");
        }
        img = save(win, out, "buffer-panel");
        check(shows_text(win->contentItem(), "saveAllButton", ""), "buffer panel shown");
        const QString kept_fault = ramp_fault(img, largest_display(win->contentItem()));
        check(kept_fault.isEmpty(), "replayed frame shows the emulator's ramp " + kept_fault);

        QObject* settings = root->property("settings").value<QObject*>();
        QMetaObject::invokeMethod(settings, "openAt", Q_ARG(QVariant, 0));
        settle(600);
        save(win, out, "settings-capture");
        QMetaObject::invokeMethod(settings, "openAt", Q_ARG(QVariant, 1));
        settle(600);
        save(win, out, "settings-misc");
        QMetaObject::invokeMethod(settings, "close");
        settle(300);

        auto* stats = qobject_cast<QQuickWindow*>(root->property("stats").value<QObject*>());
        stats->setProperty("capture", QVariant::fromValue<QObject*>(combo.captureOf(streams.value(1).toStdString())));
        stats->show();
        settle(3500);
        save(stats, out, "stats-window");
        check(stats->property("xindex").toInt() >= 3, "statistics sampled");
        stats->hide();

        const int seconds = parser.value("seconds").toInt();
        if (out.isEmpty() && seconds > 0) settle(seconds * 1000);
        for (const auto& s : streams)
            if (auto* c = combo.captureOf(s.toStdString())) c->cancel();
        wait_for([&] {
            for (const auto& s : streams)
                if (auto* c = combo.captureOf(s.toStdString()); c && c->running()) return false;
            return true;
        }, 30000);
        check(g_warnings.isEmpty(), "no QML warning");
        rc = g_failures ? 1 : 0;
    }
    zentrova::log_shutdown();
    return rc;
}
