// The viewer program's start-up and shutdown, shared by `vantix_viewer` and the programs that
// drive it (viewer_shot): logging first, then the application, look, controller, QML engine and
// the main window; after the event loop everything goes in the reverse order and logging last.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QQmlApplicationEngine;

namespace zentrova {

class gentl_combo;
class LogUtil;

inline constexpr const char* viewer_app_name = "vantix_viewer";
inline constexpr const char* viewer_window_title = "Dozov Evozoro Dodida";
inline constexpr const char* default_producer = "cxp_producer.cti";
inline constexpr const char* main_qml_url = "qrc:/qt/qml/VantixViewer/resources/qml/Main.qml";

// The preferred families, in order: the first one installed, or empty when none is.
QStringList preferred_font_families();
QString choose_font_family(const QStringList& installed);

// What the controls style variable asks for. `style` is the style to set (empty: leave the
// style as it is); `warning` says why the variable was not followed.
struct style_choice {
  QString style;
  QString warning;
};
style_choice choose_style(const QString& variable, const QString& current, const QStringList& available,
                          const QString& built_in);
// Styles this machine can load: Qt's own and the viewer's built-in ones.
QStringList available_styles();
// The style of the built-in controls configuration.
QString built_in_style();

// What runs between loading the main window and the event loop (a driver schedules its steps).
struct viewer_session {
  QQmlApplicationEngine& engine;
  gentl_combo& combo;
  LogUtil& log_util;
};

struct app_options {
  std::string log_file;                 // empty: the system's log folder rule
  QString producer = default_producer;  // loaded after the window; empty: none
  std::function<void(viewer_session&)> driver;
};

// Files the viewer keeps open at once with a producer, its streams and a recording, with room to
// spare; below this the window system's own libraries fail without a word.
inline constexpr unsigned long viewer_min_descriptors = 256;
// Raises the soft limit of open files towards the hard one; when the limit still lies below
// `need`, the words that say so (empty when there is room).
std::string descriptor_shortage(unsigned long need);

// The whole program: start-up, event loop, shutdown. Returns the event loop's result (1 when the
// viewer cannot start, with the reason on standard error).
int run_viewer(int argc, char** argv, const app_options& options);

}  // namespace zentrova
