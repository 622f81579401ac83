/*
 * Opens one interface of a producer, shows its display name and tracks the ids of its devices.
 * updateSelf has to succeed first, because the device calls use the handle it stores.
 * updateChildren then reads the ids into m_dev_ids, and _createChildren builds the device items
 * from that list.
 */
#include "gentl_model/gentl_interface.h"

#include "gentl_model/gentl_device.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_model {

using namespace async_model;
using zentrova::app_logger;

interface::interface(const cti_ptr& cti, const std::string& id, item* parent) : gentl_module(cti, parent), m_id(id) {
  const QString qid = QString::fromStdString(id);
  _init_roles(qid, "TLInterface", (parent ? parent->path() : QString()) + "/" + path_segment(id));
}

interface::~interface() = default;

usr_t interface::updateSelf(bool) {
  if (m_hdl) return {};
  const std::string path = getPath();
  gentl_module* sys = _parent_module();
  IF_HANDLE h = nullptr;
  if (m_cti->TLOpenInterface(sys ? sys->handle() : nullptr, m_id.c_str(), &h) != GC_ERR_SUCCESS) {
    const std::string text = _error_text();
    LOG_ERROR(app_logger(), "open {}: failed {}", path, text);
    return _tool_tip(text);
  }
  LOG_INFO(app_logger(), "open {}: success", path);
  GenTL::dynamic_buffer buf;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;  // some producers refuse a null type pointer
  if (m_cti->IFGetInfo(h, INTERFACE_INFO_DISPLAYNAME, &type, buf) != GC_ERR_SUCCESS) {
    // The text is read before IFClose, since a further producer call could replace the last error.
    const std::string text = _error_text();
    LOG_ERROR(app_logger(), "get disp name of {}: failed {}", path, text);
    m_cti->IFClose(h);
    return _tool_tip(text);
  }
  std::string name = text_of(buf);
  if (name.empty()) {
    LOG_WARNING(app_logger(), "{} has an empty display name, shown by its id", path);
    name = m_id;
  }
  // The handle is stored only once the name is read. A failure above closes h and leaves m_hdl
  // null, so the next refresh tries again. The event manager needs the handle, and the
  // registration needs the manager.
  m_hdl = h;
  _create_evt_mgr();
  _register_module_event(2, true);
  const QString display = QString::fromStdString(name);
  return {{0, {{DisplayNameRole, display}, {ToolTipRole, display}, {InitializedRole, true}}}};
}

ucr_t interface::updateChildren(bool cached, bool force) {
  const std::string path = getPath();
  bool8_t changed = 0;
  if (!cached) {
    // Waits at most 5000 ms. A failure returns an empty result, so the device rows stay as they
    // are.
    if (m_cti->IFUpdateDeviceList(m_hdl, &changed, 5000) != GC_ERR_SUCCESS) {
      LOG_ERROR(app_logger(), "update {} error {}", path, _error_text());
      return {};
    }
    if (!changed) return {};
  }
  uint32_t n = 0;
  if (m_cti->IFGetNumDevices(m_hdl, &n) != GC_ERR_SUCCESS) {
    LOG_ERROR(app_logger(), "get device num of {} error {}", path, _error_text());
    return {};
  }
  id_list ids;
  for (uint32_t i = 0; i < n; ++i) ids.push_back(getDeviceId(i));
  // A cached update leaves changed at 0, so force replaces all children only after the producer
  // itself reported a change.
  ucr_t result = compare_ids(m_dev_ids, ids, force && changed);
  m_dev_ids = std::move(ids);
  return result;
}

item_list interface::_createChildren(int position, int count, int) {
  return _children_with_ids<device>(position, count, m_dev_ids);
}

std::string interface::getDeviceId(uint32_t index) const {
  GenTL::dynamic_buffer buf;
  return _child_id("id", "device" + std::to_string(index), m_cti->IFGetDeviceID(m_hdl, index, buf), buf);
}

void interface::close() {
  _close("IFClose", [this](IF_HANDLE h) { return m_cti->IFClose(h); });
}

}  // namespace gentl_model
