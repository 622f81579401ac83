/*
 * Answers a GenTL info query in two steps: the data type fixes the byte count, then the value is
 * copied out under the size-query and short-buffer rules.
 */
#include "gentl_common/info_answer.h"

#include <cstring>

size_t info_value_size(INFO_DATATYPE data_type, const void* source) {
  switch (data_type) {
    case INFO_DATATYPE_STRING: return source ? std::strlen(static_cast<const char*>(source)) + 1 : 1;
    case INFO_DATATYPE_INT16:
    case INFO_DATATYPE_UINT16: return 2;
    case INFO_DATATYPE_INT32:
    case INFO_DATATYPE_UINT32: return 4;
    case INFO_DATATYPE_INT64:
    case INFO_DATATYPE_UINT64:
    case INFO_DATATYPE_FLOAT64:
    case INFO_DATATYPE_PTR:
    case INFO_DATATYPE_SIZET: return 8;
    case INFO_DATATYPE_BOOL8: return 1;
    default: return 0;
  }
}

GC_ERROR put_info_value(INFO_DATATYPE data_type, INFO_DATATYPE* type, const void* source, void* buffer, size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  const size_t needed = info_value_size(data_type, source);
  // Returns before *size is touched, so an unsupported type leaves the caller's size and type as
  // they were.
  if (needed == 0) return GC_ERR_NOT_IMPLEMENTED;
  if (!buffer) {
    *size = needed;
    return GC_ERR_SUCCESS;
  }
  // Kept because *size is overwritten next, so a short buffer still learns the size needed.
  const size_t capacity = *size;
  *size = needed;
  if (capacity < needed) return GC_ERR_BUFFER_TOO_SMALL;
  if (source)
    std::memcpy(buffer, source, needed);
  else
    std::memset(buffer, 0, needed);
  if (type) *type = data_type;
  return GC_ERR_SUCCESS;
}
