// The port and event entry points.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cl_producer/base.hpp"
#include "cl_producer/core.hpp"
#include "cl_producer/device.hpp"
#include "cl_producer/interface.hpp"
#include "cl_producer/system.hpp"

namespace clwin {
namespace {

// Carries out the GenTL port and event calls. A port call is traced, takes the port lock, tests
// library and handle, resolves the handle to its module and level, and is passed on to that
// module. For events, the listener's address is the event handle, and the library's event map ties
// it to the stream or device handle it was registered on. Registering adds the entry and
// unregistering removes it; the other event calls look a handle up there before using it as a
// listener. Link events also involve the device itself.
void port_trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void port_trace_printf(const char* format, ...) {
  // Tested before the text is built, so a switched-off trace costs no formatting.
  if (!g_log().port_trace) return;
  char text[4096];
  va_list args;
  va_start(args, format);
  // Text beyond 4095 characters is cut off; a negative result means the formatting failed, and the
  // line is then dropped.
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The finished text goes through "%s", so a percent sign in it is not read as a format again.
  if (n >= 0) log_print(kDebug, kLangAll, nullptr, 0, "%s", text);
}

// Port level of a handle with its module; -1 when none.
struct port_target {
  gentl::handle_kind level = gentl::kind_none;
  void* module = nullptr;
};
// The result is a snapshot: it holds a bare module pointer and owns nothing, so it is used within
// the locked body of the call that made it.
port_target target_of(void* h) {
  port_target t;
  t.level = get_handle_type(h, &t.module);
  return t;
}

// The common tests of the port queries: library, open system, handle.
GC_ERROR port_tests(void* h) {
  // The library is tested before the handle, so a null handle given before initialisation reports
  // GC_ERR_NOT_INITIALIZED, not GC_ERR_INVALID_HANDLE.
  if (!g_lib().lib_init || !g_lib().system) return GC_ERR_NOT_INITIALIZED;
  return h ? 0 : GC_ERR_INVALID_HANDLE;
}

// The generic lambda is compiled once for each of the three module classes, so a method called
// through it must exist in all of them with fitting arguments. Device, remote port and stream
// handles share the CGentlDevice module; that is why callers pass t.level along, which lets the
// device tell them apart.
template <typename Op>
GC_ERROR dispatch(const port_target& t, Op&& op) {
  switch (t.level) {
    case gentl::kind_system: return op(static_cast<CTLSystem*>(t.module));
    case gentl::kind_interface: return op(static_cast<CGentlInterface*>(t.module));
    case gentl::kind_device:
    case gentl::kind_remote_port:
    case gentl::kind_stream: return op(static_cast<CGentlDevice*>(t.module));
    default: return GC_ERR_NOT_AVAILABLE;
  }
}

// Bytes an event of a type writes into the caller's buffer.
size_t event_data_size(std::int32_t type) {
  // Zero means the type delivers no data, and the callers test for it. A size added here must also
  // fit the 128-byte staging array in _EventGetData, which is copied out by this length.
  switch (type) {
    case EVENT_NEW_BUFFER: return sizeof(EVENT_NEW_BUFFER_DATA);
    case device_link_events::kOnline: return 81;
    case device_link_events::kLostCamera: return 84;
    case device_link_events::kEvent4004: return 121;
    default: return 0;
  }
}

}  // namespace

GC_ERROR _GCReadPort(PORT_HANDLE h, uint64_t address, void* buffer, size_t* size, bool take_lock) {
  return entry_call(
      [&] {
        port_trace_printf("GCReadPort hPort=0x%p, addr=0x%016llx start...\n", h,
                          static_cast<unsigned long long>(address));
      },
      lock_list({glock::port}, take_lock),
      [&] {
        GC_ERROR status = port_tests(h);
        if (status == 0) {
          const port_target t = target_of(h);
          // An unresolved handle needs no test of its own: its level matches no case in dispatch,
          // which answers GC_ERR_NOT_AVAILABLE without touching the null module.
          status = dispatch(t, [&](auto* m) { return m->port_read(t.level, address, buffer, size); });
          // Level 0 gets no result line; the start line is then the call's only trace here.
          if (t.level < 0)
            port_trace_printf("GCReadPort hPort=0x%p, addr=0x%016llx, level:%d, res:GC_ERR_NOT_AVAILABLE\n", h,
                              static_cast<unsigned long long>(address), t.level);
          else if (t.level > 0)
            port_trace_printf("GCReadPort hPort=0x%p, addr=0x%016llx, res=%d\n", h,
                              static_cast<unsigned long long>(address), status);
        }
        return status;
      });
}

GC_ERROR _GCWritePort(PORT_HANDLE h, uint64_t address, const void* buffer, size_t* size, bool take_lock) {
  return entry_call(
      [&] {
        port_trace_printf("GCWritePort hPort=0x%p, addr=0x%016llx start\n", h,
                          static_cast<unsigned long long>(address));
      },
      lock_list({glock::port}, take_lock),
      [&] {
        GC_ERROR status = port_tests(h);
        if (status == 0) {
          const port_target t = target_of(h);
          status = dispatch(t, [&](auto* m) { return m->port_write(t.level, address, buffer, size); });
          // Unlike the read call, a handle without a level leaves no result line here, though its
          // status is still returned.
          if (t.level == gentl::kind_interface)
            port_trace_printf("GCWritePort interface addr=0x%016llx, res=%d\n",
                              static_cast<unsigned long long>(address), status);
          else if (t.level >= 2)
            port_trace_printf("GCWritePort level(%d),  addr=0x%016llx, res=%d\n", t.level,
                              static_cast<unsigned long long>(address), status);
        }
        return status;
      });
}

GC_ERROR _GCGetPortURL(PORT_HANDLE h, char* url, size_t* size) {
  return entry_call([&] { CLW_LOG(kInfo, kLangAll, "_GCGetPortURL start hport:0x%p\n", h); }, {glock::port},
                    [&] {
                      GC_ERROR status = port_tests(h);
                      gentl::handle_kind level = gentl::kind_none;
                      if (status == 0) {
                        const port_target t = target_of(h);
                        level = t.level;
                        // The module call reports a data type, but this entry point has no
                        // parameter for it, so it lands in a local and is dropped.
                        INFO_DATATYPE type = 0;
                        // The size pointer is tested before dispatch, so a null size reports
                        // GC_ERR_INVALID_PARAMETER even for a handle that resolves to nothing.
                        // Index and command are fixed at 0; _GCGetPortURLInfo is the call that
                        // lets the caller choose both.
                        status = !size ? GC_ERR_INVALID_PARAMETER : dispatch(t, [&](auto* m) {
                          return m->get_port_url_info(t.level, 0, 0, &type, url, size);
                        });
                      }
                      // The buffer is printed as a string only after success, since on failure it
                      // may hold no terminated text.
                      func_trace_printf("_GCGetPortURL res=%d, (hPort=0x%p, level=%d, url:%s)\n", status, h, level,
                                        url && status == 0 ? url : "Null");
                      return status;
                    });
}

GC_ERROR _GCGetNumPortURLs(PORT_HANDLE h, uint32_t* count) {
  return entry_call([&] { CLW_LOG(kInfo, kLangAll, "_GCGetNumPortURLs start hport:0x%p\n", h); }, {glock::port},
                    [&] {
                      GC_ERROR status = port_tests(h);
                      if (status == 0) {
                        const port_target t = target_of(h);
                        func_trace_printf("level = %d\n", t.level);
                        // A null count is refused before dispatch, so the modules are not called
                        // with one from here.
                        status = !count ? GC_ERR_INVALID_PARAMETER
                                        : dispatch(t, [&](auto* m) { return m->get_num_port_urls(t.level, count); });
                      }
                      return status;
                    });
}

GC_ERROR _GCGetPortURLInfo(PORT_HANDLE h, uint32_t index, URL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                           size_t* size) {
  return entry_call(
      [&] { CLW_LOG(kInfo, kLangAll, "_GCGetPortURLInfo start hport:0x%p, cmd:%d\n", h, cmd); }, {glock::port},
      [&] {
        GC_ERROR status = port_tests(h);
        // A null handle was already caught by port_tests and keeps its GC_ERR_INVALID_HANDLE; the
        // pointer test applies only if that passed. The buffer is not tested and goes to the
        // module as it came.
        if (status == 0 && (!type || !size)) status = GC_ERR_INVALID_PARAMETER;
        // Starts as none so that the result line below can print a level even when the tests
        // failed before the handle was resolved.
        gentl::handle_kind level = gentl::kind_none;
        if (status == 0) {
          const port_target t = target_of(h);
          level = t.level;
          status = dispatch(t, [&](auto* m) { return m->get_port_url_info(t.level, index, cmd, type, buffer, size); });
        }
        CLW_LOG(status ? kError : kDebug, kLangAll, "_GCGetPortURLInfo res=%d, level=%d, iURLIndex=%d, iInfoCmd=%d\n",
                status, level, static_cast<int>(index), cmd);
        return status;
      });
}

GC_ERROR _GCGetPortInfo(PORT_HANDLE h, PORT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  func_trace_printf("_GCGetPortInfo start hport:0x%p, cmd:%d\n", h, cmd);
  // The output pointers are tested before the lock.
  if (!type || !size) return set_last_error(GC_ERR_INVALID_PARAMETER);
  // The start callback is empty because the start line was traced above. As the pointers were
  // tested first, a null type or size reports GC_ERR_INVALID_PARAMETER even when the library is
  // not initialised.
  return entry_call([] {}, {glock::port},
                    [&] {
                      GC_ERROR status = port_tests(h);
                      if (status == 0) {
                        const port_target t = target_of(h);
                        status =
                            dispatch(t, [&](auto* m) { return m->get_port_info(t.level, cmd, type, buffer, size); });
                      }
                      CLW_LOG(status ? kError : kDebug, kLangAll, "_GCGetPortInfo \t res=%d, (hPt=0x%p, iInfoCmd=%d)\n",
                              status, h, cmd);
                      return status;
                    });
}

GC_ERROR _GCRegisterEvent(EVENTSRC_HANDLE h, EVENT_TYPE id, EVENT_HANDLE* event) {
  // The module lock keeps the tree still while the handle is looked up in it.
  return entry_call([&] { CLW_LOG(kInfo, kLangAll, "_GCRegisterEvent(Hevt:0x%p) start(ID:%d)\n", h, id); },
                    {glock::module, glock::event},
                    [&] {
                      // The first failing test wins: library state, then source handle, then
                      // output pointer. A later step runs only while status is still 0.
                      GC_ERROR status = (!g_lib().events || !g_lib().lib_init) ? GC_ERR_NOT_INITIALIZED
                                        : !h                                   ? GC_ERR_INVALID_HANDLE
                                        : !event                               ? GC_ERR_INVALID_PARAMETER
                                                                               : 0;
                      void* module = nullptr;
                      gentl::handle_kind kind = gentl::kind_none;
                      // The look-up sits behind the status test, so a null handle never reaches
                      // it. A negative kind means the handle is not known.
                      if (status == 0 && (kind = get_handle_type(h, &module)) < 0) status = GC_ERR_INVALID_HANDLE;
                      if (status == 0) {
                        // Event 1 belongs to a data stream and is settled in this branch whatever
                        // the handle is; other ids fall through to the device branch.
                        if (id == 1) {
                          if (kind != 4) return GC_ERROR{GC_ERR_NOT_AVAILABLE};  // without the result line
                          CGentlListenner* listener = nullptr;
                          // The stream is reached through h itself, not through module: for a
                          // stream handle the module is the owning device, as the casts in
                          // dispatch show.
                          status = static_cast<CGentlDataStream*>(h)->buffer_events().register_listener(id, &listener);
                          if (status == 0) {
                            *event = listener;
                            global_lock map(glock::event_map);
                            // The map stores the source handle as given, which _EventFlush later
                            // uses to find the owner. If the listener is already a key, emplace
                            // leaves the existing entry as it is.
                            g_lib().events->emplace(*event, h);
                            CLW_LOG(kInfo, kLangAll, "_GCRegisterEvent hEvent(0x%p) to hDs(0x%p)\n", *event, h);
                          }
                        } else if (kind == gentl::kind_device) {
                          auto* device = static_cast<CGentlDevice*>(module);
                          CGentlListenner* listener = nullptr;
                          status = device->link_events().register_listener(id, &listener);
                          if (status == 0) {
                            *event = listener;
                            {
                              // The inner block drops the event map lock before the device is
                              // called below, so register_event does not run under it.
                              global_lock map(glock::event_map);
                              g_lib().events->emplace(*event, h);
                            }
                            CLW_LOG(kInfo, kLangAll, "_GCRegisterEvent hEvent(0x%p) to hDevice(0x%p)\n", *event, h);
                            // These three ids need a second step: the listener alone is not
                            // enough, and the device is told to register the event too. Its result
                            // becomes the result of the whole call.
                            if (id == device_link_events::kOnline || id == device_link_events::kLostCamera ||
                                id == device_link_events::kEvent4004)
                              status = device->register_event(gentl::kind_device, id, 0, 0);
                          }
                        } else {
                          // Reached by system, interface and remote port handles, and by a stream
                          // handle with an id other than 1.
                          status = GC_ERR_NOT_IMPLEMENTED;
                        }
                      }
                      if (status != 0)
                        CLW_LOG(kError, kLangAll, "_GCRegisterEvent \t res=%d, (handle=0x%p, sIfaceID=%d)\n", status, h,
                                id);
                      return status;
                    });
}

GC_ERROR _GCUnregisterEvent(EVENTSRC_HANDLE h, EVENT_TYPE id) {
  return entry_call(
      [&] { CLW_LOG(kInfo, kLangAll, "_GCUnregisterEvent(Hevt:0x%p) start(ID:%d)\n", h, id); },
      {glock::module, glock::event},
      [&] {
        // An id of 0 is answered with GC_ERR_INVALID_HANDLE, the same code as a null source
        // handle.
        GC_ERROR status = (!g_lib().lib_init || !g_lib().events) ? GC_ERR_NOT_INITIALIZED
                          : (!h || id == 0)                      ? GC_ERR_INVALID_HANDLE
                                                                 : 0;
        void* module = nullptr;
        gentl::handle_kind kind = gentl::kind_none;
        if (status == 0 && (kind = get_handle_type(h, &module)) < 0) status = GC_ERR_INVALID_HANDLE;
        // Once the entry is erased, the other event calls refuse the handle as not registered. The
        // pointer serves only as a map key and is not followed here, so it need not point to a
        // living listener. A null one counts as not found and is only logged.
        auto forget = [&](EVENT_HANDLE e, const char* owner_kind) {
          auto it = e ? g_lib().events->find(e) : g_lib().events->end();
          if (it != g_lib().events->end()) {
            g_lib().events->erase(it);
            CLW_LOG(kInfo, kLangAll, "_GCUnregisterEvent hEvent(0x%p) from %s(0x%p)\n", e, owner_kind, h);
          } else {
            CLW_LOG(kInfo, kLangAll, "_GCUnregisterEvent hEvent(0x%p) already free\n", e);
          }
        };
        if (status == 0) {
          CGentlListenner* e = nullptr;
          if (kind == gentl::kind_stream && id == 1) {
            // Filled by unregister_listener with the listener it removed; e starts as null, so a
            // call that sets nothing leaves forget with nothing to erase.
            status = static_cast<CGentlDataStream*>(h)->buffer_events().unregister_listener(id, &e);
            forget(e, "hDs");
          } else if (kind == gentl::kind_device) {
            CLW_LOG(kInfo, kLangAll, "_GCUnregisterEvent check\n");
            auto* device = static_cast<CGentlDevice*>(module);
            status = device->link_events().unregister_listener(id, &e);
            // Mirrors the second step of registering, for the same three ids, and runs only if the
            // listener was removed.
            if (status == 0 && (id == device_link_events::kOnline || id == device_link_events::kLostCamera ||
                                id == device_link_events::kEvent4004))
              device->unregister_event(gentl::kind_device, id);
            // Runs whatever the status is, so a listener handed back along with an error still
            // leaves the map.
            forget(e, "hDev");
          } else {
            status = GC_ERR_NOT_IMPLEMENTED;
          }
        }
        if (status != 0)
          CLW_LOG(kError, kLangAll, "_GCUnregisterEvent \t res=%d, (handle=0x%p, sIfaceID=%d)\n", status, h, id);
        return status;
      });
}

// The event entry points take their locks in two steps (the library under the
// stream lock, the event under the event lock) and EventGetData waits outside
// both, so they keep their own sequence.
GC_ERROR _EventGetData(EVENT_HANDLE h, void* buffer, size_t* size, uint64_t timeout, int) {
  if (g_log().buf_trace)
    CLW_LOG(kDebug, kLangAll, "_EventGetData Start: Hevent=0x%p, pBuffer=0x%p, iSize=0x%p\n", h, buffer,
            static_cast<void*>(size));
  {
    // This lock covers the library tests alone and is released at the end of the block, before the
    // event lock is taken, so the two are never held together here.
    global_lock stream(glock::stream);
    if (!g_lib().lib_init) return set_last_error(GC_ERR_NOT_INITIALIZED);
    if (!g_lib().system) return set_last_error(GC_ERR_INVALID_HANDLE);
    if (!buffer) CLW_LOG(kDebug, kLangAll, "_EventGetData REMOVE\n");
    if (!size) return set_last_error(GC_ERR_INVALID_PARAMETER);
  }
  if (!h) {
    CLW_LOG(kError, kLangAll, "EventGetData hEvent is NULL\n");
    return set_last_error(GC_ERR_INVALID_HANDLE);
  }
  GC_ERROR status = 0;
  CGentlListenner* listener = nullptr;
  std::int32_t type = 0;
  {
    global_lock ev(glock::event);
    if (!g_lib().events) return set_last_error(GC_ERR_NOT_INITIALIZED);
    // The handle is compared as a key before it is cast, so an unknown or stale pointer is refused
    // without being read.
    if (!g_lib().events->count(h)) {
      status = GC_ERR_INVALID_HANDLE;
      CLW_LOG(kError, kLangAll, "EventGetData hEvent(0x%p) not register\n", h);
    } else {
      listener = static_cast<CGentlListenner*>(h);
      type = listener->get_type();
      // A short buffer is refused before the event is taken: nothing is lost.
      const size_t needed = event_data_size(type);
      // With a null buffer the incoming *size is not looked at. With a buffer, a kOnline event and
      // *size of 80, the call stores 81 and returns GC_ERR_BUFFER_TOO_SMALL, and the caller can
      // repeat it with enough room.
      if (buffer && *size < needed) {
        *size = needed;
        status = GC_ERR_BUFFER_TOO_SMALL;
      } else if (!listener->begin_wait()) {
        // begin_wait runs while the event lock is held, so _GCUnregisterEvent, which takes the
        // same lock, cannot come between the look-up and the start of the wait. When it refuses,
        // the call ends as aborted and no end_wait is due.
        status = GC_ERR_ABORT;
      }
    }
  }
  if (status == 0) {
    // Data is fetched here first, so the caller's buffer stays untouched when the wait fails, and
    // a null buffer needs no path of its own. The largest link event size, 121 bytes, fits.
    std::uint8_t staging[128] = {};
    const size_t needed = event_data_size(type);
    // A type without data skips the wait: the call returns success at once and leaves *size as it
    // was.
    if (needed) {
      // No global lock is held during the wait, which lets _EventKill get the event lock and abort
      // it. The timeout is narrowed from 64 bits: values from kInfinite upward become kInfinite,
      // as a bare cast would turn 0x100000005 into 5.
      status = listener->get_data(staging, timeout >= kInfinite ? kInfinite : static_cast<unsigned>(timeout));
      // A null buffer takes the event and discards it.
      if (status == 0 && buffer) std::memcpy(buffer, staging, needed);
      // For event 1 the size is written only on success. The link events write it even after a
      // failed wait, so a kLostCamera wait that times out still leaves 84.
      if (status == 0 || type != 1) *size = needed;
    }
    // Pairs with the begin_wait above and must be reached on success and failure alike, so no
    // early return belongs in this branch.
    listener->end_wait();
  } else if (status != GC_ERR_BUFFER_TOO_SMALL) {
    // Gives up the rest of the time slice, so a caller looping on an aborted or unregistered event
    // lets other ready threads run. A short buffer is left out, as the caller is expected to retry
    // at once.
    Sleep(0);
  }
  if (g_log().buf_trace)
    CLW_LOG(status ? kError : kDebug, kLangAll, "_EventGetData hEvent(0x%p) type(%d) status:%d\n", h, type, status);
  return set_last_error(status);
}

GC_ERROR _EventKill(EVENT_HANDLE h) {
  {
    global_lock stream(glock::stream);
    if (!g_lib().lib_init) return set_last_error(GC_ERR_NOT_INITIALIZED);
    if (!g_lib().system) return set_last_error(GC_ERR_INVALID_HANDLE);
  }
  if (!h) return set_last_error(GC_ERR_INVALID_HANDLE);
  // Held until return, so the listener cannot be unregistered between the look-up and abort_wait.
  global_lock ev(glock::event);
  if (!g_lib().events) return set_last_error(GC_ERR_NOT_INITIALIZED);
  if (!g_lib().events->count(h)) {
    CLW_LOG(kError, kLangAll, "EventKill hEvent(0x%p) not register\n", h);
    return set_last_error(GC_ERR_INVALID_HANDLE);
  }
  // Only the wait is ended; the handle stays in the map and still has to be unregistered.
  static_cast<CGentlListenner*>(h)->abort_wait();
  CLW_LOG(kInfo, kLangAll, "EventKill hEvent(0x%p)\n", h);
  return 0;
}

// Discards what waits in an event's queue. New-buffer event: the filled buffers
// not yet fetched are dropped from the output queue (announced, in no list, as
// an output discard leaves them; the consumer queues them again); the card keeps
// its pool, so acquisition goes on. Device link event: its records, their slots
// back to the free pool. The module, event and stream locks keep the owner open.
GC_ERROR _EventFlush(EVENT_HANDLE h) {
  return entry_call(
      [&] { CLW_LOG(kInfo, kLangAll, "EventFlush hEvent(0x%p)\n", h); }, {glock::module, glock::event, glock::stream},
      [&] {
        if (!g_lib().lib_init || !g_lib().events) return GC_ERROR{GC_ERR_NOT_INITIALIZED};
        if (!g_lib().system) return GC_ERROR{GC_ERR_INVALID_HANDLE};
        // A null handle is turned into end(), so one test covers both null and unregistered
        // handles.
        const auto it = h ? g_lib().events->find(h) : g_lib().events->end();
        if (it == g_lib().events->end()) {
          CLW_LOG(kError, kLangAll, "EventFlush hEvent(0x%p) not register\n", h);
          return GC_ERROR{GC_ERR_INVALID_HANDLE};
        }
        const std::int32_t type = static_cast<CGentlListenner*>(h)->get_type();
        GC_ERROR status = 0;
        std::size_t dropped = 0;
        if (type == EVENT_NEW_BUFFER) {
          // Counted before the flush, because afterwards the queue no longer shows how many
          // buffers were waiting.
          dropped = static_cast<CGentlListenner*>(h)->queued();
          // The owner stored at registration is the stream handle itself for this event type, so
          // it is cast directly.
          status = static_cast<CGentlDataStream*>(it->second)->DSFlushQueue(ACQ_QUEUE_OUTPUT_DISCARD);
        } else {
          void* module = nullptr;
          CEventVector* ring = nullptr;
          // For link events the stored owner is the caller's device handle, which must first be
          // resolved to its module. If that fails or the device has no ring for the type, nothing
          // is dropped and the call still succeeds.
          if (get_handle_type(it->second, &module) == gentl::kind_device)
            ring = static_cast<CGentlDevice*>(module)->event_ring(type);
          if (ring) dropped = ring->discard_queued();  // 4005 keeps no records: nothing waits
        }
        // A failed flush is logged with 0 discarded, since the count taken beforehand then proves
        // nothing.
        CLW_LOG(status ? kError : kInfo, kLangAll, "EventFlush hEvent(0x%p) type(%d): %llu discarded, res=%d\n", h,
                type, static_cast<unsigned long long>(status ? 0 : dropped), status);
        return status;
      });
}

GC_ERROR _EventGetInfo(EVENT_HANDLE h, EVENT_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  func_trace_printf("_EventGetInfo begin, handle(0x%p), iInfoCmd(%d), pBuffer(0x%p), size(%lld)\n", h, cmd, buffer,
                    size ? static_cast<long long>(*size) : 0LL);
  {
    global_lock stream(glock::stream);
    if (!g_lib().lib_init) return set_last_error(GC_ERR_NOT_INITIALIZED);
    if (!g_lib().system) return set_last_error(GC_ERR_INVALID_HANDLE);
  }
  GC_ERROR status = 0;
  // Kept to the end of the function, because the listener is read for its type and queue length
  // further down.
  global_lock ev(glock::event);
  if (!size) {
    status = GC_ERR_INVALID_PARAMETER;
  } else {
    if (g_log().buf_trace) CLW_LOG(kDebug, kLangAll, "_EventGetInfo Event(0x%p)\n", h);
    if (!h) {
      CLW_LOG(kError, kLangAll, "_EventGetInfo hEvent is NULL\n");
      status = GC_ERR_INVALID_HANDLE;
    } else if (!g_lib().events || !g_lib().events->count(h)) {
      status = GC_ERR_INVALID_HANDLE;  // only registered handles are listeners
    } else if (event_data_size(static_cast<CGentlListenner*>(h)->get_type()) == 0) {
      status = GC_ERR_NOT_AVAILABLE;  // 4005 keeps no records to tell of
    } else {
      // The new-buffer event and the device's link events 4001, 4003 and 4004 alike: their type,
      // the records waiting and the bytes a record takes.
      auto* listener = static_cast<CGentlListenner*>(h);
      const std::int32_t kind = listener->get_type();
      std::size_t count = 0;
      INFO_DATATYPE answer = INFO_DATATYPE_SIZET;
      // Points at count before it is filled; the cases below set it, and put_info_value reads it
      // only after the switch. The type query redirects the pointer to kind, which is why its
      // answer is a 32-bit integer and not a size.
      const void* value = &count;
      switch (cmd) {
        case EVENT_EVENT_TYPE:
          answer = INFO_DATATYPE_INT32;
          value = &kind;
          break;
        case EVENT_NUM_IN_QUEUE: count = listener->queued(); break;
        case EVENT_SIZE_MAX:
        // Both commands give the same figure, the fixed record size: 84 for kLostCamera, for
        // example.
        case EVENT_INFO_DATA_SIZE_MAX: count = event_data_size(kind); break;
        default: status = GC_ERR_NOT_AVAILABLE; break;
      }
      // The type is told with every answer, also to a caller asking only the size.
      if (status == 0) status = put_info_value(answer, type, value, buffer, size);
      if (status == 0 && type) *type = answer;
    }
  }
  if (status != 0) CLW_LOG(kError, kLangAll, "_EventGetInfo \t res=%d\n", status);
  return set_last_error(status);
}

// A new-buffer datum (as EventGetData gave it) answers its buffer handle (ID) and user
// pointer (VALUE); the device link events carry records of their own and no such items.
GC_ERROR _EventGetDataInfo(EVENT_HANDLE h, const void* in, size_t in_size, EVENT_DATA_INFO_CMD cmd, INFO_DATATYPE* type,
                           void* out, size_t* out_size) {
  func_trace_printf(
      "_EventGetDataInfo begin, handle(0x%p), iInfoCmd(%d), pInBuffer(0x%p), pOutBuffer(0x%p), size(%lld)\n", h, cmd,
      in, out, out_size ? static_cast<long long>(*out_size) : 0LL);
  {
    global_lock stream(glock::stream);
    if (!g_lib().lib_init) return set_last_error(GC_ERR_NOT_INITIALIZED);
    if (!g_lib().system) return set_last_error(GC_ERR_INVALID_HANDLE);
  }
  if (!h) return set_last_error(GC_ERR_INVALID_HANDLE);
  std::int32_t kind = 0;
  {
    // Only the type is read under the lock. What follows works on the caller's own copy of the
    // datum, so the listener may be unregistered meanwhile.
    global_lock ev(glock::event);
    if (!g_lib().events) return set_last_error(GC_ERR_NOT_INITIALIZED);
    if (!g_lib().events->count(h)) {
      CLW_LOG(kError, kLangAll, "EventGetDataInfo hEvent(0x%p) not register\n", h);
      return set_last_error(GC_ERR_INVALID_HANDLE);
    }
    kind = static_cast<CGentlListenner*>(h)->get_type();
  }
  // Tested before the event type, so a link event asked with a null input reports
  // GC_ERR_INVALID_PARAMETER, not GC_ERR_NOT_IMPLEMENTED.
  if (!in || !out_size) return set_last_error(GC_ERR_INVALID_PARAMETER);
  if (kind != EVENT_NEW_BUFFER) {
    CLW_LOG(kInfo, kLangAll, "EventGetDataInfo: event %d carries no data items\n", kind);
    return set_last_error(GC_ERR_NOT_IMPLEMENTED);
  }
  new_buffer_datum datum{};
  // A longer input is accepted and only its leading part is used; a shorter one would make the
  // copy read past its end.
  if (in_size < sizeof datum) return set_last_error(GC_ERR_INVALID_PARAMETER);
  // Copied out because the caller's bytes need not be aligned for pointer members.
  std::memcpy(&datum, in, sizeof datum);
  // Stands as the answer for a command other than the two handled below.
  GC_ERROR status = GC_ERR_NOT_IMPLEMENTED;
  if (cmd == EVENT_DATA_ID)
    status = put_info_value(INFO_DATATYPE_PTR, type, &datum.buffer, out, out_size);
  else if (cmd == EVENT_DATA_VALUE)
    status = put_info_value(INFO_DATATYPE_PTR, type, &datum.user_pointer, out, out_size);
  // A caller asking only the size (no output) learns the type as well.
  if (status == 0 && type) *type = INFO_DATATYPE_PTR;
  return set_last_error(status);
}

}  // namespace clwin
