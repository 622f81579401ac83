/*
 * Answers port information queries from texts the calling module supplies, and moves plain values
 * across caller buffers. port_info_value picks the value by command and leaves the writing to the
 * put_info helpers; an unknown command returns the code the module passed as other. copy_to_caller
 * handles size queries and copies alike, while take_value reads a number in the opposite
 * direction.
 */
#include "cl_producer/shared.hpp"

#include <cstring>

namespace clwin {

int port_info_value(std::int32_t cmd, const port_texts& texts, int other, std::int32_t* type, void* buffer,
                    std::size_t* size) {
  const std::uint8_t yes = 1, no = 0;
  switch (cmd) {
    case PORT_INFO_ID: return put_info_text(texts.id, type, buffer, size);
    case PORT_INFO_VENDOR: return put_info_text(texts.vendor, type, buffer, size);
    case PORT_INFO_MODEL: return put_info_text(texts.model, type, buffer, size);
    case PORT_INFO_TLTYPE: return put_info_text("CL", type, buffer, size);
    case PORT_INFO_MODULE: return put_info_text(texts.module, type, buffer, size);
    case PORT_INFO_LITTLE_ENDIAN:
    case PORT_INFO_ACCESS_READ:
    case PORT_INFO_ACCESS_WRITE: return put_info_value(INFO_DATATYPE_BOOL8, type, &yes, buffer, size);
    case PORT_INFO_BIG_ENDIAN:
    case PORT_INFO_ACCESS_NA:
    case PORT_INFO_ACCESS_NI: return put_info_value(INFO_DATATYPE_BOOL8, type, &no, buffer, size);
    case PORT_INFO_VERSION: return put_info_text(texts.version, type, buffer, size);
    case PORT_INFO_PORTNAME: return put_info_text(texts.port_name, type, buffer, size);
    default: return other;
  }
}

int copy_to_caller(const void* source, std::size_t length, void* buffer, std::size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (!buffer) {
    *size = length;
    return 0;
  }
  // With room for 5 bytes and a source of 9, size becomes 9 and nothing is copied, so the caller
  // can retry.
  if (*size < length) {
    *size = length;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  if (length) std::memcpy(buffer, source, length);
  *size = length;
  return 0;
}

// A refusal, including one for a zero size, leaves out untouched.
bool take_value(const void* buffer, const std::size_t* size, std::int32_t* out) {
  if (!buffer || !size || *size == 0) return false;
  *out = static_cast<std::int32_t>(first_u32(buffer, *size));
  return true;
}

}  // namespace clwin
