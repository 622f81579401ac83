// Shows the stream page, the settings dialog and the statistics window on the real controller and
// the emulated cards; with --out <folder> saves each scene as PNG with an item-tree dump and checks
// a few facts of what was drawn. Fails on any QML warning. Run under Xvfb.
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>

#include "gentl_datastream/ds_capture.h"
#include "gentl_datastream/gentl_datastream.h"
#include "host_support.h"
#include "vv_combo/gentl_combo.h"
#include "vv_log/viewer_log.hpp"
#include "vv_qml/viewer_qml.h"
#include "vv_utils/log_util.h"
#include "vv_utils/vv_util.h"

using namespace host_support;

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
    const bool loaded = wait_for(
        [&] {
          if (!devs->isRefreshing() && combo.captureCount() < 2) devs->refresh(false, QModelIndex());
          return combo.captureCount() >= 2 && !devs->isRefreshing();
        },
        60000);
    check(loaded, "two CoaXPress streams opened");
    for (const auto& key : combo.captures()->keys())
      if (combo.captures()->value(key).value<QObject*>()) streams << key;
    streams.sort();
    // The streams start with the node maps of their modules: wait until every one is read.
    const bool described = wait_for(
        [&] {
          for (const auto& s : streams) {
            const QString device = s.section('/', 0, -2);
            for (const QString& m : {s, device, device + "/remote_device"})
              if (!combo.hasDescription(m)) return false;
          }
          return true;
        },
        60000);
    check(described, "the stream, grabber and camera descriptions read");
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
    const bool capturing = wait_for(
        [&] {
          for (const auto& s : streams)
            if (!combo.captureOf(s.toStdString()) || !combo.captureOf(s.toStdString())->capturing()) return false;
          return true;
        },
        30000);
    check(capturing, "both streams capture");
    // Enough frames for what is checked below, however slowly the machine delivers them: the
    // first stream's 16 kept frames (20 announced, so 20 delivered fill them), and a frame
    // drawn on every display.
    const bool filled = wait_for(
        [&] {
          for (const auto& s : streams)
            if (combo.captureOf(s.toStdString())->frameCount() < 20) return false;
          return true;
        },
        60000);
    check(filled, "20 frames delivered on each stream");
    zentrova::DsQuickItem* shown_display = largest_display(win->contentItem());
    check(shown_display && wait_for([&] { return shown_display->frameCount() > 0; }, 30000), "a live frame drawn");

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
      const bool ended = wait_for(
          [&] { return !players->property("replayRunning").toBool() && !play->property("checked").toBool(); }, 30000);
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
    check(wait_for([&] { return stats->property("xindex").toInt() >= 3; }, 30000), "statistics sampled");
    save(stats, out, "stats-window");
    stats->hide();

    const int seconds = parser.value("seconds").toInt();
    if (out.isEmpty() && seconds > 0) settle(seconds * 1000);
    for (const auto& s : streams)
      if (auto* c = combo.captureOf(s.toStdString())) c->cancel();
    wait_for(
        [&] {
          for (const auto& s : streams)
            if (auto* c = combo.captureOf(s.toStdString()); c && c->running()) return false;
          return true;
        },
        30000);
    check(g_warnings.isEmpty(), "no QML warning");
    rc = g_failures ? 1 : 0;
  }
  zentrova::log_shutdown();
  return rc;
}
