// CRingAutoMem: a thread-safe ordered list of memory blocks owned by the
// ring (the modules' child identifier lists), with a free list for reuse and
// first-in-first-out access to the front block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "zt_gentl_api.h"

struct mem_block {
  void* data = nullptr;
  uint64_t len = 0;
  uint32_t alloc_size = 0;
};

class CRingAutoMem {
 public:
  explicit CRingAutoMem(int32_t capacity);
  virtual ~CRingAutoMem();
  CRingAutoMem(const CRingAutoMem&) = delete;
  CRingAutoMem& operator=(const CRingAutoMem&) = delete;

  bool Init_Ring();
  int push(const mem_block& block);
  int get_count();
  int get_total();
  bool is_empty();
  bool is_full();
  int get_item_id(int index, void* buffer, size_t* size);
  int find_item(const char* text);
  bool update_from(CRingAutoMem& other);
  void clear();
  bool reset();
  int get_front(mem_block* out);
  void pop_front();
  int next_front(mem_block* out);

  int32_t get_block_size();

 private:
  int get_total_locked() const { return static_cast<int>(used.size() + free_list.size()); }
  int append_copy(const mem_block& block);
  void pop_front_locked();
  int get_front_locked(mem_block* out);

  int32_t capacity;
  int32_t block_size = 0;
  std::mutex mutex;  // never held across a call to another method that takes it
  std::vector<mem_block> used;
  std::vector<mem_block> free_list;
  bool front_taken = false;
};
