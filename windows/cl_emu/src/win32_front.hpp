// The Win32 calls of the interface (Windows build), kept apart from the
// driver layer's kernel names.
#pragma once

#include <cstdint>

namespace vcl::win32 {

void set_last_error(std::uint32_t error);
std::uint64_t create_event(bool manual_reset, bool initial_state);
int set_event(std::uint64_t event);
std::uint32_t wait_event(std::uint64_t event, std::uint32_t timeout_ms);
int close_event(std::uint64_t event);

}  // namespace vcl::win32
