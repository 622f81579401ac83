// The pixel formats this viewer knows, by PFNC name and number: one table for the stream
// information rules (a producer may give a format as its number, e.g. an integer format
// feature read as text), the display and the saver, which look formats up by name.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zentrova {

struct pixel_format {
  const char* name;
  uint32_t value;  // the PFNC number
};

std::span<const pixel_format> pixel_formats();

// The PFNC name of a format text: a PFNC number ("0x1080001" or "17301505") of the table becomes
// its name; anything else (a name, an unknown number) is given back unchanged.
std::string pixel_format_name(const std::string& text);

}  // namespace zentrova
