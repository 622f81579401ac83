// viewer_shot: the viewer program, started by its own start-up code, driven by a step script.
// Each step selects, clicks, captures, opens or switches something; `shot NAME` saves NAME.png and
// the item-tree dump NAME.txt, and the `expect-*` steps check what the last shot shows. The log
// and the settings stay in the output folder. Exit status 0 when every step and check passed.
//
//   viewer_shot --script <file> --out <folder> [--cti <producer>] [--config <settings file>]
//               [--config-home <folder>]   (the settings folder, which two runs may share)
#include <QAccessible>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMap>
#include <QProcess>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "../../../gentl_datastream/tests/alloc_failure.h"
#include "../hosts/host_support.h"
#include "../quick/a11y_walk.h"
#include "async_model/async_model_cmm.h"
#include "async_model/async_tree.h"
#include "gentl_datastream/ds_capture.h"
#include "vv_app/viewer_app.h"
#include "vv_combo/gentl_combo.h"

using namespace host_support;

namespace {

QElapsedTimer g_quit_clock;
qint64 g_log_start = 0;  // size of the log file before this run

// Pointer events the window received: a keyboard-only walk must not have any.
class pointer_counter : public QObject {
 public:
  int presses = 0;
  int keys = 0;  // key presses the window received, from any source

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick ||
        e->type() == QEvent::TouchBegin || e->type() == QEvent::Wheel)
      ++presses;
    if (e->type() == QEvent::KeyPress) ++keys;
    return false;
  }
};
pointer_counter g_pointer;

struct shot_state {
  QString out;
  QImage image;
  QString dump_text;
};

QQuickItem* find_any(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* c : item->childItems())
    if (QQuickItem* found = find_any(c, name)) return found;
  return nullptr;
}

// The visible item showing exactly `text` (menu entries, tabs).
QQuickItem* find_text(QQuickItem* item, const QString& text) {
  if (!item->isVisible()) return nullptr;
  for (QQuickItem* c : item->childItems())
    if (QQuickItem* found = find_text(c, text)) return found;
  if (item->property("text").toString() == text && item->inherits("QQuickAbstractButton")) return item;
  return nullptr;
}

QObject* find_object(QObject* root, const QString& name) {
  if (root->objectName() == name) return root;
  if (auto* o = root->findChild<QObject*>(name)) return o;
  if (auto* w = qobject_cast<QQuickWindow*>(root))
    if (QQuickItem* i = find_any(w->contentItem(), name)) return i;
  return nullptr;
}

// Whether the item's middle can be seen: inside the window and every clipping item above it (the
// stream page keeps every stream's delegate, scrolled out of sight).
bool on_screen(QQuickItem* item) {
  const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  for (QQuickItem* p = item; p; p = p->parentItem())
    if (p->clip() && !p->mapRectToScene(QRectF(0, 0, p->width(), p->height())).contains(c)) return false;
  return QRectF(QPointF(0, 0), item->window()->size()).contains(c);
}

// The visible item of that name that can be seen, as a user would pick it; "a/b" is the b inside a.
QQuickItem* find_seen(QQuickItem* item, const QString& name) {
  if (!item || !item->isVisible()) return nullptr;
  if (const qsizetype slash = name.indexOf('/'); slash > 0)
    return find_seen(find_seen(item, name.left(slash)), name.mid(slash + 1));
  if (item->objectName() == name && on_screen(item)) return item;
  for (QQuickItem* c : item->childItems())
    if (QQuickItem* found = find_seen(c, name)) return found;
  return nullptr;
}

// The largest frame display that can be seen (every stream keeps one, scrolled out of sight).
zentrova::DsQuickItem* seen_display(QQuickItem* item) {
  if (!item->isVisible()) return nullptr;
  auto* best = qobject_cast<zentrova::DsQuickItem*>(item);
  if (best && !on_screen(best)) best = nullptr;
  for (QQuickItem* c : item->childItems())
    if (auto* d = seen_display(c); d && (!best || d->width() * d->height() > best->width() * best->height())) best = d;
  return best;
}

int count_seen(QQuickItem* item, const QString& name) {
  if (!item->isVisible()) return 0;
  int n = item->objectName() == name && on_screen(item) ? 1 : 0;
  for (QQuickItem* c : item->childItems()) n += count_seen(c, name);
  return n;
}

// Every visible item that can be seen whose objectName is `name`, or starts with it when `name`
// ends in "*".
void seen_named(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
  if (!item->isVisible()) return;
  const bool prefix = name.endsWith('*');
  const QString n = prefix ? name.chopped(1) : name;
  if ((prefix ? item->objectName().startsWith(n) : item->objectName() == n) && !item->objectName().isEmpty() &&
      on_screen(item))
    out << item;
  for (QQuickItem* c : item->childItems()) seen_named(c, name, out);
}

// The part of the item the user sees: its rectangle cut by the window and every clipping item
// above it.
QRectF seen_rect(QQuickItem* item) {
  QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  for (QQuickItem* p = item->parentItem(); p; p = p->parentItem())
    if (p->clip()) r &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
  return r & QRectF(QPointF(0, 0), item->window()->size());
}

// The visible item showing exactly `text`, whatever its kind (a list entry's label), deepest first.
QQuickItem* find_shown(QQuickItem* item, const QString& text) {
  if (!item->isVisible()) return nullptr;
  for (QQuickItem* c : item->childItems())
    if (QQuickItem* found = find_shown(c, text)) return found;
  return item->property("text").toString() == text ? item : nullptr;
}

// Every object of that name in the visual tree, items and the objects they hold (popups).
void named_objects(QQuickItem* item, const QString& name, QList<QObject*>& out) {
  if (item->objectName() == name) out << item;
  for (QObject* c : item->children())
    if (!qobject_cast<QQuickItem*>(c) && c->objectName() == name) out << c;
  for (QQuickItem* c : item->childItems()) named_objects(c, name, out);
}

// Module tree rows of one type in tree order.
void rows_of(QAbstractItemModel* m, const QModelIndex& parent, const QString& type, QModelIndexList& out) {
  for (int r = 0; r < m->rowCount(parent); ++r) {
    const QModelIndex i = m->index(r, 0, parent);
    if (m->data(i, async_model::TypeRole).toString() == type) out << i;
    rows_of(m, i, type, out);
  }
}

// The row of the feature tree of the feature `name` (invalid when none).
QModelIndex feature_row(QAbstractItemModel* m, const QModelIndex& parent, const QString& name) {
  for (int r = 0; m && r < m->rowCount(parent); ++r) {
    const QModelIndex i = m->index(r, 0, parent);
    if (i.data(async_model::PNameRole).toString() == name) return i;
    if (const QModelIndex found = feature_row(m, i, name); found.isValid()) return found;
  }
  return {};
}

// Keys as the keyboard gives them to the window's focus item.
void send_key(QQuickWindow* win, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(win, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(win, &release);
}

void double_click(QQuickWindow* win, QQuickItem* item) {
  click(win, item);
  const QPointF p = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  const QPointF g = win->mapToGlobal(p);
  QMouseEvent dbl(QEvent::MouseButtonDblClick, p, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(win, &dbl);
  QMouseEvent release(QEvent::MouseButtonRelease, p, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(win, &release);
}

// The frames of the file's first video stream as ffprobe counts them (-1 when it cannot read it).
long probe_frames(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                      "stream=codec_name,width,height,nb_read_frames", "-of", "default=noprint_wrappers=1", path});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return -1;
  const QString out = QString::fromUtf8(p.readAllStandardOutput());
  std::fprintf(stderr, "ffprobe %s: %s\n", qPrintable(path), qPrintable(out.simplified()));
  const qsizetype at = out.indexOf("nb_read_frames=");
  return at < 0 ? -1 : out.mid(at + 15).section('\n', 0, 0).trimmed().toLong();
}

// The share of pixels brighter than near-black inside the item's rectangle of the image.
double lit_share(const QImage& img, QQuickItem* item) {
  const QRect r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toRect() & img.rect();
  long lit = 0, all = 0;
  for (int y = r.top(); y < r.bottom(); y += 2)
    for (int x = r.left(); x < r.right(); x += 2, ++all)
      if (qGray(img.pixel(x, y)) > 24) ++lit;
  return all ? double(lit) / double(all) : 0.0;
}

zentrova::ds_capture* current_capture(QObject* root, zentrova::gentl_combo& combo) {
  QObject* page = root->property("streamPage").value<QObject*>();
  const QString path = page ? page->property("__currentPath").toString() : QString();
  return combo.captureOf(path.toStdString());
}

class runner {
 public:
  runner(zentrova::viewer_session& s, QString out, QStringList steps)
      : s_(s), out_(std::move(out)), steps_(std::move(steps)) {
    root_ = s_.engine.rootObjects().first();
    win_ = qobject_cast<QQuickWindow*>(root_);
  }

  int run() {
    for (const QString& raw : steps_) {
      const QString line = raw.trimmed();
      if (line.isEmpty() || line.startsWith('#')) continue;
      std::fprintf(stderr, "step: %s\n", qPrintable(line));
      const QString verb = line.section(' ', 0, 0);
      const QString rest = line.section(' ', 1).trimmed();
      if (verb == "quit") return quit();
      if (!step(verb, rest)) check(false, "step understood: " + line);
    }
    check(g_warnings.isEmpty(), "no QML warning (" + g_warnings.join(" | ") + ")");
    return g_failures ? 1 : 0;
  }

 private:
  // The number the feature page's current tree shows for the feature; -1 when it shows none.
  qlonglong feature_value(const QString& name) {
    QObject* page = root_->property("featureView").value<QObject*>();
    auto* model = page ? page->property("currentModel").value<QAbstractItemModel*>() : nullptr;
    const QModelIndex row = feature_row(model, {}, name);
    if (!row.isValid()) return -1;
    bool number = false;
    // The value column shows the number as the user reads it.
    const qlonglong v = row.siblingAtColumn(1).data(Qt::DisplayRole).toLongLong(&number);
    return number ? v : -1;
  }

  bool step(const QString& verb, const QString& rest) {
    const QStringList a = rest.split(' ', Qt::SkipEmptyParts);
    QQuickItem* top = win_->contentItem();
    if (verb == "wait") {
      settle(rest.toInt());
    } else if (verb == "wait-streams") {
      auto* devs = static_cast<async_model::tree*>(s_.combo.devs());
      const auto n = static_cast<std::size_t>(rest.toInt());
      check(wait_for(
                [&] {
                  if (!devs->isRefreshing() && s_.combo.captureCount() < n) devs->refresh(false, QModelIndex());
                  return s_.combo.captureCount() >= n && !devs->isRefreshing();
                },
                60000),
            "module tree holds " + rest + " streams");
    } else if (verb == "load") {
      s_.combo.loadCti(expand(rest));
      static_cast<async_model::tree*>(s_.combo.devs())->refresh(false, QModelIndex());
    } else if (verb == "expand") {
      QObject* view = root_->property("moduleView").value<QObject*>();
      QMetaObject::invokeMethod(view->property("currentView").value<QObject*>(), "expandRecursively");
    } else if (verb == "select" && a.size() == 2) {
      // The n-th module of that type, or the first whose path holds the text.
      QModelIndexList rows;
      rows_of(s_.combo.devs(), {}, a[0], rows);
      bool number = false;
      int n = a[1].toInt(&number);
      if (!number) {
        n = 0;
        while (n < rows.size() && !rows[n].data(async_model::PathRole).toString().contains(a[1])) ++n;
      }
      if (n >= rows.size()) return check(false, "a module " + rest), true;
      const QString path = rows[n].data(async_model::PathRole).toString();
      QMetaObject::invokeMethod(root_->property("moduleView").value<QObject*>(), "setCurrent", Q_ARG(QVariant, path));
      // A stream comes to the front of the stream page: its own buttons are the ones seen.
      if (a[0] == "TLDataStream")
        check(wait_for(
                  [&] {
                    QQuickItem* oper = find_seen(top, "streamOper");
                    return count_seen(top, "streamOper") == 1 &&
                           oper->property("capture").value<QObject*>() == s_.combo.captureOf(path.toStdString());
                  },
                  10000),
              "stream page shows " + path);
    } else if (verb == "click") {
      QQuickItem* item = nullptr;
      check(wait_for([&] { return (item = find_seen(top, rest)) != nullptr; }, 10000), "visible " + rest);
      if (item) click(win_, item);
    } else if (verb == "wait-seen") {
      check(wait_for([&] { return find_seen(top, rest) != nullptr; }, 30000), "visible " + rest);
    } else if (verb == "click-shown") {
      QQuickItem* item = nullptr;
      check(wait_for([&] { return (item = find_shown(top, expand(rest))) != nullptr; }, 10000), "shown " + rest);
      if (item) click(win_, item);
    } else if (verb == "remove") {
      // What an earlier run left must not pass for this run's file.
      const QString path = expand(rest);
      const QFileInfo at(path);
      check(!at.exists() || (at.isDir() && !at.isSymLink() ? QDir(path).removeRecursively() : QFile::remove(path)),
            "removed " + path);
    } else if (verb == "wait-closed") {
      // Dialogs of that name are gone, their closing animation and modal shade too (they take
      // the clicks). A stream's dialogs live in its delegate, which no object owns.
      QList<QObject*> dialogs;
      named_objects(top, rest, dialogs);
      check(!dialogs.isEmpty() && wait_for(
                                      [&] {
                                        return std::none_of(dialogs.begin(), dialogs.end(),
                                                            [](QObject* d) { return d->property("visible").toBool(); });
                                      },
                                      10000),
            rest + " closed");
    } else if (verb == "click-every-menu") {
      // Each menu title clicked where a user clicks it; the window stays, and an opened menu is
      // closed again. What lies at the title's middle takes the click (a window button there would
      // close the window).
      QList<QQuickItem*> titles;
      seen_named(top, "menuTitle_*", titles);
      check(titles.size() == 7, QString("7 menu titles seen (%1)").arg(titles.size()));
      for (QQuickItem* t : titles) {
        const QString name = t->objectName();
        click(win_, t);
        settle(300);
        check(win_->isVisible() && win_->visibility() != QWindow::Hidden, "window still there after clicking " + name);
        QObject* menu = t->property("menu").value<QObject*>();
        const bool opens = t->isEnabled();
        check(!menu || menu->property("opened").toBool() == opens ||
                  wait_for([&] { return menu->property("opened").toBool() == opens; }, 3000),
              name + (opens ? " opened its menu" : " opened nothing"));
        if (menu && menu->property("visible").toBool()) QMetaObject::invokeMethod(menu, "close");
        settle(300);
      }
    } else if (verb == "expect-apart") {
      // The items (a name ending in "*" takes every item so named) lie wholly in the window and
      // none covers another.
      QList<QQuickItem*> items;
      for (const QString& n : a) {
        QList<QQuickItem*> found;
        seen_named(top, n, found);
        check(!found.isEmpty(), "seen " + n);
        items << found;
      }
      const QRectF window(QPointF(0, 0), win_->size());
      for (int i = 0; i < items.size(); ++i) {
        const QRectF ri = items[i]->mapRectToScene(QRectF(0, 0, items[i]->width(), items[i]->height()));
        check(window.adjusted(-0.5, -0.5, 0.5, 0.5).contains(ri),
              items[i]->objectName() + " " + rect_text(ri) + " inside the window");
        for (int j = i + 1; j < items.size(); ++j) {
          const QRectF rj = items[j]->mapRectToScene(QRectF(0, 0, items[j]->width(), items[j]->height()));
          const QRectF both = ri & rj;
          check(both.width() < 0.5 || both.height() < 0.5, items[i]->objectName() + " " + rect_text(ri) + " and " +
                                                               items[j]->objectName() + " " + rect_text(rj) + " apart");
        }
      }
    } else if (verb == "expect-whole") {
      // Every item so named is seen whole: nothing of it is cut by the window or a clipping pane.
      for (const QString& n : a) {
        QList<QQuickItem*> found;
        seen_named(top, n, found);
        check(!found.isEmpty(), "seen " + n);
        for (QQuickItem* i : found) {
          const QRectF all = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
          const QRectF seen = seen_rect(i);
          check(std::abs(all.width() - seen.width()) < 1 && std::abs(all.height() - seen.height()) < 1,
                n + " whole: " + rect_text(all) + " seen " + rect_text(seen));
        }
      }
    } else if (verb == "expect-focus") {
      // The keyboard focus is on the named item or inside it.
      const auto inside = [&] {
        for (QQuickItem* f = win_->activeFocusItem(); f; f = f->parentItem())
          if (f->objectName() == rest) return true;
        return false;
      };
      QQuickItem* f = win_->activeFocusItem();
      check(wait_for(inside, 5000),
            "keyboard focus in " + rest + " (on " +
                (f ? QString(f->metaObject()->className()) + " " + f->objectName() : "nothing") + ")");
    } else if (verb == "press-until" && a.size() >= 2) {
      // A key pressed until the keyboard focus reaches the named item (at most 60 times).
      const QKeySequence seq(a[0]);
      const auto inside = [&] {
        for (QQuickItem* f = win_->activeFocusItem(); f; f = f->parentItem())
          if (f->objectName() == a[1]) return true;
        return false;
      };
      int n = 0;
      while (!inside() && n < 60 && seq.count() == 1) {
        QTest::keyClick(win_, seq[0].key(), seq[0].keyboardModifiers());
        settle(100);
        ++n;
      }
      check(inside(), QString("%1 pressed %2 times reaches %3").arg(a[0]).arg(n).arg(a[1]));
    } else if (verb == "tab-walk" && a.size() == 2) {
      // Tab (or Backtab) pressed that many times; at every stop the keyboard focus must be on
      // something the user sees (every item above it visible, its middle inside the window and
      // every clipping pane) and, within the feature page, on the level shown. A stop on a level
      // not shown gets "1" and Enter, as a user typing there would: the write then shows in the log.
      const QKeySequence seq(a[0]);
      QObject* page = root_->property("featureView").value<QObject*>();
      const int presses = a[1].toInt();
      int bad = 0;
      for (int i = 0; i < presses && seq.count() == 1; ++i) {
        QTest::keyClick(win_, seq[0].key(), seq[0].keyboardModifiers());
        settle(60);
        QQuickItem* f = win_->activeFocusItem();
        if (!f || f == win_->contentItem()) continue;
        bool shown = true;
        for (QQuickItem* p = f; p; p = p->parentItem()) shown = shown && p->isVisible();
        auto* current = page ? page->property("currentView").value<QQuickItem*>() : nullptr;
        auto* feature = qobject_cast<QQuickItem*>(page);
        bool in_page = false, in_current = false;
        for (QQuickItem* p = f; p; p = p->parentItem()) {
          in_page = in_page || p == feature;
          in_current = in_current || p == current;
        }
        // A feature tree of the page that is not the one shown: a level the user does not see.
        bool other_level = false;
        if (in_page && !in_current)
          for (QQuickItem* p = f; p; p = p->parentItem())
            other_level = other_level || (p != current && p->inherits("QQuickTreeView"));
        const QString who = QString(f->metaObject()->className()) + " " + f->objectName();
        if (!shown || !on_screen(f) || other_level) {
          ++bad;
          check(false, QString("%1 %2: focus on %3 %4")
                           .arg(a[0])
                           .arg(i + 1)
                           .arg(who, other_level ? "on a level not shown" : "outside the visible panes"));
          if (other_level) {
            send_key(win_, 0, "1");
            send_key(win_, Qt::Key_Return, "\r");
          }
        }
      }
      check(bad == 0, QString("%1 pressed %2 times: every stop seen").arg(a[0]).arg(presses));
    } else if (verb == "type-keys") {
      // Text typed into whatever holds the keyboard focus, without touching anything first.
      for (const QChar ch : expand(rest)) send_key(win_, 0, QString(ch));
      settle(100);
    } else if (verb == "expect-untruncated") {
      // A seen label of that name shows its whole text (no "…").
      QQuickItem* item = find_seen(top, rest);
      check(item && wait_for([&] { return !item->property("truncated").toBool(); }, 5000), rest + " not cut");
    } else if (verb == "expect-no-pointer") {
      check(g_pointer.presses == 0, QString("no pointer event (%1)").arg(g_pointer.presses));
    } else if (verb == "fail-allocation" && a.size() == 2) {
      // The capture's allocations of that many bytes fail after `skip` of them, as when memory
      // runs out while its buffers are made.
      alloc_failure::arm(a[0].toULongLong(), a[1].toInt(), "dscapture");
    } else if (verb == "expect-allocation-failed") {
      check(wait_for([] { return alloc_failure::failed() > 0; }, 30000),
            QString("an allocation failed (%1)").arg(alloc_failure::failed()));
      alloc_failure::disarm();
    } else if (verb == "wait-file") {
      const QString path = expand(rest);
      check(wait_for([&] { return QFileInfo::exists(path); }, 120000), "file appeared: " + path);
    } else if (verb == "expect-style") {
      check(QQuickStyle::name() == expand(rest), "controls style " + QQuickStyle::name() + " is " + expand(rest));
    } else if (verb == "expect-text" && a.size() >= 2) {
      // A visible item of that name comes to show the text (a result line, a label).
      const QString part = expand(rest.section(' ', 1));
      check(wait_for([&] { return shows_text(top, a[0], part); }, 15000), a[0] + " shows " + part);
    } else if (verb == "expect-table-row") {
      // A record of the log table, scrolled into view or not.
      QQuickItem* table = find_visible(top, "logTable");
      const QVariantList rows =
          table ? QQmlProperty::read(table->property("model").value<QObject*>(), "rows").toList() : QVariantList();
      const QString part = expand(rest);
      const bool found = std::any_of(rows.begin(), rows.end(), [&](const QVariant& r) {
        return r.toMap().value("message").toString().contains(part);
      });
      check(found, "log table holds " + part);
    } else if (verb == "expect-no-table-level") {
      // No record of the log table at these levels: a normal road logs none.
      QQuickItem* table = find_visible(top, "logTable");
      const QVariantList rows =
          table ? QQmlProperty::read(table->property("model").value<QObject*>(), "rows").toList() : QVariantList();
      QStringList seen;
      for (const QVariant& r : rows)
        if (a.contains(r.toMap().value("level").toString()))
          seen << r.toMap().value("level").toString() + " " + r.toMap().value("message").toString();
      check(table && seen.isEmpty(), "log table holds no " + rest + " row (" + seen.join(" | ") + ")");
    } else if (verb == "remember-feature" && a.size() == 1) {
      // The number the feature page's tree shows for the feature now (a later step compares),
      // once the tree has one.
      wait_for([&] { return (feature_values_[a[0]] = feature_value(a[0])) >= 0; }, 15000);
      std::fprintf(stderr, "%s = %lld\n", qPrintable(a[0]), static_cast<long long>(feature_values_[a[0]]));
    } else if (verb == "expect-feature-grows" && a.size() == 1) {
      // The tree reads the feature again by itself (its polling time) and shows a larger number.
      const qlonglong before = feature_values_.value(a[0], -1);
      qlonglong now = before;
      const bool grew = wait_for([&] { return (now = feature_value(a[0])) > before; }, 20000);
      check(before >= 0 && grew, a[0] + " grew from " + QString::number(before) + " to " + QString::number(now));
    } else if (verb == "expect-inside" && a.size() == 2) {
      // The item lies wholly inside the other one (nothing of it cut off), once the layout has
      // settled; "window" is the window's content, "screen" the screen's free area.
      const bool screen = a[1] == "screen";
      const auto rect = [&](QQuickItem* i) {
        return i->mapRectToScene(QRectF(0, 0, i->width(), i->height()))
            .translated(screen ? win_->position() : QPoint());
      };
      const auto inside = [&] {
        QQuickItem* inner = a[0] == "window" ? top : find_seen(top, a[0]);
        QQuickItem* outer = a[1] == "window" ? top : screen ? nullptr : find_seen(top, a[1]);
        const QRectF within = screen ? QRectF(win_->screen()->availableGeometry()) : outer ? rect(outer) : QRectF();
        return inner && !within.isEmpty() && within.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rect(inner));
      };
      check(wait_for(inside, 10000), a[0] + " lies inside " + a[1]);
    } else if (verb == "click-text") {
      QQuickItem* item = nullptr;
      check(wait_for([&] { return (item = find_text(top, rest)) != nullptr; }, 10000), "visible text " + rest);
      if (item) click(win_, item);
    } else if (verb == "open" || verb == "close") {
      QObject* o = find_object(root_, rest);
      check(o && QMetaObject::invokeMethod(o, verb.toUtf8().constData()), verb + " " + rest);
    } else if (verb == "call" && a.size() >= 3) {
      // A function of a visible item with one text argument.
      QQuickItem* item = find_seen(top, a[0]);
      const QString arg = expand(rest.section(' ', 2));
      check(item && QMetaObject::invokeMethod(item, a[1].toUtf8().constData(), Q_ARG(QVariant, arg)), "call " + rest);
    } else if (verb == "set" && a.size() >= 3) {
      QObject* o = find_object(root_, a[0]);
      const QString value = expand(rest.section(' ', 2));
      check(o && QQmlProperty::write(o, a[1], value), "set " + rest);
    } else if (verb == "capture") {
      zentrova::ds_capture* c = nullptr;
      check(wait_for([&] { return (c = current_capture(root_, s_.combo)) != nullptr; }, 10000), "a current stream");
      if (!c) return true;
      if (rest == "start") {
        check(c->prepare() && c->start(), "capture started");
        check(wait_for([&] { return c->capturing(); }, 30000), "capturing");
      } else {
        c->cancel();
        check(wait_for([&] { return !c->running(); }, 30000), "capture stopped");
      }
    } else if (verb == "type" && a.size() >= 2) {
      // Into a visible text field, as a user does: click it, select what it holds, type.
      QQuickItem* field = nullptr;
      check(wait_for([&] { return (field = find_seen(top, a[0])) != nullptr; }, 10000), "visible " + a[0]);
      if (!field) return true;
      click(win_, field);
      QMetaObject::invokeMethod(field, "selectAll");
      for (const QChar ch : expand(rest.section(' ', 1))) send_key(win_, 0, QString(ch));
      settle(100);
    } else if (verb == "key") {
      const int key = rest == "Return" ? Qt::Key_Return : rest == "Escape" ? Qt::Key_Escape : 0;
      check(key != 0, "known key " + rest);
      send_key(win_, key, rest == "Return" ? QString("\r") : QString());
    } else if (verb == "press") {
      // Keys as the window system hands them over, shortcuts and focus moves included: Tab,
      // Backtab, Alt+<letter>.
      const QKeySequence seq(rest);
      check(seq.count() == 1, "known keys " + rest);
      // Shortcuts act in the active window only; without a window manager nobody activates it.
      if (!win_->isActive()) {
        win_->requestActivate();
        check(wait_for([&] { return win_->isActive(); }, 5000), "window active");
      }
      if (seq.count() == 1) {
        const QKeyCombination k = seq[0];
        QTest::keyClick(win_, k.key(), k.keyboardModifiers());
        settle(200);
      }
    } else if (verb == "move" && a.size() == 2) {
      // The window moved through the X server (xdotool, as a window manager leaves it at the end of
      // a drag), in the X screen's pixels; the step ends once the window system has told the window.
      const QPoint before = win_->position();
      QProcess p;
      p.start("xdotool", {"windowmove", QString::number(win_->winId()), a[0], a[1]});
      check(p.waitForFinished(10000) && p.exitCode() == 0, "xdotool windowmove " + rest);
      check(wait_for([&] { return win_->position() != before; }, 10000),
            QString("window moved from %1,%2").arg(before.x()).arg(before.y()));
      std::fprintf(stderr, "window at %d,%d %dx%d on %s\n", win_->x(), win_->y(), win_->width(), win_->height(),
                   qPrintable(win_->screen()->name()));
      for (QScreen* sc : QGuiApplication::screens())
        std::fprintf(stderr, "  screen %s %d,%d %dx%d\n", qPrintable(sc->name()), sc->geometry().x(),
                     sc->geometry().y(), sc->geometry().width(), sc->geometry().height());
    } else if (verb == "press-x") {
      // A key as a user types it: through the X server (xdotool) to the window that has the input
      // focus, the window system's road; the step ends once the window received it.
      if (!win_->isActive()) {
        win_->requestActivate();
        check(wait_for([&] { return win_->isActive(); }, 5000), "window active");
      }
      const int before = g_pointer.keys;
      QProcess p;
      p.start("xdotool", {"key", rest});
      check(p.waitForFinished(10000) && p.exitCode() == 0, "xdotool key " + rest);
      check(wait_for([&] { return g_pointer.keys > before; }, 10000), "key " + rest + " reached the window");
      settle(100);
    } else if (verb == "double-click-shown") {
      QQuickItem* item = nullptr;
      check(wait_for([&] { return (item = find_shown(top, expand(rest))) != nullptr; }, 10000), "shown " + rest);
      if (item) double_click(win_, item);
    } else if (verb == "expect-enabled" && a.size() == 2) {
      QQuickItem* item = nullptr;
      check(wait_for([&] { return (item = find_seen(top, a[0])) != nullptr; }, 10000), "visible " + a[0]);
      const bool want = a[1] == "true";
      check(item && wait_for([&] { return item->isEnabled() == want; }, 5000), a[0] + " enabled is " + a[1]);
    } else if (verb == "expect-systems") {
      // Producer rows once the tree is quiet again.
      auto* devs = static_cast<async_model::tree*>(s_.combo.devs());
      QModelIndexList rows;
      const bool quiet = wait_for([&] { return !devs->isRefreshing(); }, 30000);
      rows_of(s_.combo.devs(), {}, "TLSystem", rows);
      check(quiet && rows.size() == rest.toInt(), QString("%1 producer rows (%2)").arg(rest).arg(rows.size()));
    } else if (verb == "expect-eval") {
      // A QML expression in the window's own context, and the text it must give.
      const QString expr = rest.section(" => ", 0, 0), want = expand(rest.section(" => ", 1));
      QQmlExpression e(qmlContext(root_), root_, expr);
      QString got;
      const bool ok = wait_for(
          [&] {
            got = e.evaluate().toString();
            return !e.hasError() && got == want;
          },
          10000);
      check(ok, expr + " is " + want + " (" + got + e.error().toString() + ")");
    } else if (verb == "eval") {
      // A QML expression in the window's context, run for its effect (a setting, a list).
      QQmlExpression e(qmlContext(root_), root_, expand(rest));
      e.evaluate();
      check(!e.hasError(), "eval " + rest + " " + e.error().toString());
    } else if (verb == "write-file" && a.size() >= 2) {
      QFile f(expand(a[0]));
      const QByteArray text = expand(rest.section(' ', 1)).toUtf8() + '\n';
      check(f.open(QIODevice::WriteOnly) && f.write(text) == text.size(), "written " + a[0]);
      f.close();
      written_[expand(a[0])] = {text, file_id(expand(a[0]))};
    } else if ((verb == "expect-file-kept" || verb == "expect-file-replaced") && a.size() == 1) {
      // A file of write-file: still the very file with its text, or a whole new file (another
      // inode, as a write beside it and a rename make) with other, non-empty text.
      const QString path = expand(rest);
      const auto it = written_.constFind(path);
      QFile f(path);
      const QByteArray now = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
      const QString id = file_id(path);
      if (it == written_.constEnd())
        check(false, path + " was made by write-file");
      else if (verb == "expect-file-kept")
        check(now == it->first && id == it->second, "kept as written: " + path);
      else
        check(!now.isEmpty() && now != it->first && !id.isEmpty() && id != it->second,
              "replaced by a new file: " + path + " (" + it->second + " -> " + id + "), starting " +
                  QString::fromUtf8(now.left(60)));
    } else if (verb == "request-size" && a.size() == 2) {
      // A size asked of the window (as a window manager or a user drag would); what it takes
      // is checked by the steps after this one.
      win_->resize(a[0].toInt(), a[1].toInt());
      settle(800);
      std::fprintf(stderr, "window asked for %s, is %dx%d\n", qPrintable(rest), win_->width(), win_->height());
    } else if (verb == "expect-focus-frame") {
      // The item holding the keyboard focus shows that it does (the style's visual focus).
      QQuickItem* f = win_->activeFocusItem();
      const bool visual = f && f->property("visualFocus").toBool();
      check(visual, "visible keyboard focus on " +
                        (f ? QString(f->metaObject()->className()) + " " + f->objectName() : QString("nothing")));
    } else if (verb == "expect-focus-frame-on") {
      // The window's focus frame is drawn around the named item, which holds the keyboard focus.
      QQuickItem* frame =
          find_any(win_->contentItem()->parentItem() ? win_->contentItem()->parentItem() : top, "focusFrame");
      QQuickItem* item = find_seen(top, rest);
      const auto framed = [&] {
        if (!frame || !item || !frame->isVisible()) return false;
        const QRectF f = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
        const QRectF i = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        return f.contains(i) && f.width() <= i.width() + 8 && f.height() <= i.height() + 8;
      };
      check(wait_for(framed, 5000), "focus frame around " + rest);
    } else if (verb == "expect-geometry-kept") {
      // Every named pane has the place it had at the last keep-geometry.
      for (const QString& name : kept_.keys()) {
        QQuickItem* i = find_seen(top, name);
        const QRectF r = i ? i->mapRectToScene(QRectF(0, 0, i->width(), i->height())) : QRectF();
        check(r == kept_[name], name + " geometry kept: " + rect_text(kept_[name]) + " -> " + rect_text(r));
      }
    } else if (verb == "keep-geometry") {
      kept_.clear();
      for (const QString& name : a) {
        QQuickItem* i = find_seen(top, name);
        check(i != nullptr, "visible " + name);
        if (i) kept_[name] = i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
      }
    } else if (verb == "resize" && a.size() == 2) {
      win_->resize(a[0].toInt(), a[1].toInt());
      check(wait_for([&] { return win_->width() == a[0].toInt() && win_->height() == a[1].toInt(); }, 10000),
            "window is " + rest);
      settle(500);
    } else if (verb == "expect-log") {
      // The log file is written by the logging thread: wait for the line to get there.
      const QString part = expand(rest);
      check(wait_for([&] { return run_log().contains(part); }, 15000), "log holds " + part);
    } else if (verb == "expect-no-log") {
      // Checked after an expect-log of a later line: records reach the file in order.
      const QString part = expand(rest);
      check(!run_log().contains(part), "log lacks " + part);
    } else if (verb == "expect-file") {
      const QString path = expand(rest);
      check(wait_for([&] { return QFileInfo(path).size() > 0; }, 15000), "file written: " + path);
    } else if (verb == "expect-images" && a.size() == 2) {
      // "expect-images <folder> <W>x<H>": the folder holds pictures, each of that size.
      const QDir dir(expand(a[0]));
      const QStringList files = dir.entryList({"*.png", "*.jpg", "*.bmp", "*.tiff"}, QDir::Files);
      check(!files.isEmpty(), "pictures in " + dir.path());
      for (const QString& f : files) {
        const QImage img(dir.filePath(f));
        const QString size = QString("%1x%2").arg(img.width()).arg(img.height());
        check(size == a[1], f + " is " + size + ", " + a[1] + " expected");
      }
    } else if (verb == "expect-video") {
      const QString path = expand(rest);
      check(probe_frames(path) > 0, "ffprobe reads video frames from " + path);
    } else if (verb == "expect-live") {
      // The live frame of the stream page is a picture, not the black of no frame.
      zentrova::DsQuickItem* view = seen_display(top);
      const double share = view ? lit_share(last_.image, view) : 0.0;
      check(share > 0.2, QString("live frame is not black (%1 % lit)").arg(share * 100, 0, 'f', 1));
    } else if (verb == "expect-drawing") {
      // The picture seen goes on changing: new frames keep being drawn.
      zentrova::DsQuickItem* view = seen_display(top);
      const quint64 from = view ? view->frameCount() : 0;
      const bool drawing = view && wait_for([&] { return view->frameCount() >= from + 5; }, 15000);
      check(drawing, QString("live frames drawn (%1 -> %2)").arg(from).arg(view ? view->frameCount() : 0));
    } else if (verb == "expect-stopped") {
      QQuickItem* oper = find_seen(top, "streamOper");
      for (const QString& name : rest.split(' ', Qt::SkipEmptyParts)) {
        QObject* o = oper ? oper->property(name.toUtf8().constData()).value<QObject*>() : nullptr;
        check(o && wait_for([&] { return !o->property("running").toBool(); }, 30000), name + " stopped");
      }
    } else if (verb == "expect-running") {
      // Capture, recorder and savers of the current stream's operations bar.
      QQuickItem* oper = find_seen(top, "streamOper");
      const QStringList parts = rest.split(' ', Qt::SkipEmptyParts);
      for (const QString& name : parts) {
        QObject* o = oper ? oper->property(name.toUtf8().constData()).value<QObject*>() : nullptr;
        check(o && wait_for([&] { return o->property("running").toBool(); }, 10000), name + " runs");
      }
    } else if (verb == "wait-frames") {
      const auto n = rest.toULongLong();
      zentrova::ds_capture* c = current_capture(root_, s_.combo);
      check(c && wait_for([&] { return c->frameCount() >= n; }, 30000), "capture counted " + rest + " frames");
      zentrova::DsQuickItem* view = seen_display(top);
      check(view && wait_for([&] { return view->frameCount() > 0; }, 30000), "frames drawn on the stream page");
    } else if (verb == "expect-accessible") {
      // The window as a screen reader reads it, written to <name>.a11y.txt: no control without a
      // name, no name with a mnemonic's markup.
      // As when a screen reader connects: the controls publish their roles and names from then on.
      if (!QAccessible::isActive()) {
        QAccessible::setActive(true);
        settle(300);
      }
      a11y_walk::findings found;
      a11y_walk::walk(QAccessible::queryAccessibleInterface(win_), 0, found);
      const QString& dump = found.dump;
      const QStringList& unnamed = found.unnamed;
      const QStringList& marked = found.marked;
      QFile f(out_ + "/" + expand(rest) + ".a11y.txt");
      check(f.open(QIODevice::WriteOnly) && f.write(dump.toUtf8()) == dump.toUtf8().size(), "written " + f.fileName());
      std::fprintf(stderr, "accessibility tree %s: %lld lines, %lld unnamed controls\n", qPrintable(rest),
                   static_cast<long long>(dump.count('\n')), static_cast<long long>(unnamed.size()));
      check(dump.count('\n') > 20, "accessibility tree of the window read");
      check(unnamed.isEmpty(), "every control named (" + unnamed.join(" | ") + ")");
      // expect-dump reads this tree until the next shot.
      last_.dump_text = dump;
      check(marked.isEmpty(), "no mnemonic markup read out (" + marked.join(" | ") + ")");
    } else if (verb == "shot") {
      const QString name = expand(rest);
      std::fprintf(stderr, "shot %s: window at %d,%d %dx%d\n", qPrintable(name), win_->x(), win_->y(), win_->width(),
                   win_->height());
      last_.image = save(win_, out_, name);
      QFile f(out_ + "/" + name + ".txt");
      last_.dump_text = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    } else if (verb == "expect-dump") {
      check(last_.dump_text.contains(expand(rest)), "dump holds " + expand(rest));
    } else if (verb == "expect-dump-count" && a.size() >= 2) {
      // The text is in the dump that many times: a title drawn twice is read twice.
      const QString text = expand(rest.section(' ', 1));
      const qsizetype n = last_.dump_text.count(text);
      check(n == a[0].toInt(), QString("dump holds %1 %2 times (%3)").arg(text, a[0]).arg(n));
    } else if (verb == "expect-no-dump") {
      check(!last_.dump_text.contains(expand(rest)), "dump lacks " + expand(rest));
    } else if (verb == "expect-pixel" && a.size() == 3) {
      const QColor c = last_.image.pixelColor(a[0].toInt(), a[1].toInt());
      check(c == QColor(a[2]), QString("pixel %1,%2 is %3 (%4)").arg(a[0], a[1], a[2], c.name()));
    } else if (verb == "expect-ramp") {
      const QString fault = ramp_fault(last_.image, seen_display(top));
      check(fault.isEmpty(), "live frame shows the emulator's ramp " + fault);
    } else if (verb == "expect-accent-row") {
      expect_accent_row();
    } else {
      return false;
    }
    return true;
  }

  // What this run wrote to the log file (earlier runs into the same folder wrote before it).
  QString run_log() const {
    QFile log(out_ + "/viewer_shot.log");
    if (!log.open(QIODevice::ReadOnly)) return {};
    if (log.size() >= g_log_start) log.seek(g_log_start);
    return QString::fromUtf8(log.readAll());
  }

  // Device and inode of the file: which file a name stands for.
  static QString file_id(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return {};
    return QString("%1:%2").arg(st.st_dev).arg(st.st_ino);
  }

  QString expand(QString text) const {
    return text.replace("$CTI_DIR", cti_dir_).replace("$OUT", out_).replace("$STYLE", QQuickStyle::name());
  }

  // The current row of the module tree is drawn in the accent colour (#0B84FF, blended).
  void expect_accent_row() {
    QQuickItem* tree = find_visible(win_->contentItem(), "moduleTree");
    QQuickItem* row = nullptr;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
      if (!row && i->isVisible() && i->property("highlighted").toBool() && i->property("current").isValid()) row = i;
      for (QQuickItem* c : i->childItems()) walk(c);
    };
    if (tree) walk(tree);
    if (!row) return void(check(false, "a highlighted module row"));
    const QRectF r = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
    const QColor c = last_.image.pixelColor(int(r.left()) + 3, int(r.center().y()));
    check(c.blue() > c.red() + 20 && c.blue() > 0x40, "current row in the accent colour (" + c.name() + ")");
  }

  int quit() {
    // As the Exit entry does: the event loop ends and the normal shutdown follows.
    g_quit_clock.start();
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    return -2;
  }

  static QString rect_text(const QRectF& r) {
    return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  }

  zentrova::viewer_session& s_;
  QMap<QString, QRectF> kept_;
  QString out_;
  QStringList steps_;
  QObject* root_ = nullptr;
  QMap<QString, qlonglong> feature_values_;                // remember-feature
  QMap<QString, std::pair<QByteArray, QString>> written_;  // write-file: text and file id
  QQuickWindow* win_ = nullptr;
  shot_state last_;

 public:
  QString cti_dir_;
};

}  // namespace

int main(int argc, char** argv) {
  // Only the script and output folder are read here; the viewer's application parses the rest.
  QString script, out, cti, config, config_home;
  for (int i = 1; i + 1 < argc; ++i) {
    const QString arg = QString::fromLocal8Bit(argv[i]);
    if (arg == "--script")
      script = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--out")
      out = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--cti")
      cti = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--config")
      config = QString::fromLocal8Bit(argv[++i]);
    else if (arg == "--config-home")
      config_home = QString::fromLocal8Bit(argv[++i]);
  }
  if (script.isEmpty() || out.isEmpty()) {
    std::fprintf(stderr, "usage: viewer_shot --script <file> --out <folder> [--cti <producer>]\n");
    return 2;
  }
  QFile f(script);
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "viewer_shot: cannot read %s\n", qPrintable(script));
    return 2;
  }
  const QStringList steps = QString::fromUtf8(f.readAll()).split('\n');
  QDir().mkpath(out);
  const QString abs_out = QDir(out).absolutePath();
  // Settings and state of this run stay in its folder (or the settings in the one given, which
  // another run may share).
  const QString abs_config_home = config_home.isEmpty() ? abs_out + "/config" : QDir(config_home).absolutePath();
  qputenv("XDG_CONFIG_HOME", abs_config_home.toLocal8Bit());
  qputenv("XDG_STATE_HOME", (abs_out + "/state").toLocal8Bit());
  // A settings file to start with (the window writes its own back at the end).
  if (!config.isEmpty()) {
    const QString dest = abs_config_home + "/" + QString::fromLatin1(zentrova::viewer_app_name) + "/config.json";
    QDir().mkpath(QFileInfo(dest).absolutePath());
    QFile::remove(dest);
    if (!QFile::copy(config, dest)) {
      std::fprintf(stderr, "viewer_shot: cannot copy %s\n", qPrintable(config));
      return 2;
    }
  }
  qInstallMessageHandler(on_message);

  int steps_result = 1;
  zentrova::app_options options;
  options.log_file = (abs_out + "/viewer_shot.log").toStdString();
  g_log_start = QFileInfo(abs_out + "/viewer_shot.log").size();
  if (!cti.isEmpty()) options.producer = cti;
  options.driver = [&](zentrova::viewer_session& session) {
    QTimer::singleShot(0, [&, &session = session] {
      if (auto* w = qobject_cast<QQuickWindow*>(session.engine.rootObjects().value(0)))
        w->installEventFilter(&g_pointer);
      runner r(session, abs_out, steps);
      r.cti_dir_ = QFileInfo(cti).absolutePath();
      const int rc = r.run();
      steps_result = rc == -2 ? (g_failures ? 1 : 0) : rc;
      if (rc != -2) QCoreApplication::exit(rc);
    });
  };
  const int loop = zentrova::run_viewer(argc, argv, options);
  std::fprintf(stderr, "viewer_shot: event loop %d, steps %s\n", loop, steps_result == 0 ? "passed" : "failed");
  bool shutdown_ok = true;
  if (g_quit_clock.isValid()) {
    // A quit must not hang on running captures, savers or recorders; the log ends with the
    // shutdown records.
    const qint64 ms = g_quit_clock.elapsed();
    QFile log(abs_out + "/viewer_shot.log");
    const QString text = log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()).trimmed() : QString();
    const QString last = text.section('\n', -1);
    shutdown_ok = ms < 10000 && last.contains("viewer stopped");
    std::fprintf(stderr, "%s: shutdown took %lld ms; last log line: %s\n", shutdown_ok ? "ok" : "FAILED",
                 static_cast<long long>(ms), qPrintable(last));
  }
  return loop == 0 && steps_result == 0 && shutdown_ok ? 0 : 1;
}
