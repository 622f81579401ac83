// Exports whose implementations live beside the library end: GCCloseLib and
// the event registration calls.
#include <mutex>

#include "gentl_base.h"
#include "gentl_modules.h"
#include "gentl_notify_event.h"
#include "zt_gentl.h"

namespace gentl::impl {

namespace {
// Registers and unregisters new-buffer events, keeping the stream and the shared listener table in
// step. Registration gets a handle from the stream and files it in the table; unregistration
// erases the entry for the listener the stream reports. Both change the table only under the event
// lock and on an initialised library.
GC_ERROR noted(GC_ERROR code) {
  record_error(code);
  return code;
}
}  // namespace

GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE source, EVENT_TYPE type, EVENT_HANDLE* event) {
  if (!source) return GC_ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> e(state().event_lock);
  if (!state().initialised.load()) return noted(GC_ERR_NOT_INITIALIZED);
  if (!event) return noted(GC_ERR_INVALID_PARAMETER);
  const int32_t kind = get_handle_type(source, nullptr);
  if (kind == kind_none) return noted(GC_ERR_INVALID_HANDLE);
  // Tested before the source kind, so an unsupported type on a non-stream handle gives
  // GC_ERR_NOT_IMPLEMENTED, not GC_ERR_NOT_AVAILABLE.
  if (type != EVENT_NEW_BUFFER) return noted(GC_ERR_NOT_IMPLEMENTED);
  if (kind != kind_stream) return noted(GC_ERR_NOT_AVAILABLE);
  auto* stream = static_cast<CGentlDataStream*>(source);
  // A local receives the handle, so the caller's *event stays untouched on every failure.
  EVENT_HANDLE handle = nullptr;
  const GC_ERROR rc = stream->register_new_buffer(&handle);
  if (rc != GC_ERR_SUCCESS) return noted(rc);
  listener_table().emplace(handle, listener_entry{source, stream->find_listener(handle)});
  *event = handle;
  return GC_ERR_SUCCESS;
}

GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE source, EVENT_TYPE type) {
  if (!source) return GC_ERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> e(state().event_lock);
  if (!state().initialised.load()) return noted(GC_ERR_NOT_INITIALIZED);
  if (type == EVENT_ERROR) return noted(GC_ERR_INVALID_HANDLE);
  // Answered before the handle lookup, so any non-null source succeeds.
  if (type == EVENT_REMOTE_DEVICE) return GC_ERR_SUCCESS;
  if (type != EVENT_NEW_BUFFER) return noted(GC_ERR_NOT_IMPLEMENTED);
  const int32_t kind = get_handle_type(source, nullptr);
  if (kind == kind_none) return noted(GC_ERR_INVALID_HANDLE);
  if (kind != kind_stream) return noted(GC_ERR_NOT_AVAILABLE);
  void* listener = nullptr;
  const GC_ERROR rc = static_cast<CGentlDataStream*>(source)->unregister_new_buffer(&listener);
  // Depends on the reported listener, not on rc, so the entry goes even if the stream also returns
  // an error.
  if (listener) listener_table().erase(listener);
  return noted(rc);
}

}  // namespace gentl::impl

extern "C" {

ZT_EXPORT GC_ERROR GCCloseLib(void) {
  // The impl qualification matters: an unqualified name would find this export and call itself.
  return gentl::guarded("GCCloseLib", [] { return gentl::impl::GCCloseLib(); });
}

ZT_EXPORT GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE source, EVENT_TYPE type, EVENT_HANDLE* event) {
  return gentl::guarded("GCRegisterEvent", [&] { return gentl::impl::GCRegisterEvent(source, type, event); });
}

ZT_EXPORT GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE source, EVENT_TYPE type) {
  return gentl::guarded("GCUnregisterEvent", [&] { return gentl::impl::GCUnregisterEvent(source, type); });
}

}  // extern "C"
