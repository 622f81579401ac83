// The accessibility tree as a screen reader walks it, for the programs that drive the viewers'
// windows: one line per visible node, indented, with its role (hex), name, states a reader tells
// ([disabled]) and, for a control, its object. Qt's interfaces are what its AT-SPI bridge publishes.
#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace a11y_walk {

// The roles a user acts on or reads: each must say what it is to a screen reader.
inline bool named_role(QAccessible::Role r) {
  switch (r) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::PageTab:
    case QAccessible::MenuItem:
    case QAccessible::ButtonMenu:
    case QAccessible::Link:
    case QAccessible::StaticText:
    case QAccessible::Tree:
    case QAccessible::TreeItem:
    case QAccessible::List:
    case QAccessible::ListItem:
    case QAccessible::Table:
    case QAccessible::Dialog:
    case QAccessible::PopupMenu:
    case QAccessible::MenuBar:
    case QAccessible::PageTabList: return true;
    default: return false;
  }
}

struct findings {
  QString dump;
  QStringList unnamed;  // controls read as nothing
  QStringList marked;   // names still holding a mnemonic's "&"
};

inline void walk(QAccessibleInterface* node, int depth, findings& out) {
  if (!node || !node->isValid() || depth > 80) return;
  const QAccessible::State st = node->state();
  if (st.invisible || st.offscreen) return;
  const QString name = node->text(QAccessible::Name);
  const QString role = QString::number(node->role(), 16);
  QString who;
  if (QObject* o = node->object()) who = QString(o->metaObject()->className()) + " " + o->objectName();
  out.dump += QString(depth * 2, ' ') + "0x" + role + " \"" + name + "\"" + (st.disabled ? " [disabled]" : "") + " " +
              who + "\n";
  if (named_role(node->role()) && name.trimmed().isEmpty()) out.unnamed << "0x" + role + " " + who;
  if (name.contains(QRegularExpression("&[^& ]"))) out.marked << name;
  for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1, out);
}

}  // namespace a11y_walk
