#include "cl_producer/shared.hpp"

#include <cstring>
#include <iterator>
#include <new>

namespace clwin {

CRingAutoMem::CRingAutoMem(int capacity) : capacity_(capacity) {}

CRingAutoMem::~CRingAutoMem() { clear(); }

int CRingAutoMem::push(const descriptor& item) {
  if (!item.data || item.size == 0) return GC_ERR_NO_DATA;
  std::lock_guard lock(lock_);
  // Later, smaller ids reuse the same allocation size.
  if (allocation_size_ < item.size) allocation_size_ = static_cast<std::uint32_t>(item.size + 4096);
  if (static_cast<int>(blocks_.size()) >= capacity_) return GC_ERR_BUSY;
  try {
    block b;
    b.data.assign(allocation_size_, 0);
    std::memcpy(b.data.data(), item.data, item.size);
    b.size = item.size;
    blocks_.push_back(std::move(b));
  } catch (const std::bad_alloc&) {
    return GC_ERR_RESOURCE_IN_USE;
  }
  return 0;
}

int CRingAutoMem::get_count() {
  std::lock_guard lock(lock_);
  return static_cast<int>(blocks_.size());
}

int CRingAutoMem::get_item_id(std::uint32_t index, void* buffer, std::size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  std::lock_guard lock(lock_);
  if (index >= blocks_.size()) return GC_ERR_INVALID_INDEX;
  auto it = blocks_.begin();
  std::advance(it, index);
  if (!buffer) {
    *size = it->size;
    return 0;
  }
  if (*size < it->size) return GC_ERR_BUFFER_TOO_SMALL;
  if (*size != it->size) std::memset(buffer, 0, *size);
  std::memcpy(buffer, it->data.data(), it->size);
  *size = it->size;
  return 0;
}

std::string CRingAutoMem::text_at(std::uint32_t index) {
  std::lock_guard lock(lock_);
  if (index >= blocks_.size()) return {};
  auto it = blocks_.begin();
  std::advance(it, index);
  const char* s = reinterpret_cast<const char*>(it->data.data());
  return std::string(s, strnlen(s, it->size));
}

void CRingAutoMem::clear() {
  std::lock_guard lock(lock_);
  blocks_.clear();
}

bool CRingAutoMem::reset() {
  clear();
  return true;
}

bool CRingAutoMem::sync_from(CRingAutoMem& other) {
  if (&other == this) return false;
  std::scoped_lock both(lock_, other.lock_);
  if (blocks_.size() == other.blocks_.size()) {
    bool same = true;
    for (auto a = blocks_.begin(), b = other.blocks_.begin(); same && a != blocks_.end(); ++a, ++b)
      same = a->size == b->size && std::strncmp(reinterpret_cast<const char*>(a->data.data()),
                                                reinterpret_cast<const char*>(b->data.data()), a->size) == 0;
    if (same) return false;
  }
  blocks_.clear();
  for (const auto& b : other.blocks_) push({b.data.data(), b.size});
  return true;
}

int port_info_value(std::int32_t cmd, const port_texts& texts, int other, std::int32_t* type, void* buffer,
                    std::size_t* size) {
  const std::uint8_t yes = 1, no = 0;
  switch (cmd) {
    case PORT_INFO_ID: return put_info_text(texts.id, type, buffer, size);
    case PORT_INFO_VENDOR: return put_info_text(texts.vendor, type, buffer, size);
    case PORT_INFO_MODEL: return put_info_text(texts.model, type, buffer, size);
    case PORT_INFO_TLTYPE: return put_info_text("CL", type, buffer, size);
    case PORT_INFO_MODULE: return put_info_text(texts.module, type, buffer, size);
    case PORT_INFO_LITTLE_ENDIAN:
    case PORT_INFO_ACCESS_READ:
    case PORT_INFO_ACCESS_WRITE: return put_info_value(INFO_DATATYPE_BOOL8, type, &yes, buffer, size);
    case PORT_INFO_BIG_ENDIAN:
    case PORT_INFO_ACCESS_NA:
    case PORT_INFO_ACCESS_NI: return put_info_value(INFO_DATATYPE_BOOL8, type, &no, buffer, size);
    case PORT_INFO_VERSION: return put_info_text(texts.version, type, buffer, size);
    case PORT_INFO_PORTNAME: return put_info_text(texts.port_name, type, buffer, size);
    default: return other;
  }
}

int copy_to_caller(const void* source, std::size_t length, void* buffer, std::size_t* size) {
  if (!size) return GC_ERR_INVALID_PARAMETER;
  if (!buffer) {
    *size = length;
    return 0;
  }
  if (*size < length) {
    *size = length;
    return GC_ERR_BUFFER_TOO_SMALL;
  }
  if (length) std::memcpy(buffer, source, length);
  *size = length;
  return 0;
}

bool take_value(const void* buffer, const std::size_t* size, std::int32_t* out) {
  if (!buffer || !size || *size == 0) return false;
  *out = static_cast<std::int32_t>(first_u32(buffer, *size));
  return true;
}

}  // namespace clwin
