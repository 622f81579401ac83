#include "gentl_model/gentl_module.h"

#include <cstring>

#include "vv_log/viewer_log.hpp"

namespace gentl_model {

using namespace async_model;

std::string text_of(const GenTL::dynamic_buffer& buf) {
  const auto* begin = reinterpret_cast<const char*>(buf.data());
  if (buf.empty()) return {};
  const auto* zero = static_cast<const char*>(std::memchr(begin, 0, buf.size()));
  return std::string(begin, zero ? static_cast<std::size_t>(zero - begin) : buf.size());
}

gentl_module::gentl_module(const cti_ptr& cti, item* parent) : item(parent), m_cti(cti) {}

gentl_module::~gentl_module() {
  m_evt_handles.clear();
  m_evt_mgr.reset();
  m_cb = nullptr;
  m_cti.reset();
}

void gentl_module::registerLlChanged(const callback_t& cb) {
  std::lock_guard lock(m_mutex);
  m_cb = cb;
}

void gentl_module::unregisterLlChanged() {
  std::lock_guard lock(m_mutex);
  m_cb = nullptr;
}

void gentl_module::_create_evt_mgr() {
  if (m_evt_mgr || !m_cti || !m_hdl) return;
  m_evt_mgr = std::make_shared<gentl_event::event_manager>(m_cti, m_hdl);
}

void gentl_module::_release_evt_mgr() {
  if (!m_evt_mgr) return;
  for (auto h : m_evt_handles) m_evt_mgr->unregister(h);
  m_evt_handles.clear();
  m_evt_mgr.reset();
}

void gentl_module::_register_module_event(uint64_t wanted, bool log_change) {
  if (!m_evt_mgr) return;
  // The path is taken now: the waiter thread must not read the item's roles, which the GUI thread writes.
  m_evt_handles.push_back(m_evt_mgr->appendModule(
      [this, wanted, log_change, path = getPath()](uint64_t id, const std::span<unsigned char>&) {
        if (id != wanted) return;
        std::lock_guard lock(m_mutex);
        if (!m_cb) return;
        if (log_change) LOG_INFO(zentrova::app_logger(), "{} device list changed", path);
        m_cb(this, update_cfg{true, true, false}, update_cfg{false, true, false});
      }));
}

std::string gentl_module::_error_text() const {
  // A producer that could not be set up said why then; every call after it only fails.
  if (!m_cti->load_error().empty()) return m_cti->load_error();
  std::string text = m_cti->GCGetLastError();
  if (text.empty()) text = "the producer gave no reason";
  return text;
}

gentl_module* gentl_module::_parent_module() const { return dynamic_cast<gentl_module*>(parent()); }

ucr_t gentl_module::_remove_all() const {
  ucr_t result;
  for (int i = 0; i < childCount(); ++i) result.first.push_back(i);
  return result;
}

usr_t gentl_module::_tool_tip(const std::string& text) { return {{0, {{ToolTipRole, QString::fromStdString(text)}}}}; }

void gentl_module::_closed(const char* call, GC_ERROR rc) {
  if (rc == GC_ERR_SUCCESS)
    LOG_INFO(zentrova::app_logger(), "{} {} success", call, getPath());
  else
    LOG_ERROR(zentrova::app_logger(), "{} {} failed: {}", call, getPath(), _error_text());
  m_hdl = nullptr;
}

std::string gentl_module::_child_id(const char* what, const std::string& child, GC_ERROR rc,
                                    const GenTL::dynamic_buffer& buf) const {
  if (rc == GC_ERR_SUCCESS) return text_of(buf);
  LOG_ERROR(zentrova::app_logger(), "get {} of {}/{} failed {}", what, getPath(), child, _error_text());
  return {};
}

void gentl_module::_init_roles(const QString& display, const char* type, const QString& path) {
  setDataUnchecked(0, DisplayNameRole, display);
  setDataUnchecked(0, ToolTipRole, QString());
  setDataUnchecked(0, RefreshingRole, false);
  setDataUnchecked(0, TypeRole, QString(type));
  setDataUnchecked(0, InitializedRole, false);
  setDataUnchecked(0, PathRole, path);
}

}  // namespace gentl_model
