#include "stream_makers.h"

namespace zentrova {

// The capture and saver of the stream code are not part of this build yet: streams are listed
// with their features, and their pages open once the makers return them.
gentl_combo::stream_makers stream_makers_of_program() { return {}; }

}  // namespace zentrova
