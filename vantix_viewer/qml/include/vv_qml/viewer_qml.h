// The viewer's built-in QML: modules, control set, icon theme and controls configuration.
#pragma once

#include <QString>
#include <QStringList>

class QQmlEngine;

namespace zentrova {

// The styled controls that come as a plain file and a Material file of one type name.
QStringList control_pairs();

// The file of a pair under a style: the Material file under "Material", else the plain one.
QString control_file(const QString& name, const QString& style);

// Registers every pair of the module VantixViewer from the file the active style selects. This
// Qt refuses two qmldir entries of one name and does not apply the style's file selector to a
// module's types, so the choice is made here, once, before the first document loads.
void register_control_set(const QString& style);

// The folder of compiled QML for a style: `base` (QML_DISK_CACHE_PATH, else the cache location's
// "qmlcache") and the style's name. Qt 6.4 loads a unit compiled under one controls style under
// another and crashes on its stale property data, so each style keeps its own.
QString qml_cache_folder(const QString& base, const QString& style);

// Before the first QML engine: style from the environment or the built-in configuration, icon
// theme "default", the pairs registered for the style, compiled QML kept per style.
void setup_viewer_style();

// Puts the built-in modules (qrc:/qt/qml) on the engine's import path.
void setup_viewer_engine(QQmlEngine& engine);

}  // namespace zentrova
