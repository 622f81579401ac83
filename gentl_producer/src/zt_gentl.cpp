// The exported GenTL functions: library state, locks, handle checks and the
// dispatch to the module that owns a handle.
#include "zt_gentl.h"

#include <atomic>
#include <cstring>
#include <string>
#include <mutex>
#include <new>

#include "gentl_base.h"
#include "gentl_modules.h"
#include "gentl_notify_event.h"
#include "tl_config.h"

namespace gentl {

// A function-local static is built on first use, and the language guarantees that concurrent first
// callers wait for that one construction. No caller can therefore meet a half-built state, even
// from another file's static initialiser.
producer_state& state() {
  static producer_state s;
  return s;
}

// The pre-increment hands out 1 first, so 0 stays free to mean that no call has been numbered yet.
// The atomic keeps two threads from drawing the same number.
uint64_t next_call_id() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

namespace {
// Stores the text together with its code and the current call's number, the two marks by which
// last_error_text later decides whether the text still belongs to the last error. Success changes
// nothing and answers false, so an earlier error's text survives a later good call. The answer
// tells the two callers below whether there is anything to log.
bool record_text(GC_ERROR code, const std::string& text) {
  if (code == GC_ERR_SUCCESS) return false;
  producer_state& s = state();
  {
    // The mutex keeps text, code and call number as one set for last_error_text. The block ends
    // before record_error, so the mutex is not held across that call.
    std::lock_guard<std::mutex> g(s.text_mutex);
    s.error_text = text;
    s.text_code = code;
    s.text_call = current_call();
  }
  record_error(code);
  return true;
}
}  // namespace

void record_error_text(GC_ERROR code, const std::string& text) {
  if (record_text(code, text)) ZT_LOG_ERROR("{}", text);
}

// Stores exactly what record_error_text stores and differs in the log level alone: use it for
// refusals that are part of ordinary operation and should not show up as errors in the log.
void record_normal_refusal(GC_ERROR code, const std::string& text) {
  if (record_text(code, text)) ZT_LOG_INFO("{}", text);
}

// Turns a backend answer into a GenTL code and picks the best text for it. The backend's own words
// come first. Without words, a code that to_gentl changed is recorded with the text of the
// original answer, which would otherwise be lost. An unchanged code is recorded alone, and
// GCGetLastError then falls back to the general text for that code.
GC_ERROR backend_answer(int answer, const std::string& words) {
  if (answer == 0) return GC_ERR_SUCCESS;
  const GC_ERROR code = to_gentl(answer);
  if (!words.empty())
    record_error_text(code, words);
  else if (code != answer)
    record_error_text(code, answer_text(answer));
  else
    record_error(code);
  return code;
}

// Answers the stored text only while both its code and its call number match the last recorded
// error. The code alone is not enough: if call 7 stored a text for -1006 and last_error_call has
// since moved to 9 with the same -1006, the text describes the older failure and an empty string
// is returned.
std::string last_error_text() {
  producer_state& s = state();
  std::lock_guard<std::mutex> g(s.text_mutex);
  if (s.text_code != s.last_error.load() || s.text_call != s.last_error_call.load()) return "";
  return s.error_text;
}

// Maps an event handle to its listener and to the stream it was registered on. The table does no
// locking of its own: the functions here reach it with event_lock held, and new callers must do
// the same.
std::map<void*, listener_entry>& listener_table() {
  static std::map<void*, listener_entry> table;
  return table;
}

// Erases every entry of the stream, not just the first match, so no event handle keeps pointing at
// it. The caller holds event_lock. The loop continues from the iterator that erase returns,
// because the erased one is no longer valid. Erasing drops the table's share of the listener,
// while a thread that copied the shared_ptr keeps its own.
void purge_listeners_of(void* data_stream) {
  auto& table = listener_table();
  for (auto it = table.begin(); it != table.end();) {
    if (it->second.stream == data_stream)
      it = table.erase(it);
    else
      ++it;
  }
}

// A parent close frees the streams below it: their listeners leave the table
// first (under the event lock), so a later EventKill or EventGetData answers
// -1006 instead of reaching a freed stream. Waiters already inside
// EventGetData hold their listener and are woken by the stream's close.
void purge_listeners_below(CGentlDevice* device) {
  if (!device) return;
  for (const stream_entry& se : device->stream_list)
    if (se.module) purge_listeners_of(se.module.get());
}

void purge_listeners_below(CGentlInterface* iface) {
  if (!iface) return;
  // An entry whose device is not open passes null here, which the device overload accepts and
  // ignores.
  for (const device_entry& de : iface->device_list) purge_listeners_below(de.module.get());
}

// Answers null for a null or unknown handle as well as for an entry without a listener. A non-null
// answer therefore proves that the entry exists, which EventGetInfo and EventFlush rely on when
// they index the table with operator[] straight afterwards: on a missing key that operator would
// insert an empty entry. Call it with event_lock held.
std::shared_ptr<CNewBufListenner> listener_of(EVENT_HANDLE event) {
  auto& table = listener_table();
  auto it = table.find(event);
  if (!event || it == table.end()) return nullptr;
  return it->second.listener;
}

// Finds a handle by walking the module tree and comparing addresses. The handle itself is not
// dereferenced, so a closed or made-up value simply fails to match. The walk takes no lock: the
// calls that open, close or relist modules hold both api_lock and port_lock, so a caller needs at
// least one of the two to keep the lists still. Remote port and stream handles hand back their
// device in module, not an object of their own.
int32_t get_handle_type(const void* handle, void** module) {
  producer_state& s = state();
  CTLSystem* system = s.system.load();
  // This exit comes before module is cleared, so callers that read module must set it to null
  // themselves, as the helpers below do.
  if (!s.initialised.load() || !system) return kind_none;
  if (module) *module = nullptr;
  if (!handle) return kind_none;
  if (handle == system) {
    if (module) *module = system;
    return kind_system;
  }
  for (const interface_entry& ie : system->interface_list) {
    CGentlInterface* iface = ie.module.get();
    if (!iface) continue;
    if (handle == iface) {
      if (module) *module = iface;
      return kind_interface;
    }
    for (const device_entry& de : iface->device_list) {
      CGentlDevice* device = de.module.get();
      if (!device) continue;
      if (handle == device) {
        if (module) *module = device;
        return kind_device;
      }
      // Zero stands for a device without a remote port handle and is skipped. The handle is kept
      // as a number, hence the cast for the comparison.
      if (device->remote_port_handle != 0 && reinterpret_cast<uintptr_t>(handle) == device->remote_port_handle) {
        if (module) *module = device;
        return kind_remote_port;
      }
      for (const stream_entry& se : device->stream_list) {
        if (se.module && handle == se.module.get()) {
          if (module) *module = device;
          return kind_stream;
        }
      }
    }
  }
  return kind_none;
}

namespace {

using lock_t = std::unique_lock<std::recursive_mutex>;

bool initialised() { return state().initialised.load(); }
CTLSystem* the_system() { return state().system.load(); }

// Records a non-zero answer and hands it back.
GC_ERROR recorded(GC_ERROR code) {
  record_error(code);
  return code;
}

// A TL-handle call under the API lock: library and handle checks, then the system.
template <typename F>
GC_ERROR system_call(TL_HANDLE tl, F&& operation) {
  std::lock_guard<std::recursive_mutex> a(state().api_lock);
  // The initialised check comes first so that a stale handle used after GCCloseLib gets the more
  // telling GC_ERR_NOT_INITIALIZED instead of an invalid handle.
  if (!initialised()) return recorded(GC_ERR_NOT_INITIALIZED);
  CTLSystem* system = the_system();
  // There is one system at most, so comparing with it is the whole handle check. With no system
  // open the pointer is null, and any non-null handle fails here too.
  if (!tl || tl != system) return recorded(GC_ERR_INVALID_HANDLE);
  return recorded(operation(*system));
}

// The same frame for interface handles. The kind is tested before the cast, since a device or
// stream handle also resolves to a non-null module but of another type.
template <typename F>
GC_ERROR interface_call(IF_HANDLE handle, F&& operation) {
  std::lock_guard<std::recursive_mutex> a(state().api_lock);
  if (!initialised()) return recorded(GC_ERR_NOT_INITIALIZED);
  void* module = nullptr;
  if (get_handle_type(handle, &module) != kind_interface) return recorded(GC_ERR_INVALID_HANDLE);
  return recorded(operation(*static_cast<CGentlInterface*>(module)));
}

// Device and stream calls test only the handle kind (also when not initialised).
template <typename F>
GC_ERROR kind_call(void* handle, int32_t wanted, F&& operation) {
  void* module = nullptr;
  // Takes no lock, so the caller must hold one that keeps the tree still through both the check
  // and the operation. Before initialisation get_handle_type answers kind_none, so the result is
  // GC_ERR_INVALID_HANDLE. For kind_stream the operation receives the owning device, which is why
  // stream callers ignore the argument and cast the handle itself.
  if (get_handle_type(handle, &module) != wanted) return recorded(GC_ERR_INVALID_HANDLE);
  return recorded(operation(module));
}

}  // namespace

namespace impl {

// Brings up configuration first, then the logger, and reports trouble with the user's file once
// there is a logger to take it. These steps run before the locks and before the check for a second
// initialisation, so they are repeated on a call that is then refused.
GC_ERROR GCInitLib() {
  tlbase::config::init();
  if (!tlbase::logger::running()) tlbase::logger::start();
  tlbase::config::report_user_file_problem();
  // The link library's discovery, connection and control lines go to the same file.
  producer_backend().use_logger(tlbase::logger::link_handle());
  ZT_LOG_INFO("_GCInitLib");
  // Both locks are acquired together by std::scoped_lock, whose algorithm avoids deadlock whatever
  // order other threads use. The mutexes are recursive, so helpers further down may take api_lock
  // again.
  std::scoped_lock locks(state().api_lock, state().port_lock);
  if (initialised()) return GC_ERR_RESOURCE_IN_USE;
  if (!platform_startup()) return GC_ERR_RESOURCE_IN_USE;
  if (!producer_backend().init_driver()) return recorded(GC_ERR_ERROR);
  // Set last: until the driver is up, the other exports that test this flag keep refusing.
  state().initialised.store(true);
  return GC_ERR_SUCCESS;
}

// Undoes the initialisation: the module tree goes first, while driver, platform and logger are
// still there for the modules to use as they close, and the logger and configuration go last.
GC_ERROR GCCloseLib() {
  ZT_LOG_INFO("GCCloseLib");
  std::scoped_lock locks(state().api_lock, state().port_lock);
  if (!initialised()) return recorded(GC_ERR_NOT_INITIALIZED);
  // The library end releases the module tree too: a system left open would
  // keep its handle alive across the restart and refuse the next TLOpen.
  if (CTLSystem* system = state().system.exchange(nullptr)) {
    // Held through close and delete, so no event call can look up a stream while the tree is being
    // freed. The table is emptied first because its entries hold plain stream pointers that are
    // about to dangle.
    std::lock_guard<std::mutex> e(state().event_lock);
    listener_table().clear();
    system->close();
    delete system;
  }
  state().initialised.store(false);
  platform_shutdown();
  // The backend must let go of the logger before the logger stops, or its next line would go to a
  // logger that is no longer running.
  producer_backend().use_logger(nullptr);
  tlbase::logger::stop();
  tlbase::config::release();
  return GC_ERR_SUCCESS;
}

}  // namespace impl

}  // namespace gentl

using namespace gentl;

// Wraps an export's body in a lambda and hands it to guarded under the export's name. A return
// inside the body therefore leaves the lambda and becomes the result that guarded receives. The
// parameter is variadic because the preprocessor splits a body at commas outside parentheses, and
// __VA_ARGS__ puts the pieces back together.
#define ZT_GUARD(name, ...) return guarded(name, [&]() -> GC_ERROR { __VA_ARGS__ })

extern "C" {

// --- system and library -------------------------------------------------------

ZT_EXPORT GC_ERROR GCInitLib(void) { ZT_GUARD("GCInitLib", return impl::GCInitLib();); }

ZT_EXPORT GC_ERROR GCGetInfo(TL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  ZT_GUARD("GCGetInfo", {
    std::lock_guard<std::recursive_mutex> a(state().api_lock);
    if (!initialised()) return recorded(GC_ERR_NOT_INITIALIZED);
    init_tl_info();
    return recorded(get_tl_info(command, type, buffer, size));
  });
}

// Works in two steps. With a null text it reports the needed size, terminator included: a message
// of 20 characters needs 21. With a buffer of at least that size it fills in code, text and the
// size used. A shorter buffer is refused with all three left as they were. The refusals skip
// recorded(), since recording them here would replace the very error the caller is asking about.
ZT_EXPORT GC_ERROR GCGetLastError(GC_ERROR* code, char* text, size_t* size) {
  ZT_GUARD("GCGetLastError", {
    if (!initialised()) return GC_ERR_NOT_INITIALIZED;
    if (!code || !size) return GC_ERR_INVALID_PARAMETER;
    const GC_ERROR last = state().last_error.load();
    std::string words = last_error_text();
    if (words.empty()) words = gc_error_text(last);
    const char* message = words.c_str();
    const size_t needed = words.size() + 1;
    if (!text) {
      *size = needed;
      // The size query ends here, before code is written: code and text are delivered together.
      return GC_ERR_SUCCESS;
    }
    if (*size < needed) return GC_ERR_BUFFER_TOO_SMALL;
    *code = last;
    std::memcpy(text, message, needed);
    *size = needed;
    return GC_ERR_SUCCESS;
  });
}

// Allows one open system at a time: a second open is refused until TLClose or GCCloseLib has
// cleared the pointer. The system is published in the shared state before open runs, so a failed
// open has to withdraw it again. The caller's handle is written on success alone.
ZT_EXPORT GC_ERROR TLOpen(TL_HANDLE* out) {
  ZT_GUARD("TLOpen", {
    ZT_LOG_INFO("_TLOpen");
    std::scoped_lock locks(state().api_lock, state().port_lock);
    if (!initialised()) return GC_ERR_NOT_INITIALIZED;
    if (!out) return GC_ERR_INVALID_PARAMETER;
    if (the_system()) return GC_ERR_RESOURCE_IN_USE;
    auto* system = new (std::nothrow) CTLSystem();
    if (!system) return recorded(GC_ERR_ACCESS_DENIED);
    state().system.store(system);
    if (!system->open(1024)) {
      // Cleared before the delete so that the shared pointer does not refer to a freed object.
      state().system.store(nullptr);
      delete system;
      return recorded(GC_ERR_ACCESS_DENIED);
    }
    *out = system;
    return GC_ERR_SUCCESS;
  });
}

// The listeners leave the table before the streams beneath the system close, so no event call can
// follow an entry to a freed stream. Event_lock is released again before the close itself. The
// library stays initialised, so TLOpen may follow directly.
ZT_EXPORT GC_ERROR TLClose(TL_HANDLE tl) {
  ZT_GUARD("TLClose", {
    ZT_LOG_INFO("_TLClose");
    std::scoped_lock locks(state().api_lock, state().port_lock);
    if (!initialised()) return recorded(GC_ERR_NOT_INITIALIZED);
    CTLSystem* system = the_system();
    if (!tl || tl != system) return recorded(GC_ERR_INVALID_HANDLE);
    {
      std::lock_guard<std::mutex> e(state().event_lock);
      listener_table().clear();
    }
    system->close();
    state().system.store(nullptr);
    delete system;
    return GC_ERR_SUCCESS;
  });
}

ZT_EXPORT GC_ERROR TLGetInfo(TL_HANDLE tl, TL_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  ZT_GUARD("TLGetInfo",
           return system_call(tl, [&](CTLSystem& s) { return s.TLGetInfo(command, type, buffer, size); }););
}

ZT_EXPORT GC_ERROR TLGetNumInterfaces(TL_HANDLE tl, uint32_t* count) {
  ZT_GUARD("TLGetNumInterfaces", return system_call(tl, [&](CTLSystem& s) { return s.TLGetNumInterfaces(count); }););
}

ZT_EXPORT GC_ERROR TLGetInterfaceID(TL_HANDLE tl, uint32_t index, char* id, size_t* size) {
  ZT_GUARD("TLGetInterfaceID",
           return system_call(tl, [&](CTLSystem& s) { return s.TLGetInterfaceID(index, id, size); }););
}

ZT_EXPORT GC_ERROR TLGetInterfaceInfo(TL_HANDLE tl, const char* id, INTERFACE_INFO_CMD command, INFO_DATATYPE* type,
                                      void* buffer, size_t* size) {
  ZT_GUARD("TLGetInterfaceInfo", return system_call(tl, [&](CTLSystem& s) {
             return s.TLGetInterfaceInfo(id, command, type, buffer, size);
           }););
}

// Takes both locks because opening changes the tree that handle checks walk. system_call then
// locks api_lock a second time on the same thread, which works only because the mutex is
// recursive.
ZT_EXPORT GC_ERROR TLOpenInterface(TL_HANDLE tl, const char* id, IF_HANDLE* out) {
  ZT_GUARD("TLOpenInterface", {
    std::scoped_lock locks(state().api_lock, state().port_lock);
    return system_call(tl, [&](CTLSystem& s) { return s.TLOpenInterface(id, out); });
  });
}

ZT_EXPORT GC_ERROR TLUpdateInterfaceList(TL_HANDLE tl, bool8_t* changed, uint64_t timeout) {
  ZT_GUARD("TLUpdateInterfaceList", {
    // A changed list replaces the child list that the port calls' handle
    // checks walk under the port lock alone: restructure under both locks.
    std::scoped_lock locks(state().api_lock, state().port_lock);
    return system_call(tl, [&](CTLSystem& s) { return s.TLUpdateInterfaceList(changed, timeout); });
  });
}

// --- interface module ---------------------------------------------------------------

ZT_EXPORT GC_ERROR IFGetInfo(IF_HANDLE h, INTERFACE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  ZT_GUARD("IFGetInfo",
           return interface_call(h, [&](CGentlInterface& i) { return i.IFGetInfo(command, type, buffer, size); }););
}

ZT_EXPORT GC_ERROR IFGetNumDevices(IF_HANDLE h, uint32_t* count) {
  ZT_GUARD("IFGetNumDevices", return interface_call(h, [&](CGentlInterface& i) { return i.IFGetNumDevices(count); }););
}

ZT_EXPORT GC_ERROR IFGetDeviceID(IF_HANDLE h, uint32_t index, char* id, size_t* size) {
  ZT_GUARD("IFGetDeviceID",
           return interface_call(h, [&](CGentlInterface& i) { return i.IFGetDeviceID(index, id, size); }););
}

ZT_EXPORT GC_ERROR IFUpdateDeviceList(IF_HANDLE h, bool8_t* changed, uint64_t timeout) {
  ZT_GUARD("IFUpdateDeviceList", {
    // Rebuilds the device list that handle checks walk (see TLUpdateInterfaceList).
    std::scoped_lock locks(state().api_lock, state().port_lock);
    return interface_call(h, [&](CGentlInterface& i) { return i.IFUpdateDeviceList(changed, timeout); });
  });
}

ZT_EXPORT GC_ERROR IFGetDeviceInfo(IF_HANDLE h, const char* id, DEVICE_INFO_CMD command, INFO_DATATYPE* type,
                                   void* buffer, size_t* size) {
  ZT_GUARD("IFGetDeviceInfo", return interface_call(h, [&](CGentlInterface& i) {
             return i.IFGetDeviceInfo(id, command, type, buffer, size);
           }););
}

// The flags are judged inside interface_call, so a bad handle is reported before bad flags, and
// both refusals are recorded in the same way. The empty string that replaces a null id is for the
// log lines alone: the interface gets the caller's pointer unchanged.
ZT_EXPORT GC_ERROR IFOpenDevice(IF_HANDLE h, const char* device_id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE* out) {
  ZT_GUARD("IFOpenDevice", {
    std::scoped_lock locks(state().api_lock, state().port_lock);
    const bool known_flags =
        flags == DEVICE_ACCESS_READONLY || flags == DEVICE_ACCESS_CONTROL || flags == DEVICE_ACCESS_EXCLUSIVE;
    const GC_ERROR rc = interface_call(h, [&](CGentlInterface& i) -> GC_ERROR {
      return known_flags ? i.IFOpenDevice(device_id, flags, out) : GC_ERR_INVALID_PARAMETER;
    });
    const char* id = device_id ? device_id : "";
    if (rc != GC_ERR_SUCCESS)
      ZT_LOG_ERROR("connect {} camera failed({})!", id, rc);
    else
      ZT_LOG_INFO("connect {} camera successed!", id);
    return rc;
  });
}

ZT_EXPORT GC_ERROR IFGetParentTL(IF_HANDLE h, TL_HANDLE* out) {
  ZT_GUARD("IFGetParentTL", return interface_call(h, [&](CGentlInterface& i) { return i.IFGetParentTL(out); }););
}

// Closes in a fixed order: listeners out of the table, then the interface's own close, then
// removal from the system's entry, then the delete. The result of close is only passed on. It does
// not stop the removal, so the handle is gone even when an error comes back.
ZT_EXPORT GC_ERROR IFClose(IF_HANDLE h) {
  ZT_GUARD("IFClose", {
    ZT_LOG_INFO("_IFClose begin");
    std::scoped_lock locks(state().api_lock, state().port_lock);
    // A closed interface is no longer reachable from its system: free it.
    const GC_ERROR rc = kind_call(h, kind_interface, [&](void* m) {
      auto* iface = static_cast<CGentlInterface*>(m);
      {
        std::lock_guard<std::mutex> e(state().event_lock);
        purge_listeners_below(iface);
      }
      const GC_ERROR r = iface->close();
      // The system's entry owns the interface: taken out, it is freed here,
      // after the system lock (a closed interface is no longer reachable).
      std::unique_ptr<CGentlInterface> owned = the_system()->release_interface(iface);
      // If the system hands back no owner, the raw pointer is adopted instead. Either way exactly
      // one unique_ptr deletes the interface as the lambda ends, so it must not be touched after
      // that.
      if (!owned) owned.reset(iface);
      return r;
    });
    ZT_LOG_INFO("_IFClose end with {}", rc);
    return rc;
  });
}

// --- device module --------------------------------------------------------------------

#define ZT_DEVICE_CALL(name, call)                                                                  \
  ZT_GUARD(name, {                                                                                  \
    std::lock_guard<std::recursive_mutex> a(state().api_lock);                                      \
    return kind_call(h, kind_device, [&](void* m) { return static_cast<CGentlDevice*>(m)->call; }); \
  })

// ZT_DEVICE_CALL pastes its second argument behind the device pointer and refers to the handle as
// h, so an export that uses it must name that parameter h. It holds api_lock alone, which suits
// calls that leave the module tree as it is. Calls that change the tree are written out with both
// locks.
ZT_EXPORT GC_ERROR DevGetInfo(DEV_HANDLE h, DEVICE_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  ZT_DEVICE_CALL("DevGetInfo", DevGetInfo(command, type, buffer, size));
}
ZT_EXPORT GC_ERROR DevGetNumDataStreams(DEV_HANDLE h, uint32_t* count) {
  ZT_DEVICE_CALL("DevGetNumDataStreams", DevGetNumDataStreams(count));
}
ZT_EXPORT GC_ERROR DevGetDataStreamID(DEV_HANDLE h, uint32_t index, char* id, size_t* size) {
  ZT_DEVICE_CALL("DevGetDataStreamID", DevGetDataStreamID(index, id, size));
}

// Written out instead of using the macro because opening a stream affects stream_list, which a
// handle check may be walking under port_lock alone.
ZT_EXPORT GC_ERROR DevOpenDataStream(DEV_HANDLE h, const char* id, DS_HANDLE* out) {
  ZT_GUARD("DevOpenDataStream", {
    std::scoped_lock locks(state().api_lock, state().port_lock);
    return kind_call(h, kind_device,
                     [&](void* m) { return static_cast<CGentlDevice*>(m)->DevOpenDataStream(id, out); });
  });
}

ZT_EXPORT GC_ERROR DevGetPort(DEV_HANDLE h, PORT_HANDLE* out) {
  ZT_GUARD("DevGetPort", {
    std::lock_guard<std::recursive_mutex> a(state().api_lock);
    return kind_call(h, kind_device, [&](void* m) {
      // Nested inside api_lock, and this order matters: a thread that held port_lock and then
      // waited for api_lock could deadlock with this one. The calls that need both from the start
      // use std::scoped_lock, which does not wait on one while keeping the other.
      std::lock_guard<std::recursive_mutex> p(state().port_lock);
      return static_cast<CGentlDevice*>(m)->DevGetPort(out);
    });
  });
}

// Port_lock alone is enough here, because the calls that restructure the tree hold both locks. The
// separate initialised check gives GC_ERR_NOT_INITIALIZED where kind_call would report an invalid
// handle.
ZT_EXPORT GC_ERROR DevGetParentIF(DEV_HANDLE h, IF_HANDLE* out) {
  ZT_GUARD("DevGetParentIF", {
    std::lock_guard<std::recursive_mutex> p(state().port_lock);
    if (!initialised()) return recorded(GC_ERR_NOT_INITIALIZED);
    return kind_call(h, kind_device, [&](void* m) { return static_cast<CGentlDevice*>(m)->DevGetParentIF(out); });
  });
}

// Follows the same order as IFClose: purge the listeners, close, take the device from its owner,
// delete. An error from the device's close is returned, but the device is freed all the same.
ZT_EXPORT GC_ERROR DevClose(DEV_HANDLE h) {
  ZT_GUARD("DevClose", {
    std::scoped_lock locks(state().api_lock, state().port_lock);
    // Closing through the parent's entry frees the device.
    return kind_call(h, kind_device, [&](void* m) {
      auto* device = static_cast<CGentlDevice*>(m);
      {
        std::lock_guard<std::mutex> e(state().event_lock);
        purge_listeners_below(device);
      }
      const GC_ERROR r = device->DevClose();
      // The interface's entry owns the device: taken out, it is freed here,
      // after the interface lock.
      std::unique_ptr<CGentlDevice> owned;
      // The handle check yields the device but not its interface, so each open interface is asked
      // to give it up until one does. The assignment inside the condition is intended: it keeps
      // the owner and ends the loop. The system cannot be null here, since the device was just
      // found beneath it.
      for (const interface_entry& ie : the_system()->interface_list)
        if (ie.module && (owned = ie.module->release_device(device))) break;
      // Takes over the raw pointer when no interface entry gave the device up, so it is still
      // deleted once.
      if (!owned) owned.reset(device);
      return r;
    });
  });
}

// --- data stream module --------------------------------------------------------------------

// A stream handle is the stream object itself (the handle check answers its device).
#define ZT_STREAM_CALL(name, call)                                                                    \
  ZT_GUARD(name, {                                                                                    \
    std::lock_guard<std::recursive_mutex> a(state().api_lock);                                        \
    return kind_call(h, kind_stream, [&](void*) { return static_cast<CGentlDataStream*>(h)->call; }); \
  })

// ZT_STREAM_CALL checks the handle and then casts that same h, because kind_call would pass the
// device. As with the device macro, the parameter has to be called h. Api_lock is held for the
// whole call, so DSClose cannot free the stream in between.
ZT_EXPORT GC_ERROR DSAnnounceBuffer(DS_HANDLE h, void* buffer, size_t size, void* user, BUFFER_HANDLE* out) {
  ZT_STREAM_CALL("DSAnnounceBuffer", DSAnnounceBuffer(buffer, size, user, out));
}
ZT_EXPORT GC_ERROR DSAllocAndAnnounceBuffer(DS_HANDLE h, size_t size, void* user, BUFFER_HANDLE* out) {
  ZT_STREAM_CALL("DSAllocAndAnnounceBuffer", DSAllocAndAnnounceBuffer(size, user, out));
}
ZT_EXPORT GC_ERROR DSRevokeBuffer(DS_HANDLE h, BUFFER_HANDLE b, void** buffer, void** user) {
  ZT_STREAM_CALL("DSRevokeBuffer", DSRevokeBuffer(b, buffer, user));
}
// Queueing runs beside waits in EventGetData and beside the other streams:
// the stream serialises it with its own mutex.
ZT_EXPORT GC_ERROR DSQueueBuffer(DS_HANDLE h, BUFFER_HANDLE b) {
  ZT_GUARD("DSQueueBuffer", {
    std::unique_lock<std::recursive_mutex> a(state().api_lock);
    void* module = nullptr;
    if (get_handle_type(h, &module) != kind_stream) return recorded(GC_ERR_INVALID_HANDLE);
    return recorded(static_cast<CGentlDataStream*>(h)->DSQueueBuffer(b));
  });
}
ZT_EXPORT GC_ERROR DSFlushQueue(DS_HANDLE h, ACQ_QUEUE_TYPE operation) {
  ZT_STREAM_CALL("DSFlushQueue", DSFlushQueue(operation));
}
ZT_EXPORT GC_ERROR DSGetInfo(DS_HANDLE h, STREAM_INFO_CMD command, INFO_DATATYPE* type, void* buffer, size_t* size) {
  ZT_STREAM_CALL("DSGetInfo", DSGetInfo(command, type, buffer, size));
}
ZT_EXPORT GC_ERROR DSGetBufferInfo(DS_HANDLE h, BUFFER_HANDLE b, BUFFER_INFO_CMD command, INFO_DATATYPE* type,
                                   void* buffer, size_t* size) {
  ZT_STREAM_CALL("DSGetBufferInfo", DSGetBufferInfo(b, command, type, buffer, size));
}

// Both log lines are written for a refused handle too, so a start line followed by an error code
// does not prove that the stream was reached.
ZT_EXPORT GC_ERROR DSStartAcquisition(DS_HANDLE h, ACQ_START_FLAGS flags, uint64_t count) {
  ZT_GUARD("DSStartAcquisition", {
    ZT_LOG_INFO("_DSStartAcquisition");
    std::lock_guard<std::recursive_mutex> a(state().api_lock);
    const GC_ERROR rc = kind_call(
        h, kind_stream, [&](void*) { return static_cast<CGentlDataStream*>(h)->DSStartAcquisition(flags, count); });
    ZT_LOG_INFO("_DSStartAcquisition end with {}", rc);
    return rc;
  });
}

ZT_EXPORT GC_ERROR DSStopAcquisition(DS_HANDLE h, ACQ_STOP_FLAGS flags) {
  ZT_GUARD("DSStopAcquisition", {
    ZT_LOG_INFO("DSStopAcquisition begin");
    std::lock_guard<std::recursive_mutex> a(state().api_lock);
    const GC_ERROR rc = kind_call(h, kind_stream, [&](void*) -> GC_ERROR {
      // Flag values other than these two are refused before the stream is asked. The test sits
      // behind the handle check, so a bad handle combined with bad flags answers
      // GC_ERR_INVALID_HANDLE.
      if (flags != ACQ_STOP_FLAGS_DEFAULT && flags != ACQ_STOP_FLAGS_KILL) return GC_ERR_INVALID_PARAMETER;
      return static_cast<CGentlDataStream*>(h)->DSStopAcquisition(flags);
    });
    ZT_LOG_INFO("DSStopAcquisition end with {}", rc);
    return rc;
  });
}

// The order of the checks decides the answer before initialisation: a null handle gives
// GC_ERR_INVALID_HANDLE, any other gives GC_ERR_NOT_INITIALIZED.
ZT_EXPORT GC_ERROR DSGetParentDev(DS_HANDLE h, DEV_HANDLE* out) {
  ZT_GUARD("DSGetParentDev", {
    std::lock_guard<std::recursive_mutex> a(state().api_lock);
    if (!h) return recorded(GC_ERR_INVALID_HANDLE);
    if (!initialised()) return recorded(GC_ERR_NOT_INITIALIZED);
    return kind_call(h, kind_stream, [&](void*) { return static_cast<CGentlDataStream*>(h)->DSGetParentDev(out); });
  });
}

// The purge may run ahead of the handle check because it merely compares addresses with those in
// the table. It has to come before the close, so that no new event call can reach the stream while
// it goes away.
ZT_EXPORT GC_ERROR DSClose(DS_HANDLE h) {
  ZT_GUARD("DSClose", {
    std::scoped_lock locks(state().api_lock, state().port_lock);
    {
      std::lock_guard<std::mutex> e(state().event_lock);
      purge_listeners_of(h);
    }
    return kind_call(h, kind_stream, [&](void*) {
      // The stream leaves its device's list as it closes; it is then freed here.
      auto* stream = static_cast<CGentlDataStream*>(h);
      // The result is kept in a local because the stream is deleted next, whether or not its close
      // reported an error. Both locks are still held, so no handle check can meet the stream
      // halfway.
      const GC_ERROR rc = stream->DSClose();
      delete_data_stream(stream);
      return rc;
    });
  });
}

ZT_EXPORT GC_ERROR DSGetBufferID(DS_HANDLE h, uint32_t index, BUFFER_HANDLE* out) {
  ZT_STREAM_CALL("DSGetBufferID", DSGetBufferID(index, out));
}

// --- calls the producer does not implement ----------------------------------------------------

ZT_EXPORT GC_ERROR GCReadPortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*) {
  // The functions in this section answer directly, without guard, lock or recorded(). The answer
  // is the same for any argument and before initialisation, and the last error that GCGetLastError
  // reports stays as it was.
  return GC_ERR_NOT_IMPLEMENTED;
}
ZT_EXPORT GC_ERROR GCWritePortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*) {
  return GC_ERR_NOT_IMPLEMENTED;
}
ZT_EXPORT GC_ERROR DSGetBufferChunkData(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) {
  return GC_ERR_NOT_IMPLEMENTED;
}
ZT_EXPORT GC_ERROR DSGetNumBufferParts(DS_HANDLE, BUFFER_HANDLE, uint32_t*) { return GC_ERR_NOT_IMPLEMENTED; }
ZT_EXPORT GC_ERROR DSGetBufferPartInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE*, void*,
                                       size_t*) {
  return GC_ERR_NOT_IMPLEMENTED;
}
ZT_EXPORT GC_ERROR DSAnnounceCompositeBuffer(DS_HANDLE, size_t, void**, size_t*, void*, BUFFER_HANDLE*) {
  return GC_ERR_NOT_IMPLEMENTED;
}
ZT_EXPORT GC_ERROR DSGetBufferInfoStacked(DS_HANDLE, BUFFER_HANDLE, DS_BUFFER_INFO_STACKED*, size_t) {
  return GC_ERR_NOT_IMPLEMENTED;
}
ZT_EXPORT GC_ERROR DSGetBufferPartInfoStacked(DS_HANDLE, BUFFER_HANDLE, DS_BUFFER_PART_INFO_STACKED*, size_t) {
  return GC_ERR_NOT_IMPLEMENTED;
}
ZT_EXPORT GC_ERROR DSGetNumFlows(DS_HANDLE, uint32_t*) { return GC_ERR_NOT_IMPLEMENTED; }
ZT_EXPORT GC_ERROR DSGetFlowInfo(DS_HANDLE, uint32_t, FLOW_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  return GC_ERR_NOT_IMPLEMENTED;
}
ZT_EXPORT GC_ERROR DSGetNumBufferSegments(DS_HANDLE, BUFFER_HANDLE, uint32_t*) { return GC_ERR_NOT_IMPLEMENTED; }
ZT_EXPORT GC_ERROR DSGetBufferSegmentInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, SEGMENT_INFO_CMD, INFO_DATATYPE*, void*,
                                          size_t*) {
  return GC_ERR_NOT_IMPLEMENTED;
}

// --- event calls --------------------------------------------------------------------------------

ZT_EXPORT GC_ERROR EventGetData(EVENT_HANDLE event, void* buffer, size_t* size, uint64_t timeout) {
  // Copies the listener out of the table under event_lock and waits with the lock released.
  // Holding event_lock or api_lock during the wait would block EventKill or the very close that is
  // meant to wake the waiter. The event lands in a local first, so the caller's buffer and size
  // are written on success, or the size alone when the buffer is too small.
  ZT_GUARD("EventGetData", {
    if (!event) return recorded(GC_ERR_INVALID_HANDLE);
    std::shared_ptr<CNewBufListenner> listener;
    {
      std::lock_guard<std::mutex> e(state().event_lock);
      auto& table = listener_table();
      auto it = table.find(event);
      if (it == table.end()) return recorded(GC_ERR_INVALID_HANDLE);
      // The listener stays alive for this call even when the stream closes
      // meanwhile.
      listener = it->second.listener;
      if (!listener) return recorded(GC_ERR_INVALID_HANDLE);
      if (listener->get_type() != EVENT_NEW_BUFFER) return recorded(GC_ERR_NOT_IMPLEMENTED);
    }
    // Checked before anything is taken: a refused call must not consume a
    // delivered buffer.
    if (!buffer || !size) return recorded(GC_ERR_INVALID_PARAMETER);
    if (*size < sizeof(new_buffer_data)) {
      *size = sizeof(new_buffer_data);
      // The size now holds what is required, so the caller can enlarge the buffer and repeat the
      // call with the event still waiting.
      return recorded(GC_ERR_BUFFER_TOO_SMALL);
    }
    new_buffer_data data{};
    const GC_ERROR rc = listener->get_new_buf(&data, timeout);
    if (rc != GC_ERR_SUCCESS) return recorded(rc);
    std::memcpy(buffer, &data, sizeof data);
    *size = sizeof data;
    return GC_ERR_SUCCESS;
  });
}

// Marks the listener and leaves its entry in the table, so the handle still resolves and a
// repeated kill is accepted while the stream is open. EventGetData does not hold event_lock while
// it waits, which lets this call through during a wait.
ZT_EXPORT GC_ERROR EventKill(EVENT_HANDLE event) {
  ZT_GUARD("EventKill", {
    std::lock_guard<std::mutex> e(state().event_lock);
    if (!initialised()) return recorded(GC_ERR_NOT_INITIALIZED);
    auto& table = listener_table();
    auto it = table.find(event);
    if (it == table.end()) return recorded(GC_ERR_INVALID_HANDLE);
    std::shared_ptr<CNewBufListenner> listener = it->second.listener;
    if (!listener) return recorded(GC_ERR_INVALID_HANDLE);
    listener->set_killed(true);
    return GC_ERR_SUCCESS;
  });
}

// The new-buffer event's data: the buffer handle (ID) and its user pointer
// (value), as EventGetData handed them out.
ZT_EXPORT GC_ERROR EventGetDataInfo(EVENT_HANDLE event, const void* in, size_t in_size, EVENT_DATA_INFO_CMD command,
                                    INFO_DATATYPE* type, void* buffer, size_t* size) {
  // Decodes a block that EventGetData filled earlier. The event lock covers the handle check
  // alone, since the rest works on the caller's bytes. They are copied into a local because the
  // incoming pointer may not be aligned for the structure. A block larger than the structure is
  // accepted and its tail ignored.
  ZT_GUARD("EventGetDataInfo", {
    {
      std::lock_guard<std::mutex> e(state().event_lock);
      if (!listener_of(event)) return recorded(GC_ERR_INVALID_HANDLE);
    }
    if (!in || in_size < sizeof(new_buffer_data) || !size) return recorded(GC_ERR_INVALID_PARAMETER);
    new_buffer_data data{};
    std::memcpy(&data, in, sizeof data);
    switch (command) {
      // The address of the member is passed, so the caller receives the stored pointer itself and
      // not what it points to.
      case EVENT_DATA_ID: return recorded(put_info_value(INFO_DATATYPE_PTR, type, &data.buffer, buffer, size));
      case EVENT_DATA_VALUE: return recorded(put_info_value(INFO_DATATYPE_PTR, type, &data.user_pointer, buffer, size));
      // A known command without a value for this event, kept apart from unknown commands, which
      // are invalid parameters.
      case EVENT_DATA_NUMID: return recorded(GC_ERR_NOT_AVAILABLE);
      default: return recorded(GC_ERR_INVALID_PARAMETER);
    }
  });
}

ZT_EXPORT GC_ERROR EventGetInfo(EVENT_HANDLE event, EVENT_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                size_t* size) {
  // Event_lock is held to the end because it keeps the stream alive: the closing calls must take
  // it to purge the table before they free a stream. Do not add api_lock here, since those calls
  // take event_lock while already holding api_lock and the reverse order could deadlock.
  ZT_GUARD("EventGetInfo", {
    std::lock_guard<std::mutex> e(state().event_lock);
    std::shared_ptr<CNewBufListenner> listener = listener_of(event);
    if (!listener) return recorded(GC_ERR_INVALID_HANDLE);
    if (!size) return recorded(GC_ERR_INVALID_PARAMETER);
    auto* stream = static_cast<CGentlDataStream*>(listener_table()[event].stream);
    switch (command) {
      case EVENT_EVENT_TYPE: {
        const int32_t t = EVENT_NEW_BUFFER;
        return recorded(put_info_value(INFO_DATATYPE_INT32, type, &t, buffer, size));
      }
      // A buffer delivered to the output queue is an event fired; those not
      // taken yet are the event's queue.
      case EVENT_NUM_IN_QUEUE:
      case EVENT_NUM_FIRED: {
        size_t waiting = 0, n = sizeof waiting;
        INFO_DATATYPE ignored = 0;
        // The size variable starts as the capacity of the local, as DSGetInfo expects of any
        // caller. The type it reports is not needed.
        const GC_ERROR rc = stream->DSGetInfo(STREAM_INFO_NUM_AWAIT_DELIVERY, &ignored, &waiting, &n);
        if (rc != GC_ERR_SUCCESS) return recorded(rc);
        if (command == EVENT_NUM_IN_QUEUE)
          return recorded(put_info_value(INFO_DATATYPE_SIZET, type, &waiting, buffer, size));
        // Adds the events already handed out to those still waiting: with 5 taken and 3 in the
        // queue, EVENT_NUM_FIRED answers 8 and EVENT_NUM_IN_QUEUE answers 3. The two commands also
        // differ in type, UINT64 here and SIZET above, so they cannot share one return.
        const uint64_t fired = listener->delivered() + waiting;
        return recorded(put_info_value(INFO_DATATYPE_UINT64, type, &fired, buffer, size));
      }
      // Every event delivers one new_buffer_data, so both size limits are the size of that
      // structure, the same minimum that EventGetData demands.
      case EVENT_SIZE_MAX:
      case EVENT_INFO_DATA_SIZE_MAX: {
        const size_t largest = sizeof(new_buffer_data);
        return recorded(put_info_value(INFO_DATATYPE_SIZET, type, &largest, buffer, size));
      }
      default: return recorded(GC_ERR_INVALID_PARAMETER);
    }
  });
}

// Discards the delivered buffers not yet taken with EventGetData.
ZT_EXPORT GC_ERROR EventFlush(EVENT_HANDLE event) {
  // The event has no queue of its own: the waiting buffers sit in the stream's output queue, so
  // the flush is passed on to the stream found in the table. The entry and its listener remain,
  // and the same handle can go on receiving later buffers. As in EventGetInfo, event_lock keeps
  // the stream from being freed meanwhile.
  ZT_GUARD("EventFlush", {
    std::lock_guard<std::mutex> e(state().event_lock);
    if (!listener_of(event)) return recorded(GC_ERR_INVALID_HANDLE);
    auto* stream = static_cast<CGentlDataStream*>(listener_table()[event].stream);
    return recorded(stream->DSFlushQueue(ACQ_QUEUE_OUTPUT_DISCARD));
  });
}

}  // extern "C"
