/*
 * Hands a value to a caller's buffer together with its data type and byte count. The typed
 * functions choose only the bytes, the length and the type code; put_bytes then applies one size
 * protocol to them all. A caller can pass a null buffer to learn the size, then call again with
 * enough room.
 */
#include <cstring>
#include <string>
#include <type_traits>

#include "gentl_base.h"

namespace {

// The INFO_DATATYPE a value of this C++ type is answered as.
template <typename T>
constexpr int32_t info_type_of() {
  // Stops one-byte integers, bool included, and floating point at compile time, since the branches
  // below have no code for them.
  static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  constexpr bool is_signed = std::is_signed_v<T>;
  if constexpr (sizeof(T) == 2) return is_signed ? INFO_DATATYPE_INT16 : INFO_DATATYPE_UINT16;
  if constexpr (sizeof(T) == 4) return is_signed ? INFO_DATATYPE_INT32 : INFO_DATATYPE_UINT32;
  return is_signed ? INFO_DATATYPE_INT64 : INFO_DATATYPE_UINT64;
}

GC_ERROR put_bytes(const void* source, size_t needed, int32_t data_type, void* buffer, size_t* size, int32_t* type) {
  // Written before the checks, so the type is reported even when the call then fails.
  if (type) *type = data_type;
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (!buffer) {
    *size = needed;
    return GC_ERR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  *size = needed;
  std::memcpy(buffer, source, needed);
  return GC_ERR_SUCCESS;
}

}  // namespace

template <typename T>
GC_ERROR put_data(const T& value, void* buffer, size_t* size, int32_t* type) {
  return put_bytes(&value, sizeof(T), info_type_of<T>(), buffer, size, type);
}

template <>
ZT_EXPORT GC_ERROR put_data<std::string>(const std::string& value, void* buffer, size_t* size, int32_t* type) {
  // The terminator counts: "abc" needs 4 bytes.
  return put_bytes(value.c_str(), value.size() + 1, INFO_DATATYPE_STRING, buffer, size, type);
}

// The template body is visible only in this source, so other sources can link just these types;
// long long is a distinct type and has no instantiation here.
template ZT_EXPORT GC_ERROR put_data<short>(const short&, void*, size_t*, int32_t*);
template ZT_EXPORT GC_ERROR put_data<unsigned short>(const unsigned short&, void*, size_t*, int32_t*);
template ZT_EXPORT GC_ERROR put_data<int>(const int&, void*, size_t*, int32_t*);
template ZT_EXPORT GC_ERROR put_data<unsigned int>(const unsigned int&, void*, size_t*, int32_t*);
template ZT_EXPORT GC_ERROR put_data<long>(const long&, void*, size_t*, int32_t*);
template ZT_EXPORT GC_ERROR put_data<unsigned long>(const unsigned long&, void*, size_t*, int32_t*);

GC_ERROR put_cstring(const char* const& text, void* buffer, size_t* size, int32_t* type) {
  // strlen must not be given a null pointer.
  const char* t = text ? text : "";
  return put_bytes(t, std::strlen(t) + 1, INFO_DATATYPE_STRING, buffer, size, type);
}

GC_ERROR put_string_size(const std::string& value, void* buffer, size_t* size, int32_t* type) {
  // The length itself is the value: "abc" stores 4 in the buffer.
  const uint32_t length = static_cast<uint32_t>(value.size() + 1);
  return put_bytes(&length, sizeof length, INFO_DATATYPE_UINT32, buffer, size, type);
}
