// The module entry points: each an entry_call (start line, locks, tests in
// their order, one module operation, result lines, last error); the closing
// cascades.
#include <cstring>
#include <new>

#include "cl_producer/base.hpp"
#include "cl_producer/core.hpp"
#include "cl_producer/device.hpp"
#include "cl_producer/interface.hpp"
#include "cl_producer/system.hpp"
#include "cl_producer/texts_cn.hpp"

namespace clwin {
namespace {

// Turns the handles of a C interface into calls on a tree of objects: a system owns interfaces, an
// interface owns devices, a device owns data streams. A handle is the address of its object, so it
// is looked up and its kind confirmed before the pointer is cast and used. The state shared by the
// calls sits in g_lib(): the open flag, the one system, the set of open streams, the event map and
// the ini buffers. Closing runs from the leaves up, because a child needs its living parent to be
// released from it: _IFClose calls _DevClose, which calls _DSClose.
const char* or_null(const char* s, const char* null_text = "Null") { return s ? s : null_text; }

// Handle tests, GC_ERR_INVALID_HANDLE when they fail.
CTLSystem* system_of(void* h) {
  // Filled by get_handle_type; for a system, interface or device handle it is the object itself,
  // whereas for a stream handle it is the owning device, as _DSClose relies on.
  void* m = nullptr;
  // Comparing with the one open system turns down a stale or foreign pointer before its type is
  // asked for. The separate null test matters while no system is open: system.get() is null then,
  // and a null handle would compare equal to it.
  if (!h || h != g_lib().system.get() || get_handle_type(h, &m) != gentl::kind_system) return nullptr;
  return static_cast<CTLSystem*>(m);
}
// Gives the interface behind a handle, or null for a null handle or one of another kind. The
// lookup runs inside the condition, so m is already filled when the cast reads it.
CGentlInterface* interface_of(void* h) {
  void* m = nullptr;
  return h && get_handle_type(h, &m) == gentl::kind_interface ? static_cast<CGentlInterface*>(m) : nullptr;
}
// Same scheme as interface_of, for devices. A handle of another kind, such as an interface handle,
// yields null, which checked_entry turns into GC_ERR_INVALID_HANDLE.
CGentlDevice* device_of(void* h) {
  void* m = nullptr;
  return h && get_handle_type(h, &m) == gentl::kind_device ? static_cast<CGentlDevice*>(m) : nullptr;
}
// Membership is decided by the pointer value alone, so the stream behind h is not touched. With no
// set allocated, every handle counts as not listed. Handles enter the set in _DevOpenDataStream.
bool stream_listed(void* h) { return g_lib().ds_set && g_lib().ds_set->count(h) != 0; }

// The first checks of the module entry points, in their order: the library is
// open (GC_ERR_NOT_INITIALIZED), the handle names a live module of its kind
// (GC_ERR_INVALID_HANDLE), then the entry's own argument status (0 when its
// arguments are good).
template <class Module>
GC_ERROR checked_entry(Module* (*lookup)(void*), void* h, Module** module, GC_ERROR arguments = 0) {
  // The library test has to come before the lookup, since system_of reads state that belongs to an
  // open library. A closed library therefore hides a bad handle and bad arguments alike.
  if (!g_lib().lib_init) return GC_ERR_NOT_INITIALIZED;
  // The assignment inside the condition is intended: it stores the module for the caller and tests
  // it for null in one step.
  if (!(*module = lookup(h))) return GC_ERR_INVALID_HANDLE;
  // The caller computed this status before any test ran, yet it is reported last. For example,
  // _TLGetNumInterfaces with a bad handle and a null count returns GC_ERR_INVALID_HANDLE, and with
  // a good handle and a null count GC_ERR_INVALID_PARAMETER.
  return arguments;
}

// The stream test of most data stream entry points: null first or library
// first, then membership of the open-stream set.
GC_ERROR stream_test(void* h, bool null_first) {
  // The order shows only when both tests would fail. A null handle with the library closed gives
  // GC_ERR_INVALID_HANDLE when null_first is true, and GC_ERR_NOT_INITIALIZED when it is false.
  // Callers can see the difference, so keep the flag of each entry point as it is.
  if (null_first) {
    if (!h) return GC_ERR_INVALID_HANDLE;
    if (!g_lib().lib_init) return GC_ERR_NOT_INITIALIZED;
  } else {
    if (!g_lib().lib_init) return GC_ERR_NOT_INITIALIZED;
    if (!h) return GC_ERR_INVALID_HANDLE;
  }
  // A non-null handle is still just a number here; the set decides whether stream_call may cast
  // it.
  return stream_listed(h) ? 0 : GC_ERR_INVALID_HANDLE;
}

// The tests of the stream information queries: library, handle, output
// pointers, then membership of the open-stream set.
GC_ERROR info_test(void* h, const void* type, const size_t* size) {
  if (!g_lib().lib_init) return GC_ERR_NOT_INITIALIZED;
  if (!h) return GC_ERR_INVALID_HANDLE;
  // Output pointers are tested before membership, the reverse of checked_entry, where the handle
  // comes first. An unlisted stream together with a null size therefore gives
  // GC_ERR_INVALID_PARAMETER.
  if (!type || !size) return GC_ERR_INVALID_PARAMETER;
  return stream_listed(h) ? 0 : GC_ERR_INVALID_HANDLE;
}

// The result lines of an entry point that writes none.
constexpr auto no_lines = [](GC_ERROR) {};

// A module entry point: its start line and locks, the module of the handle
// (checked_entry's tests with the entry's own `arguments` status), `op` on it,
// then `done` writes the result lines.
template <class Module, class Start, class Op, class Done>
GC_ERROR module_call(Start&& start, const lock_list& locks, Module* (*lookup)(void*), void* h, GC_ERROR arguments,
                     Op&& op, Done&& done) {
  // The tests, the operation and the result lines all run in the body given to entry_call, while
  // start is handed over separately and runs ahead of the locks and tests. Start lines must
  // therefore cope with null or bad arguments.
  return entry_call(start, locks, [&] {
    Module* module = nullptr;
    // The arguments status is a plain value worked out at the call site before this body runs, so
    // the expression passed for it may look at the caller's pointers but not at the state of the
    // module.
    GC_ERROR status = checked_entry(lookup, h, &module, arguments);
    if (status == 0) status = op(*module);
    // Runs after success and failure alike and receives just the status. In the closing calls the
    // module is already destroyed at this point, so result lines may print the handle as a value
    // but must not reach through it.
    done(status);
    return status;
  });
}

// A data stream entry point under the stream lock: stream_test, `op` on the
// stream, then `done` writes the result lines.
template <class Start, class Op, class Done>
GC_ERROR stream_call(Start&& start, void* ds, bool null_first, Op&& op, Done&& done) {
  // The stream counterpart of module_call. It takes the stream lock alone and finds the stream
  // through the open-stream set instead of a lookup function.
  return entry_call(start, {glock::stream}, [&] {
    GC_ERROR status = stream_test(ds, null_first);
    // The cast from void* is reached only after the set has confirmed the handle. It is right
    // because stream handles are the addresses of CGentlDataStream objects.
    if (status == 0) status = op(*static_cast<CGentlDataStream*>(ds));
    done(status);
    return status;
  });
}

}  // namespace

// Written out on entry_call because there is no handle to look up yet. A successful call stores
// the new system in g_lib() and hands out its address as the handle; on failure *tl is left
// untouched.
GC_ERROR _TLOpen(TL_HANDLE* tl) {
  return entry_call([] { CLW_LOG(kInfo, kLangAll, "_TLOpen Start\n"); }, kTreeLocks,
                    [&] {
                      GC_ERROR status = 0;
                      // The first failing test decides: a second open with a null tl reports
                      // GC_ERR_INVALID_PARAMETER, and with a good tl GC_ERR_RESOURCE_IN_USE,
                      // because one system at a time is allowed.
                      if (!g_lib().lib_init)
                        status = GC_ERR_NOT_INITIALIZED;
                      else if (!tl)
                        status = GC_ERR_INVALID_PARAMETER;
                      else if (g_lib().system)
                        status = GC_ERR_RESOURCE_IN_USE;
                      if (status == 0) {
                        // A reference to the global owner, so the system is already in place in
                        // g_lib() while open() runs, and the reset after a failed open clears that
                        // same global pointer.
                        std::unique_ptr<CTLSystem>& system = g_lib().system;
                        // The nothrow form returns null when memory runs out, which makes the test
                        // below meaningful; plain new would throw instead.
                        system.reset(new (std::nothrow) CTLSystem);
                        if (!system) {
                          func_trace_printf("new CTLSystem Error\n");
                          status = GC_ERR_ACCESS_DENIED;
                        } else if (!system->open(1024)) {
                          // A half-opened system would block every later TLOpen and GCCloseLib.
                          system.reset();
                          status = GC_ERR_ACCESS_DENIED;
                        } else {
                          *tl = system.get();
                        }
                      }
                      // An attempt to open a system that is already open gets no error line, just
                      // the result line below; the caller still receives the code.
                      if (status != 0 && status != GC_ERR_RESOURCE_IN_USE)
                        CLW_LOG(kError, kLangAll, "TLOpen Error(%d)\n", status);
                      CLW_LOG(kInfo, kLangAll, "_TLOpen Result:%d\n", status);
                      return status;
                    });
}

// Closes the system and destroys it, after which tl is dead: system_of compares handles with
// g_lib().system, which is empty from then on, and _TLOpen can succeed again.
GC_ERROR _TLClose(TL_HANDLE tl) {
  return module_call([] { CLW_LOG(kInfo, kLangAll, "_TLClose Start\n"); }, kTreeLocks, system_of, tl, 0,
                     [](CTLSystem& system) {
                       // close() must come before the reset, which destroys the object that the
                       // parameter refers to. Nothing may use system after the reset, so the
                       // return value is a plain zero.
                       system.close();
                       g_lib().system.reset();
                       return GC_ERROR{0};
                     },
                     [](GC_ERROR status) {
                       if (status != 0) gentl_printf("_TLClose Status(%d)\n", status);
                       CLW_LOG(kInfo, kLangAll, "_TLClose Result:%d\n", status);
                     });
}

// The argument status is 0 because changed is not tested here; it reaches update_interface_list as
// given, null included.
GC_ERROR _TLUpdateInterfaceList(TL_HANDLE tl, bool8_t* changed, uint64_t timeout) {
  return module_call([] { CLW_LOG(kInfo, kLangAll, "_TLUpdateInterfaceList Start\n"); }, {glock::module}, system_of, tl,
                     0, [&](CTLSystem& system) { return system.update_interface_list(changed, timeout); },
                     [&](GC_ERROR status) {
                       CLW_LOG(status ? kError : kInfo, kLangAll,
                               "_TLUpdateInterfaceList \t res=%d, (hTL=0x%p, pbChanged=%p)\n", status, tl,
                               static_cast<void*>(changed));
                     });
}

// Rejects a null count before the system is asked, which is also what allows the success line to
// read *count.
GC_ERROR _TLGetNumInterfaces(TL_HANDLE tl, uint32_t* count) {
  return module_call([] { CLW_LOG(kInfo, kLangAll, "_TLGetNumInterfaces Start\n"); }, {glock::module}, system_of, tl,
                     !count ? GC_ERR_INVALID_PARAMETER : 0,
                     [&](CTLSystem& system) { return system.get_num_interfaces(count); },
                     [&](GC_ERROR status) {
                       // Status 0 implies that count passed its null test, so it can be
                       // dereferenced here; the failure line prints the pointer itself.
                       if (status == 0)
                         CLW_LOG(kInfo, kLangAll, "_TLGetNumInterfaces \t res=%d, (hTL=0x%p, iNum=%d)\n", status, tl,
                                 static_cast<int>(*count));
                       else
                         CLW_LOG(kError, kLangAll, "_TLGetNumInterfaces(hTL=0x%p, piNumIfaces=%p) Status: %d\n", tl,
                                 static_cast<void*>(count), status);
                     });
}

// Neither id nor size is tested here; get_interface_id gets both as given. A caller may pass a
// null id to ask for the needed size, the usual pattern in GenTL, so the success line prints id
// through or_null.
GC_ERROR _TLGetInterfaceID(TL_HANDLE tl, uint32_t index, char* id, size_t* size) {
  return module_call(
      [&] { CLW_LOG(kInfo, kLangAll, "_TLGetInterfaceID Start, index:%d\n", static_cast<int>(index)); },
      {glock::module}, system_of, tl, 0, [&](CTLSystem& system) { return system.get_interface_id(index, id, size); },
      [&](GC_ERROR status) {
        if (status == 0)
          CLW_LOG(kInfo, kLangAll, "_TLGetInterfaceID \t res=%d, (hTL=0x%p, iIndex=%d, id=%s)\n", status, tl,
                  static_cast<int>(index), or_null(id));
        else
          CLW_LOG(kError, kLangAll, "_TLGetInterfaceID \t res=%d, (hTL=0x%p, iIndex=%d, sID=%p, piSize=%p)\n", status,
                  tl, static_cast<int>(index), static_cast<void*>(id), static_cast<void*>(size));
      });
}

// The start line runs ahead of the null test on id, hence or_null there. Like the other calls that
// create or destroy a system or an interface, it runs under kTreeLocks and not under the module
// lock list of the queries.
GC_ERROR _TLOpenInterface(TL_HANDLE tl, const char* id, IF_HANDLE* iface) {
  return module_call([&] { CLW_LOG(kInfo, kLangAll, "_TLOpenInterface Start: %s\n", or_null(id, "NULL")); }, kTreeLocks,
                     system_of, tl, (!id || !iface) ? GC_ERR_INVALID_PARAMETER : 0,
                     [&](CTLSystem& system) { return system.open_interface(id, iface); },
                     [&](GC_ERROR status) {
                       // On success both id and iface have passed their null tests, so *iface is
                       // readable and holds the new handle. The failure line prints addresses,
                       // since either pointer may be null then.
                       if (status == 0)
                         CLW_LOG(kInfo, kLangAll, "_TLOpenInterface \t res=%d, (hTL=0x%p, ID=%s, hIf=0x%p)\n", status,
                                 tl, or_null(id), *iface);
                       else
                         CLW_LOG(kError, kLangAll, "_TLOpenInterface \t res=%d, (hTL=0x%p, sIfaceID=%p, phIface=%p)\n",
                                 status, tl, static_cast<const void*>(id), static_cast<void*>(iface));
                     });
}

// Two codes for missing arguments, in this order: a null type or size gives
// GC_ERR_INVALID_PARAMETER, and a null id gives GC_ERR_INVALID_ID only when type and size are both
// present. With all three null the answer is GC_ERR_INVALID_PARAMETER.
GC_ERROR _TLGetInterfaceInfo(TL_HANDLE tl, const char* id, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                             size_t* size) {
  return module_call([&] { CLW_LOG(kInfo, kLangAll, "_TLGetInterfaceInfo Start: %s, cmd:%d\n", or_null(id), cmd); },
                     {glock::module}, system_of, tl,
                     (!type || !size) ? GC_ERR_INVALID_PARAMETER
                     : !id            ? GC_ERR_INVALID_ID
                                      : 0,
                     [&](CTLSystem& system) { return system.get_interface_info(id, cmd, type, buffer, size); },
                     [&](GC_ERROR status) {
                       if (status == 0)
                         CLW_LOG(kInfo, kLangAll, "_TLGetInterfaceInfo \t res=%d, (hTL=0x%p, id=%s, iInfoCmd=%d)\n",
                                 status, tl, or_null(id), cmd);
                       else
                         CLW_LOG(kError, kLangAll,
                                 "_TLGetInterfaceInfo \t res=%d, (hTL=0x%p, sIfaceID=%p, iInfoCmd=%d)\n", status, tl,
                                 static_cast<const void*>(id), cmd);
                     });
}

// A null buffer is not refused here and goes on to get_info, while type and size are required.
GC_ERROR _TLGetInfo(TL_HANDLE tl, TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  return module_call(
      [&] {
        // Runs before size has been tested, so a null size is printed as 0 instead of being read.
        // The cast makes the argument match %lld whatever the width of size_t.
        func_trace_printf("_TLGetInfo begin, hTL(0x%p), iInfoCmd(%d),\tpBuffer(0x%p), size(%lld)\n", tl, cmd, buffer,
                          size ? static_cast<long long>(*size) : 0LL);
      },
      {glock::module}, system_of, tl, (!type || !size) ? GC_ERR_INVALID_PARAMETER : 0,
      [&](CTLSystem& system) { return system.get_info(cmd, type, buffer, size); },
      [](GC_ERROR status) {
        if (status != 0) CLW_LOG(kError, kLangAll, "_TLGetInfo Status(%d)\n", status);
      });
}

// Closes the devices first, then the interface, and finally destroys the interface object. The
// order is fixed by _DevClose, which releases its device through the parent interface and so needs
// that interface alive.
GC_ERROR _IFClose(IF_HANDLE h) {
  return module_call([] { CLW_LOG(kInfo, kLangAll, "_IFClose Start\n"); }, kTreeLocks, interface_of, h, 0,
                     [&](CGentlInterface& iface) {
                       // Each open device closes through DevClose, which takes it out of the list.
                       auto& devices = iface.devices();
                       // The index is what the log line needs after the call, when the device
                       // pointer can no longer be used.
                       for (std::size_t i = 0; i < devices.size(); ++i) {
                         // A slot can be present without an open device; its pointer is empty and
                         // there is nothing to close.
                         if (!devices[i].device) continue;
                         // The result is not looked at, so a device that reports an error does not
                         // keep the remaining ones from being closed. The nested call names locks
                         // of its own while this one still holds kTreeLocks.
                         _DevClose(devices[i].device.get());
                         CLW_LOG(kInfo, kLangAll, "_IFClose::_DevClose(Index %d)\n", static_cast<int>(i));
                       }
                       // The ini buffer is filed under the handle value. It has to go with the
                       // interface, because a later object could be given the same address and
                       // would find the old entry.
                       free_ini_buf(h);
                       // The status is saved because the release that follows destroys the
                       // interface. That release does not depend on it: even when close() reports
                       // an error the handle is dead afterwards, so a caller must not retry with
                       // it.
                       const GC_ERROR status = iface.close();
                       // Closed, the interface leaves the system that owns it and goes.
                       if (CTLSystem* system = g_lib().system.get()) system->release_interface(&iface).reset();
                       return status;
                     },
                     [&](GC_ERROR status) {
                       // Here h is printed as a number; the interface it named is gone when the
                       // status is 0.
                       if (status == 0)
                         CLW_LOG(kInfo, kLangAll, "_IFClose \t res=%d, (hIf=0x%p)\n", status, h);
                       else
                         CLW_LOG(kError, kLangAll, "_IFClose Status(%d)\n", status);
                     });
}

// As in _TLUpdateInterfaceList, changed is passed on without a null test, and one result line
// serves both outcomes with the level chosen by the status.
GC_ERROR _IFUpdateDeviceList(IF_HANDLE h, bool8_t* changed, uint64_t timeout) {
  return module_call([] { CLW_LOG(kInfo, kLangAll, "_IFUpdateDeviceList Start\n"); }, {glock::module}, interface_of, h,
                     0, [&](CGentlInterface& iface) { return iface.update_device_list(changed, timeout); },
                     [&](GC_ERROR status) {
                       CLW_LOG(status ? kError : kInfo, kLangAll,
                               "_IFUpdateDeviceList \t res=%d, (hIf=0x%p, pbChanged=%p)\n", status, h,
                               static_cast<void*>(changed));
                     });
}

GC_ERROR _IFGetNumDevices(IF_HANDLE h, uint32_t* count) {
  // Receives the count first, so that *count is written on success alone and keeps its old value
  // on any failure. It is declared outside the call because both the operation and the result line
  // use it.
  uint32_t n = 0;
  return module_call([] { CLW_LOG(kInfo, kLangAll, "_IFGetNumDevices Start\n"); }, {glock::module}, interface_of, h,
                     !count ? GC_ERR_INVALID_PARAMETER : 0,
                     [&](CGentlInterface& iface) {
                       const GC_ERROR status = iface.get_num_devices(&n);
                       if (status == 0) *count = n;
                       return status;
                     },
                     [&](GC_ERROR status) {
                       if (status == 0)
                         CLW_LOG(kInfo, kLangAll, "_IFGetNumDevices \t res=%d, (hIf=0x%p, iNum=%u)\n", status, h, n);
                       else
                         CLW_LOG(kError, kLangAll, "_IFGetNumDevices \t res=%d, (hIf=0x%p, piNumIfaces=%p)\n", status,
                                 h, static_cast<void*>(count));
                     });
}

GC_ERROR _IFGetDeviceID(IF_HANDLE h, uint32_t index, char* id, size_t* size) {
  return module_call(
      [] { CLW_LOG(kInfo, kLangAll, "_IFGetDeviceID Start\n"); }, {glock::module}, interface_of, h, 0,
      [&](CGentlInterface& iface) { return iface.get_device_id(index, id, size); },
      [&](GC_ERROR status) {
        if (status == 0)
          CLW_LOG(kInfo, kLangAll, "_IFGetDeviceID \t res=%d, (hIface=0x%p, iIndex=%d, sIDeviceID=%s, isize=%lld)\n",
                  status, h, static_cast<int>(index), or_null(id), static_cast<long long>(*size));
        else
          CLW_LOG(kError, kLangAll, "_IFGetDeviceID \t res=%d, (hIface=0x%p, iIndex=%d, sIDeviceID=%p, piSize=%p)\n",
                  status, h, static_cast<int>(index), static_cast<void*>(id), static_cast<void*>(size));
      });
}

// A null id or device is refused before the interface is asked, and a stale interface handle is
// refused before that. On success *device receives the handle.
GC_ERROR _IFOpenDevice(IF_HANDLE h, const char* id, DEVICE_ACCESS_FLAGS flags, DEV_HANDLE* device) {
  return module_call([&] { CLW_LOG(kInfo, kLangAll, "_IFOpenDevice Start, hIf:0x%p, DeviceID:%s\n", h, or_null(id)); },
                     kTreeLocks, interface_of, h, (!id || !device) ? GC_ERR_INVALID_PARAMETER : 0,
                     [&](CGentlInterface& iface) { return iface.open_device(id, flags, device); },
                     [&](GC_ERROR status) {
                       // The outcome is written twice, once for each log language. The Chinese
                       // formats come from texts_cn.hpp and must accept the same arguments in the
                       // same order: id for success, id then status for failure.
                       if (status == 0) {
                         CLW_LOG(kInfo, kLangChinese, texts::kOpenCameraOkCn, id);
                         CLW_LOG(kInfo, kLangEnglish, "Open %s success!\n", id);
                       } else {
                         // The id may be the very argument that was null, so the failure texts go
                         // through or_null, while the success texts can use id directly.
                         CLW_LOG(kError, kLangChinese, texts::kOpenCameraFailedCn, or_null(id), status);
                         CLW_LOG(kError, kLangEnglish, "Open %s error(%d)!\n", or_null(id), status);
                       }
                       CLW_LOG(kInfo, kLangChinese, "\n");
                       CLW_LOG(kInfo, kLangEnglish, "\n");
                     });
}

// Uses the same argument order as _TLGetInterfaceInfo: missing outputs give
// GC_ERR_INVALID_PARAMETER, then a missing id gives GC_ERR_INVALID_ID.
GC_ERROR _IFGetDeviceInfo(IF_HANDLE h, const char* id, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer,
                          size_t* size) {
  return module_call(
      [] { func_trace_printf("_IFGetDeviceInfo Start\n"); }, {glock::module}, interface_of, h,
      (!type || !size) ? GC_ERR_INVALID_PARAMETER
      : !id            ? GC_ERR_INVALID_ID
                       : 0,
      [&](CGentlInterface& iface) { return iface.get_device_info(id, cmd, type, buffer, size); },
      [&](GC_ERROR status) {
        // The id is printed as text without or_null because status 0 proves that it passed the
        // null test; the failure line prints its address.
        if (status == 0)
          CLW_LOG(kDebug, kLangAll, "_IFGetDeviceInfo \t res=%d, (hIf=0x%p, id=%s, iInfoCmd=%d)\n", status, h, id, cmd);
        else
          CLW_LOG(kError, kLangAll, "_IFGetDeviceInfo \t res=%d, (hIf=0x%p, sDeviceID=%p, iInfoCmd=%d)\n", status, h,
                  static_cast<const void*>(id), cmd);
      });
}

GC_ERROR _IFGetInfo(IF_HANDLE h, INTERFACE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  return module_call(
      [&] {
        // Same guard as in _TLGetInfo: size has not been tested yet when the start line is
        // written.
        func_trace_printf("_IFGetInfo begin, hIface(0x%p), iInfoCmd(%d),\tpBuffer(0x%p), size(%lld)\n", h, cmd, buffer,
                          size ? static_cast<long long>(*size) : 0LL);
      },
      {glock::module}, interface_of, h, (!type || !size) ? GC_ERR_INVALID_PARAMETER : 0,
      [&](CGentlInterface& iface) { return iface.get_info(cmd, type, buffer, size); },
      [](GC_ERROR status) {
        if (status != 0) CLW_LOG(kError, kLangAll, "_IFGetInfo \t res=%d\n", status);
      });
}

// The parent queries validate their handle fully (a stray pointer is GC_ERR_INVALID_HANDLE, not a crash).
GC_ERROR _IFGetParentTL(IF_HANDLE h, TL_HANDLE* tl) {
  return module_call([] { func_trace_printf("_IFGetParentTL\n"); }, {glock::module}, interface_of, h,
                     !tl ? GC_ERR_INVALID_PARAMETER : 0, [&](CGentlInterface& iface) { return iface.get_parent(tl); },
                     no_lines);
}

GC_ERROR _DevClose(DEV_HANDLE h) {
  return module_call(
      [&] {
        CLW_LOG(kInfo, kLangAll, "_DevClose (0x%p) Start\n", h);
        // These events are removed in the start step, before this call takes its own locks and
        // before device_of has looked at h. Only null is filtered out, and the results are
        // ignored, so an event that was not registered does not stop the close. When called from
        // _IFClose, the locks of that call are already held.
        if (h)
          for (EVENT_TYPE id :
               {device_link_events::kOnline, device_link_events::kLostCamera, device_link_events::kEvent4004})
            _GCUnregisterEvent(h, id);
      },
      {glock::port, glock::module, glock::feature, glock::event, glock::stream}, device_of, h, 0,
      [&](CGentlDevice& device) {
        // Each open stream closes through DSClose, which takes it out of the list.
        auto& streams = device.streams();
        // Streams must go before the device, because _DSClose releases each stream through its
        // owning device. Slots with an empty pointer have no open stream and are skipped, and a
        // failing _DSClose does not end the loop.
        for (std::size_t i = 0; i < streams.size(); ++i) {
          if (!streams[i].stream) continue;
          // The nested call asks for locks that this one already holds, so the locking in
          // entry_call has to allow the same thread to enter again.
          _DSClose(streams[i].stream.get());
          CLW_LOG(kInfo, kLangAll, "_DevClose::_DSClose(Index %d)\n", static_cast<int>(i));
        }
        // A device can have ini buffers under two keys, its own handle and its remote port. The
        // second key is read from the device, so both lines have to run while the device still
        // exists.
        free_ini_buf(h);
        free_ini_buf(device.remote_port());
        // Saved before the release below destroys the device. As in _IFClose, an error from
        // close() does not keep the device alive: with a parent present it is released either way.
        const GC_ERROR status = device.close();
        // Closed, the device leaves the interface that owns it and goes.
        if (CGentlInterface* parent = device.parent()) parent->release_device(&device).reset();
        return status;
      },
      [&](GC_ERROR status) {
        // Only the handle value is used, since the device has normally been destroyed by the time
        // this line is written.
        CLW_LOG(status ? kError : kInfo, kLangAll, "_DevClose \t res=%d, (hDev=0x%p)\n", status, h);
      });
}

GC_ERROR _DevGetPort(DEV_HANDLE h, PORT_HANDLE* remote) {
  return module_call(
      [] { CLW_LOG(kInfo, kLangAll, "_DevGetPort Start\n"); }, {glock::module}, device_of, h,
      !remote ? GC_ERR_INVALID_PARAMETER : 0, [&](CGentlDevice& device) { return device.DevGetPort(remote); },
      [&](GC_ERROR status) {
        // The remote handle is read back for the log on success alone, when remote is known to be
        // non-null.
        if (status == 0)
          CLW_LOG(kInfo, kLangAll, "_DevGetPort \t res=%d, (hDev=0x%p, hRmt=0x%p)\n", status, h, *remote);
        else
          CLW_LOG(kError, kLangAll, "_DevGetPort \t res=%d, (hDev=0x%p, phRemoteDevice=0x%p)\n", status, h,
                  static_cast<void*>(remote));
      });
}

GC_ERROR _DevGetNumDataStreams(DEV_HANDLE h, uint32_t* count) {
  return module_call(
      [] { CLW_LOG(kInfo, kLangAll, "_DevGetNumDataStreams Start\n"); }, {glock::module}, device_of, h,
      !count ? GC_ERR_INVALID_PARAMETER : 0, [&](CGentlDevice& device) { return device.DevGetNumDataStreams(count); },
      [&](GC_ERROR status) {
        if (status == 0)
          CLW_LOG(kInfo, kLangAll, "_DevGetNumDataStreams \t res=%d, (hDev=0x%p, iNum=%d)\n", status, h,
                  static_cast<int>(*count));
        else
          CLW_LOG(kError, kLangAll, "_DevGetNumDataStreams \t res=%d, (hDev=0x%p, piNumDataStreams=%p)\n", status, h,
                  static_cast<void*>(count));
      });
}

// The index, id and size are left to DevGetDataStreamID to judge; nothing but the library state
// and the device handle is tested here.
GC_ERROR _DevGetDataStreamID(DEV_HANDLE h, uint32_t index, char* id, size_t* size) {
  return module_call([] { CLW_LOG(kInfo, kLangAll, "_DevGetDataStreamID Start\n"); }, {glock::module}, device_of, h, 0,
                     [&](CGentlDevice& device) { return device.DevGetDataStreamID(index, id, size); },
                     [&](GC_ERROR status) {
                       if (status == 0)
                         CLW_LOG(
                             kInfo, kLangAll,
                             "_DevGetDataStreamID \t res=%d, (hDev=0x%p, iIndex=%d, sDataStreamID=%s, isize=%lld)\n",
                             status, h, static_cast<int>(index), or_null(id), static_cast<long long>(*size));
                       else
                         CLW_LOG(kError, kLangAll,
                                 "_DevGetDataStreamID \t res=%d, (hDev=0x%p, iIndex=%d, sDataStreamID=%p, piSize=%p)\n",
                                 status, h, static_cast<int>(index), static_cast<void*>(id), static_cast<void*>(size));
                     });
}

// Opens a stream and makes its handle usable: the device creates it, then the handle is added to
// the open-stream set. The stream lock is in the list because the stream calls read that set under
// the same lock.
GC_ERROR _DevOpenDataStream(DEV_HANDLE h, const char* id, DS_HANDLE* stream) {
  return module_call([] { CLW_LOG(kInfo, kLangAll, "_DevOpenDataStream Start\n"); },
                     {glock::port, glock::module, glock::feature, glock::stream}, device_of, h,
                     (!id || !stream) ? GC_ERR_INVALID_PARAMETER : 0,
                     [&](CGentlDevice& device) {
                       const GC_ERROR status = device.DevOpenDataStream(id, stream);
                       // Without this insertion stream_test and info_test would answer
                       // GC_ERR_INVALID_HANDLE for the new stream, so queueing, starting and
                       // buffer queries would all fail. It must follow a successful open, as
                       // *stream has no valid handle before.
                       if (status == 0 && g_lib().ds_set) g_lib().ds_set->insert(*stream);
                       return status;
                     },
                     [&](GC_ERROR status) {
                       if (status == 0)
                         CLW_LOG(kInfo, kLangAll, "_DevOpenDataStream \t res=%d, (hDev=0x%p, ID=%s, hDs=0x%p)\n",
                                 status, h, id, *stream);
                       else
                         CLW_LOG(kError, kLangAll, "_DevOpenDataStream \t res=%d, (hDev=0x%p, ID=%p, hDs=0x%p)\n",
                                 status, h, static_cast<const void*>(id), static_cast<void*>(stream));
                     });
}

GC_ERROR _DevGetInfo(DEV_HANDLE h, DEVICE_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  return module_call(
      [&] {
        // The size is read for the trace before its null test has run, hence the fallback to 0.
        func_trace_printf("_DevGetInfo begin, hDev(0x%p), iInfoCmd(%d),\tpBuffer(0x%p), size(%lld)\n", h, cmd, buffer,
                          size ? static_cast<long long>(*size) : 0LL);
      },
      {glock::module}, device_of, h, (!type || !size) ? GC_ERR_INVALID_PARAMETER : 0,
      [&](CGentlDevice& device) { return device.DevGetInfo(cmd, type, buffer, size); },
      [](GC_ERROR status) {
        if (status != 0) CLW_LOG(kError, kLangAll, "_DevGetInfo Status(%d)\n", status);
      });
}

GC_ERROR _DevGetParentIF(DEV_HANDLE h, IF_HANDLE* iface) {
  return module_call([] { func_trace_printf("_DevGetParentIF\n"); }, {glock::port}, device_of, h,
                     !iface ? GC_ERR_INVALID_PARAMETER : 0,
                     [&](CGentlDevice& device) { return device.DevGetParentIF(iface); }, no_lines);
}

// The one stream_call here that passes false for null_first: a null ds with the library closed
// gives GC_ERR_NOT_INITIALIZED, whereas _DSAllocAndAnnounceBuffer gives GC_ERR_INVALID_HANDLE for
// the same input. The buffer, size and out pointer are not tested here but passed on to the
// stream.
GC_ERROR _DSAnnounceBuffer(DS_HANDLE ds, void* buffer, size_t size, void* priv, BUFFER_HANDLE* out) {
  return stream_call(
      [&] {
        CLW_LOG(kInfo, kLangAll, "_DSAnnounceBuffer Start, hDs=0x%p, size=%lld\n", ds, static_cast<long long>(size));
      },
      ds, false, [&](CGentlDataStream& stream) { return stream.DSAnnounceBuffer(buffer, size, priv, out); },
      [&](GC_ERROR status) {
        CLW_LOG(kInfo, kLangAll,
                "_DSAnnounceBuffer \t res=%d, (hDs=0x%p, pBuf=0x%p, size=%lld, pPri=0x%p, phBuf=0x%p)\n", status, ds,
                buffer, static_cast<long long>(size), priv, static_cast<void*>(out));
      });
}

// Differs from _DSAnnounceBuffer in that no buffer comes from the caller; the stream is given just
// the size. A null out is passed on untested.
GC_ERROR _DSAllocAndAnnounceBuffer(DS_HANDLE ds, size_t size, void* priv, BUFFER_HANDLE* out) {
  return stream_call(
      [&] {
        CLW_LOG(kInfo, kLangAll, "_DSAllocAndAnnounceBuffer Start, hDs=0x%p, size=%lld\n", ds,
                static_cast<long long>(size));
      },
      ds, true, [&](CGentlDataStream& stream) { return stream.DSAllocAndAnnounceBuffer(size, priv, out); },
      [&](GC_ERROR status) {
        CLW_LOG(kInfo, kLangAll, "_DSAllocAndAnnounceBuffer \t res=%d, (hDs=0x%p, size=%lld, pPri=0x%p, phBuf=0x%p)\n",
                status, ds, static_cast<long long>(size), priv, static_cast<void*>(out));
      });
}

GC_ERROR _DSFlushQueue(DS_HANDLE ds, ACQ_QUEUE_TYPE op) {
  return stream_call([&] { func_trace_printf("_DSFlushQueue, hDs(0x%p),iOperation(%d)\n", ds, op); }, ds, true,
                     [&](CGentlDataStream& stream) { return stream.DSFlushQueue(op); },
                     [](GC_ERROR status) { func_trace_printf("_DSFlushQueue over, res=%d\n", status); });
}

GC_ERROR _DSStartAcquisition(DS_HANDLE ds, ACQ_START_FLAGS flags, uint64_t count) {
  return stream_call(
      [&] {
        // The count is unsigned but printed as signed, so the largest value, 0xFFFFFFFFFFFFFFFF,
        // shows up in the log as -1.
        CLW_LOG(kInfo, kLangAll, "_DSStartAcquisition hDs=0x%p, flag=%d, iNum=%lld\n", ds, flags,
                static_cast<long long>(count));
      },
      ds, true, [&](CGentlDataStream& stream) { return stream.DSStartAcquisition(flags, count); },
      [](GC_ERROR status) {
        if (status != 0)
          CLW_LOG(kError, kLangAll, "_DSStartAcquisition start failed(%d)-----------------------\n", status);
      });
}

// Has the test order of stream_call with null_first set, but is written out because it logs the
// status between the first tests and the membership test.
GC_ERROR _DSStopAcquisition(DS_HANDLE ds, ACQ_STOP_FLAGS flags) {
  return entry_call([&] { CLW_LOG(kInfo, kLangAll, "_DSStopAcquisition Start(h_ds:0x%p, flag:%d)\n", ds, flags); },
                    {glock::stream},
                    [&] {
                      GC_ERROR status = !ds ? GC_ERR_INVALID_HANDLE : !g_lib().lib_init ? GC_ERR_NOT_INITIALIZED : 0;
                      // Shows the result of the null and library tests alone. A handle that is not
                      // in the open-stream set still logs status 0 here and gets its
                      // GC_ERR_INVALID_HANDLE on the next line.
                      CLW_LOG(kInfo, kLangAll, "_DSStopAcquisition:check ds, status:%d\n", status);
                      if (status == 0 && !stream_listed(ds)) status = GC_ERR_INVALID_HANDLE;
                      if (status == 0) status = static_cast<CGentlDataStream*>(ds)->DSStopAcquisition(flags);
                      if (status != 0) CLW_LOG(kError, kLangAll, "_DSStopAcquisition Status(%d)\n", status);
                      return status;
                    });
}

GC_ERROR _DSGetInfo(DS_HANDLE ds, STREAM_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  return entry_call(
      [&] {
        func_trace_printf("_DSGetInfo begin, hDs(0x%p), iInfoCmd(%d), pBuffer(0x%p), size(%lld)\n", ds, cmd, buffer,
                          size ? static_cast<long long>(*size) : 0LL);
      },
      {glock::stream},
      [&] {
        // Uses info_test and not stream_test, so a null type or size is reported even when the
        // stream is not listed.
        GC_ERROR status = info_test(ds, type, size);
        if (status == 0) status = static_cast<CGentlDataStream*>(ds)->DSGetInfo(cmd, type, buffer, size);
        if (status != 0) func_trace_printf("_DSGetInfo cmd(%d) error(%d)\n", cmd, status);
        return status;
      });
}

// The last argument of DSRevokeBuffer is fixed to false for calls that come through this entry
// point. The two output pointers are handed on as given, null included.
GC_ERROR _DSRevokeBuffer(DS_HANDLE ds, BUFFER_HANDLE buffer, void** pbuffer, void** priv) {
  return stream_call([&] { func_trace_printf("_DSRevokeBuffer hDs=0x%p, hBuffer=0x%p\n", ds, buffer); }, ds, true,
                     [&](CGentlDataStream& stream) { return stream.DSRevokeBuffer(buffer, pbuffer, priv, false); },
                     [](GC_ERROR status) {
                       if (status != 0) CLW_LOG(kError, kLangAll, "_DSRevokeBuffer Status(%d)\n", status);
                     });
}

GC_ERROR _DSQueueBuffer(DS_HANDLE ds, BUFFER_HANDLE buffer) {
  return stream_call([&] { func_trace_printf("_DSQueueBuffer hDs=0x%p, hBuffer=0x%p\n", ds, buffer); }, ds, true,
                     [&](CGentlDataStream& stream) { return stream.DSQueueBuffer(buffer); },
                     [&](GC_ERROR status) {
                       if (status != 0)
                         CLW_LOG(kError, kLangAll, "_DSQueueBuffer hDs=0x%p, hBuffer=0x%p, res=%d\n", ds, buffer,
                                 status);
                     });
}

// The trailing unnamed int is accepted for the signature and has no effect on the result.
GC_ERROR _DSGetBufferInfo(DS_HANDLE ds, BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd, INFO_DATATYPE* type, void* out,
                          size_t* size, int) {
  return entry_call(
      [&] {
        CLW_LOG(kDebug, kLangAll, "_DSGetBufferInfo, hds(0x%p), h_buf(0x%p), iInfoCmd(%d), start...\n", ds, buffer,
                cmd);
      },
      {glock::stream},
      [&] {
        GC_ERROR status = info_test(ds, type, size);
        if (status == 0) status = static_cast<CGentlDataStream*>(ds)->DSGetBufferInfo(buffer, cmd, type, out, size);
        // The result line depends on the buf_trace switch and not on the status, so with the
        // switch off a failing query leaves no result line here and shows up through the returned
        // code.
        if (g_log().buf_trace)
          CLW_LOG(kDebug, kLangAll, "_DSGetBufferInfo, hds(0x%p), h_buf(0x%p), iInfoCmd(%d), res = %d\n", ds, buffer,
                  cmd, status);
        return status;
      });
}

// Drops whatever refers to the stream, then closes it, then destroys it through its device. It is
// called directly and from the loop in _DevClose, and checks the handle by its type and not by the
// open-stream set.
GC_ERROR _DSClose(DS_HANDLE ds) {
  return entry_call(
      [&] {
        CLW_LOG(kInfo, kLangAll, "_DSClose \t start, (hDs=0x%p)\n", ds);
        // Done in the start step, before this call takes its locks and before the handle has been
        // checked; null is the only value held back.
        if (ds) _GCUnregisterEvent(ds, 1);
      },
      {glock::port, glock::module, glock::event, glock::feature, glock::stream},
      [&] {
        GC_ERROR status = 0;
        // The map has to exist before the loop below can walk it; a missing map is reported as a
        // library that is not initialized.
        if (!g_lib().events) {
          status = GC_ERR_NOT_INITIALIZED;
        } else {
          // Removes every entry whose value is this stream. Erasing invalidates the iterator, so
          // the loop continues from the one that erase returns. With entries a to X, b to Y and c
          // to X, closing X leaves b to Y. This happens before the handle tests, so matching
          // entries are dropped even when the call then fails.
          for (auto it = g_lib().events->begin(); it != g_lib().events->end();)
            it = it->second == ds ? g_lib().events->erase(it) : std::next(it);
          status = !g_lib().lib_init ? GC_ERR_NOT_INITIALIZED : !ds ? GC_ERR_INVALID_HANDLE : 0;
        }
        // For a stream handle get_handle_type delivers the device that owns it; the release at the
        // end depends on that.
        void* owner = nullptr;
        if (status == 0 && get_handle_type(ds, &owner) != gentl::kind_stream) status = GC_ERR_INVALID_HANDLE;
        if (status == 0) {
          bool present = false;
          // Looked up for the log line alone, and before free_ini_buf, after which the entry is
          // gone. The pointer is printed as an address and must not be read once the buffer has
          // been freed.
          void* buf = g_lib().ini_buf ? g_lib().ini_buf->find(ds, &present) : nullptr;
          free_ini_buf(ds);
          CLW_LOG(kInfo, kLangAll, "[ini]_DSClose(0x%p): free nodemap 0x%p\n", ds, buf);
          auto* stream = static_cast<CGentlDataStream*>(ds);
          // The status is kept in a local because the stream is destroyed right after. The release
          // happens whatever DSClose returns, so ds must not be used again even after an error.
          status = stream->DSClose();
          // Closed, the stream leaves the device that owns it and goes.
          static_cast<CGentlDevice*>(owner)->release_stream(stream).reset();
        }
        CLW_LOG(status ? kError : kInfo, kLangAll, "_DSClose \t res=%d, (hDs=0x%p)\n", status, ds);
        return status;
      });
}

// Works under the module lock and identifies the stream by get_handle_type, in contrast to the
// buffer calls, which use the stream lock and the open-stream set.
GC_ERROR _DSGetParentDev(DS_HANDLE ds, DEV_HANDLE* device) {
  return entry_call([] { func_trace_printf("_DSGetParentDev\n"); }, {glock::module},
                    [&] {
                      GC_ERROR status = !ds ? GC_ERR_INVALID_HANDLE : !g_lib().lib_init ? GC_ERR_NOT_INITIALIZED : 0;
                      // Needed as an output slot for the type query; the answer for the caller
                      // comes from the stream's own DSGetParentDev.
                      void* owner = nullptr;
                      if (status == 0 && get_handle_type(ds, &owner) != gentl::kind_stream)
                        status = GC_ERR_INVALID_HANDLE;
                      // Tested last, so a bad stream handle wins over a null device pointer.
                      if (status == 0 && !device) status = GC_ERR_INVALID_PARAMETER;
                      if (status == 0) status = static_cast<CGentlDataStream*>(ds)->DSGetParentDev(device);
                      return status;
                    });
}

// The index is not range-checked here; DSGetBufferID decides whether it names a buffer, and a
// failure is logged with the index that was asked for.
GC_ERROR _DSGetBufferID(DS_HANDLE ds, uint32_t index, BUFFER_HANDLE* buffer) {
  return stream_call([&] { func_trace_printf("_DSGetBufferID hDs=0x%p, index=%u\n", ds, index); }, ds, true,
                     [&](CGentlDataStream& stream) { return stream.DSGetBufferID(index, buffer); },
                     [&](GC_ERROR status) {
                       if (status != 0)
                         CLW_LOG(kError, kLangAll, "_DSGetBufferID hDs=0x%p, index=%u: no such buffer (%d)\n", ds,
                                 index, status);
                     });
}

namespace {
// Common body of the two fifo calls below, which differ in the stream method they reach. The name
// does double duty: it selects that method and is printed in the trace.
GC_ERROR fifo_free(DS_HANDLE ds, uint32_t thread_id, const char* name) {
  return entry_call([] {}, {glock::module},
                    [&] {
                      void* owner = nullptr;
                      // The library is tested before the null handle, and the type query comes
                      // last, so it never runs on a null handle or a closed library.
                      GC_ERROR status = !g_lib().lib_init                                   ? GC_ERR_NOT_INITIALIZED
                                        : !ds                                               ? GC_ERR_INVALID_HANDLE
                                        : get_handle_type(ds, &owner) != gentl::kind_stream ? GC_ERR_INVALID_HANDLE
                                                                                            : 0;
                      // Only an exact match selects the start method; any other text ends up in
                      // the cancel method. A changed or misspelled name in a caller would
                      // therefore switch the operation silently.
                      if (status == 0)
                        status = std::strcmp(name, "vp_fifo_free_start") == 0
                                     ? static_cast<CGentlDataStream*>(ds)->vp_fifo_free_start(thread_id)
                                     : static_cast<CGentlDataStream*>(ds)->vp_fifo_free_cancel(thread_id);
                      func_trace_printf("_%s \t res=%d, (hDs=0x%p, thread_id=%d)\n", name, status, ds,
                                        static_cast<int>(thread_id));
                      return status;
                    });
}
}  // namespace

// The text must stay equal to the one that fifo_free compares with.
GC_ERROR _vp_fifo_free_start(DS_HANDLE ds, uint32_t thread_id) {
  return fifo_free(ds, thread_id, "vp_fifo_free_start");
}
GC_ERROR _vp_fifo_free_cancel(DS_HANDLE ds, uint32_t thread_id) {
  return fifo_free(ds, thread_id, "vp_fifo_free_cancel");
}

// Works under the port lock and forwards its arguments to the interface named by handle. Apart
// from handle and second, the arguments are not examined here.
GC_ERROR _GCReadRemotePortPri(void* handle, void* second, uint64_t a, uint64_t b, void* last) {
  return entry_call([] { func_trace_printf("_GCReadRemotePortPri\n"); }, {glock::port},
                    [&] {
                      // Asks for an open system as well as an open library, so a call made between
                      // GCInitLib and TLOpen gives GC_ERR_NOT_INITIALIZED. A null second is
                      // reported as GC_ERR_INVALID_HANDLE, just like a null handle.
                      GC_ERROR status = (!g_lib().lib_init || !g_lib().system) ? GC_ERR_NOT_INITIALIZED
                                        : (!handle || !second)                 ? GC_ERR_INVALID_HANDLE
                                                                               : 0;
                      if (status == 0) {
                        void* m = nullptr;
                        // The kind is confirmed before the cast, because handle arrives as an
                        // untyped pointer.
                        if (get_handle_type(handle, &m) == gentl::kind_interface)
                          status = static_cast<CGentlInterface*>(m)->read_remote_private(handle, second, a, b, last);
                      }
                      func_trace_printf("_GCReadRemotePortPri end: %d\n", status);
                      return status;
                    });
}

}  // namespace clwin
