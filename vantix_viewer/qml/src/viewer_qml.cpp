#include "vv_qml/viewer_qml.h"

#include <QIcon>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VtxUtilsPlugin)
Q_IMPORT_QML_PLUGIN(SortFilterProxyModelPlugin)

namespace zentrova {

namespace {
const char* const module_uri = "VantixViewer";
const char* const ctrls_root = "qrc:/qt/qml/VantixViewer/resources/qml/ctrls/";
}  // namespace

QStringList control_pairs() {
  return {"TreeView", "Button",           "SpinBox", "ComboBox", "TextField", "RangeSlider", "Switch",
          "TreeViewDelegate", "HighlightViewDelegate"};
}

QString control_file(const QString& name, const QString& style) {
  return QLatin1String(ctrls_root) + (style == QLatin1String("Material") ? QStringLiteral("+Material/") : QString()) +
         name + QStringLiteral(".qml");
}

void register_control_set(const QString& style) {
  for (const QString& name : control_pairs()) {
    const QByteArray type = name.toUtf8();
    qmlRegisterType(QUrl(control_file(name, style)), module_uri, 1, 0, type.constData());
  }
}

void setup_viewer_style() {
  // The style comes from the built-in :/qtquickcontrols2.conf, or QT_QUICK_CONTROLS_STYLE.
  // Ours first: systems carry a cursor theme named "default" in /usr/share/icons as well.
  QIcon::setThemeSearchPaths(QStringList{QStringLiteral(":/icons")} + QIcon::themeSearchPaths());
  QIcon::setThemeName(QStringLiteral("default"));
  register_control_set(QQuickStyle::name());
}

void setup_viewer_engine(QQmlEngine& engine) { engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

}  // namespace zentrova
