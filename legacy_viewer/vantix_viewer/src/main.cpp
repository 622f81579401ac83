// The older viewer's entry point; the build's card family names its producer (ZT_PRODUCER_FILE).
#include "viewer_app.h"

int main(int argc, char** argv) { return zentrova::viewer_main(ZT_PRODUCER_FILE, argc, argv); }
