// Stream configuration read over three node maps before a stream starts: dev (the grabber's
// device module), ds (the data stream module) and rdev (the camera). Values go from the camera
// to the data stream module and are read back from ds when it has the feature, else from rdev.
// Every function answers false on failure and logs what failed; none throws.
#pragma once

#include <cstdint>
#include <string>

#include "genapi/genapi.h"
#include "sdk_helper/cti_cdtor.h"

namespace zentrova {

bool exe_node(const genapi::CNodeMapRef& map, const std::string& name);
bool get_integer(const genapi::CNodeMapRef& map, const std::string& name, uint64_t& out);
bool set_integer(const genapi::CNodeMapRef& map, const std::string& name, int64_t value);
bool get_enum(const genapi::CNodeMapRef& map, const std::string& name, std::string& out);
bool set_enum(const genapi::CNodeMapRef& map, const std::string& name, const std::string& symbolic);
void sync_integer(const genapi::CNodeMapRef& ds, const genapi::CNodeMapRef& rdev, const std::string& name);
void sync_enum(const genapi::CNodeMapRef& ds, const genapi::CNodeMapRef& rdev, const std::string& name);

bool load_pl_size(const async_model::cti_ptr& cti, void* ds_handle, const genapi::CNodeMapRef& rdev, uint64_t& out);
bool load_width_height(const genapi::CNodeMapRef& dev, const genapi::CNodeMapRef& ds, const genapi::CNodeMapRef& rdev,
                       uint32_t& width, uint32_t& height);
bool load_pixel_format(const genapi::CNodeMapRef& ds, const genapi::CNodeMapRef& rdev, std::string& out);

// For a camera without a description: the payload from the stream (STREAM_INFO_PAYLOAD_SIZE, or
// false when the stream does not define it); width, height and pixel format from the features of
// ds, else dev, when they have them (0 and empty otherwise: each frame's buffer information gives
// them). Nothing is written.
bool load_stream_info(const async_model::cti_ptr& cti, void* ds_handle, const genapi::CNodeMapRef& dev,
                      const genapi::CNodeMapRef& ds, uint32_t& width, uint32_t& height, std::string& fmt,
                      uint64_t& payload);

// Buffers to announce: the request raised to the 3 the buffer manager needs, at most `max`, at
// most what nine tenths of `free_ram` hold. Below 3 means memory does not allow a stream.
uint32_t buffer_count(uint32_t request, uint64_t payload, uint32_t max, uint64_t free_ram);
// The same over the memory the machine can give without swapping and what this process may
// still map.
uint32_t buffer_count(uint32_t request, uint64_t payload, uint32_t max);
// The "MemAvailable" of a /proc/meminfo text in bytes (0 when absent): free memory plus the
// caches the kernel drops for a new allocation. The bare free count leaves those out, and on a
// machine that has read many files it is a small part of what an allocation can have.
uint64_t available_bytes(const std::string& meminfo);
// That of this machine; the free memory where the kernel does not tell it.
uint64_t available_memory();
// Bytes this process may still map under its address-space and data limits (ulimit -v, -d), less
// what it maps already; UINT64_MAX without a limit.
uint64_t mappable_bytes();
inline constexpr uint32_t min_buffer_count = 3;

}  // namespace zentrova
