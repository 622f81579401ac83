// The identifier ring of a GenTL module: the bounded, ordered list of its
// children's ids (a system's interfaces, an interface's devices, a device's
// streams), each an owned copy, answered through the *GetInterfaceID-style calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "zt_gentl_api.h"

namespace gentl {

// What a buffer too short for an id learns besides GC_ERR_BUFFER_TOO_SMALL:
// the size it needs (the Linux producers) or its size left as given (the
// Windows Camera Link producer).
enum class short_id_buffer {
  needed_size,
  size_unchanged
};

// `Lock` guards the list (std::mutex, or the producer's recursive lock).
template <typename Lock, short_id_buffer ShortBuffer>
class id_ring {
 public:
  struct descriptor {
    const void* data;
    std::uint64_t size;
  };

  explicit id_ring(int capacity) : capacity_(capacity) {}
  id_ring(const id_ring&) = delete;
  id_ring& operator=(const id_ring&) = delete;

  // GC_ERR_NO_DATA for null data or size 0, GC_ERR_INVALID_PARAMETER for a
  // block past a 32-bit allocation size, GC_ERR_BUSY when full,
  // GC_ERR_RESOURCE_IN_USE out of memory, else GC_ERR_SUCCESS.
  int push(const descriptor& item) {
    std::lock_guard<Lock> g(lock_);
    return push_locked(item);
  }
  // A text with its terminator; a null text is no data.
  int push(const char* text) { return push({text, text ? std::strlen(text) + 1 : 0}); }

  int get_count() {
    std::lock_guard<Lock> g(lock_);
    return static_cast<int>(blocks_.size());
  }

  // GC_ERR_INVALID_PARAMETER for a null size, GC_ERR_INVALID_INDEX for a bad
  // index; a null buffer learns the size only; a short one gets
  // GC_ERR_BUFFER_TOO_SMALL (and the size as `ShortBuffer` says); a longer one
  // is zero-filled past the id.
  int get_item_id(std::uint32_t index, void* buffer, std::size_t* size) {
    if (!size) return GC_ERR_INVALID_PARAMETER;
    std::lock_guard<Lock> g(lock_);
    if (index >= blocks_.size()) return GC_ERR_INVALID_INDEX;
    const std::vector<std::uint8_t>& b = blocks_[index];
    if (!buffer) {
      *size = b.size();
      return GC_ERR_SUCCESS;
    }
    if (*size < b.size()) {
      if constexpr (ShortBuffer == short_id_buffer::needed_size) *size = b.size();
      return GC_ERR_BUFFER_TOO_SMALL;
    }
    if (*size > b.size()) std::memset(buffer, 0, *size);
    std::memcpy(buffer, b.data(), b.size());
    *size = b.size();
    return GC_ERR_SUCCESS;
  }

  // The id's bytes up to its terminator; empty for a bad index.
  std::string text_at(std::uint32_t index) {
    std::lock_guard<Lock> g(lock_);
    if (index >= blocks_.size()) return {};
    return text_of(blocks_[index]);
  }

  void clear() {
    std::lock_guard<Lock> g(lock_);
    blocks_.clear();
  }

  // Makes this list a copy of `other` when they differ (in count, a block's
  // size or its text); true when it changed. Ids past this ring's capacity
  // are left out.
  bool sync_from(id_ring& other) {
    if (&other == this) return false;
    std::scoped_lock both(lock_, other.lock_);
    if (blocks_.size() == other.blocks_.size()) {
      bool same = true;
      for (std::size_t i = 0; same && i < blocks_.size(); ++i)
        same = blocks_[i].size() == other.blocks_[i].size() && text_of(blocks_[i]) == text_of(other.blocks_[i]);
      if (same) return false;
    }
    blocks_.clear();
    for (const auto& b : other.blocks_) push_locked({b.data(), b.size()});
    return true;
  }

 private:
  // Block sizes are 32-bit allocation sizes with room to spare.
  static constexpr std::uint64_t max_block = std::numeric_limits<std::int32_t>::max() - 4096;

  static std::string text_of(const std::vector<std::uint8_t>& b) {
    const char* s = reinterpret_cast<const char*>(b.data());
    return std::string(s, strnlen(s, b.size()));
  }

  int push_locked(const descriptor& item) {
    if (!item.data || item.size == 0) return GC_ERR_NO_DATA;
    if (item.size > max_block) return GC_ERR_INVALID_PARAMETER;
    if (static_cast<int>(blocks_.size()) >= capacity_) return GC_ERR_BUSY;
    try {
      const auto* p = static_cast<const std::uint8_t*>(item.data);
      blocks_.emplace_back(p, p + item.size);
    } catch (const std::bad_alloc&) {
      return GC_ERR_RESOURCE_IN_USE;
    }
    return GC_ERR_SUCCESS;
  }

  const int capacity_;
  Lock lock_;
  std::vector<std::vector<std::uint8_t>> blocks_;
};

}  // namespace gentl
