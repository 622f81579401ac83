// The GenTL events of one open module: one waiter per event type other than
// the new-buffer event, each on a thread of its own, decoding the event's ID
// and value and handing them to the callbacks registered here.
//
// Callbacks run on the waiter threads ("evtError", "evtFeatureInv",
// "evtFeatureChg", "evtRemoteDevice", "evtModule"), one at a time per waiter,
// under that waiter's lock: a callback must not append or remove callbacks of
// its own waiter.  An exception leaving a callback is logged and the next
// callback runs.  The manager may be released from inside a callback.
#pragma once

#include <memory>

#include "gentl_event/event_waiter.h"

namespace gentl_event {

class event_manager {
 public:
  using error_cb = event_waiter<INFO_DATATYPE_INT32, INFO_DATATYPE_STRING>::callback_t;
  using feature_invalidate_cb = event_waiter<INFO_DATATYPE_STRING, INFO_DATATYPE_UNKNOWN>::callback_t;
  using feature_change_cb = event_waiter<INFO_DATATYPE_STRING, INFO_DATATYPE_STRING>::callback_t;
  using remote_device_cb = event_waiter<INFO_DATATYPE_UINT64, INFO_DATATYPE_BUFFER>::callback_t;
  using module_cb = event_waiter<INFO_DATATYPE_UINT64, INFO_DATATYPE_BUFFER>::callback_t;

  // Registers the five event types on the module and starts a waiter for each one accepted.
  event_manager(async_model::cti_ptr cti, void* module_handle);
  // Stops the waiters, "evtModule" first and "evtError" last.
  ~event_manager();
  event_manager(const event_manager&) = delete;
  event_manager& operator=(const event_manager&) = delete;

  event_handle appendError(error_cb&& cb);
  event_handle appendFeatureInvalidate(feature_invalidate_cb&& cb);
  event_handle appendFeatureChange(feature_change_cb&& cb);
  event_handle appendRemoteDevice(remote_device_cb&& cb);
  event_handle appendModule(module_cb&& cb);
  // Removes the callback, whichever waiter holds it; logs an unknown handle.
  void unregister(event_handle handle);

  // Whether a waiter thread runs for the event type (0, 2 to 5).
  bool waiting(int event_type) const;

 private:
  async_model::cti_ptr m_cti;
  void* m_module;
  event_waiter<INFO_DATATYPE_INT32, INFO_DATATYPE_STRING> m_error;
  event_waiter<INFO_DATATYPE_STRING, INFO_DATATYPE_UNKNOWN> m_feature_invalidate;
  event_waiter<INFO_DATATYPE_STRING, INFO_DATATYPE_STRING> m_feature_change;
  event_waiter<INFO_DATATYPE_UINT64, INFO_DATATYPE_BUFFER> m_remote_device;
  event_waiter<INFO_DATATYPE_UINT64, INFO_DATATYPE_BUFFER> m_module_event;
};

}  // namespace gentl_event
