// What the programs that drive the viewer's windows share: checks, waiting, saving a scene as PNG
// with an item-tree dump, finding and clicking items, and the emulator's ramp in a screenshot.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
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
#include "gentl_datastream/ds_quickitem.h"

namespace host_support {

using screen_support::dump;
using screen_support::g_warnings;
using screen_support::on_message;

inline int g_failures = 0;

inline void check(bool ok, const QString& what) {
  std::fprintf(stderr, "%s: %s\n", ok ? "ok" : "FAILED", qPrintable(what));
  if (!ok) ++g_failures;
}

inline bool wait_for(const std::function<bool()>& pred, int ms) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

inline void settle(int ms) {
  wait_for([] { return false; }, ms);
}

inline QImage save(QQuickWindow* win, const QString& folder, const QString& name) {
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
inline bool shows_text(QQuickItem* item, const QString& name, const QString& part) {
  if (!item->isVisible()) return false;
  if (item->objectName() == name && item->property("text").toString().contains(part)) return true;
  for (QQuickItem* c : item->childItems())
    if (shows_text(c, name, part)) return true;
  return false;
}

inline void toggle_visible(QQuickItem* item, const QString& name) {
  if (!item->isVisible()) return;
  if (item->objectName() == name) QMetaObject::invokeMethod(item, "toggle");
  for (QQuickItem* c : item->childItems()) toggle_visible(c, name);
}

// The visible item of that object name.
inline QQuickItem* find_visible(QQuickItem* item, const QString& name) {
  if (!item->isVisible()) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* c : item->childItems())
    if (QQuickItem* found = find_visible(c, name)) return found;
  return nullptr;
}

// The largest visible frame display below `item`.
inline zentrova::DsQuickItem* largest_display(QQuickItem* item) {
  if (!item->isVisible()) return nullptr;
  auto* best = qobject_cast<zentrova::DsQuickItem*>(item);
  for (QQuickItem* c : item->childItems())
    if (auto* d = largest_display(c); d && (!best || d->width() * d->height() > best->width() * best->height()))
      best = d;
  return best;
}

// A left press and release in the middle of `item`, as the pointer gives them.
inline void click(QQuickWindow* win, QQuickItem* item) {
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
inline QString ramp_fault(const QImage& img, zentrova::DsQuickItem* view) {
  constexpr double kW = 4096, kH = 3072;
  if (!view || view->width() < 100) return "no frame display";
  const double zoom = view->width() / kW;
  if (std::abs(view->height() / zoom - kH) > 2)
    return QString("display %1x%2 is not 4:3").arg(view->width()).arg(view->height());
  struct sample {
    double fx;
    int level;
    bool grey;
  };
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

}  // namespace host_support
