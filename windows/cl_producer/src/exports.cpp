// The exported C functions: each forwards to its implementation; the stubs
// answer as the producer always has.
#include <windows.h>

#include "cl_producer/base.hpp"
#include "cl_producer/core.hpp"

namespace clwin {
// Declared by hand for DllMain below. The definitions must keep this namespace and the empty
// parameter lists, or the link fails.
void restore_crash_filter();
void release_global_locks();
}  // namespace clwin

using namespace clwin;

namespace {
// The runtime DLLs beside the producer file stay loaded once loaded: loaded anew with every load
// of the producer, each would take another thread-local slot and heap records for the process's
// life. Pinned when the producer is loaded, before any of its code runs.
void keep_runtimes_loaded() {
  // The names must match the DLL files the toolchain links against, since lookup goes by module
  // name. A name that isn't loaded in the process is passed over: the call fails and the loop
  // moves on.
  for (const wchar_t* name : {L"libwinpthread-1.dll", L"libgcc_s_seh-1.dll", L"libstdc++-6.dll"}) {
    // Only receives the output the call insists on. Pinning leaves no reference to give back, so
    // the handle is dropped.
    HMODULE runtime = nullptr;
    // This call finds modules that are already mapped and loads nothing, which makes it usable
    // from DllMain. The pin holds until the process ends, whatever number of FreeLibrary calls
    // follow.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &runtime);
  }
}
}  // namespace

extern "C" {

// Windows calls this with the loader lock held, so anything added here must not load libraries or
// wait for another thread. Thread attach and detach notices match neither test and change nothing.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID process_ends) {
  if (reason == DLL_PROCESS_ATTACH) keep_runtimes_loaded();
  if (reason == DLL_PROCESS_DETACH) {
    // Runs on both kinds of detach. A process-wide handler still pointing into this DLL would jump
    // to unmapped memory after an unload.
    restore_crash_filter();
    // process_ends is null when the DLL is unloaded by FreeLibrary and non-null when the process
    // is exiting. At exit the other threads have already been stopped, perhaps in the middle of an
    // update, and the system reclaims everything anyway, so the release is left out.
    if (!process_ends) release_global_locks();
  }
  // Matters for process attach alone, where FALSE would make the load fail; for the other reasons
  // Windows ignores the value.
  return TRUE;
}

// The pattern for the forwards below: arguments go on in the same order and the result code comes
// back unchanged. There is no try block at this level, so the called functions have to turn
// exceptions into codes themselves; a C caller can't catch them.
GC_ERROR ZT_GC_CALLTYPE GCGetInfo(TL_INFO_CMD a, INFO_DATATYPE* b, void* c, size_t* d) {
  return _GCGetInfo(a, b, c, d);
}
GC_ERROR ZT_GC_CALLTYPE GCGetLastError(GC_ERROR* a, char* b, size_t* c) { return _GCGetLastError(a, b, c); }
GC_ERROR ZT_GC_CALLTYPE GCInitLib(void) { return _GCInitLib(); }
GC_ERROR ZT_GC_CALLTYPE GCCloseLib(void) { return _GCCloseLib(); }
// The trailing true is set by the export and can't be chosen by the caller, as the public
// signature has no place for it. GCWritePort does the same.
GC_ERROR ZT_GC_CALLTYPE GCReadPort(PORT_HANDLE a, uint64_t b, void* c, size_t* d) {
  return _GCReadPort(a, b, c, d, true);
}
GC_ERROR ZT_GC_CALLTYPE GCWritePort(PORT_HANDLE a, uint64_t b, const void* c, size_t* d) {
  return _GCWritePort(a, b, c, d, true);
}
GC_ERROR ZT_GC_CALLTYPE GCGetPortURL(PORT_HANDLE a, char* b, size_t* c) { return _GCGetPortURL(a, b, c); }
GC_ERROR ZT_GC_CALLTYPE GCGetPortInfo(PORT_HANDLE a, PORT_INFO_CMD b, INFO_DATATYPE* c, void* d, size_t* e) {
  return _GCGetPortInfo(a, b, c, d, e);
}
GC_ERROR ZT_GC_CALLTYPE GCGetNumPortURLs(PORT_HANDLE a, uint32_t* b) { return _GCGetNumPortURLs(a, b); }
GC_ERROR ZT_GC_CALLTYPE GCGetPortURLInfo(PORT_HANDLE a, uint32_t b, URL_INFO_CMD c, INFO_DATATYPE* d, void* e,
                                         size_t* f) {
  return _GCGetPortURLInfo(a, b, c, d, e, f);
}
// A null event source is answered here, so _GCRegisterEvent is entered only with a non-null
// handle. GCUnregisterEvent keeps the same rule.
GC_ERROR ZT_GC_CALLTYPE GCRegisterEvent(EVENTSRC_HANDLE a, EVENT_TYPE b, EVENT_HANDLE* c) {
  return a ? _GCRegisterEvent(a, b, c) : GC_ERR_INVALID_HANDLE;
}
GC_ERROR ZT_GC_CALLTYPE GCUnregisterEvent(EVENTSRC_HANDLE a, EVENT_TYPE b) {
  return a ? _GCUnregisterEvent(a, b) : GC_ERR_INVALID_HANDLE;
}
// The fixed 0 is an extra argument of the implementation that the public signature doesn't offer.
GC_ERROR ZT_GC_CALLTYPE EventGetData(EVENT_HANDLE a, void* b, size_t* c, uint64_t d) {
  return _EventGetData(a, b, c, d, 0);
}
GC_ERROR ZT_GC_CALLTYPE EventGetDataInfo(EVENT_HANDLE a, const void* b, size_t c, EVENT_DATA_INFO_CMD d,
                                         INFO_DATATYPE* e, void* f, size_t* g) {
  return _EventGetDataInfo(a, b, c, d, e, f, g);
}
GC_ERROR ZT_GC_CALLTYPE EventGetInfo(EVENT_HANDLE a, EVENT_INFO_CMD b, INFO_DATATYPE* c, void* d, size_t* e) {
  return _EventGetInfo(a, b, c, d, e);
}
GC_ERROR ZT_GC_CALLTYPE EventFlush(EVENT_HANDLE a) { return _EventFlush(a); }
GC_ERROR ZT_GC_CALLTYPE EventKill(EVENT_HANDLE a) { return _EventKill(a); }

GC_ERROR ZT_GC_CALLTYPE TLOpen(TL_HANDLE* a) { return _TLOpen(a); }
GC_ERROR ZT_GC_CALLTYPE TLClose(TL_HANDLE a) { return _TLClose(a); }
GC_ERROR ZT_GC_CALLTYPE TLGetInfo(TL_HANDLE a, TL_INFO_CMD b, INFO_DATATYPE* c, void* d, size_t* e) {
  return _TLGetInfo(a, b, c, d, e);
}
GC_ERROR ZT_GC_CALLTYPE TLGetNumInterfaces(TL_HANDLE a, uint32_t* b) { return _TLGetNumInterfaces(a, b); }
GC_ERROR ZT_GC_CALLTYPE TLGetInterfaceID(TL_HANDLE a, uint32_t b, char* c, size_t* d) {
  return _TLGetInterfaceID(a, b, c, d);
}
GC_ERROR ZT_GC_CALLTYPE TLGetInterfaceInfo(TL_HANDLE a, const char* b, INTERFACE_INFO_CMD c, INFO_DATATYPE* d, void* e,
                                           size_t* f) {
  return _TLGetInterfaceInfo(a, b, c, d, e, f);
}
GC_ERROR ZT_GC_CALLTYPE TLOpenInterface(TL_HANDLE a, const char* b, IF_HANDLE* c) { return _TLOpenInterface(a, b, c); }
GC_ERROR ZT_GC_CALLTYPE TLUpdateInterfaceList(TL_HANDLE a, bool8_t* b, uint64_t c) {
  return _TLUpdateInterfaceList(a, b, c);
}
GC_ERROR ZT_GC_CALLTYPE IFClose(IF_HANDLE a) { return _IFClose(a); }
GC_ERROR ZT_GC_CALLTYPE IFGetInfo(IF_HANDLE a, INTERFACE_INFO_CMD b, INFO_DATATYPE* c, void* d, size_t* e) {
  return _IFGetInfo(a, b, c, d, e);
}
GC_ERROR ZT_GC_CALLTYPE IFGetNumDevices(IF_HANDLE a, uint32_t* b) { return _IFGetNumDevices(a, b); }
GC_ERROR ZT_GC_CALLTYPE IFGetDeviceID(IF_HANDLE a, uint32_t b, char* c, size_t* d) {
  return _IFGetDeviceID(a, b, c, d);
}
// The last argument is the timeout. The interface's update_device_list rescans only when it is
// nonzero; with 0 it reports no change and leaves the list as it was.
GC_ERROR ZT_GC_CALLTYPE IFUpdateDeviceList(IF_HANDLE a, bool8_t* b, uint64_t c) { return _IFUpdateDeviceList(a, b, c); }
GC_ERROR ZT_GC_CALLTYPE IFGetDeviceInfo(IF_HANDLE a, const char* b, DEVICE_INFO_CMD c, INFO_DATATYPE* d, void* e,
                                        size_t* f) {
  return _IFGetDeviceInfo(a, b, c, d, e, f);
}
// The flags decide how the link is claimed: DEVICE_ACCESS_EXCLUSIVE asks for it exclusively, and
// any other value asks for shared use.
GC_ERROR ZT_GC_CALLTYPE IFOpenDevice(IF_HANDLE a, const char* b, DEVICE_ACCESS_FLAGS c, DEV_HANDLE* d) {
  return _IFOpenDevice(a, b, c, d);
}
GC_ERROR ZT_GC_CALLTYPE IFGetParentTL(IF_HANDLE a, TL_HANDLE* b) { return _IFGetParentTL(a, b); }
GC_ERROR ZT_GC_CALLTYPE DevGetPort(DEV_HANDLE a, PORT_HANDLE* b) { return _DevGetPort(a, b); }
GC_ERROR ZT_GC_CALLTYPE DevGetNumDataStreams(DEV_HANDLE a, uint32_t* b) { return _DevGetNumDataStreams(a, b); }
GC_ERROR ZT_GC_CALLTYPE DevGetDataStreamID(DEV_HANDLE a, uint32_t b, char* c, size_t* d) {
  return _DevGetDataStreamID(a, b, c, d);
}
GC_ERROR ZT_GC_CALLTYPE DevOpenDataStream(DEV_HANDLE a, const char* b, DS_HANDLE* c) {
  return _DevOpenDataStream(a, b, c);
}
GC_ERROR ZT_GC_CALLTYPE DevGetInfo(DEV_HANDLE a, DEVICE_INFO_CMD b, INFO_DATATYPE* c, void* d, size_t* e) {
  return _DevGetInfo(a, b, c, d, e);
}
GC_ERROR ZT_GC_CALLTYPE DevClose(DEV_HANDLE a) { return _DevClose(a); }
GC_ERROR ZT_GC_CALLTYPE DevGetParentIF(DEV_HANDLE a, IF_HANDLE* b) { return _DevGetParentIF(a, b); }
// The memory at b, c bytes long, belongs to the caller and must stay valid until the buffer is
// revoked. DSAllocAndAnnounceBuffer takes only a size, because the producer supplies the memory
// there.
GC_ERROR ZT_GC_CALLTYPE DSAnnounceBuffer(DS_HANDLE a, void* b, size_t c, void* d, BUFFER_HANDLE* e) {
  return _DSAnnounceBuffer(a, b, c, d, e);
}
GC_ERROR ZT_GC_CALLTYPE DSAllocAndAnnounceBuffer(DS_HANDLE a, size_t b, void* c, BUFFER_HANDLE* d) {
  return _DSAllocAndAnnounceBuffer(a, b, c, d);
}
GC_ERROR ZT_GC_CALLTYPE DSFlushQueue(DS_HANDLE a, ACQ_QUEUE_TYPE b) { return _DSFlushQueue(a, b); }
GC_ERROR ZT_GC_CALLTYPE DSStartAcquisition(DS_HANDLE a, ACQ_START_FLAGS b, uint64_t c) {
  return _DSStartAcquisition(a, b, c);
}
GC_ERROR ZT_GC_CALLTYPE DSStopAcquisition(DS_HANDLE a, ACQ_STOP_FLAGS b) { return _DSStopAcquisition(a, b); }
GC_ERROR ZT_GC_CALLTYPE DSGetInfo(DS_HANDLE a, STREAM_INFO_CMD b, INFO_DATATYPE* c, void* d, size_t* e) {
  return _DSGetInfo(a, b, c, d, e);
}
GC_ERROR ZT_GC_CALLTYPE DSGetBufferID(DS_HANDLE a, uint32_t b, BUFFER_HANDLE* c) { return _DSGetBufferID(a, b, c); }
GC_ERROR ZT_GC_CALLTYPE DSClose(DS_HANDLE a) { return _DSClose(a); }
// The two pointer outputs give back the buffer's memory address and the private pointer from its
// announcement, so a caller that supplied the memory can free it afterwards.
GC_ERROR ZT_GC_CALLTYPE DSRevokeBuffer(DS_HANDLE a, BUFFER_HANDLE b, void** c, void** d) {
  return _DSRevokeBuffer(a, b, c, d);
}
GC_ERROR ZT_GC_CALLTYPE DSQueueBuffer(DS_HANDLE a, BUFFER_HANDLE b) { return _DSQueueBuffer(a, b); }
// As in EventGetData, the closing 0 is an internal argument that callers can't set.
GC_ERROR ZT_GC_CALLTYPE DSGetBufferInfo(DS_HANDLE a, BUFFER_HANDLE b, BUFFER_INFO_CMD c, INFO_DATATYPE* d, void* e,
                                        size_t* f) {
  return _DSGetBufferInfo(a, b, c, d, e, f, 0);
}
GC_ERROR ZT_GC_CALLTYPE DSGetParentDev(DS_HANDLE a, DEV_HANDLE* b) { return _DSGetParentDev(a, b); }
// The parameters are unnamed because none is read. The outputs stay untouched, here and in the
// other stubs, so a caller must test the code before using the size or the data.
GC_ERROR ZT_GC_CALLTYPE DSGetBufferChunkData(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) {
  return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR ZT_GC_CALLTYPE DSGetBufferPartInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE*,
                                            void*, size_t*) {
  return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR ZT_GC_CALLTYPE DSGetNumFlows(DS_HANDLE, uint32_t*) { return GC_ERR_NOT_IMPLEMENTED; }
GC_ERROR ZT_GC_CALLTYPE DSGetFlowInfo(DS_HANDLE, uint32_t, FLOW_INFO_CMD, INFO_DATATYPE*, void*, size_t*) {
  return GC_ERR_NOT_IMPLEMENTED;
}
GC_ERROR ZT_GC_CALLTYPE DSGetNumBufferSegments(DS_HANDLE, BUFFER_HANDLE, uint32_t*) { return GC_ERR_NOT_IMPLEMENTED; }
GC_ERROR ZT_GC_CALLTYPE DSGetBufferSegmentInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, SEGMENT_INFO_CMD, INFO_DATATYPE*,
                                               void*, size_t*) {
  return GC_ERR_NOT_IMPLEMENTED;
}
// The stacked port access and the part count share one body; so do the composite and stacked buffer calls.
static GC_ERROR not_implemented_a() { return GC_ERR_NOT_IMPLEMENTED; }
// Both helpers return the same code, but each serves three exports. Giving one of them real work
// would change all three at once. Being static, neither helper is visible outside this source
// file.
static GC_ERROR not_implemented_b() { return GC_ERR_NOT_IMPLEMENTED; }
// Answers without looking at the entries or the count, so a caller has to fall back on one
// GCReadPort call per register.
GC_ERROR ZT_GC_CALLTYPE GCReadPortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*) {
  return not_implemented_a();
}
GC_ERROR ZT_GC_CALLTYPE GCWritePortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*) {
  return not_implemented_a();
}
// The count is not set to zero; only the code tells the caller that parts are unsupported.
GC_ERROR ZT_GC_CALLTYPE DSGetNumBufferParts(DS_HANDLE, BUFFER_HANDLE, uint32_t*) { return not_implemented_a(); }
GC_ERROR ZT_GC_CALLTYPE DSAnnounceCompositeBuffer(DS_HANDLE, size_t, void**, size_t*, void*, BUFFER_HANDLE*) {
  return not_implemented_b();
}
GC_ERROR ZT_GC_CALLTYPE DSGetBufferInfoStacked(DS_HANDLE, BUFFER_HANDLE, DS_BUFFER_INFO_STACKED*, size_t) {
  return not_implemented_b();
}
GC_ERROR ZT_GC_CALLTYPE DSGetBufferPartInfoStacked(DS_HANDLE, BUFFER_HANDLE, DS_BUFFER_PART_INFO_STACKED*, size_t) {
  return not_implemented_b();
}

// The producer's own entry points.
GC_ERROR ZT_GC_CALLTYPE GCReadRemotePortPri(void* a, void* b, uint64_t c, uint64_t d, void* e) {
  // Unlike the calls above, this one takes untyped pointers, so the compiler can't notice two of
  // them being swapped. The order here must stay that of _GCReadRemotePortPri.
  return _GCReadRemotePortPri(a, b, c, d, e);
}
GC_ERROR ZT_GC_CALLTYPE vp_fifo_free_start(DS_HANDLE a, uint32_t b) { return _vp_fifo_free_start(a, b); }
GC_ERROR ZT_GC_CALLTYPE vp_fifo_free_cancel(DS_HANDLE a, uint32_t b) { return _vp_fifo_free_cancel(a, b); }

}  // extern "C"
