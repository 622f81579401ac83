/*
 * Holds the defaulted, out-of-line destructor of the frame source interface.
 */
#include "ds_frame_source.h"

namespace zentrova {

ds_frame_source::~ds_frame_source() = default;

}  // namespace zentrova
