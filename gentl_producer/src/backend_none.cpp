// Card back end of a build without a card family back end: the library
// initialises and lists no interfaces. A card back end (CoaXPress, Camera
// Link) replaces this file in its producer target.
#include "gentl_backend.h"

bool init_gentl_driver(const char*, const char*) { return true; }

int init_interface_info(CTLSystem*, interface_info*) { return 0; }
