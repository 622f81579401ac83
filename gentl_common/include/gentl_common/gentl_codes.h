// GenTL result codes: their names are the standard's (GC_ERR_* and the
// producers' feature codes ZT_ERR_* in zt_gentl_api.h); what is told apart
// here is a GenTL code from a library's own result.
#pragma once

#include "zt_gentl_api.h"

// GenTL codes are below -1000; everything above is a library's own code.
inline bool is_gentl_code(int code) { return code < -1000; }

// A library's answer as a GenTL code: its own codes become `other`.
inline GC_ERROR gentl_code(int code, GC_ERROR other) {
  return code == 0 ? GC_ERR_SUCCESS : is_gentl_code(code) ? code : other;
}
