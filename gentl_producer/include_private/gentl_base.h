// Shared routines of the producer framework: error texts, info buffers, the
// card information block's constants and the operating-system routines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <gentl_common/pixel_formats.h>
#include <gentl_common/status_texts.h>

#include "zt_gentl_api.h"

#define ZT_EXPORT __attribute__((visibility("default")))

// Texts of the GenTL and producer codes (UTF-8); never fails, never allocates.
inline const char* gc_error_text(GC_ERROR code) { return gentl::status_text(code, gentl::text_charset::utf8); }

// GenTL info buffer fill: type first, size query with a null buffer,
// -1016 with the needed size when short.
template <typename T>
ZT_EXPORT GC_ERROR put_data(const T& value, void* buffer, size_t* size, int32_t* type);

template <>
ZT_EXPORT GC_ERROR put_data<std::string>(const std::string&, void*, size_t*, int32_t*);
extern template ZT_EXPORT GC_ERROR put_data<short>(const short&, void*, size_t*, int32_t*);
extern template ZT_EXPORT GC_ERROR put_data<unsigned short>(const unsigned short&, void*, size_t*, int32_t*);
extern template ZT_EXPORT GC_ERROR put_data<int>(const int&, void*, size_t*, int32_t*);
extern template ZT_EXPORT GC_ERROR put_data<unsigned int>(const unsigned int&, void*, size_t*, int32_t*);
extern template ZT_EXPORT GC_ERROR put_data<long>(const long&, void*, size_t*, int32_t*);
extern template ZT_EXPORT GC_ERROR put_data<unsigned long>(const unsigned long&, void*, size_t*, int32_t*);

ZT_EXPORT GC_ERROR put_cstring(const char* const& text, void* buffer, size_t* size, int32_t* type);
ZT_EXPORT GC_ERROR put_string_size(const std::string& value, void* buffer, size_t* size, int32_t* type);

// Card information block at offset 0 of the flash information region.
inline constexpr uint32_t card_flash_info_magic = 0xFF000165u;
inline constexpr size_t card_flash_info_size = 216;

int print_interface_info_open(const void* record);
int print_interface_info_close(const void* record);

// Operating-system routines (src/linux/os_routines).
void sleep_ns(int64_t nanoseconds);
std::string get_module_path();
std::string get_module_file_name();
void set_thread_name(const char* name);
bool platform_startup();
void platform_shutdown();
