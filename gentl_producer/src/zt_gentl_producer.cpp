// Exports whose implementations live beside the library end: GCCloseLib and
// the event registration calls.
#include "gentl_base.h"
#include "zt_gentl.h"

namespace gentl::impl {

// The event module is not part of this build yet.
GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE, EVENT_TYPE, EVENT_HANDLE*) { return GC_ERR_NOT_IMPLEMENTED; }
GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE, EVENT_TYPE) { return GC_ERR_NOT_IMPLEMENTED; }

}  // namespace gentl::impl

extern "C" {

ZT_EXPORT GC_ERROR GCCloseLib(void) { return gentl::guarded("GCCloseLib", [] { return gentl::impl::GCCloseLib(); }); }

ZT_EXPORT GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE source, EVENT_TYPE type, EVENT_HANDLE* event) {
  return gentl::guarded("GCRegisterEvent", [&] { return gentl::impl::GCRegisterEvent(source, type, event); });
}

ZT_EXPORT GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE source, EVENT_TYPE type) {
  return gentl::guarded("GCUnregisterEvent", [&] { return gentl::impl::GCUnregisterEvent(source, type); });
}

}  // extern "C"
