/*
 * Opens a producer's system module, reads its name and transport layer type, and tracks the ids of
 * its interfaces. updateSelf stores the handle only after all reads succeed, and updateChildren
 * does nothing until then. The ids go into m_if_ids, from which _createChildren builds the
 * interface items. A failed list read removes all children and sets m_list_lost, so that the next
 * good update fills them in again.
 */
#include "gentl_model/gentl_system.h"

#include "gentl_model/gentl_interface.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_model {

using namespace async_model;
using zentrova::app_logger;

system::system(const cti_ptr& cti, item* parent) : gentl_module(cti, parent) {
  const std::string& name = cti->name();
  const QString parent_path = parent ? parent->path() : QString();
  // An absolute name brings its own slash: "/opt/a.cti" stays as it is, while "b" becomes "/b".
  const bool absolute = !name.empty() && name.front() == '/';
  const QString path = parent_path + (absolute ? "" : "/") + QString::fromStdString(name);
  // Named by its file until it opens: a producer that never does still has a name and a reason.
  setDataUnchecked(0, DisplayNameRole, QString::fromStdString(name.substr(name.find_last_of('/') + 1)));
  setDataUnchecked(0, RefreshingRole, false);
  setDataUnchecked(0, TypeRole, QString("TLSystem"));
  setDataUnchecked(0, InitializedRole, false);
  setDataUnchecked(0, TLPathRole, QString::fromStdString(name));
  setDataUnchecked(0, PathRole, path);
  setDataUnchecked(0, ToolTipRole, path);
}

system::~system() = default;

usr_t system::updateSelf(bool) {
  // Only a failed TLOpen is final for this item. A failure in the reads further down closes h
  // without setting m_open_failed, so those are tried again.
  if (m_hdl || m_open_failed) return {};
  const std::string path = getPath();
  TL_HANDLE h = nullptr;
  if (const GC_ERROR rc = m_cti->TLOpen(&h); rc != GC_ERR_SUCCESS) {
    std::string text = _error_text();
    // With no load error the library itself did load, so the missing function is the better reason
    // to show.
    if (rc == GC_ERR_NOT_IMPLEMENTED && m_cti->load_error().empty())
      text = "the file has no TLOpen: not a GenTL producer";
    LOG_ERROR(app_logger(), "open {} failed: {}", path, text);
    // Its row keeps the reason; every later refresh would only fail and log it again.
    m_open_failed = true;
    return _tool_tip(text);
  }
  GenTL::dynamic_buffer buf;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;  // some producers refuse a null type pointer
  if (m_cti->TLGetInfo(h, TL_INFO_DISPLAYNAME, &type, buf) != GC_ERR_SUCCESS) {
    const std::string text = _error_text();
    LOG_ERROR(app_logger(), "get name of {} failed {}", path, text);
    m_cti->TLClose(h);
    return _tool_tip(text);
  }
  std::string name = text_of(buf);
  if (name.empty()) {
    LOG_WARNING(app_logger(), "{} has an empty display name, shown by its name", path);
    name = m_cti->name();
  }
  // buf is reused here, which is fine because text_of has already copied the name out.
  if (m_cti->TLGetInfo(h, TL_INFO_TLTYPE, &type, buf) != GC_ERR_SUCCESS) {
    const std::string text = _error_text();
    LOG_ERROR(app_logger(), "get tltype of {} failed {}", path, text);
    m_cti->TLClose(h);
    return _tool_tip(text);
  }
  const std::string tl_type = text_of(buf);
  // Has to come before _create_evt_mgr, which does nothing without a handle.
  m_hdl = h;
  _create_evt_mgr();
  _register_module_event(0, false);
  const QString display = QString::fromStdString(name);
  return {{0,
           {{DisplayNameRole, display},
            {ToolTipRole, display},
            {TLTypeRole, QString::fromStdString(tl_type)},
            {InitializedRole, true}}}};
}

ucr_t system::updateChildren(bool cached, bool force) {
  if (!m_hdl) return {};  // never opened: no interfaces to ask for
  const std::string path = getPath();
  bool8_t changed = 0;
  if (!cached) {
    // Waits without a time limit, unlike the device list of an interface.
    if (m_cti->TLUpdateInterfaceList(m_hdl, &changed, GENTL_INFINITE) != GC_ERR_SUCCESS) {
      LOG_ERROR(app_logger(), "update {} error {}", path, _error_text());
      m_if_ids.clear();  // in step with the children, which all go
      m_list_lost = true;
      return _remove_all();
    }
    // After a lost list the producer may well report no change, yet the children are gone, so the
    // ids have to be read all the same.
    if (!changed && !m_list_lost) return {};
  }
  uint32_t n = 0;
  if (m_cti->TLGetNumInterfaces(m_hdl, &n) != GC_ERR_SUCCESS) {
    LOG_ERROR(app_logger(), "get interface num of {} error {}", path, _error_text());
    // Were the old ids kept, the next comparison would find them unchanged and add no rows.
    m_if_ids.clear();
    m_list_lost = true;
    return _remove_all();
  }
  m_list_lost = false;
  id_list ids;
  for (uint32_t i = 0; i < n; ++i) ids.push_back(getInterfaceId(i));
  // changed is 0 for a cached update, so force replaces equal ids only when the producer reported
  // a change in this call.
  ucr_t result = compare_ids(m_if_ids, ids, force && changed);
  m_if_ids = std::move(ids);
  return result;
}

// The ids as the update read them: the producer is not asked again on the GUI thread.
item_list system::_createChildren(int position, int count, int) {
  return _children_with_ids<interface>(position, count, m_if_ids);
}

std::string system::getInterfaceId(uint32_t index) const {
  GenTL::dynamic_buffer buf;
  // A failed read is logged and gives an empty id.
  return _child_id("if id", std::to_string(index), m_cti->TLGetInterfaceID(m_hdl, index, buf), buf);
}

void system::close() {
  _close("TLClose", [this](TL_HANDLE h) { return m_cti->TLClose(h); });
}

}  // namespace gentl_model
