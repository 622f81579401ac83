#include "win32_front.hpp"

#include <windows.h>

#include "emu/driver.hpp"
#include "ztlog/log.hpp"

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

// At process exit the other threads are already gone when the DLL is detached:
// the emulated machine and the log are left to the exit instead of joining
// threads that no longer run. An unload (FreeLibrary) tears them down as usual.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
    emu::driver_leave_to_exit();
    ztlog::leave_to_exit();
  }
  return TRUE;
}
