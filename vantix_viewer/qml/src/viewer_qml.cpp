#include "vv_qml/viewer_qml.h"

#include <QIcon>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(VtxUtilsPlugin)
Q_IMPORT_QML_PLUGIN(SortFilterProxyModelPlugin)

namespace zentrova {

namespace {
const char* const module_uri = "VantixViewer";
const char* const ctrls_root = "qrc:/qt/qml/VantixViewer/resources/qml/ctrls/";
}  // namespace

QStringList control_pairs() {
  return {"TreeView", "Button",           "SpinBox",
          "ComboBox", "TextField",        "RangeSlider",
          "Switch",   "TreeViewDelegate", "HighlightViewDelegate"};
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

QString qml_cache_folder(const QString& base, const QString& style) {
  const QString root =
      base.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/qmlcache")
                     : base;
  return root + QLatin1Char('/') + (style.isEmpty() ? QStringLiteral("default") : style);
}

void setup_viewer_style() {
  // The style comes from the built-in :/qtquickcontrols2.conf, or QT_QUICK_CONTROLS_STYLE.
  // Ours first: systems carry a cursor theme named "default" in /usr/share/icons as well.
  QIcon::setThemeSearchPaths(QStringList{QStringLiteral(":/icons")} + QIcon::themeSearchPaths());
  QIcon::setThemeName(QStringLiteral("default"));
  const QString style = QQuickStyle::name();
  register_control_set(style);
  // Read by the first engine; once per process, so a second call does not nest the folder.
  static const bool cache_set = [&style] {
    if (qEnvironmentVariableIsSet("QML_DISABLE_DISK_CACHE")) return false;
    qputenv("QML_DISK_CACHE_PATH", qml_cache_folder(qEnvironmentVariable("QML_DISK_CACHE_PATH"), style).toLocal8Bit());
    return true;
  }();
  (void)cache_set;
}

void setup_viewer_engine(QQmlEngine& engine) { engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

}  // namespace zentrova
