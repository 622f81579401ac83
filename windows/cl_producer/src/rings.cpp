/*
 * Passes items from a pool list, back_, to an output list, out_, and wakes whoever waits on either
 * side. where_ records the list and position of each queued item, so finding or removing one needs
 * no search. CIoVector queues buffer entries that leave the ring when popped and return through
 * add_to_pool; CEventVector copies records into pooled slots and recycles a slot as soon as it is
 * read. Methods call each other with lock_ held, so it must be recursive.
 */
#include "cl_producer/rings.hpp"

#include <algorithm>
#include <cstring>

#include "cl_producer/log_line.hpp"
#include "zt_gentl_api.h"

namespace clwin {

namespace {
unsigned long long addr(const void* p) { return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)); }
}  // namespace

bool CRingBase::make_events() {
  std::lock_guard lock(lock_);
  if (!created_) created_ = out_event_.Create(false, false, nullptr) && in_event_.Create(false, false, nullptr);
  return created_;
}

// Both events are set in every mode so that waiters wake and look again. Mode 0 forgets the items
// without freeing them, mode 1 returns unread ones to the end of the pool, and other values only
// wake.
void CRingBase::clear(int mode) {
  std::lock_guard lock(lock_);
  in_event_.Set();
  out_event_.Set();
  if (mode == 0) {
    out_.clear();
    back_.clear();
    where_.clear();
  } else if (mode == 1) {
    // splice keeps list iterators valid, so only the flag changes and the stored positions still
    // hold.
    for (void* item : out_) where_[item].in_out = false;
    back_.splice(back_.end(), out_);
  }
}

bool CRingBase::out_empty() {
  std::lock_guard lock(lock_);
  return out_.empty();
}

std::size_t CRingBase::total_count() {
  std::lock_guard lock(lock_);
  return out_.size() + back_.size();
}

std::size_t CRingBase::out_count() {
  std::lock_guard lock(lock_);
  return out_.size();
}

std::size_t CRingBase::back_count() {
  std::lock_guard lock(lock_);
  return back_.size();
}

void CRingBase::erase_locked(std::unordered_map<void*, place>::iterator found) {
  (found->second.in_out ? out_ : back_).erase(found->second.at);
  where_.erase(found);
}

int CRingBase::add_to_pool(void* item) {
  std::lock_guard lock(lock_);
  auto found = where_.find(item);
  if (found != where_.end()) {
    // Pooling an item twice is refused. One still waiting in out_ is pulled back, and one already
    // popped is unknown to where_ and is simply added.
    if (!found->second.in_out) return GC_ERR_RESOURCE_IN_USE;
    erase_locked(found);  // an entry is in one list at a time
  }
  back_.push_back(item);
  where_[item] = place{false, std::prev(back_.end())};
  if (g_log().buf_trace)
    CLW_LOG(kDebug, kLangAll, "ring_recover over(0x%08llX), size(%d)\n", addr(item), static_cast<int>(back_.size()));
  in_event_.Set();
  return 0;
}

bool CRingBase::contains(const void* item) {
  std::lock_guard lock(lock_);
  return where_.count(const_cast<void*>(item)) != 0;
}

// True does not promise an item: the lock is released before returning and another thread may take
// the last one, so callers test back_ again under the lock.
bool CRingBase::wait_back(unsigned timeout_ms) {
  bool must_wait = false;
  {
    std::lock_guard lock(lock_);
    if (back_.empty()) {
      // Reset under the same lock as the empty test; a push afterwards sets the event again and is
      // not lost.
      in_event_.Reset();
      must_wait = true;
      ++pool_waiters_;  // counted under the lock: a push or clear from now on wakes this wait
    }
  }
  if (!must_wait) return true;
  const bool signalled = in_event_.Wait(timeout_ms);
  --pool_waiters_;
  return signalled;
}

// With front_only the oldest pooled item is taken and item is ignored, which is why put can pass
// null. Otherwise an item that isn't in the pool gives GC_ERR_NO_DATA.
int CRingBase::move_to_out(void* item, unsigned timeout_ms, bool front_only, void** moved) {
  if (!wait_back(timeout_ms)) return GC_ERR_RESOURCE_IN_USE;
  std::lock_guard lock(lock_);
  if (back_.empty()) return GC_ERR_RESOURCE_IN_USE;
  auto found = where_.find(front_only ? back_.front() : item);
  if (found == where_.end() || found->second.in_out) return GC_ERR_NO_DATA;
  void* taken = found->first;
  out_.splice(out_.end(), back_, found->second.at);
  found->second = place{true, std::prev(out_.end())};
  // Counts moves rather than length, so a spinning fetch notices an arrival even when the list's
  // size ends up unchanged.
  arrivals_.fetch_add(1, std::memory_order_release);
  if (moved) *moved = taken;
  if (g_log().buf_trace)
    CLW_LOG(kDebug, kLangAll, "In Ring, Get 0x%08llX over, from m_arr_back(%d) to m_arr_out(%d)\n", addr(taken),
            static_cast<int>(back_.size()), static_cast<int>(out_.size()));
  out_event_.Set();
  return 0;
}

bool CRingBase::pop_front_out(void** item) {
  std::lock_guard lock(lock_);
  if (out_.empty()) return false;
  *item = out_.front();
  out_.pop_front();
  // From here the item is in neither list and belongs to the caller until it is pooled again.
  where_.erase(*item);
  // The signal stays up while items remain, so the next reader does not sleep beside a filled
  // list.
  if (out_.empty()) out_event_.Reset();
  return true;
}

// The wait's own result is ignored and the second pop decides: an item that arrives just at the
// time-out is still returned, and a wake without one gives GC_ERR_NO_DATA.
int CRingBase::wait_out(void** item, unsigned timeout_ms) {
  if (!created_) return GC_ERR_NOT_INITIALIZED;
  if (pop_front_out(item)) return 0;
  ++out_waiters_;
  out_event_.Wait(timeout_ms);
  --out_waiters_;
  return pop_front_out(item) ? 0 : GC_ERR_NO_DATA;
}

// The time-out covers an empty pool, not this entry: if others are pooled but this one is not, the
// answer is GC_ERR_NO_DATA at once.
int CIoVector::complete(buffer_entry* entry, unsigned timeout_ms) {
  if (!created_) return GC_ERR_NOT_INITIALIZED;
  if (!entry) return GC_ERR_INVALID_PARAMETER;
  return move_to_out(entry, timeout_ms, false, nullptr);
}

bool CIoVector::pop_out(buffer_entry** entry) {
  void* item = nullptr;
  if (!pop_front_out(&item)) return false;
  *entry = static_cast<buffer_entry*>(item);
  return true;
}

int CIoVector::get_out(buffer_entry** entry, unsigned timeout_ms) {
  void* item = nullptr;
  const int r = wait_out(&item, timeout_ms);
  if (r == 0) *entry = static_cast<buffer_entry*>(item);
  return r;
}

int CIoVector::in_use(const buffer_entry* entry) { return contains(entry) ? GC_ERR_RESOURCE_IN_USE : 0; }

// Narrower than in_use, which also counts entries waiting in out_.
bool CIoVector::pooled(const buffer_entry* entry) {
  std::lock_guard lock(lock_);
  const auto found = where_.find(const_cast<buffer_entry*>(entry));
  return found != where_.end() && !found->second.in_out;
}

std::vector<buffer_entry*> CIoVector::requeue_out() {
  std::lock_guard lock(lock_);
  std::vector<buffer_entry*> moved;
  moved.reserve(out_.size());
  // The list is copied first because clear(1) empties out_; the result keeps the output order.
  for (void* item : out_) moved.push_back(static_cast<buffer_entry*>(item));
  clear(1);
  return moved;
}

// Unlike requeue_out, the entries leave the ring altogether and need add_to_pool before they can
// be filled again.
void CIoVector::discard_out() {
  std::lock_guard lock(lock_);
  for (void* item : out_) where_.erase(item);
  out_.clear();
  out_event_.Reset();
}

buffer_entry* CIoVector::back_at(std::size_t n) {
  std::lock_guard lock(lock_);
  if (n >= back_.size()) return nullptr;
  return static_cast<buffer_entry*>(*std::next(back_.begin(), static_cast<std::ptrdiff_t>(n)));
}

std::vector<buffer_entry*> CIoVector::pooled_entries() {
  std::lock_guard lock(lock_);
  std::vector<buffer_entry*> out;
  out.reserve(back_.size());
  for (void* item : back_) out.push_back(static_cast<buffer_entry*>(item));
  return out;
}

// Accepts 1 to 102400 bytes. Each pooled slot must hold at least record_size_ bytes, since put and
// take copy that many unchecked.
bool CEventVector::create(std::uint64_t record_size) {
  if (record_size == 0 || record_size > 102400) return false;
  if (!make_events()) return false;
  record_size_ = record_size;
  return true;
}

int CEventVector::put(const void* record, unsigned timeout_ms) {
  if (!created_) return GC_ERR_NOT_INITIALIZED;
  if (!record) return GC_ERR_INVALID_PARAMETER;
  // The slot is filled before it is queued: a reader never sees half a record.
  if (!wait_back(timeout_ms)) return GC_ERR_RESOURCE_IN_USE;
  std::lock_guard lock(lock_);
  if (back_.empty()) return GC_ERR_RESOURCE_IN_USE;
  // Fills the very slot that move_to_out then takes from the front; the lock is held across both.
  // The pool is known to hold a slot, so a time-out of 0 is enough.
  std::memcpy(back_.front(), record, record_size_);
  return move_to_out(nullptr, 0, true, nullptr);
}

// Drops unread records but keeps their slots, and returns how many were dropped.
std::size_t CEventVector::discard_queued() {
  std::lock_guard lock(lock_);
  const std::size_t n = out_.size();
  for (void* slot : out_) where_[slot].in_out = false;
  back_.splice(back_.end(), out_);
  out_event_.Reset();
  if (n) in_event_.Set();  // a put waiting for a free slot finds one
  return n;
}

// Copy and recycle share one lock, so no put can overwrite the slot in between. A null destination
// discards the record.
bool CEventVector::take(void* destination) {
  std::lock_guard lock(lock_);
  void* slot = nullptr;
  if (!pop_front_out(&slot)) return false;
  if (destination) std::memcpy(destination, slot, record_size_);
  recycle(slot);
  return true;
}

int CEventVector::get(void* destination, unsigned timeout_ms) {
  if (!created_) return GC_ERR_NOT_INITIALIZED;
  if (take(destination)) return 0;
  out_event_.Wait(timeout_ms);
  return take(destination) ? 0 : GC_ERR_NO_DATA;
}

}  // namespace clwin
