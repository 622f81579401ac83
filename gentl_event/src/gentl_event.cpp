/*
 * Spreads the events of one GenTL module over five members, one per event type, and forwards each
 * append call to the member for its type. A handle does not tell its type, so unregister asks the
 * members in turn until one knows it. Registration can fail for one type while the others run,
 * which is why waiting answers per type.
 */
#include "gentl_event/gentl_event.h"

#include <fmt/format.h>

#include "vv_log/viewer_log.hpp"

namespace gentl_event {

// The members get m_cti, since the parameter is empty once moved from. m_cti and m_module have to
// be declared before them, because members are initialised in declaration order.
event_manager::event_manager(async_model::cti_ptr cti, void* module_handle)
    : m_cti(std::move(cti)),
      m_module(module_handle),
      m_error("evtError", m_cti, m_module, EVENT_ERROR),
      m_feature_invalidate("evtFeatureInv", m_cti, m_module, EVENT_FEATURE_INVALIDATE),
      m_feature_change("evtFeatureChg", m_cti, m_module, EVENT_FEATURE_CHANGE),
      m_remote_device("evtRemoteDevice", m_cti, m_module, EVENT_REMOTE_DEVICE, EVENT_DATA_NUMID),
      m_module_event("evtModule", m_cti, m_module, EVENT_MODULE, EVENT_DATA_NUMID) {}

// The members go in reverse order: "evtModule" first, "evtError" last.
event_manager::~event_manager() = default;

event_handle event_manager::appendError(error_cb&& cb) { return m_error.append(std::move(cb)); }
event_handle event_manager::appendFeatureInvalidate(feature_invalidate_cb&& cb) {
  return m_feature_invalidate.append(std::move(cb));
}
event_handle event_manager::appendFeatureChange(feature_change_cb&& cb) {
  return m_feature_change.append(std::move(cb));
}
event_handle event_manager::appendRemoteDevice(remote_device_cb&& cb) { return m_remote_device.append(std::move(cb)); }
event_handle event_manager::appendModule(module_cb&& cb) { return m_module_event.append(std::move(cb)); }

void event_manager::unregister(event_handle handle) {
  // The chain stops at the first member that removes the handle; a handle already removed falls
  // through to the error log.
  if (m_module_event.remove(handle) || m_remote_device.remove(handle) || m_error.remove(handle) ||
      m_feature_invalidate.remove(handle) || m_feature_change.remove(handle))
    return;
  LOG_ERROR(zentrova::app_logger(), "unregister Invalid event handle {}", fmt::ptr(handle));
}

bool event_manager::waiting(int event_type) const {
  switch (event_type) {
    case EVENT_ERROR: return m_error.waiting();
    case EVENT_FEATURE_INVALIDATE: return m_feature_invalidate.waiting();
    case EVENT_FEATURE_CHANGE: return m_feature_change.waiting();
    case EVENT_REMOTE_DEVICE: return m_remote_device.waiting();
    case EVENT_MODULE: return m_module_event.waiting();
    default: return false;
  }
}

}  // namespace gentl_event
