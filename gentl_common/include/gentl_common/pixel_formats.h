// Pixel-format tables of the producers: bits per pixel by PFNC code, the
// CoaXPress image-header codes and the formats the card unpacks itself.
#pragma once

#include <cstdint>

// Bits per pixel of a PFNC code (the card's standard-format flag widens packed
// formats); 0 for codes outside the table.
uint32_t ds_bits_per_pixel(uint64_t pfnc, bool standard_format);
// CoaXPress image-header pixel codes to PFNC; other values pass unchanged.
uint64_t cxp_to_pfnc(uint64_t code);
// A format the stream can deliver.
bool check_standard_fmt(uint64_t pfnc);
// A format the card unpacks itself (its pixel-format register 0x2012 := 1).
bool is_standard_pixel_format(uint32_t pfnc);
// Bits per pixel and per component of a PFNC code as the Camera Link grabber
// configures it (8 and 8 for codes outside the table).
int32_t get_pixel_bit_depth(uint32_t pixel_format, int32_t* bits_per_component);
