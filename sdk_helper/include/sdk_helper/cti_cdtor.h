// The viewer's handle on one GenTL producer (.cti): loads the file, binds its
// entry points by name and offers each as a member that forwards unchanged,
// answering GC_ERR_NOT_IMPLEMENTED (-1003) where the producer lacks it.  On
// top: buffer-managing overloads of the calls that fill a caller's buffer, an
// event reader that grows its buffer, and the last error as text.
//
// All members may be called concurrently from any thread; the table is
// written only by the constructor and the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "zt_gentl_api.h"

namespace GenTL {

// A growable byte buffer: size = bytes filled, capacity = bytes available.
// Growing drops the earlier contents.
class dynamic_buffer {
 public:
  dynamic_buffer() = default;
  explicit dynamic_buffer(std::size_t capacity) : m_storage(capacity) {}
  unsigned char* data() noexcept { return m_storage.data(); }
  const unsigned char* data() const noexcept { return m_storage.data(); }
  std::size_t size() const noexcept { return m_size; }
  std::size_t capacity() const noexcept { return m_storage.size(); }
  bool empty() const noexcept { return m_size == 0; }
  void clear() noexcept { m_size = 0; }
  // Room for at least `capacity` bytes; new storage when it grows (contents dropped).
  void reserve_fresh(std::size_t capacity);
  // The filled byte count; grows the storage when needed.
  void set_size(std::size_t size);

 private:
  std::vector<unsigned char> m_storage;
  std::size_t m_size = 0;
};

}  // namespace GenTL

namespace zentrova {

// The entry points bound by name: the 64 GenTL functions and the logging extension.
#define ZT_CTI_LOGGER_FUNCTIONS(X)                        \
  X(LinkLogger, (void* get_logger, void* release_logger)) \
  X(UnlinkLogger, (void* get_logger, void* release_logger))

struct cti_table {
#define ZT_CTI_SLOT(name, args) P##name name = nullptr;
  ZT_GENTL_FUNCTIONS(ZT_CTI_SLOT)
  ZT_CTI_LOGGER_FUNCTIONS(ZT_CTI_SLOT)
#undef ZT_CTI_SLOT
};

// Largest event the growing EventGetData accepts; a bigger one fails the wait.
inline constexpr std::size_t max_event_size = std::size_t{64} << 20;

// Resolves, loads and binds `name`; the library handle, or null with the
// loader's error in `error` (also logged).
void* load_cti(const char* name, cti_table& table, std::string* error = nullptr);

class cti {
 public:
  explicit cti(const std::string& name);
  ~cti();
  cti(const cti&) = delete;
  cti& operator=(const cti&) = delete;

  const std::string& name() const noexcept { return m_name; }
  // A library is loaded and initialised (false for "integrated" and for a failed load).
  bool loaded() const noexcept { return m_handle != nullptr; }
  void* library() const noexcept { return m_handle; }
  // Why nothing is loaded: the file cannot be loaded, is not a producer, is loaded already under
  // another name, or its GCInitLib failed ("open cti "<path>" failed: ..." or "... refused:
  // already loaded as <first path>"); empty otherwise.
  const std::string& load_error() const noexcept { return m_load_error; }

  // Plain forwarders: arguments unchanged, -1003 for a missing entry point.
#define ZT_CTI_FORWARDER(name, args)                                                       \
  template <class... A>                                                                    \
  requires std::is_invocable_v<P##name, A...> GC_ERROR name(A&&... a)                      \
  const {                                                                                  \
    const auto fn = m_table.name;                                                          \
    return fn ? static_cast<GC_ERROR>(fn(std::forward<A>(a)...)) : GC_ERR_NOT_IMPLEMENTED; \
  }
  ZT_GENTL_FUNCTIONS(ZT_CTI_FORWARDER)
  ZT_CTI_LOGGER_FUNCTIONS(ZT_CTI_FORWARDER)
#undef ZT_CTI_FORWARDER

  // Buffer overloads: the producer fills `buf` (size = bytes it reported).
  using buffer = GenTL::dynamic_buffer;
  GC_ERROR GCGetInfo(TL_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR GCGetLastError(GC_ERROR* code, buffer& buf) const;
  GC_ERROR GCReadPort(PORT_HANDLE port, uint64_t address, buffer& buf) const;
  GC_ERROR GCGetPortURL(PORT_HANDLE port, buffer& buf) const;
  GC_ERROR GCGetPortInfo(PORT_HANDLE port, PORT_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR EventGetInfo(EVENT_HANDLE event, EVENT_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR TLGetInfo(TL_HANDLE tl, TL_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR TLGetInterfaceID(TL_HANDLE tl, uint32_t index, buffer& buf) const;
  GC_ERROR TLGetInterfaceInfo(TL_HANDLE tl, const char* id, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type,
                              buffer& buf) const;
  GC_ERROR IFGetInfo(IF_HANDLE iface, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR IFGetDeviceID(IF_HANDLE iface, uint32_t index, buffer& buf) const;
  GC_ERROR IFGetDeviceInfo(IF_HANDLE iface, const char* id, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type,
                           buffer& buf) const;
  GC_ERROR DevGetDataStreamID(DEV_HANDLE dev, uint32_t index, buffer& buf) const;
  GC_ERROR DevGetInfo(DEV_HANDLE dev, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR DSGetInfo(DS_HANDLE ds, STREAM_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR DSGetBufferInfo(DS_HANDLE ds, BUFFER_HANDLE b, BUFFER_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR GCGetPortURLInfo(PORT_HANDLE port, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR DSGetBufferPartInfo(DS_HANDLE ds, BUFFER_HANDLE b, uint32_t part, BUFFER_PART_INFO_CMD cmd,
                               INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR DSGetFlowInfo(DS_HANDLE ds, uint32_t flow, FLOW_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const;
  GC_ERROR DSGetBufferSegmentInfo(DS_HANDLE ds, BUFFER_HANDLE b, uint32_t segment, SEGMENT_INFO_CMD cmd,
                                  INFO_DATATYPE* type, buffer& buf) const;
  // Information about delivered event data (`data` as EventGetData left it).
  GC_ERROR EventGetDataInfo(EVENT_HANDLE event, const buffer& data, EVENT_DATA_INFO_CMD cmd, INFO_DATATYPE* type,
                            buffer& out) const;
  // Waits for the next event; the buffer (capacity > 0) doubles while the
  // producer answers -1016, up to max_event_size.
  GC_ERROR EventGetData(EVENT_HANDLE event, buffer& buf, uint64_t timeout) const;
  // The producer's last error text; empty when there is none to read.
  std::string GCGetLastError() const;

 private:
  // Loads `path` unless its file is loaded already by another cti; binds the table.
  bool load(const std::string& path);
  // Unloads the library and empties the table.
  void unload();

  cti_table m_table{};
  void* m_handle = nullptr;
  std::string m_name;
  std::string m_path;  // the file loaded
  std::string m_load_error;
};

}  // namespace zentrova

namespace async_model {
using cti_ptr = std::shared_ptr<zentrova::cti>;
}
