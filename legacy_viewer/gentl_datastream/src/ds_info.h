// What a capture needs to know before it announces buffers: image size,
// pixel format name, payload size and buffer count, from the data stream's
// own output description or, failing that, from the camera and the frame
// grabber's scan-type and ISP features.  Every read goes through the
// producer binding; failures answer false (logged where a user needs it).
#pragma once

#include <cstdint>
#include <string>

namespace zentrova {

// "OutputWidth" / "OutputHeight" of the data stream.
bool get_width_ds(void* stream, int32_t* width, int32_t* height);
// The camera's size, corrected by the grabber's scan type and ISP.
bool get_width(void* device, void* camera, int32_t* width, int32_t* height);
// Formats are answered by name: a format given as its PFNC number becomes its name.
// The camera's pixel format, replaced by the ISP's output format where it debayers.
bool get_pixel_format(void* device, void* camera, std::string* format);
// "OutputFormat" of the data stream.
bool get_output_format(void* stream, std::string* format);
// STREAM_INFO_PAYLOAD_SIZE, cut to 32 bits; false for 0.
bool get_payload_size(void* stream, uint32_t* plsize);

// Free physical memory in bytes (sysinfo free RAM times its unit); 0 when unknown.
uint64_t free_memory();
// min(requested clamped to 2..maximum, free * 9 / 10 / payload).
uint32_t buffer_count(uint32_t requested, uint64_t payload, uint32_t maximum, uint64_t free_bytes);
inline uint32_t buffer_count(uint32_t requested, uint64_t payload, uint32_t maximum = 32) {
  return buffer_count(requested, payload, maximum, free_memory());
}
// The buffer manager needs three buffers: a smaller count is refused, and the
// line says why ("no enough physical memory" below 2, the count itself at 2).
bool buffer_count_usable(uint32_t count);

}  // namespace zentrova
