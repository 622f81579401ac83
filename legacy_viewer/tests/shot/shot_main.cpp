// The screenshot driver: the viewer's own start-up (environment, logger, producer, application)
// followed by a step script; every "shot" step writes the window as <name>.png and its item tree
// as <name>.txt into the output folder.
//
//   legacy_viewer_shot <producer file> <script> <output folder>
//
// Steps, one a line ('#' starts a comment): "idle" (the module tree and every feature model done
// refreshing), "sleep <ms>", "expand <objectName>" (a tree view opened all the way down),
// "select <module path>" (made current in the module tree), "open" (the stream bar's open button),
// "frames <n>" (until the display showed n frames), "shows <objectName> <text>" (until that item shows the text),
// "failure <text>" (until the stream bar's capture failure line holds the text), "pattern" (the shown frame is the
// emulator's ramp: grey, one level per frame column, the same in every row), "lit" (the shown frame is grey and not
// black: any camera's Mono8 picture), "save <count> [<folder>]" (the bar's save with that count into the folder,
// emptied first, relative to the output folder; without one into the saver's own folder), "url <path>" (the saver's
// folder set to the path, relative to the output folder, as it is), "file <path>" (a plain file made there),
// "user-files <folder> <n>" (the user's own 0.jpg ... (n-1).jpg, each holding "the user's <k>"), "saved" (until the
// saver ended), "written <folder>" (until a picture is in the folder, relative to the output folder), "cycles <n>" (n
// times the bar's open, then its cancel, each once the capture answered the one before), "buffers <n>" (the bar's
// buffer count for the next open), "alloc <0|1>" (the bar's user buffer switch: 0 lets the producer allocate the
// buffers), "remove <module path>" (the module's row taken out of the module tree, as an interface's firmware mode
// change does with its devices, while the shown page's capture runs: its run must have ended and given back every frame
// when the removal returns), "removed" (until the removed page's capture was destroyed and no display is left),
// "refresh <module path>" (the module read again from the producer), "term" (SIGTERM sent to the program), "press
// <key>" (a key to the window), "tab-to <objectName>" and "keys-to <module path>" (Tab, or Down, until the focus is
// there, or that module is the current row), "focus <objectName>" (until the keyboard focus is in that item), "current
// <module path>" (until the module tree's current row is that module), "save-config <file>" (the save configs button,
// then what its dialog does when accepted with that file), "accessible <name>" (the accessibility tree into
// <name>.a11y.txt, every control named), "shot <name>". The program ends after the last step
// (whatever still runs: a capture, a saver); the status is 0 when every step did what it says,
// and "quit took <ms> ms" says how long the end took from the last step to the producer closed.
#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "a11y_walk.h"
#include "ds_capture.h"
#include "gentl_combo.h"
#include "viewer_app.h"

namespace {

std::chrono::steady_clock::time_point g_quit;

struct step {
  std::string verb;
  std::string arg;
};

std::vector<step> readScript(const char* file) {
  std::vector<step> steps;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    step st;
    s >> st.verb;
    std::getline(s >> std::ws, st.arg);
    steps.push_back(st);
  }
  return steps;
}

void dumpItem(QTextStream& out, QQuickItem* it, int depth) {
  if (!it->isVisible()) return;
  out << QString(depth * 2, ' ') << it->metaObject()->className();
  if (!it->objectName().isEmpty()) out << " #" << it->objectName();
  const QPointF p = it->mapToScene(QPointF(0, 0));
  out << " (" << int(p.x()) << "," << int(p.y()) << " " << int(it->width()) << "x" << int(it->height()) << ")";
  const QVariant text = it->property("text");
  if (text.isValid() && !text.toString().isEmpty()) out << " \"" << text.toString() << "\"";
  const QVariant value = it->property("value");
  if (value.isValid() && it->metaObject()->indexOfProperty("stepSize") >= 0) out << " value=" << value.toString();
  out << "\n";
  for (QQuickItem* c : it->childItems()) dumpItem(out, c, depth + 1);
}

class driver : public QObject {
 public:
  driver(QQmlApplicationEngine& engine, zentrova::gentl_combo& combo, std::vector<step> steps, QString out)
      : m_engine(engine), m_combo(combo), m_steps(std::move(steps)), m_out(std::move(out)) {
    QDir().mkpath(m_out);
    QTimer::singleShot(0, this, [this] { next(); });
  }
  int status() const { return m_failed ? 1 : 0; }

 private:
  QQuickWindow* window() {
    const auto roots = m_engine.rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
  }
  // By the visual tree: a layout's items need not be its QObject children.
  static QQuickItem* find(QQuickItem* it, const QString& name) {
    if (it->objectName() == name) return it;
    for (QQuickItem* c : it->childItems())
      if (QQuickItem* f = find(c, name)) return f;
    return nullptr;
  }
  QQuickItem* item(const std::string& name) {
    QQuickWindow* w = window();
    return w ? find(w->contentItem(), QString::fromStdString(name)) : nullptr;
  }
  // A QML item's property read as an object (a capture, a saver, a view).
  static QObject* objectProperty(QObject* o, const char* name) {
    return o ? o->property(name).value<QObject*>() : nullptr;
  }
  static QQuickItem* findDisplay(QQuickItem* it) {
    if (!it->isVisible()) return nullptr;
    if (it->inherits("zentrova::DsQuickItem")) return it;
    for (QQuickItem* c : it->childItems())
      if (QQuickItem* f = findDisplay(c)) return f;
    return nullptr;
  }
  static QQuickItem* findType(QQuickItem* it, const char* type) {
    if (!it) return nullptr;
    if (it->inherits(type)) return it;
    for (QQuickItem* c : it->childItems())
      if (QQuickItem* f = findType(c, type)) return f;
    return nullptr;
  }
  QQuickItem* display() {
    QQuickWindow* w = window();
    return w ? findDisplay(w->contentItem()) : nullptr;
  }
  // Retries the step every 50 ms until `done` holds, failing after 60 s.
  bool waitFor(bool done, const char* what) {
    if (done) {
      m_waits = 0;
      return true;
    }
    if (++m_waits > 1200) {
      fail(std::string("still waiting after 60 s: ") + what);
      return false;
    }
    QTimer::singleShot(50, this, [this] { next(); });
    return false;
  }
  bool click(const char* button) {
    QQuickItem* b = item(button);
    if (!b || !b->isEnabled()) return false;
    return QMetaObject::invokeMethod(b, "clicked");
  }
  // The ramp's level is (column + frame number) mod 256: along a row the shown grey rises by
  // one per frame column, and it is the same in another row. Samples near the wrap to 0 are
  // skipped (the scaled texture blends them).
  std::string checkPattern() {
    QQuickItem* d = display();
    if (!d) return "no display item";
    const QImage img = window()->grabWindow();
    const int fw = int(d->width()), fh = int(d->height());
    if (fw < 1024 || fh < 1024) return "the display shows no frame";
    const QRect shown = img.rect().intersected(d->mapRectToScene(d->clipRect()).toRect());
    auto inside = [&](int x, int y) { return shown.contains(d->mapToScene(QPointF(x + 0.5, y + 0.5)).toPoint()); };
    auto grey = [&](int x, int y, int* level) {
      const QRgb c = img.pixel(d->mapToScene(QPointF(x + 0.5, y + 0.5)).toPoint());
      if (std::abs(qRed(c) - qGreen(c)) > 2 || std::abs(qGreen(c) - qBlue(c)) > 2) return false;
      *level = qGreen(c);
      return true;
    };
    int base = -1, checked = 0;
    const int y0 = fh / 2, y1 = fh / 4;
    for (int x = 64; x < fw - 64; x += 97) {
      int a = 0, b = 0;
      if (!inside(x, y0) || !inside(x, y1)) continue;
      if (!grey(x, y0, &a) || !grey(x, y1, &b)) return "no grey pixel at frame column " + std::to_string(x);
      if (std::abs(a - b) > 6) return "rows differ at frame column " + std::to_string(x);
      if (base < 0) {
        base = ((a - x) % 256 + 256) % 256;  // the frame number's part of the level
        continue;
      }
      const int want = (x + base) % 256;
      if (want < 12 || want > 243) continue;
      if (std::abs(a - want) > 8)
        return "frame column " + std::to_string(x) + ": grey " + std::to_string(a) + ", the ramp gives " +
               std::to_string(want);
      ++checked;
    }
    return checked >= 10 ? std::string() : "too few samples";
  }
  // Whatever the camera sends, a shown Mono8 frame is grey and not black: of a grid of samples
  // over the display's visible part at most one in twenty is coloured (overlays), at least a
  // quarter is lit, in several levels.
  std::string checkLit() {
    QQuickItem* d = display();
    if (!d) return "no display item";
    const QImage img = window()->grabWindow();
    const QRect shown = img.rect().intersected(d->mapRectToScene(d->clipRect()).toRect());
    if (shown.width() < 64 || shown.height() < 64) return "the display shows no frame";
    int samples = 0, lit = 0, coloured = 0;
    std::set<int> levels;
    for (int gy = 1; gy < 40; ++gy)
      for (int gx = 1; gx < 40; ++gx) {
        const QRgb c = img.pixel(shown.x() + shown.width() * gx / 40, shown.y() + shown.height() * gy / 40);
        ++samples;
        if (std::abs(qRed(c) - qGreen(c)) > 2 || std::abs(qGreen(c) - qBlue(c)) > 2) {
          ++coloured;  // the view's focus marker lies over the frame
          continue;
        }
        if (qGreen(c) > 16) ++lit;
        levels.insert(qGreen(c) / 8);
      }
    if (coloured * 20 > samples)
      return std::to_string(coloured) + " of " + std::to_string(samples) + " samples not grey";
    if (lit * 4 < samples) return std::to_string(lit) + " of " + std::to_string(samples) + " samples lit";
    return levels.size() >= 4 ? std::string() : "too few grey levels";
  }
  bool idle() {
    if (m_combo.tree().isRefreshing()) return false;
    for (const auto& m : m_combo.findChildren<async_model::tree*>())
      if (m->isRefreshing()) return false;
    return true;
  }
  void fail(const std::string& why) {
    std::cerr << "step " << m_at << " failed: " << why << "\n";
    m_failed = true;
    QCoreApplication::exit(1);
  }
  void next() {
    if (m_at >= m_steps.size()) {
      g_quit = std::chrono::steady_clock::now();
      QCoreApplication::exit(status());
      return;
    }
    const step& s = m_steps[m_at];
    int delay = 50;
    if (s.verb == "idle") {
      if (!waitFor(idle(), "refreshes")) return;
      delay = 300;  // the views catch up with the last results
    } else if (s.verb == "sleep") {
      delay = std::atoi(s.arg.c_str());
    } else if (s.verb == "expand") {
      QQuickItem* v = item(s.arg);
      if (!v) return fail("no item " + s.arg);
      QMetaObject::invokeMethod(v, "expandRecursively", Q_ARG(int, -1), Q_ARG(int, -1));
    } else if (s.verb == "select") {
      const QModelIndex idx = m_combo.tree().toIndex(s.arg, 0);
      QQuickItem* v = item("devsView");
      auto* sel = v ? v->property("selectionModel").value<QItemSelectionModel*>() : nullptr;
      if (!idx.isValid() || !sel) return fail("cannot select " + s.arg);
      sel->setCurrentIndex(idx, QItemSelectionModel::NoUpdate);
    } else if (s.verb == "open") {
      if (!click("openButton")) return fail("no open button to press");
    } else if (s.verb == "frames") {
      QQuickItem* d = display();
      const quint64 shown = d ? d->property("frameCount").toULongLong() : 0;
      if (!waitFor(shown >= std::strtoull(s.arg.c_str(), nullptr, 10), "frames shown")) return;
    } else if (s.verb == "shows") {
      // "shows <objectName> <text>": until that item's text holds the text.
      const std::string name = s.arg.substr(0, s.arg.find(' '));
      const std::string part = s.arg.find(' ') == std::string::npos ? std::string() : s.arg.substr(s.arg.find(' ') + 1);
      QQuickItem* it = item(name);
      const QString told = it && it->isVisible() ? it->property("text").toString() : QString();
      if (!waitFor(told.contains(QString::fromStdString(part)), "a text in the window")) return;
    } else if (s.verb == "failure") {
      QQuickItem* line = item("captureFailure");
      const QString told = line ? line->property("text").toString() : QString();
      if (!waitFor(told.contains(QString::fromStdString(s.arg)), "the capture's failure in the window")) return;
    } else if (s.verb == "pattern") {
      if (const std::string why = checkPattern(); !why.empty()) return fail(why);
    } else if (s.verb == "lit") {
      if (const std::string why = checkLit(); !why.empty()) return fail(why);
    } else if (s.verb == "save") {
      std::istringstream a(s.arg);
      quint64 count = 0;
      std::string folder;
      a >> count >> folder;
      QObject* saver = objectProperty(item("streamOper"), "saveModel");
      if (!saver) return fail("no saver");
      if (!folder.empty()) {
        QDir dir(QDir(m_out).absoluteFilePath(QString::fromStdString(folder)));
        dir.removeRecursively();
        QDir().mkpath(dir.path());
        saver->setProperty("url", QUrl::fromLocalFile(dir.path()));
      }
      saver->setProperty("totalCount", count);
      if (!click("saveButton")) return fail("no save button to press");
    } else if (s.verb == "url") {
      QObject* saver = objectProperty(item("streamOper"), "saveModel");
      if (!saver) return fail("no saver");
      saver->setProperty("url", QUrl::fromLocalFile(QDir(m_out).absoluteFilePath(QString::fromStdString(s.arg))));
    } else if (s.verb == "file") {
      QFile f(QDir(m_out).absoluteFilePath(QString::fromStdString(s.arg)));
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail("cannot make the file " + s.arg);
    } else if (s.verb == "user-files") {
      // "user-files <folder> <n>": the user's own pictures 0.jpg ... (n-1).jpg in the folder
      // (relative to the output folder), each holding the text "the user's <k>".
      std::istringstream a(s.arg);
      std::string folder;
      int n = 0;
      a >> folder >> n;
      const QDir dir(QDir(m_out).absoluteFilePath(QString::fromStdString(folder)));
      QDir().mkpath(dir.path());
      for (int k = 0; k < n; ++k) {
        QFile f(dir.filePath(QString::number(k) + ".jpg"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write("the user's " + QByteArray::number(k)) < 0)
          return fail("cannot make the user's files");
      }
    } else if (s.verb == "written") {
      const QDir dir(QDir(m_out).absoluteFilePath(QString::fromStdString(s.arg)));
      if (!waitFor(!dir.entryList(QDir::Files).isEmpty(), "a written picture")) return;
    } else if (s.verb == "saved") {
      QObject* saver = objectProperty(item("streamOper"), "saveModel");
      if (!saver) return fail("no saver");
      if (!waitFor(!saver->property("running").toBool(), "the saver's end")) return;
    } else if (s.verb == "cycles") {
      QObject* capture = objectProperty(item("streamOper"), "captureModel");
      if (!capture) return fail("no capture");
      const bool running = capture->property("running").toBool();
      const bool opening = m_phase % 2 == 0;
      // Before an open the last cancel has ended the run; before a cancel the run is on.
      if (!waitFor(running != opening, "the capture's answer")) return;
      if (m_phase < 2 * std::atoi(s.arg.c_str())) {
        if (!click("openButton")) return fail("no open/cancel button to press");
        ++m_phase;
        QTimer::singleShot(20, this, [this] { next(); });
        return;
      }
      m_phase = 0;
    } else if (s.verb == "buffers") {
      // The spin box in the open button's row (the save counts have spin boxes of their own).
      QQuickItem* open = item("openButton");
      QQuickItem* spin = open ? findType(open->parentItem(), "QQuickSpinBox") : nullptr;
      if (!spin) return fail("no buffer count on the bar");
      spin->setProperty("value", std::atoi(s.arg.c_str()));
      if (spin->property("value").toInt() != std::atoi(s.arg.c_str())) return fail("buffer count refused");
    } else if (s.verb == "alloc") {
      QObject* capture = objectProperty(item("streamOper"), "captureModel");
      if (!capture) return fail("no capture");
      capture->setProperty("allocMemory", s.arg == "1");
    } else if (s.verb == "remove") {
      const QModelIndex idx = m_combo.tree().toIndex(s.arg, 0);
      m_removed = objectProperty(item("streamOper"), "captureModel");
      auto* capture = qobject_cast<zentrova::ds_capture*>(m_removed.data());
      if (!idx.isValid() || !capture || !capture->running()) return fail("no running page below " + s.arg);
      if (!m_combo.tree().removeRows(idx.row(), 1, idx.parent())) return fail("cannot remove " + s.arg);
      if (!m_removed) return fail("the capture went while the removal notice went round");
      if (capture->running() || capture->capturing()) return fail("the removed stream's capture still runs");
      if (capture->retainedFrames() != 0) return fail("a frame of the removed stream is still held");
    } else if (s.verb == "removed") {
      if (!waitFor(!m_removed && !display(), "the removed page's end")) return;
    } else if (s.verb == "refresh") {
      const QModelIndex idx = m_combo.tree().toIndex(s.arg, 0);
      if (!idx.isValid()) return fail("no module " + s.arg);
      m_combo.tree().refresh(idx);
    } else if (s.verb == "term") {
      // As a user's kill would: the program ends on its own way out.
      ::kill(::getpid(), SIGTERM);
    } else if (s.verb == "press") {
      // A key as the keyboard gives it to the window (Tab, Backtab, Down, Right, Space, ...).
      QQuickWindow* w = window();
      const QKeySequence seq(QString::fromStdString(s.arg));
      if (!w || seq.count() != 1) return fail("cannot press " + s.arg);
      if (!w->isActive()) {
        w->requestActivate();
        if (!waitFor(w->isActive(), "the window active")) return;
      }
      QTest::keyClick(w, seq[0].key(), seq[0].keyboardModifiers());
    } else if (s.verb == "tab-to" || s.verb == "keys-to") {
      // Tab (tab-to <objectName>) or Down (keys-to <module path>) pressed, one key a step, until
      // the keyboard focus is in that item or that module is the tree's current row; 40 at most.
      QQuickWindow* w = window();
      if (!w) return fail("no window");
      bool there = false;
      if (s.verb == "tab-to") {
        for (QQuickItem* f = w->activeFocusItem(); f; f = f->parentItem())
          there = there || f->objectName() == QString::fromStdString(s.arg);
      } else {
        QQuickItem* v = item("devsView");
        auto* sel = v ? v->property("selectionModel").value<QItemSelectionModel*>() : nullptr;
        there = sel && sel->currentIndex() == m_combo.tree().toIndex(s.arg, 0);
      }
      if (!there) {
        if (++m_phase > 40) return fail("40 keys did not reach " + s.arg);
        if (!w->isActive()) w->requestActivate();
        QTest::keyClick(w, s.verb == "tab-to" ? Qt::Key_Tab : Qt::Key_Down);
        QTimer::singleShot(100, this, [this] { next(); });
        return;
      }
      m_phase = 0;
    } else if (s.verb == "focus") {
      // The keyboard focus is on the named item or inside it.
      QQuickWindow* w = window();
      bool inside = false;
      for (QQuickItem* f = w ? w->activeFocusItem() : nullptr; f; f = f->parentItem())
        inside = inside || f->objectName() == QString::fromStdString(s.arg);
      if (!waitFor(inside, "the keyboard focus")) return;
    } else if (s.verb == "current") {
      // The module tree's current row (the one drawn as chosen) is that module.
      QQuickItem* v = item("devsView");
      auto* sel = v ? v->property("selectionModel").value<QItemSelectionModel*>() : nullptr;
      const QModelIndex idx = m_combo.tree().toIndex(s.arg, 0);
      if (!waitFor(sel && idx.isValid() && sel->currentIndex() == idx, "the current module row")) return;
    } else if (s.verb == "save-config") {
      // The "save configs" button, then the dialog's choice of that file (relative to the output
      // folder) accepted.
      if (!click("saveConfigs")) return fail("no save configs button to press");
      QObject* dlg = m_engine.rootObjects().first()->findChild<QObject*>("saveDlg");
      if (!dlg) return fail("no save dialog");
      // What the dialog hands over when accepted (Qt 6.4's own dialog takes no file from outside).
      QMetaObject::invokeMethod(dlg, "close");
      QMetaObject::invokeMethod(
          m_engine.rootObjects().first(), "saveConfig",
          Q_ARG(QVariant, QUrl::fromLocalFile(QDir(m_out).absoluteFilePath(QString::fromStdString(s.arg)))));
    } else if (s.verb == "accessible") {
      // The window as a screen reader reads it, into <name>.a11y.txt: no control without a name.
      if (!QAccessible::isActive()) QAccessible::setActive(true);
      a11y_walk::findings found;
      a11y_walk::walk(QAccessible::queryAccessibleInterface(window()), 0, found);
      QFile f(m_out + "/" + QString::fromStdString(s.arg) + ".a11y.txt");
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(found.dump.toUtf8()) < 0)
        return fail("cannot write the accessibility tree");
      if (!found.unnamed.isEmpty()) return fail("controls without a name: " + found.unnamed.join(" | ").toStdString());
    } else if (s.verb == "shot") {
      QQuickWindow* w = window();
      if (!w) return fail("no window");
      const QString base = m_out + "/" + QString::fromStdString(s.arg);
      if (!w->grabWindow().save(base + ".png")) return fail("cannot write " + base.toStdString() + ".png");
      QFile f(base + ".txt");
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail("cannot write the item tree");
      QTextStream out(&f);
      out << "title: " << w->title() << "\n";
      dumpItem(out, w->contentItem(), 0);
    } else {
      return fail("unknown step " + s.verb);
    }
    ++m_at;
    QTimer::singleShot(delay, this, [this] { next(); });
  }

  QQmlApplicationEngine& m_engine;
  zentrova::gentl_combo& m_combo;
  std::vector<step> m_steps;
  QString m_out;
  size_t m_at = 0;
  int m_waits = 0;
  int m_phase = 0;
  QPointer<QObject> m_removed;
  bool m_failed = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: legacy_viewer_shot <producer file> <script> <output folder>\n";
    return 2;
  }
  std::vector<step> steps = readScript(argv[2]);
  const QString out = QString::fromLocal8Bit(argv[3]);
  std::unique_ptr<driver> d;
  int qt_argc = 1;
  const int rc =
      zentrova::viewer_main(argv[1], qt_argc, argv, [&](QQmlApplicationEngine& engine, zentrova::gentl_combo& combo) {
        d = std::make_unique<driver>(engine, combo, std::move(steps), out);
      });
  if (g_quit != std::chrono::steady_clock::time_point{})
    std::cout
        << "quit took "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_quit).count()
        << " ms\n";
  return rc;
}
