// Writes a value from the view to one feature by its interface type.
#pragma once

#include <QVariant>

#include <cstdint>

namespace gentl_xml {

// True when the producer accepted the write; types that cannot be written answer false uncalled.
bool set_value(void* handle, const char* name, int32_t type, const QVariant& value);
// Strings and enumerations (the entry's name), as UTF-8 text.
bool set_string(void* handle, const char* name, const QVariant& value);

}  // namespace gentl_xml
