// The program's makers of a data stream's capture and saver (zentrova::ds_capture and
// zentrova::ds_saver); the one place the controller learns their types.
#pragma once

#include "gentl_combo.h"

namespace zentrova {

gentl_combo::stream_makers stream_makers_of_program();

}  // namespace zentrova
