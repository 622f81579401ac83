// vantix_viewer: the GenTL viewer for the system's frame grabbers.
#include "vv_app/viewer_app.h"

int main(int argc, char** argv) { return zentrova::run_viewer(argc, argv, {}); }
