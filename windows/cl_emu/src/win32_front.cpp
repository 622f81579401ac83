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

// The emulated machine stands for the kernel's driver and the cards: the DLL pins itself when it
// is loaded and stays until the process ends, whoever loaded it (a producer, the serial library)
// and however often they are unloaded. Its threads (DMA engines, interrupt and timer threads,
// camera schedulers, the log) so never run in unmapped code, and no FreeLibrary tears them down
// under the loader's lock, where joining a thread that needs that lock to end never returns.
// At process exit the other threads are gone already: the machine and the log are left to the
// exit instead of joining threads that no longer run.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&vcl::win32::set_last_error), &self);
  } else if (reason == DLL_PROCESS_DETACH) {
    emu::driver_leave_to_exit();
    ztlog::leave_to_exit();
  }
  return TRUE;
}
