// Shared between the layer's files.
#pragma once

#include <memory>

#include "wdfplat/host.hpp"
#include "plat/sync.hpp"

namespace plat {

// MmMapIoSpace finds the card of a physical BAR address here.
void register_bar(std::uint64_t physical, std::shared_ptr<hardware> hw);
// Host ranges the card may reach (locked pages, common buffers); counted.
void dma_register(const void* address, std::size_t length);
void dma_unregister(const void* address);

// Win32 calls of the Windows build, in a file of their own (win32.cpp) so that
// <windows.h> never meets the layer's kernel names. Natively they do nothing.
void* win32_duplicate_event(void* handle);  // null when it is no event the caller may set
void win32_set_event(void* handle);
void win32_reset_event(void* handle);
void win32_close_handle(void* handle);
bool win32_memory_ok(const void* address, std::size_t length, bool writable);
std::uintptr_t win32_stack_base();  // the calling thread's stack top (its highest address)

}  // namespace plat
