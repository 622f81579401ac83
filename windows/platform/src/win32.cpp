// The layer's Win32 calls (Windows build only): user events and memory probes.
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

namespace plat {

#ifdef _WIN32

// The duplicate is a handle of its own to the same event, so it still works after the caller
// closes the original, and it has to be ended with win32_close_handle. It carries only the right
// to set and reset; waiting on it would need SYNCHRONIZE.
void* win32_duplicate_event(void* handle) {
  HANDLE dup = nullptr;
  if (handle == nullptr ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &dup, EVENT_MODIFY_STATE, FALSE, 0))
    return nullptr;
  return dup;
}

void win32_set_event(void* handle) { SetEvent(handle); }
void win32_reset_event(void* handle) { ResetEvent(handle); }
void win32_close_handle(void* handle) { CloseHandle(handle); }

// Walks the range region by region, and one unsuitable region fails the whole range.
bool win32_memory_ok(const void* address, std::size_t length, bool writable) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  const std::uintptr_t end = at + length;
  while (at < end) {
    MEMORY_BASIC_INFORMATION mbi;
    if (VirtualQuery(reinterpret_cast<void*>(at), &mbi, sizeof mbi) == 0) return false;
    if (mbi.State != MEM_COMMIT || (mbi.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
    // Copy-on-write pages count as writable because the first write gives the process its own
    // copy.
    const DWORD w = PAGE_READWRITE | PAGE_EXECUTE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_WRITECOPY;
    const DWORD r = w | PAGE_READONLY | PAGE_EXECUTE_READ;
    if (!(mbi.Protect & (writable ? w : r))) return false;
    // BaseAddress is the page start at or below `at`: from 0x10010 in a region of 0x3000 bytes at
    // 0x10000, the next query is at 0x13000.
    at = reinterpret_cast<std::uintptr_t>(mbi.BaseAddress) + mbi.RegionSize;
  }
  return true;
}

std::uintptr_t win32_stack_base() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);  // read from the thread's own block, no system call
  return high;
}

#else

void* win32_duplicate_event(void*) { return nullptr; }
void win32_set_event(void*) {}
void win32_reset_event(void*) {}
void win32_close_handle(void*) {}
bool win32_memory_ok(const void*, std::size_t, bool) { return false; }
std::uintptr_t win32_stack_base() { return 0; }

#endif

}  // namespace plat
