#include "win32_front.hpp"

#include <windows.h>

namespace vcl::win32 {

namespace {
HANDLE as_handle(std::uint64_t e) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(e)); }
}  // namespace

void set_last_error(std::uint32_t error) { SetLastError(error); }

std::uint64_t create_event(bool manual_reset, bool initial_state) {
  return reinterpret_cast<std::uintptr_t>(CreateEventW(nullptr, manual_reset, initial_state, nullptr));
}

int set_event(std::uint64_t event) { return SetEvent(as_handle(event)) ? 1 : 0; }

std::uint32_t wait_event(std::uint64_t event, std::uint32_t timeout_ms) {
  return WaitForSingleObject(as_handle(event), timeout_ms);
}

int close_event(std::uint64_t event) { return CloseHandle(as_handle(event)) ? 1 : 0; }

}  // namespace vcl::win32
