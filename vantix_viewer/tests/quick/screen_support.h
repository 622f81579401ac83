// What the programs that look at a window share: collecting QML warnings and an item-tree dump.
#pragma once

#include <QQuickItem>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

namespace screen_support {

inline QStringList g_warnings;

inline void on_message(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  std::fprintf(stderr, "%s\n", qPrintable(msg));
  // The machine's runtime folder is the test machine's business, not the program's.
  if (type >= QtWarningMsg && !msg.startsWith(QLatin1String("QStandardPaths:"))) g_warnings << msg;
}

inline QString type_name(const QObject* o) {
  QString n = QString::fromLatin1(o->metaObject()->className());
  const auto cut = n.indexOf(QLatin1String("_QMLTYPE"));
  return cut > 0 ? n.left(cut) : n;
}

// The visible items below `item`, one a line: type, object name, scene rectangle, text, states.
inline void dump(QTextStream& out, QQuickItem* item, int depth) {
  if (!item->isVisible()) return;
  const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
  out << QString(depth * 2, QLatin1Char(' ')) << type_name(item);
  if (!item->objectName().isEmpty()) out << " #" << item->objectName();
  out << QStringLiteral(" [%1,%2 %3x%4]").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
  const QVariant text = item->property("text");
  if (text.isValid() && !text.toString().isEmpty()) out << " text=\"" << text.toString() << '"';
  out << " enabled=" << (item->isEnabled() ? "1" : "0");
  const QVariant checked = item->property("checked");
  if (checked.isValid()) out << " checked=" << (checked.toBool() ? "1" : "0");
  out << '\n';
  for (QQuickItem* c : item->childItems()) dump(out, c, depth + 1);
}

}  // namespace screen_support
