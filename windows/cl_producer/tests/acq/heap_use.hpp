// The busy blocks of every heap of the process (the C runtime's included): the producer,
// the emulated driver and card, and everything they keep.
#pragma once

#include <windows.h>

#include <psapi.h>

#include <vector>

namespace clw_test {

struct heap_use {
  long long blocks = 0, bytes = 0;
  heap_use operator-(const heap_use& o) const { return {blocks - o.blocks, bytes - o.bytes}; }
};

inline heap_use heap_now() {
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  heap_use use;
  for (HANDLE h : heaps) {
    if (!HeapLock(h)) continue;
    PROCESS_HEAP_ENTRY e{};
    while (HeapWalk(h, &e))
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
        ++use.blocks;
        use.bytes += static_cast<long long>(e.cbData);
      }
    HeapUnlock(h);
  }
  return use;
}

// The heaps once they hold still: a log record or a completion still on its way to another
// thread is counted where it ends, not where a busy machine left it at one moment.
inline heap_use heap_settled() {
  heap_use last = heap_now();
  for (int i = 0; i < 100; ++i) {
    Sleep(20);
    const heap_use now = heap_now();
    if (now.blocks == last.blocks && now.bytes == last.bytes) return now;
    last = now;
  }
  return last;
}

// The process's committed private memory, as the system counts it. Wine leaves the private
// count at 0 and tells the page-file count (the same committed memory) or, failing that, the
// working set.
inline long long committed_bytes() {
  PROCESS_MEMORY_COUNTERS_EX m{};
  m.cb = sizeof m;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&m), sizeof m)) return -1;
  if (m.PrivateUsage != 0) return static_cast<long long>(m.PrivateUsage);
  if (m.PagefileUsage != 0) return static_cast<long long>(m.PagefileUsage);
  return static_cast<long long>(m.WorkingSetSize);
}

}  // namespace clw_test
