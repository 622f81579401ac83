// The writer lives in tools/common/image_writer.h; this unit stays for programs that list it.
#include "png_writer.h"
