/*
 * Opens a producer library, binds its entry points into a table and wraps the calls that fill a
 * caller's buffer. The constructor links the logger callbacks and then initialises the library;
 * the destructor closes it, unlinks the callbacks and unloads, in that order. A process-wide
 * registry under one mutex records the files that cti objects have loaded, so a second cti on the
 * same file is refused. Most buffer overloads share one helper that ends with a filled or an empty
 * buffer; waiting for an event grows its buffer by a scheme of its own.
 */
#include "sdk_helper/cti_cdtor.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "linux/zt_cti_loader.h"
#include "sdk_helper/zt_gentl_aux.h"
#include "vv_log/viewer_log.hpp"

namespace GenTL {

void dynamic_buffer::reserve_fresh(std::size_t capacity) {
  m_size = 0;
  // The fresh block is allocated before the swap, so a failed allocation leaves the old storage in
  // place.
  if (capacity > m_storage.size()) {
    std::vector<unsigned char> fresh(capacity);
    m_storage.swap(fresh);
  }
}

void dynamic_buffer::set_size(std::size_t size) {
  if (size > m_storage.size()) m_storage.resize(size);
  m_size = size;
}

}  // namespace GenTL

namespace zentrova {

namespace {

constexpr const char* integrated_name = "integrated";

// The callbacks handed to a producer through LinkLogger.
extern "C" void* cti_get_logger(const char* name) { return named_logger(name ? name : ""); }
extern "C" void cti_release_logger(void* logger) { release_logger(static_cast<ztlog::logger*>(logger)); }

void* as_pointer(auto* fn) { return reinterpret_cast<void*>(fn); }

// The scheme of every call that fills a caller's buffer: offer the capacity;
// when there is none or it is too small, ask for the size, grow once, fill.
template <class Call>
GC_ERROR fill(bool bound, GenTL::dynamic_buffer& buf, Call&& call) {
  // An earlier answer must not be taken for this one, so a missing entry point empties the buffer
  // too.
  if (!bound) {
    buf.clear();
    return GC_ERR_NOT_IMPLEMENTED;
  }
  // Starting from "too small" sends a buffer without capacity straight to the size query. A
  // 14-byte answer takes one call with capacity 64, two with capacity 0 and three with capacity 3.
  GC_ERROR rc = GC_ERR_BUFFER_TOO_SMALL;
  std::size_t size = buf.capacity();
  if (size != 0) rc = call(buf.data(), &size);
  if (rc == GC_ERR_BUFFER_TOO_SMALL) {
    size = 0;
    rc = call(nullptr, &size);
    if (rc != GC_ERR_SUCCESS) {
      buf.clear();
      return rc;
    }
    buf.reserve_fresh(size);
    // If the answer has outgrown the size just asked for, the second "too small" is returned as it
    // is; there is no loop.
    rc = call(buf.data(), &size);
  }
  if (rc == GC_ERR_SUCCESS)
    buf.set_size(size);
  else
    buf.clear();
  return rc;
}

// Producer files loaded by cti objects of this process. A file is loaded once, whatever name
// reaches it: a link or another path to a loaded file would initialise the same library twice.
struct loaded_file {
  detail::file_id id;
  // False when the file could not be examined; `id` is then all zeros and must not be compared.
  bool identified;
  void* handle;
  std::string path;
};
struct loaded_files {
  std::mutex mutex;
  std::vector<loaded_file> files;
};
// Made on first use and never destroyed: a cti may outlive this file's statics at the end of
// the process.
loaded_files& loaded_registry() {
  static loaded_files* files = new loaded_files;
  return *files;
}

// The caller holds the registry mutex. A null `id` or `handle` leaves that test out, and the
// returned pointer is good until the vector changes.
const loaded_file* loaded_as(const detail::file_id* id, void* handle) {
  for (const auto& f : loaded_registry().files)
    if ((id && f.identified && f.id == *id) || (handle && f.handle == handle)) return &f;
  return nullptr;
}

void* open_cti(const std::string& path, cti_table& table, std::string* error) {
  const bool own_namespace = get_env("CTI_OPEN_MODE") == "NEW";
  std::string text;
  void* handle = detail::open_library(path, own_namespace, text);
  if (!handle) {
    LOG_ERROR(app_logger(), "open cti \"{}\" failed: {}", path, text);
    if (error) *error = "open cti \"" + path + "\" failed: " + text;
    return nullptr;
  }
// A name the library lacks gives a null slot, which the forwarders and fill() answer with
// GC_ERR_NOT_IMPLEMENTED.
#define ZT_CTI_BIND(fn, args) table.fn = reinterpret_cast<P##fn>(detail::find_symbol(handle, #fn));
  ZT_GENTL_FUNCTIONS(ZT_CTI_BIND)
  ZT_CTI_LOGGER_FUNCTIONS(ZT_CTI_BIND)
#undef ZT_CTI_BIND
  return handle;
}

}  // namespace

// Goes past the registry and does not call GCInitLib: the caller gets the bare handle, and
// cti::load() has no entry to compare with for a library opened here.
void* load_cti(const char* name, cti_table& table, std::string* error) {
  return open_cti(get_cti_path(name), table, error);
}

cti::cti(const std::string& name) : m_name(name) {
  // For "integrated" nothing is loaded and the table stays empty, so the calls below answer
  // GC_ERR_NOT_IMPLEMENTED.
  if (m_name != integrated_name && !load(get_cti_path(m_name.c_str()))) return;
  // Linked before GCInitLib, so the producer has the callbacks while it initialises.
  LinkLogger(as_pointer(&cti_get_logger), as_pointer(&cti_release_logger));
  const GC_ERROR rc = GCInitLib();
  // Without a handle the code comes from the empty table and is no error to report.
  if (rc == GC_ERR_SUCCESS || !m_handle) return;
  // Nothing of a library that did not initialise may be used, nor closed.
  const std::string why = GCGetLastError();
  m_load_error = "open cti \"" + m_path + "\" failed: GCInitLib answered " + std::to_string(rc) +
                 (why.empty() ? std::string() : ": " + why);
  LOG_ERROR(app_logger(), "{}", m_load_error);
  // Has to come before unload(), which empties the table this call goes through.
  UnlinkLogger(as_pointer(&cti_get_logger), as_pointer(&cti_release_logger));
  unload();
}

cti::~cti() {
  if (m_name != integrated_name && !m_handle) return;
  // The callbacks stay linked while the library closes and are taken back before its code is
  // unloaded.
  GCCloseLib();
  UnlinkLogger(as_pointer(&cti_get_logger), as_pointer(&cti_release_logger));
  unload();
}

bool cti::load(const std::string& path) {
  // Held from the check to the registration; otherwise two threads could both find the file absent
  // and initialise it twice.
  std::lock_guard lock(loaded_registry().mutex);
  detail::file_id id;
  // Done before opening, because a load into a new namespace gets a new handle even for a file
  // that is loaded already. A file that cannot be examined still goes on to the loader, whose
  // error text is then kept.
  const bool identified = detail::identify_file(path, id);
  const loaded_file* first = identified ? loaded_as(&id, nullptr) : nullptr;
  if (!first) {
    m_handle = open_cti(path, m_table, &m_load_error);
    if (!m_handle) return false;
    // The loader hands out the library it already has for a path it knows, even when the file
    // there was replaced since.
    first = loaded_as(nullptr, m_handle);
  }
  if (first) {
    m_load_error = "open cti \"" + path + "\" refused: already loaded as " + first->path;
    LOG_WARNING(app_logger(), "{}", m_load_error);
  } else if (!m_table.GCInitLib) {
    m_load_error = "open cti \"" + path + "\" failed: not a GenTL producer (it exports no GCInitLib)";
    LOG_ERROR(app_logger(), "{}", m_load_error);
  } else {
    loaded_registry().files.push_back({id, identified, m_handle, path});
    m_path = path;
    return true;
  }
  // After a match by file identity nothing was opened and the handle is null here. After a match
  // by handle this gives back the extra reference, and the first cti keeps its own.
  detail::close_library(m_handle);
  m_handle = nullptr;
  m_table = {};
  return false;
}

void cti::unload() {
  std::lock_guard lock(loaded_registry().mutex);
  detail::close_library(m_handle);
  // The entry goes under the same lock as the close, so no other load sees the file half gone.
  // m_handle is the key and is reset only after this.
  std::erase_if(loaded_registry().files, [&](const loaded_file& f) { return f.handle == m_handle; });
  m_handle = nullptr;
  m_table = {};
}

// `p` and `s` in the argument list are the lambda's parameters: the buffer and size that fill()
// chooses for each attempt.
#define ZT_CTI_FILL(fn, ...) \
  fill(m_table.fn != nullptr, buf, [&](void* p, std::size_t* s) { return m_table.fn(__VA_ARGS__); })

GC_ERROR cti::GCGetInfo(TL_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const {
  return ZT_CTI_FILL(GCGetInfo, cmd, type, p, s);
}
GC_ERROR cti::GCGetLastError(GC_ERROR* code, buffer& buf) const {
  // This entry point takes char* where fill() hands out void*; GCGetPortURL and the ID calls cast
  // for the same reason.
  return ZT_CTI_FILL(GCGetLastError, code, static_cast<char*>(p), s);
}
GC_ERROR cti::GCReadPort(PORT_HANDLE port, uint64_t address, buffer& buf) const {
  return ZT_CTI_FILL(GCReadPort, port, address, p, s);
}
GC_ERROR cti::GCGetPortURL(PORT_HANDLE port, buffer& buf) const {
  return ZT_CTI_FILL(GCGetPortURL, port, static_cast<char*>(p), s);
}
GC_ERROR cti::GCGetPortInfo(PORT_HANDLE port, PORT_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const {
  return ZT_CTI_FILL(GCGetPortInfo, port, cmd, type, p, s);
}
GC_ERROR cti::EventGetInfo(EVENT_HANDLE event, EVENT_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const {
  return ZT_CTI_FILL(EventGetInfo, event, cmd, type, p, s);
}
GC_ERROR cti::TLGetInfo(TL_HANDLE tl, TL_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const {
  return ZT_CTI_FILL(TLGetInfo, tl, cmd, type, p, s);
}
GC_ERROR cti::TLGetInterfaceID(TL_HANDLE tl, uint32_t index, buffer& buf) const {
  return ZT_CTI_FILL(TLGetInterfaceID, tl, index, static_cast<char*>(p), s);
}
GC_ERROR cti::TLGetInterfaceInfo(TL_HANDLE tl, const char* id, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type,
                                 buffer& buf) const {
  return ZT_CTI_FILL(TLGetInterfaceInfo, tl, id, cmd, type, p, s);
}
GC_ERROR cti::IFGetInfo(IF_HANDLE iface, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const {
  return ZT_CTI_FILL(IFGetInfo, iface, cmd, type, p, s);
}
GC_ERROR cti::IFGetDeviceID(IF_HANDLE iface, uint32_t index, buffer& buf) const {
  return ZT_CTI_FILL(IFGetDeviceID, iface, index, static_cast<char*>(p), s);
}
GC_ERROR cti::IFGetDeviceInfo(IF_HANDLE iface, const char* id, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type,
                              buffer& buf) const {
  return ZT_CTI_FILL(IFGetDeviceInfo, iface, id, cmd, type, p, s);
}
GC_ERROR cti::DevGetDataStreamID(DEV_HANDLE dev, uint32_t index, buffer& buf) const {
  return ZT_CTI_FILL(DevGetDataStreamID, dev, index, static_cast<char*>(p), s);
}
GC_ERROR cti::DevGetInfo(DEV_HANDLE dev, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const {
  return ZT_CTI_FILL(DevGetInfo, dev, cmd, type, p, s);
}
GC_ERROR cti::DSGetInfo(DS_HANDLE ds, STREAM_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const {
  return ZT_CTI_FILL(DSGetInfo, ds, cmd, type, p, s);
}
GC_ERROR cti::DSGetBufferInfo(DS_HANDLE ds, BUFFER_HANDLE b, BUFFER_INFO_CMD cmd, INFO_DATATYPE* type,
                              buffer& buf) const {
  return ZT_CTI_FILL(DSGetBufferInfo, ds, b, cmd, type, p, s);
}
GC_ERROR cti::GCGetPortURLInfo(PORT_HANDLE port, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type,
                               buffer& buf) const {
  return ZT_CTI_FILL(GCGetPortURLInfo, port, index, cmd, type, p, s);
}
GC_ERROR cti::DSGetBufferPartInfo(DS_HANDLE ds, BUFFER_HANDLE b, uint32_t part, BUFFER_PART_INFO_CMD cmd,
                                  INFO_DATATYPE* type, buffer& buf) const {
  return ZT_CTI_FILL(DSGetBufferPartInfo, ds, b, part, cmd, type, p, s);
}
GC_ERROR cti::DSGetFlowInfo(DS_HANDLE ds, uint32_t flow, FLOW_INFO_CMD cmd, INFO_DATATYPE* type, buffer& buf) const {
  return ZT_CTI_FILL(DSGetFlowInfo, ds, flow, cmd, type, p, s);
}
GC_ERROR cti::DSGetBufferSegmentInfo(DS_HANDLE ds, BUFFER_HANDLE b, uint32_t segment, SEGMENT_INFO_CMD cmd,
                                     INFO_DATATYPE* type, buffer& buf) const {
  return ZT_CTI_FILL(DSGetBufferSegmentInfo, ds, b, segment, cmd, type, p, s);
}
// `data` contributes its filled size, not its capacity. It must be a different object from `buf`,
// which is overwritten and may get new storage.
GC_ERROR cti::EventGetDataInfo(EVENT_HANDLE event, const buffer& data, EVENT_DATA_INFO_CMD cmd, INFO_DATATYPE* type,
                               buffer& buf) const {
  return ZT_CTI_FILL(EventGetDataInfo, event, data.data(), data.size(), cmd, type, p, s);
}
#undef ZT_CTI_FILL

GC_ERROR cti::EventGetData(EVENT_HANDLE event, buffer& buf, uint64_t timeout) const {
  const auto fn = m_table.EventGetData;
  if (!fn) {
    buf.clear();
    return GC_ERR_NOT_IMPLEMENTED;
  }
  // Doubling needs a start above zero: a capacity of 0 would stay 0 and never reach the limit.
  if (buf.capacity() == 0) buf.reserve_fresh(1024);
  std::size_t size = buf.capacity();
  GC_ERROR rc = fn(event, buf.data(), &size, timeout);
  while (rc == GC_ERR_BUFFER_TOO_SMALL) {
    // Doubling without end would take all memory for a producer that
    // keeps answering "too small"; such an event fails instead.
    const std::size_t next = buf.capacity() * 2;
    // From 1024 bytes, 16 doublings reach the limit of 67108864 exactly; the next one is refused
    // before it is allocated, and the caller gets GC_ERR_BUFFER_TOO_SMALL with an empty buffer.
    if (next > max_event_size) {
      LOG_ERROR(app_logger(), "event data of {} exceeds {} bytes, event dropped", m_name, max_event_size);
      break;
    }
    buf.reserve_fresh(next);
    size = buf.capacity();
    // Each attempt waits with the full `timeout` again.
    rc = fn(event, buf.data(), &size, timeout);
  }
  // A reported size above the capacity is cut, so set_size() does not add bytes the producer did
  // not write.
  if (rc == GC_ERR_SUCCESS)
    buf.set_size(std::min(size, buf.capacity()));
  else
    buf.clear();
  return rc;
}

std::string cti::GCGetLastError() const {
  GC_ERROR code = GC_ERR_SUCCESS;
  std::size_t size = 0;
  // A producer answering success with size 0 has no text to give.
  if (GCGetLastError(&code, static_cast<char*>(nullptr), &size) != GC_ERR_SUCCESS || size == 0) return {};
  std::string text(size, '\0');
  std::size_t got = size;
  if (GCGetLastError(&code, text.data(), &got) != GC_ERR_SUCCESS) return {};
  text.resize(std::min(got, size));
  text.resize(std::strlen(text.c_str()));  // up to the terminating zero within what was delivered
  return text;
}

}  // namespace zentrova
