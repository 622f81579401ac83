/*
 * Keeps copies of pushed blocks in arrival order and recycles their memory. A block moves from
 * used to free_list when it is popped, and push takes it back from there before the ring may grow;
 * capacity limits the blocks of both lists together. Readers either index into used or walk it
 * from the front with next_front, which drops the block it handed out the time before. The methods
 * ending in _locked, and append_copy, expect the caller to hold the mutex.
 */
#include "ring_auto_mem.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "zt_log.h"

namespace {
constexpr int32_t block_slack = 4096;
}

CRingAutoMem::CRingAutoMem(int32_t capacity_) : capacity(capacity_) {}

CRingAutoMem::~CRingAutoMem() {
  clear();
  used.shrink_to_fit();
  free_list.shrink_to_fit();
}

bool CRingAutoMem::Init_Ring() { return true; }

int32_t CRingAutoMem::get_block_size() {
  std::lock_guard<std::mutex> g(mutex);
  return block_size;
}

// push has already raised block_size to at least block.len, so the copy fits the allocation.
int CRingAutoMem::append_copy(const mem_block& block) {
  void* memory = std::malloc(static_cast<size_t>(block_size));
  if (!memory) return GC_ERR_RESOURCE_IN_USE;
  std::memcpy(memory, block.data, block.len);
  used.push_back({memory, block.len, static_cast<uint32_t>(block_size)});
  return GC_ERR_SUCCESS;
}

int CRingAutoMem::push(const mem_block& block) {
  if (!block.data || block.len == 0) return GC_ERR_NO_DATA;
  // Block sizes are 32-bit; a longer block would overflow the allocation size.
  if (block.len > static_cast<uint64_t>(std::numeric_limits<int32_t>::max() - block_slack))
    return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(mutex);
  const auto len = static_cast<int32_t>(block.len);
  // Grows with slack so that slightly longer blocks need no new size: a first block of 100 bytes
  // sets 4196, which then serves up to 4196. The size never shrinks, not even in clear.
  if (block_size < len) block_size = len + block_slack;

  if (free_list.empty()) {
    if (get_total_locked() >= capacity) return GC_ERR_BUSY;
    return append_copy(block);
  }
  for (auto it = free_list.begin(); it != free_list.end(); ++it) {
    // The length a block last held is no larger than its allocation, so a block that passes this
    // test has room for the copy.
    if (it->len >= block.len) {
      mem_block reused = *it;
      free_list.erase(it);
      std::memcpy(reused.data, block.data, block.len);
      reused.len = block.len;
      used.push_back(reused);
      return GC_ERR_SUCCESS;
    }
  }
  // No free block qualifies, so the one with the smallest allocation is exchanged for a new one.
  // The total stays the same, which is why capacity is not checked here. Allocating before freeing
  // leaves both lists intact when malloc fails.
  mem_block smallest = free_list.front();
  void* memory = std::malloc(static_cast<size_t>(block_size));
  if (!memory) return GC_ERR_RESOURCE_IN_USE;
  free_list.erase(free_list.begin());
  std::free(smallest.data);
  std::memcpy(memory, block.data, block.len);
  used.push_back({memory, block.len, static_cast<uint32_t>(block_size)});
  return GC_ERR_SUCCESS;
}

int CRingAutoMem::get_count() {
  std::lock_guard<std::mutex> g(mutex);
  return static_cast<int>(used.size());
}

int CRingAutoMem::get_total() {
  std::lock_guard<std::mutex> g(mutex);
  return get_total_locked();
}

bool CRingAutoMem::is_empty() {
  std::lock_guard<std::mutex> g(mutex);
  return used.empty();
}

bool CRingAutoMem::is_full() {
  std::lock_guard<std::mutex> g(mutex);
  // The same condition under which push answers busy: a ring at capacity that still has a free
  // block can take another.
  return free_list.empty() && get_total_locked() >= capacity;
}

int CRingAutoMem::get_item_id(int index, void* buffer, size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> g(mutex);
  if (index < 0 || index >= static_cast<int>(used.size())) return GC_ERR_INVALID_INDEX;
  const mem_block& b = used[static_cast<size_t>(index)];
  if (!buffer) {
    *size = b.len;
    return GC_ERR_SUCCESS;
  }
  if (*size < b.len) {
    *size = b.len;  // the caller learns the size it needs
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  // Clears what lies beyond the item: 5 bytes in a 16-byte buffer leave bytes 5 to 15 zero, while
  // size becomes 5.
  if (*size > b.len) std::memset(buffer, 0, *size);
  std::memcpy(buffer, b.data, b.len);
  *size = b.len;
  return GC_ERR_SUCCESS;
}

// Answers the index of the first match, or -1. The lock ends with the call, so a later pop or
// clear can make the index stale.
int CRingAutoMem::find_item(const char* text) {
  if (!text) return -1;
  std::lock_guard<std::mutex> g(mutex);
  for (size_t i = 0; i < used.size(); ++i) {
    // Blocks need not be terminated; compare within the block only.
    const char* d = static_cast<const char*>(used[i].data);
    const size_t n = strnlen(d, used[i].len);
    if (n == std::strlen(text) && std::memcmp(d, text, n) == 0) return static_cast<int>(i);
  }
  return -1;
}

namespace {
// Compares up to the first zero byte or the end of the block, so bytes after a terminator do not
// count as a difference.
bool same_text(const mem_block& a, const mem_block& b) {
  const char* da = static_cast<const char*>(a.data);
  const char* db = static_cast<const char*>(b.data);
  const size_t na = strnlen(da, a.len);
  const size_t nb = strnlen(db, b.len);
  return na == nb && std::memcmp(da, db, na) == 0;
}
}  // namespace

// Answers true when the contents were replaced, false when they already matched. A block refused
// as busy is logged and left out, and the result is still true.
bool CRingAutoMem::update_from(CRingAutoMem& other) {
  if (&other == this) return false;
  bool equal = used.size() == other.used.size();
  for (size_t i = 0; equal && i < used.size(); ++i)
    equal = used[i].len == other.used[i].len && same_text(used[i], other.used[i]);
  if (equal) return false;
  clear();
  for (const mem_block& b : other.used) {
    if (push(b) == GC_ERR_BUSY) ZT_LOG_WARNING("ring is busy...");
  }
  return true;
}

void CRingAutoMem::clear() {
  std::lock_guard<std::mutex> g(mutex);
  for (auto& b : used) std::free(b.data);
  for (auto& b : free_list) std::free(b.data);
  used.clear();
  free_list.clear();
  // Otherwise the next next_front would drop a newly pushed block that nobody has seen.
  front_taken = false;
}

bool CRingAutoMem::reset() {
  clear();
  return true;
}

int CRingAutoMem::get_front(mem_block* out) {
  std::lock_guard<std::mutex> g(mutex);
  return get_front_locked(out);
}

// Copies only the descriptor: the data still belongs to the ring, and once the block is popped a
// later push may overwrite or free it. The front counts as taken even when out is null.
int CRingAutoMem::get_front_locked(mem_block* out) {
  if (used.empty()) {
    if (out) *out = mem_block{};
    return GC_ERR_NO_DATA;
  }
  if (out) *out = used.front();
  front_taken = true;
  return GC_ERR_SUCCESS;
}

void CRingAutoMem::pop_front_locked() {
  if (used.empty()) return;
  mem_block b = used.front();
  used.erase(used.begin());
  auto pos = free_list.begin();
  while (pos != free_list.end() && pos->alloc_size <= b.alloc_size) ++pos;
  free_list.insert(pos, b);
}

void CRingAutoMem::pop_front() {
  std::lock_guard<std::mutex> g(mutex);
  pop_front_locked();
}

// With A and B queued, the calls give A, then B, then GC_ERR_NO_DATA. The flag is cleared before
// the last answer, so a block pushed afterwards is not skipped.
int CRingAutoMem::next_front(mem_block* out) {
  std::lock_guard<std::mutex> g(mutex);
  if (front_taken) {
    pop_front_locked();
    front_taken = false;
  }
  return get_front_locked(out);
}
