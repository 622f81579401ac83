// The answer of a GenTL *GetInfo call: one value of an INFO_DATATYPE, a string with its
// terminator, a number at its width.
#pragma once

#include <cstddef>

#include "zt_gentl_api.h"

// The bytes a value of `data_type` takes (a string's with its terminator, a null string's 1);
// 0 for a type no answer uses.
size_t info_value_size(INFO_DATATYPE data_type, const void* source);

// GC_ERR_INVALID_PARAMETER without `size`, GC_ERR_NOT_IMPLEMENTED for a type no answer uses; a
// null `buffer` learns the size only; a short one gets GC_ERR_BUFFER_TOO_SMALL and the size it
// needs. Else the value is copied (zeros for a null `source`) and size and type are stored.
GC_ERROR put_info_value(INFO_DATATYPE data_type, INFO_DATATYPE* type, const void* source, void* buffer, size_t* size);
