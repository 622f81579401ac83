// Answers of the module ports' register reads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "zt_gentl_api.h"

// Copies a register of `width` bytes; a shorter buffer gets -1016 and the width.
inline GC_ERROR put_register(const void* source, size_t width, void* buffer, size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (*size < width) {
    *size = width;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, source, width);
  *size = width;
  return GC_ERR_SUCCESS;
}

inline GC_ERROR put_u32(uint32_t v, void* buffer, size_t* size) { return put_register(&v, sizeof v, buffer, size); }

// A text register: the text with its terminator, and its length register
// (the text's length with the terminator, 4 bytes).
inline GC_ERROR put_register_text(const std::string& text, void* buffer, size_t* size) {
  return put_register(text.c_str(), text.size() + 1, buffer, size);
}
inline GC_ERROR put_register_length(const std::string& text, void* buffer, size_t* size) {
  return put_u32(static_cast<uint32_t>(text.size() + 1), buffer, size);
}
// A text register read at the reader's full length, as the Windows Camera Link
// producer answers it (GenApi reads a string register at its node's length):
// the text with its terminator, the rest of the buffer zero-filled and the size
// left as given; a buffer shorter than the text gets -1016 and the text's size.
inline GC_ERROR put_register_text_filled(const std::string& text, void* buffer, size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  const size_t needed = text.size() + 1;
  if (*size < needed) {
    *size = needed;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  std::memcpy(buffer, text.c_str(), needed);
  std::memset(static_cast<char*>(buffer) + needed, 0, *size - needed);
  return GC_ERR_SUCCESS;
}

// The first word of a written value (shorter values zero-extended).
inline uint32_t first_u32(const void* buffer, size_t size) {
  uint32_t v = 0;
  std::memcpy(&v, buffer, std::min<size_t>(size, sizeof v));
  return v;
}
