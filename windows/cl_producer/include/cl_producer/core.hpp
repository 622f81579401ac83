// The producer core: library state, the global locks, the handle model, the
// last error, and the implementations behind the exported entry points.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "cl_producer/log_line.hpp"
#include "gentl_common/handle_kind.h"
#include "zt_gentl_api.h"

namespace clwin {

class CTLSystem;
class CGentlInterface;
class CGentlDevice;
class CGentlDataStream;
class userset_buffers;

// What the library owns between GCInitLib and GCCloseLib; an empty pointer is a
// part not made (yet, or any more).
struct lib_state {
  bool lib_init = false;
  std::unique_ptr<CTLSystem> system;  // from TLOpen to TLClose (or GCCloseLib)
  std::atomic<std::int32_t> last_error{0};
  // Why the last error happened, when its call said (else empty: GCGetLastError gives the code's text).
  std::string last_words;
  std::mutex last_words_lock;
  bool log_started = false;
  int windbg_mode = 0;
  std::unique_ptr<userset_buffers> ini_buf;        // g_p_map_ini_buf: the user-set entry buffers by module handle
  std::unique_ptr<std::map<void*, void*>> events;  // EVENT_HANDLE -> owning module handle
  std::unique_ptr<std::set<void*>> ds_set;         // open data stream handles
};
// Destroyed at unload, after GCCloseLib emptied it; a system still open then is let go
// (closing it under the loader's lock would join its threads).
lib_state& g_lib();

// The global locks, in the order they nest: port, module, feature or event
// (feature and event only under port), stream, event map, log.
enum class glock : int {
  port,
  module,
  feature,
  event,
  stream,
  event_map,
  log,
  count
};
std::recursive_mutex* global_mutex(glock which);

// A scoped global lock. With the order check on (environment variable
// ZT_CLW_LOCK_CHECK=1 at GCInitLib), taking a lock out of order ends the
// process with a message naming both locks.
class global_lock {
 public:
  explicit global_lock(glock which, bool take = true);
  ~global_lock();
  global_lock(const global_lock&) = delete;
  global_lock& operator=(const global_lock&) = delete;

 private:
  glock which_;
  bool taken_;
  bool counted_ = false;  // in the thread's counts of the order check
};
void set_lock_order_check(bool on);

// The global locks of one entry point, in the nesting order; `take` false when
// the caller already holds them (GenApi's port calls from inside an entry point).
class lock_list {
 public:
  lock_list(std::initializer_list<glock> which, bool take = true) : take_(take) {
    for (glock g : which)
      if (count_ < kMax) which_[count_++] = g;
  }
  int count() const { return count_; }
  glock operator[](int i) const { return which_[i]; }
  bool take() const { return take_; }

 private:
  static constexpr int kMax = static_cast<int>(glock::count);
  glock which_[kMax] = {};
  int count_ = 0;
  bool take_;
};

// The locks of the entry points that open or close the library or a module.
inline const lock_list kTreeLocks{glock::port, glock::module, glock::feature};

// The locks of a list taken in its order and let go in reverse, as nested
// global_lock objects are.
class global_locks {
 public:
  explicit global_locks(const lock_list& locks) {
    for (int i = 0; i < locks.count(); ++i) held_[i].emplace(locks[i], locks.take());
  }

 private:
  std::optional<global_lock> held_[static_cast<int>(glock::count)];
};

// The module level of a handle (for the remote port and a data stream the
// module is its device); kind_none for a handle of no module.
gentl::handle_kind get_handle_type(void* handle, void** module);
// Every answer of an export is a GenTL code (0, -1001 to -1023) or one of the producer's own
// (-10001 to -10014): anything else (a card access or back-end result that reached an entry point)
// becomes GC_ERR_IO, logged, with the original value in the last error's words.
GC_ERROR gentl_answer(GC_ERROR status);
// Keeps a failing `status` (after gentl_answer) as the process-wide last error, with the words
// the calling thread recorded for it since `mark` (log_line.hpp); returns it.
GC_ERROR set_last_error(GC_ERROR status, std::uint64_t mark);
GC_ERROR set_last_error(GC_ERROR status);

// The shape of the export implementations: the start line (`start`, before any
// lock), the entry point's global locks, then `body` under them (its tests in
// their order, one module operation, its result lines); `after` writes the
// lines that follow the locks, and a failing result is kept as the
// process-wide last error.
template <class Start, class Body, class After>
GC_ERROR entry_call(Start&& start, const lock_list& locks, Body&& body, After&& after) {
  const std::uint64_t mark = error_words_mark();
  start();
  GC_ERROR status = 0;
  {
    global_locks held(locks);
    status = body();
  }
  status = gentl_answer(status);
  after(status);
  return set_last_error(status, mark);
}
template <class Start, class Body>
GC_ERROR entry_call(Start&& start, const lock_list& locks, Body&& body) {
  return entry_call(start, locks, body, [](GC_ERROR) {});
}
int start_log(const char* folder, unsigned level);
int stop_log();
bool create_global_maps();
void free_global_maps();
// Frees the user-set entry buffer of a module handle (its close).
void free_ini_buf(void* handle);
// Drops the registered events of a module that goes away (their listeners go with it).
void forget_events_of(void* owner);
// The producer's module folder (trailing backslash), filled by the system's open.
char* module_folder();

// Implementations of the exports.
GC_ERROR _GCInitLib();
GC_ERROR _GCCloseLib();
GC_ERROR _GCGetInfo(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
GC_ERROR _GCGetLastError(GC_ERROR* code, char* text, size_t* size);
GC_ERROR _GCReadPort(PORT_HANDLE port, uint64_t address, void* buffer, size_t* size, bool take_lock);
GC_ERROR _GCWritePort(PORT_HANDLE port, uint64_t address, const void* buffer, size_t* size, bool take_lock);
GC_ERROR _GCGetPortURL(PORT_HANDLE port, char* url, size_t* size);
GC_ERROR _GCGetPortInfo(PORT_HANDLE port, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
GC_ERROR _GCGetNumPortURLs(PORT_HANDLE port, uint32_t* count);
GC_ERROR _GCGetPortURLInfo(PORT_HANDLE port, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                           size_t* size);
GC_ERROR _GCRegisterEvent(EVENTSRC_HANDLE module, EVENT_TYPE id, EVENT_HANDLE* event);
GC_ERROR _GCUnregisterEvent(EVENTSRC_HANDLE module, EVENT_TYPE id);
GC_ERROR _EventGetData(EVENT_HANDLE event, void* buffer, size_t* size, uint64_t timeout, int unused);
GC_ERROR _EventKill(EVENT_HANDLE event);
GC_ERROR _EventFlush(EVENT_HANDLE event);
GC_ERROR _EventGetInfo(EVENT_HANDLE event, EVENT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
GC_ERROR _EventGetDataInfo(EVENT_HANDLE event, const void* in, size_t in_size, EVENT_DATA_INFO_CMD cmd,
                           INFO_DATATYPE* type, void* out, size_t* out_size);
GC_ERROR _GCReadRemotePortPri(void* handle, void* second, uint64_t a, uint64_t b, void* last);
GC_ERROR _TLOpen(TL_HANDLE* tl);
GC_ERROR _TLClose(TL_HANDLE tl);
GC_ERROR _TLGetInfo(TL_HANDLE tl, TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
GC_ERROR _TLGetNumInterfaces(TL_HANDLE tl, uint32_t* count);
GC_ERROR _TLGetInterfaceID(TL_HANDLE tl, uint32_t index, char* id, size_t* size);
GC_ERROR _TLGetInterfaceInfo(TL_HANDLE tl, const char* id, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                             size_t* size);
GC_ERROR _TLOpenInterface(TL_HANDLE tl, const char* id, IF_HANDLE* iface);
GC_ERROR _TLUpdateInterfaceList(TL_HANDLE tl, bool8_t* changed, uint64_t timeout);
GC_ERROR _IFClose(IF_HANDLE iface);
GC_ERROR _IFGetInfo(IF_HANDLE iface, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
GC_ERROR _IFGetNumDevices(IF_HANDLE iface, uint32_t* count);
GC_ERROR _IFGetDeviceID(IF_HANDLE iface, uint32_t index, char* id, size_t* size);
GC_ERROR _IFUpdateDeviceList(IF_HANDLE iface, bool8_t* changed, uint64_t timeout);
GC_ERROR _IFGetDeviceInfo(IF_HANDLE iface, const char* id, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                          size_t* size);
GC_ERROR _IFOpenDevice(IF_HANDLE iface, const char* id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE* device);
GC_ERROR _IFGetParentTL(IF_HANDLE iface, TL_HANDLE* tl);
GC_ERROR _DevGetPort(DEV_HANDLE device, PORT_HANDLE* remote);
GC_ERROR _DevGetNumDataStreams(DEV_HANDLE device, uint32_t* count);
GC_ERROR _DevGetDataStreamID(DEV_HANDLE device, uint32_t index, char* id, size_t* size);
GC_ERROR _DevOpenDataStream(DEV_HANDLE device, const char* id, DS_HANDLE* stream);
GC_ERROR _DevGetInfo(DEV_HANDLE device, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
GC_ERROR _DevClose(DEV_HANDLE device);
GC_ERROR _DevGetParentIF(DEV_HANDLE device, IF_HANDLE* iface);
GC_ERROR _DSAnnounceBuffer(DS_HANDLE ds, void* buffer, size_t size, void* priv, BUFFER_HANDLE* out);
GC_ERROR _DSAllocAndAnnounceBuffer(DS_HANDLE ds, size_t size, void* priv, BUFFER_HANDLE* out);
GC_ERROR _DSFlushQueue(DS_HANDLE ds, ACQ_QUEUE_TYPE op);
GC_ERROR _DSStartAcquisition(DS_HANDLE ds, ACQ_START_FLAGS flags, uint64_t count);
GC_ERROR _DSStopAcquisition(DS_HANDLE ds, ACQ_STOP_FLAGS flags);
GC_ERROR _DSGetInfo(DS_HANDLE ds, STREAM_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size);
GC_ERROR _DSClose(DS_HANDLE ds);
GC_ERROR _DSRevokeBuffer(DS_HANDLE ds, BUFFER_HANDLE buffer, void** pbuffer, void** priv);
GC_ERROR _DSQueueBuffer(DS_HANDLE ds, BUFFER_HANDLE buffer);
GC_ERROR _DSGetBufferInfo(DS_HANDLE ds, BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd, INFO_DATATYPE* type, void* out,
                          size_t* size, int unused);
GC_ERROR _DSGetParentDev(DS_HANDLE ds, DEV_HANDLE* device);
GC_ERROR _DSGetBufferID(DS_HANDLE ds, uint32_t index, BUFFER_HANDLE* buffer);
GC_ERROR _vp_fifo_free_start(DS_HANDLE ds, uint32_t thread_id);
GC_ERROR _vp_fifo_free_cancel(DS_HANDLE ds, uint32_t thread_id);

}  // namespace clwin
