/*
 * Represents the camera behind a device, through the port that the parent device hands out.
 * updateSelf asks for the port and then the model name, and opens the item only when both are
 * there. A producer without a camera port is a normal case: the row stays closed, shows the reason
 * and is asked again at the next refresh. The reason is kept under its own mutex so that
 * no_port_reason can be called while an update runs.
 */
#include "gentl_model/gentl_rmt_dev.h"

#include "gentl_model/gentl_device.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_model {

using namespace async_model;
using zentrova::app_logger;

rmt_dev::rmt_dev(const cti_ptr& cti, item* parent) : gentl_module(cti, parent) {
  _init_roles(QString::fromStdString(m_id), "Device",
              (parent ? parent->path() : QString()) + "/" + QString::fromStdString(m_id));
}

rmt_dev::~rmt_dev() = default;

usr_t rmt_dev::updateSelf(bool) {
  if (m_hdl) return {};
  gentl_module* dev = _parent_module();
  const std::string dev_path = dev ? dev->getPath() : std::string();
  void* dev_handle = dev ? dev->handle() : nullptr;
  PORT_HANDLE port = nullptr;
  const GC_ERROR rc = m_cti->DevGetPort(dev_handle, &port);
  if (rc == GC_ERR_NOT_AVAILABLE) return without_port();
  if (rc != GC_ERR_SUCCESS) {
    const std::string text = _error_text();
    LOG_ERROR(app_logger(), "open {} remote failed {}", dev_path, text);
    return _tool_tip(text);
  }
  GenTL::dynamic_buffer buf;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  // The model is asked of the device handle, not of the port, so no camera feature is read here.
  if (m_cti->DevGetInfo(dev_handle, DEVICE_INFO_MODEL, &type, buf) != GC_ERR_SUCCESS) {
    const std::string text = _error_text();
    LOG_ERROR(app_logger(), "get name of {}: remote failed {}", dev_path, text);
    return _tool_tip(text);
  }
  // The bytes are used as text only if the producer says they are a string.
  if (type != INFO_DATATYPE_STRING) {
    const std::string text = "model name of " + dev_path + " is not a text (type " + std::to_string(type) + ")";
    LOG_ERROR(app_logger(), "get name of {}: remote failed {}", dev_path, text);
    return _tool_tip(text);
  }
  std::string name = text_of(buf);
  if (name.empty()) {
    // A camera without a name of its own (no description to read it from) goes by its device's ID.
    name = parent_device_id();
    LOG_WARNING(app_logger(), "{} has an empty model name, shown as {}", getPath(), name);
  }
  {
    // With the old reason forgotten, a port that is missing again after a close is logged anew,
    // even for the same reason.
    std::lock_guard lock(m_reason_mutex);
    m_no_port_reason.clear();
  }
  // No event manager is created for the camera, so evt_mgr() stays null here.
  m_hdl = port;
  const QString display = QString::fromStdString(name);
  return {{0, {{DisplayNameRole, display}, {ToolTipRole, display}, {InitializedRole, true}}}};
}

// Expected for a camera the producer cannot reach (it still streams): said once per reason, not
// at every refresh, and not as an error.
usr_t rmt_dev::without_port() {
  const std::string reason = _error_text();
  {
    std::lock_guard lock(m_reason_mutex);
    if (reason != m_no_port_reason)
      LOG_INFO(app_logger(),
               "{}: the producer has no camera port, the device streams without the camera's features: {}", getPath(),
               reason);
    m_no_port_reason = reason;
  }
  const QString name = QString::fromStdString(parent_device_id());
  // InitializedRole is left out, which keeps the row closed although it has a name.
  return {{0, {{DisplayNameRole, name}, {ToolTipRole, QString::fromStdString(reason)}}}};
}

std::string rmt_dev::no_port_reason() const {
  std::lock_guard lock(m_reason_mutex);
  return m_no_port_reason;
}

// Falls back to this item's own id when the parent is not a device.
std::string rmt_dev::parent_device_id() const {
  const auto* device = dynamic_cast<const gentl_model::device*>(_parent_module());
  return device ? device->id() : m_id;
}

ucr_t rmt_dev::updateChildren(bool, bool) { return {}; }

// The port belongs to the device and GenTL has no call to close it, so the handle is just
// forgotten.
void rmt_dev::close() { m_hdl = nullptr; }

}  // namespace gentl_model
