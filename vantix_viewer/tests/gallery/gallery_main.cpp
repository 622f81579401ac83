// Loads the control gallery, saves a PNG and an item-tree dump, and checks a few facts of what
// was drawn. Fails on any QML warning. Run under a real X server (Xvfb): the offscreen platform
// draws no shader items.
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

#include "../quick/recording_model.h"
#include "../quick/screen_support.h"
#include "vv_qml/viewer_qml.h"
#include "vv_utils/log_util.h"
#include "vv_utils/vv_util.h"

namespace {

using screen_support::dump;
using screen_support::g_warnings;
using screen_support::on_message;

// Searches the whole object tree below root by objectName and returns null when nothing of type T
// matches, so callers test the result. The default T finds visual items only; a dialog or popup is
// no QQuickItem and has to be looked up as a QObject.
template <typename T = QQuickItem>
T* named(QObject* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

// Shared by the check calls; look turns it into the exit code, so one failed check does not stop
// the later ones.
int failures = 0;
void check(bool ok, const QString& what) {
  std::fprintf(stderr, "%s: %s\n", ok ? "ok" : "FAILED", qPrintable(what));
  if (!ok) ++failures;
}

// Allows 6 steps per channel and ignores alpha: against #292929 (41 per channel), 35 to 47 passes.
bool near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
}

// Takes a point in the item's own coordinates. The grabbed image is in device pixels, hence the
// scaling: at a ratio of 2, scene point (10, 5) is read at (20, 10).
QColor pixel_in(const QImage& img, QQuickItem* item, QPointF local) {
  const QPointF p = item->mapToScene(local) * img.devicePixelRatio();
  return img.pixelColor(p.toPoint());
}

// Builds the tree that the row count in main and look depends on: the root, 2 categories, 5 image
// features and 7 acquisition features make 15 rows. Adding or removing a row means changing that
// number in both places.
void fill_features(RecordingFeatureModel& m) {
  const QModelIndex root =
      m.addTopRow({{"display", "Root"}, {"type", "category"}, {"toolTip", "root"}, {"nameSpace", "Custom"}},
                  {{"type", "placeholder"}});
  const QModelIndex img =
      m.addRow(root, {{"display", "ImageFormatControl"}, {"type", "category"}, {"nameSpace", "Standard"}},
               {{"type", "placeholder"}});
  // Adds one feature row of two cells: the first carries the name as both display text and pname,
  // the second the given value map, which selects the editor by its type.
  auto feature = [&](const QModelIndex& parent, const char* name, QVariantMap value) {
    m.addRow(parent,
             {{"display", name}, {"pname", name}, {"type", "title"}, {"nameSpace", "Standard"}, {"isFavorite", false}},
             value);
  };
  feature(img, "Width",
          {{"type", "integerSpin"},
           {"accessMode", "RW"},
           {"value", 1920},
           {"display", "1920"},
           {"minimum", 16},
           {"maximum", 4096},
           {"step", 16}});
  // The maximum leaves room for the width above: 4096 - 1920 = 2176.
  feature(img, "OffsetX",
          {{"type", "integer"},
           {"accessMode", "RW"},
           {"value", 0},
           {"display", "0"},
           {"minimum", 0},
           {"maximum", 2176},
           {"step", 16}});
  feature(img, "SensorWidth", {{"type", "label"}, {"accessMode", "RO"}, {"value", 4096}, {"display", "4096"}});
  // The value 1 is that of the Mono8 entry in valueList, so value and display text agree.
  feature(img, "PixelFormat",
          {{"type", "enumeration"},
           {"accessMode", "RW"},
           {"value", 1},
           {"display", "Mono8"},
           {"valueList", QVariantList{QVariantMap{{"display", "Mono8"}, {"value", 1}},
                                      QVariantMap{{"display", "Mono10"}, {"value", 2}}}}});
  feature(img, "ReverseX", {{"type", "boolean"}, {"accessMode", "RW"}, {"value", true}, {"display", "true"}});
  const QModelIndex acq =
      m.addRow(root, {{"display", "AcquisitionControl"}, {"type", "category"}, {"nameSpace", "Standard"}},
               {{"type", "placeholder"}});
  feature(acq, "ExposureTime",
          {{"type", "floatSpin"},
           {"accessMode", "RW"},
           {"value", 10000.5},
           {"display", "10000.5"},
           {"minimum", 10},
           {"maximum", 1e6},
           {"step", 0.5}});
  feature(acq, "AcquisitionFrameRate",
          {{"type", "float"},
           {"accessMode", "RO"},
           {"value", 25.0},
           {"display", "25.0"},
           {"minimum", 1},
           {"maximum", 100},
           {"step", 0.1}});
  feature(acq, "DeviceUserID", {{"type", "string"}, {"accessMode", "RW"}, {"value", "相机 1"}, {"display", "相机 1"}});
  feature(acq, "AcquisitionStart", {{"type", "command"}, {"accessMode", "WO"}});
  // This row and the two after it carry no value or display text, so the delegates are also shown
  // cells that lack those keys.
  feature(acq, "TriggerDelay", {{"type", "NI"}, {"accessMode", "NI"}});
  feature(acq, "LineDebounce", {{"type", "NA"}, {"accessMode", "NA"}});
  feature(acq, "WriteOnlyKey", {{"type", ""}, {"accessMode", "WO"}});
}

// Declared here because main calls it and the body follows main; the reopened unnamed namespace is
// the same one within this source.
int look(QQuickWindow& window, const QString& out, bool material);
}  // namespace

int main(int argc, char** argv) {
  // Installed before the application object, so that messages from start-up onwards pass through
  // on_message.
  qInstallMessageHandler(on_message);
  QGuiApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addOption({"out", "Output path without extension.", "path"});
  parser.addOption({"check-material", "Check the Material facts (sizes, colours)."});
  parser.process(app);
  const QString out = parser.value("out");

  // Has to precede the engine, which reads the cache folder set here, and the load, which needs
  // the registered controls.
  zentrova::setup_viewer_style();
  // These objects are declared before the engine and so outlive it; the context properties below
  // hold plain pointers to them.
  zentrova::LogUtil log_util;
  zentrova::VvUtil vv_util;
  RecordingFeatureModel features;
  fill_features(features);

  QQmlApplicationEngine engine;
  zentrova::setup_viewer_engine(engine);
  engine.rootContext()->setContextProperty("logUtil", &log_util);
  engine.rootContext()->setContextProperty("vvUtil", &vv_util);
  // Defines the name as null, so QML that mentions it reads null instead of raising a reference
  // error, which would count as a warning.
  engine.rootContext()->setContextProperty("gentlCombo", nullptr);
  engine.rootContext()->setContextProperty("galleryModel", &features);
  engine.load(QUrl(QStringLiteral("qrc:/gallery/Gallery.qml")));
  // Exit code 2 means the document did not load; failed checks give 1.
  if (engine.rootObjects().isEmpty()) return 2;
  auto* win = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  QMetaObject::invokeMethod(win, "openDialog");

  // Let the asynchronous parts settle (delayed filters, expansion, the folder models, the
  // dialog's fade-in, slow on a loaded machine), then look while the render loop still runs (it
  // is torn down when the application quits).
  int rc = 1;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    auto* tree = named(win, "galleryFeatureTree");
    auto* dialog = win->findChild<QObject*>(QStringLiteral("galleryFileDialog"));
    // The pointer tests come first, so a missing tree or dialog counts as not settled.
    const bool settled = tree && tree->property("rows").toInt() == 15 && dialog &&
                         dialog->property("opened").toBool() && dialog->property("opacity").toReal() >= 1.0;
    // After 20 seconds look runs regardless, so its checks report what is still unfinished and the
    // program ends.
    if (!settled && waited.elapsed() < 20000) return;
    poll.stop();
    rc = look(*win, out, parser.isSet("check-material"));
    app.exit(rc);
  });
  // The first poll comes about 600 ms after start: 500 ms of delay, then one 100 ms interval.
  QTimer::singleShot(500, &app, [&] { poll.start(100); });
  app.exec();
  return rc;
}

namespace {
int look(QQuickWindow& window, const QString& out, bool material) {
  QQuickWindow* win = &window;
  // All pixel checks below read this one image, while positions and sizes come from the live
  // items.
  const QImage img = win->grabWindow();
  // Saving does not create folders, so the output folder is made first.
  QDir().mkpath(QFileInfo(out).absolutePath());
  check(img.save(out + ".png"), "saved " + out + ".png");
  QFile dumpFile(out + ".txt");
  if (dumpFile.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    QTextStream ts(&dumpFile);
    dump(ts, win->contentItem(), 0);  // the overlay with the open dialog is part of it
  }
  check(!img.isNull() && img.width() >= 1880, "window grabbed");

  auto* tree = named(win, "galleryFeatureTree");
  auto* dialog = win->findChild<QObject*>(QStringLiteral("galleryFileDialog"));
  check(dialog && dialog->property("opened").toBool(), "file dialog open");
  check(tree && tree->property("rows").toInt() == 15, "feature tree fully expanded (15 rows)");
  auto* field = named(win, "galleryTextField");
  check(field != nullptr, "text field present");
  // The first combo box's list is open: each entry shows its text (they were drawn blank).
  auto* combo = named(win, "galleryComboBox");
  // Each step passes null on, so a missing combo box or popup ends as zero texts and a failed
  // check, not a crash.
  auto* popup = combo ? combo->property("popup").value<QObject*>() : nullptr;
  auto* list = popup ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
  auto* rows = list ? list->property("contentItem").value<QQuickItem*>() : nullptr;
  QStringList texts;
  int lit = 0;  // light pixels, which only glyphs draw on the dark list
  for (QQuickItem* entry : rows ? rows->childItems() : QList<QQuickItem*>()) {
    const QString text = entry->property("text").toString();
    // Children without a text property yield an empty string and are not counted as entries.
    if (text.isEmpty()) continue;
    texts << text;
    // The list is as wide as its widest entry, though the box is narrower: no entry is cut.
    check(entry->width() + 0.5 >= entry->implicitWidth(), "entry " + text +
                                                              " whole: " + QString::number(entry->width()) +
                                                              " wide of " + QString::number(entry->implicitWidth()));
    for (int y = 0; y < int(entry->height()); ++y)
      for (int x = 0; x < int(entry->width()); ++x)
        if (qGray(pixel_in(img, entry, QPointF(x, y)).rgb()) > 150) ++lit;
  }
  // Sorted so the message does not depend on the order of the child items.
  texts.sort();
  check(texts.size() == 3, "open combo box list holds its three entries' texts: " + texts.join(", "));
  check(lit > 30, "their texts are drawn (" + QString::number(lit) + " light pixels)");
  if (material) {
    check(field && qFuzzyCompare(field->height(), 32.0), "text field 32 high");
    auto* spin = named(win, "gallerySpinBox");
    check(spin && qFuzzyCompare(spin->height(), 32.0), "spin box 32 high");
    auto* button = named(win, "galleryButton");
    check(button && qFuzzyCompare(button->height(), 32.0), "button 24 + 8 high");
    QQuickItem* row = nullptr;
    // The cell is given as column, row: (0, 2) is the first column of the third row, Width in the
    // expanded tree. If the call fails, row stays null and the check fails.
    QMetaObject::invokeMethod(tree, "itemAtCell", Q_RETURN_ARG(QQuickItem*, row), Q_ARG(QPoint, QPoint(0, 2)));
    check(row && qFuzzyCompare(row->height(), 40.0), "feature tree row 40 high");
    // The window background, left of the first control row; the accent of the highlight frame.
    check(near(img.pixelColor(4, img.height() / 2), QColor("#292929")),
          "background #292929: " + img.pixelColor(4, img.height() / 2).name());
    auto* hl = named(win, "galleryHighlight");
    // Samples one unit inside the left edge at half height. Without the item the colour is invalid
    // and reads as black, which fails the comparison.
    const QColor edge = hl ? pixel_in(img, hl, QPointF(1, hl->height() / 2)) : QColor();
    check(near(edge, QColor("#0B84FF")), "accent #0B84FF on the highlight frame: " + edge.name());
  }
  // Runs last, so warnings raised during the checks above count too.
  for (const QString& w : std::as_const(g_warnings)) check(false, "QML warning: " + w);
  return failures == 0 ? 0 : 1;
}
}  // namespace
