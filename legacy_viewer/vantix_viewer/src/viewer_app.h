// The viewer's Qt application: controller, engine and main window, run to the end of the event
// loop; and the whole program around it: Qt's environment, the logger, the producer opened and
// initialised before and closed after.
#pragma once

#include <QQmlApplicationEngine>

#include <functional>

namespace zentrova {

class gentl_combo;

// Called once the main window was loaded, before the event loop runs (the screenshot driver).
using started_fn = std::function<void(QQmlApplicationEngine&, gentl_combo&)>;

// The event loop's result: 0 after a normal quit, -1 when the main window could not be made.
int run_viewer(int argc, char** argv, const started_fn& started = {});

// The program with the producer file `producer`: -1 when it cannot be opened or lacks GCInitLib or
// GCCloseLib, 1 when its GCInitLib fails (each said in one line), else run_viewer's result.
int viewer_main(const char* producer, int argc, char** argv, const started_fn& started = {});

}  // namespace zentrova
