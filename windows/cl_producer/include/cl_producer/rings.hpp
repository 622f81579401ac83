// The moving parts between the producer's threads: the data stream's buffer
// ring (input pool for the DMA engine, output queue for the consumer) and the
// device's event record rings. Portable over CGentlEvent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <mutex>
#include <vector>

#include "cl_producer/sync.hpp"

namespace clwin {

// One announced buffer; a GenTL buffer handle is its address.
struct buffer_entry {
  void* base = nullptr;
  void* user_pointer = nullptr;
  std::uint64_t size = 0;
  std::uint32_t index = 0;           // position in the announced list, set at acquisition start
  std::int32_t announce_number = 0;  // process-wide announce counter
  std::uint64_t timestamp_us = 0, timestamp_ns = 0, frame_id = 0;  // written at delivery
  std::uint64_t filled = 0;                                        // bytes the card wrote at the last delivery
  std::uint64_t lines = 0;                                         // lines the card wrote at the last delivery
  bool incomplete = false;                                         // fewer lines than the stream's height
  bool new_data = false;                                           // delivered, and not queued again since
  std::uint32_t thread_id = 0;                                     // the announcing thread
  std::uint8_t free_pending = 0;                                   // vp_fifo_free_start / _cancel
  std::int32_t owner = 0;                                          // 1: the caller's memory, 0: allocated by the stream
};

// Two lists of pointers (never owned), each entry in at most one: the input
// pool and the output queue, with an event for each. Waits happen outside
// the lock; clear() signals both so every waiter wakes and rechecks.
class CRingBase {
 public:
  CRingBase() = default;
  virtual ~CRingBase() = default;
  CRingBase(const CRingBase&) = delete;
  CRingBase& operator=(const CRingBase&) = delete;

  // Mode 0 empties both lists, 1 moves the queue back to the end of the pool
  // in queue order, any other only wakes the waiters.
  void clear(int mode);
  void reset() { clear(0); }
  bool out_empty();
  std::size_t total_count();
  std::size_t out_count();
  std::size_t back_count();
  bool created() const { return created_; }
  // Threads waiting now for an entry in the pool, and for one in the output queue.
  int pool_waiters() const { return pool_waiters_.load(); }
  int out_waiters() const { return out_waiters_.load(); }
  // Entries moved into the output queue so far: read without the lock, a change tells a spinning
  // reader that the queue took something since it last looked.
  std::uint64_t arrivals() const { return arrivals_.load(std::memory_order_acquire); }

 protected:
  bool make_events();
  int add_to_pool(void* item);
  bool contains(const void* item);
  // Waits up to `timeout_ms` while the pool is empty; false when nothing came into it.
  bool wait_back(unsigned timeout_ms);
  // Moves `item` (or the pool's front when `front_only`) to the queue,
  // waiting up to `timeout_ms` for a pool that is empty. GC_ERR_RESOURCE_IN_USE: nothing in the
  // pool; GC_ERR_NO_DATA: `item` not in it.
  int move_to_out(void* item, unsigned timeout_ms, bool front_only, void** moved);
  bool pop_front_out(void** item);
  int wait_out(void** item, unsigned timeout_ms);

  // The lists keep their order; `where_` finds an entry's place in its list at once, so a ring of
  // 100,000 buffers costs no more per call than one of four.
  struct place {
    bool in_out = false;
    std::list<void*>::iterator at;
  };
  void erase_locked(std::unordered_map<void*, place>::iterator found);

  recursive_lock lock_;
  std::list<void*> out_, back_;
  std::unordered_map<void*, place> where_;
  std::atomic<bool> created_{false};
  std::atomic<int> pool_waiters_{0}, out_waiters_{0};
  std::atomic<std::uint64_t> arrivals_{0};
  CGentlEvent out_event_, in_event_;
};

class CIoVector : public CRingBase {
 public:
  bool create() { return make_events(); }
  // GC_ERR_RESOURCE_IN_USE when already in the pool.
  int push_back(buffer_entry* entry) { return add_to_pool(entry); }
  // GC_ERR_NOT_INITIALIZED not created, GC_ERR_INVALID_PARAMETER null entry, GC_ERR_RESOURCE_IN_USE empty pool after
  // the wait, GC_ERR_NO_DATA not in the pool; 0 when moved to the queue.
  int complete(buffer_entry* entry, unsigned timeout_ms);
  bool pop_out(buffer_entry** entry);
  // GC_ERR_NOT_INITIALIZED not created; GC_ERR_NO_DATA still empty after the wait.
  int get_out(buffer_entry** entry, unsigned timeout_ms);
  // GC_ERR_RESOURCE_IN_USE when the entry is in either list.
  int in_use(const buffer_entry* entry);
  // True while the entry waits in the input pool.
  bool pooled(const buffer_entry* entry);
  // The output queue back to the end of the pool, in queue order (clear(1)); the entries moved.
  std::vector<buffer_entry*> requeue_out();
  // Empties the output queue only: the pool, and the card's work on it, go on.
  void discard_out();
  buffer_entry* back_at(std::size_t n);
  // The pool's entries in pool order.
  std::vector<buffer_entry*> pooled_entries();
};

// The same ring over caller-owned record slots of a fixed size: the pool
// holds free slots, the queue filled records.
class CEventVector : public CRingBase {
 public:
  // False for 0 or more than 102400 bytes.
  bool create(std::uint64_t record_size);
  int recycle(void* slot) { return add_to_pool(slot); }
  // Copies `record` into the front free slot and queues it. GC_ERR_NOT_INITIALIZED not
  // created, GC_ERR_INVALID_PARAMETER null record, GC_ERR_RESOURCE_IN_USE no free slot after the wait.
  int put(const void* record, unsigned timeout_ms);
  // Copies the front record out and returns its slot to the pool.
  bool take(void* destination);
  // GC_ERR_NOT_INITIALIZED not created; GC_ERR_NO_DATA still empty after the wait.
  int get(void* destination, unsigned timeout_ms);
  // Drops the queued records, their slots back to the free pool; answers how many.
  std::size_t discard_queued();
  std::uint64_t record_size() const { return record_size_; }

 private:
  std::uint64_t record_size_ = 0;
};

}  // namespace clwin
