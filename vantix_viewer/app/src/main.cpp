// vantix_viewer: the GenTL viewer for the system's frame grabbers.
#include <cstdio>
#include <cstdlib>

#include "vv_app/viewer_app.h"

int main(int argc, char** argv) {
  // Without a display Qt aborts with a message about platform plugins; say what is missing instead.
  const auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "vantix_viewer: no display (DISPLAY or WAYLAND_DISPLAY); try xvfb-run -a vantix_viewer\n");
    return 1;
  }
  return zentrova::run_viewer(argc, argv, {});
}
