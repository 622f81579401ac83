// Register windows, memory descriptor lists, pool and the host memory the card
// may reach by DMA.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#ifndef _WIN32
#include <pthread.h>
#endif

#include "platform_internal.hpp"

#ifndef _WIN32
#include <sys/mman.h>
#endif

namespace plat {

hardware::~hardware() = default;

namespace {

struct io_mapping {
  std::uintptr_t base;
  std::size_t length;
  std::shared_ptr<hardware> hw;
  std::unique_ptr<std::uint8_t[]> placeholder;  // reserves the addresses; never read
};

sync::shared_mutex g_io_mu;
// The table is allocated once and deliberately left undeleted, so a register access during static
// destruction at process exit still finds a live vector. Callers hold g_io_mu, shared for look-ups
// and exclusive for changes.
std::vector<io_mapping>& io_mappings() {
  static auto* v = new std::vector<io_mapping>;
  return *v;
}
// Keyed by the physical start address. The weak pointers let a registered card go away when its
// last real owner drops it; MmMapIoSpace then fails to lock the entry.
std::map<std::uint64_t, std::weak_ptr<hardware>>& bars() {
  static auto* m = new std::map<std::uint64_t, std::weak_ptr<hardware>>;
  return *m;
}

sync::mutex g_dma_mu;
std::map<std::uintptr_t, std::pair<std::size_t, int>>& dma_ranges() {  // start -> (length, users)
  static auto* m = new std::map<std::uintptr_t, std::pair<std::size_t, int>>;
  return *m;
}

// Turns a mapped register address back into a card and an offset. All four bytes must lie inside
// the mapping: with base 0x1000 and length 0x100, 0x10FC is accepted as offset 0xFC and 0x10FD is
// refused. The register access itself happens after g_io_mu is released, so keep must outlive the
// use of hw, or a concurrent unmap could destroy the card under it.
bool route(volatile ULONG* reg, hardware*& hw, std::uint32_t& offset, std::shared_ptr<hardware>& keep) {
  const auto a = reinterpret_cast<std::uintptr_t>(reg);
  std::shared_lock lk(g_io_mu);
  for (const auto& m : io_mappings()) {
    if (a >= m.base && a + 4 <= m.base + m.length) {
      keep = m.hw;
      hw = keep.get();
      offset = std::uint32_t(a - m.base);
      return true;
    }
  }
  return false;
}

}  // namespace

void register_bar(std::uint64_t physical, std::shared_ptr<hardware> hw) {
  std::unique_lock lk(g_io_mu);
  bars()[physical] = hw;
}

// Ranges are keyed by start address and counted. Registering 0x1000 with 0x200 bytes and again
// with 0x100 keeps the length 0x200 and two users, and the whole 0x200 stays reachable until both
// have unregistered.
void dma_register(const void* address, std::size_t length) {
  std::lock_guard lk(g_dma_mu);
  auto& r = dma_ranges()[reinterpret_cast<std::uintptr_t>(address)];
  r.first = std::max(r.first, length);
  ++r.second;
}

void dma_unregister(const void* address) {
  std::lock_guard lk(g_dma_mu);
  auto it = dma_ranges().find(reinterpret_cast<std::uintptr_t>(address));
  if (it != dma_ranges().end() && --it->second.second <= 0) dma_ranges().erase(it);
}

// Looks only at the range with the greatest start not above address. With 0x1000 registered for
// 0x100 bytes, 0x1080 plus 0x80 ends exactly at 0x1100 and passes, while 0x81 fails. A request
// that runs on into a neighbouring registration fails too, since ranges are not joined. The middle
// comparison rejects sums that wrap.
bool dma_memory_ok(std::uint64_t address, std::uint64_t length) {
  std::lock_guard lk(g_dma_mu);
  auto& m = dma_ranges();
  auto it = m.upper_bound(std::uintptr_t(address));
  if (it == m.begin()) return false;
  --it;
  const std::uint64_t end = std::uint64_t(it->first) + it->second.first;
  return address >= it->first && address + length >= address && address + length <= end;
}

namespace {

// The top of the calling thread's stack (its highest address); 0 when unknown.
std::uintptr_t stack_top() {
#ifdef _WIN32
  return win32_stack_base();
#else
  // Computed once per thread, because a thread's stack top does not move and the query is costly
  // compared with the test that uses it.
  thread_local const std::uintptr_t top = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t(0);
    void* low = nullptr;
    std::size_t size = 0;
    const bool got = pthread_attr_getstack(&attr, &low, &size) == 0;
    pthread_attr_destroy(&attr);
    return got ? reinterpret_cast<std::uintptr_t>(low) + size : std::uintptr_t(0);
  }();
  return top;
#endif
}

}  // namespace

bool process_memory_ok(const void* address, std::size_t length, bool writable) {
  if (length == 0) return true;
  const auto start = reinterpret_cast<std::uintptr_t>(address);
  // The second test catches a range that wraps past the top of the address space, which would make
  // every later end comparison meaningless.
  if (address == nullptr || start + length < start) return false;
  // The live part of the calling thread's own stack, from here to its top, is mapped and
  // writable: the small request records a caller keeps there need no look-up (a system call
  // natively, under wine about 3 us a range).
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // An unknown top comes back as 0, which no non-empty range can satisfy, so the check falls
  // through to the full look-up.
  if (start >= frame && start + length <= stack_top()) return true;
#ifdef _WIN32
  return win32_memory_ok(address, length, writable);
#else
  // The process's mappings with the access asked for must cover the range
  // without a gap. /proc/self/maps is read again only when the last reading
  // does not cover the range or a page of it is no longer mapped (mincore).
  struct mapping {
    std::uintptr_t lo, hi;
    bool readable, writable;
  };
  static std::mutex mu;
  static std::vector<mapping>* cached = new std::vector<mapping>;
  const std::uintptr_t end = start + length;
  // Walks the mappings in ascending address order, as the kernel lists them, and moves covered
  // forward. For 0x1000 to 0x3000, the mappings 0x1000-0x2000 and 0x2000-0x4000 move it to 0x2000
  // and then 0x4000, which succeeds; if the second began at 0x2800 the gap would end the walk with
  // false.
  auto covered_by = [&](const std::vector<mapping>& maps) {
    std::uintptr_t covered = start;
    for (const mapping& m : maps) {
      if (m.hi <= covered) continue;
      if (m.lo > covered || !m.readable || (writable && !m.writable)) return false;
      covered = m.hi;
      if (covered >= end) return true;
    }
    return false;
  };
  // mincore wants a page-aligned start and one result byte per page, and fails if part of the
  // range is unmapped. For 0x1F00 to 0x2200, first is 0x1000 and pages is 2. Only the return value
  // matters, not which pages are resident.
  auto still_mapped = [&] {
    const std::uintptr_t page = 4096, first = start & ~(page - 1);
    const std::size_t pages = (end - first + page - 1) / page;
    std::vector<unsigned char> residency(pages);
    return ::mincore(reinterpret_cast<void*>(first), end - first, residency.data()) == 0;
  };
  // Held across the re-read as well, so no other thread walks the cached list while it is cleared
  // and refilled.
  std::lock_guard lk(mu);
  if (covered_by(*cached) && still_mapped()) return true;
  FILE* f = std::fopen("/proc/self/maps", "re");
  if (f == nullptr) return false;
  cached->clear();
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    char perms[5] = {};
    if (std::sscanf(line, "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
    cached->push_back(mapping{lo, hi, perms[0] == 'r', perms[1] == 'w'});
  }
  std::fclose(f);
  return covered_by(*cached);
#endif
}

}  // namespace plat

ULONG READ_REGISTER_ULONG(volatile ULONG* reg) {
  plat::hardware* hw = nullptr;
  std::uint32_t offset = 0;
  std::shared_ptr<plat::hardware> keep;
  if (!plat::route(reg, hw, offset, keep)) return 0xFFFFFFFFu;  // nothing answers: all ones, as on the bus
  return hw->read32(offset);
}

void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) {
  plat::hardware* hw = nullptr;
  std::uint32_t offset = 0;
  std::shared_ptr<plat::hardware> keep;
  // A write to an address outside the mappings is dropped silently.
  if (plat::route(reg, hw, offset, keep)) hw->write32(offset, value);
}

// The start must equal a registered address exactly; an address inside a register window is not
// found. Each call gets its own placeholder block, so two mappings of one card have different
// bases and are unmapped separately.
PVOID MmMapIoSpace(PHYSICAL_ADDRESS start, SIZE_T length, MEMORY_CACHING_TYPE) {
  std::unique_lock lk(plat::g_io_mu);
  auto it = plat::bars().find(std::uint64_t(start.QuadPart));
  if (it == plat::bars().end() || length == 0) return nullptr;
  auto hw = it->second.lock();
  if (!hw || length > hw->bar0_length()) return nullptr;
  plat::io_mapping m{0, length, hw, std::make_unique<std::uint8_t[]>(length)};
  // Taken before the move below. Moving the unique_ptr leaves the heap block where it is, so base
  // stays right inside the vector.
  m.base = reinterpret_cast<std::uintptr_t>(m.placeholder.get());
  PVOID base = m.placeholder.get();
  plat::io_mappings().push_back(std::move(m));
  return base;
}

// An access that route has already resolved finishes on its own reference to the card. A base that
// is not mapped is ignored.
void MmUnmapIoSpace(PVOID base, SIZE_T) {
  std::unique_lock lk(plat::g_io_mu);
  auto& v = plat::io_mappings();
  v.erase(std::remove_if(v.begin(), v.end(),
                         [&](const plat::io_mapping& m) { return m.base == reinterpret_cast<std::uintptr_t>(base); }),
          v.end());
}

PMDL IoAllocateMdl(PVOID va, ULONG length, BOOLEAN, BOOLEAN, IRP*) {
  if (length == 0) return nullptr;
  auto* mdl = new (std::nothrow) MDL{};
  if (mdl == nullptr) return nullptr;
  mdl->StartVa = va;
  mdl->ByteCount = length;
  return mdl;
}

// Frees the descriptor only. Pages still locked must go through MmUnlockPages first, or their
// range stays registered for DMA.
void IoFreeMdl(PMDL mdl) { delete mdl; }

// Only user-mode ranges are probed, and any operation except IoReadAccess also needs write access.
// The throw comes before the registration, so a failed lock leaves nothing to undo.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION op) {
  const bool writable = op != IoReadAccess;
  if (mode == UserMode && !plat::process_memory_ok(mdl->StartVa, mdl->ByteCount, writable))
    throw plat::exception{STATUS_ACCESS_VIOLATION};
  plat::dma_register(mdl->StartVa, mdl->ByteCount);
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(PMDL mdl) {
  // Makes a repeated unlock harmless: without the test it would take away the count of another
  // descriptor locked at the same address.
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) return;
  plat::dma_unregister(mdl->StartVa);
  mdl->MdlFlags &= std::uint16_t(~MDL_PAGES_LOCKED);
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE, MEMORY_CACHING_TYPE, PVOID, ULONG, MM_PAGE_PRIORITY) {
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) return nullptr;
  mdl->MappedSystemVa = mdl->StartVa;  // one address space
  mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  return mdl->MappedSystemVa;
}

// The first call maps the locked pages and sets the flag, and later calls return the stored
// address. Null means the pages were not locked.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY priority) {
  if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) return mdl->MappedSystemVa;
  return MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, 0, priority);
}

// A request for zero bytes gets one byte, so null means only that memory ran out.
PVOID ExAllocatePoolWithTag(POOL_TYPE, SIZE_T size, ULONG) { return std::malloc(size ? size : 1); }

void ExFreePoolWithTag(PVOID p, ULONG) { std::free(p); }
