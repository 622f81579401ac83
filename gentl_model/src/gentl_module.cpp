/*
 * Holds what the producer modules share: the handle with its event manager, the change callback,
 * error texts and the role values of a fresh item. A derived module stores its handle, creates the
 * event manager and registers for one module event. When that event arrives, the callback given to
 * registerLlChanged is told to update the item. Two free functions turn ids into path parts and
 * modules into keys that do not depend on the producer's directory.
 */
#include "gentl_model/gentl_module.h"

#include <cstring>

#include "gentl_model/gentl_system.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_model {

using namespace async_model;

// The text ends at the first zero or at the buffer's size, whichever comes first: the 5 bytes
// "abc\0\0" give "abc", and an unterminated "Card1" is read whole.
std::string text_of(const GenTL::dynamic_buffer& buf) {
  const auto* begin = reinterpret_cast<const char*>(buf.data());
  if (buf.empty()) return {};
  const auto* zero = static_cast<const char*>(std::memchr(begin, 0, buf.size()));
  return std::string(begin, zero ? static_cast<std::size_t>(zero - begin) : buf.size());
}

gentl_module::gentl_module(const cti_ptr& cti, item* parent) : item(parent), m_cti(cti) {}

gentl_module::~gentl_module() {
  // The event manager was built on the producer, so this module drops it before its own reference
  // to m_cti.
  m_evt_handles.clear();
  m_evt_mgr.reset();
  m_cb = nullptr;
  m_cti.reset();
}

void gentl_module::registerLlChanged(const callback_t& cb) {
  std::lock_guard lock(m_mutex);
  m_cb = cb;
}

// The event handler calls m_cb while holding the same mutex, so a call from another thread returns
// only after a running callback has ended.
void gentl_module::unregisterLlChanged() {
  std::lock_guard lock(m_mutex);
  m_cb = nullptr;
}

void gentl_module::_create_evt_mgr() {
  // Needs m_hdl to be set already; a second call keeps the existing manager.
  if (m_evt_mgr || !m_cti || !m_hdl) return;
  m_evt_mgr = std::make_shared<gentl_event::event_manager>(m_cti, m_hdl);
}

void gentl_module::_release_evt_mgr() {
  if (!m_evt_mgr) return;
  for (auto h : m_evt_handles) m_evt_mgr->unregister(h);
  m_evt_handles.clear();
  m_evt_mgr.reset();
}

// Events with another id are ignored: a system passes 0 for wanted, an interface 2. The handler
// captures this, so it must not run once the module is gone.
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
  // Call this right after the failed call, before another producer call replaces the last error.
  std::string text = m_cti->GCGetLastError();
  if (text.empty()) text = "the producer gave no reason";
  return text;
}

gentl_module* gentl_module::_parent_module() const { return dynamic_cast<gentl_module*>(parent()); }

// Lists every row for removal, in ascending order.
ucr_t gentl_module::_remove_all() const {
  ucr_t result;
  for (int i = 0; i < childCount(); ++i) result.first.push_back(i);
  return result;
}

// Sets the tooltip alone, so after a failed open InitializedRole keeps its false.
usr_t gentl_module::_tool_tip(const std::string& text) { return {{0, {{ToolTipRole, QString::fromStdString(text)}}}}; }

void gentl_module::_closed(const char* call, GC_ERROR rc) {
  if (rc == GC_ERR_SUCCESS)
    LOG_INFO(zentrova::app_logger(), "{} {} success", call, getPath());
  else
    LOG_ERROR(zentrova::app_logger(), "{} {} failed: {}", call, getPath(), _error_text());
  // Cleared after a failed close too, so the handle is not used or closed again.
  m_hdl = nullptr;
}

std::string gentl_module::_child_id(const char* what, const std::string& child, GC_ERROR rc,
                                    const GenTL::dynamic_buffer& buf) const {
  if (rc == GC_ERR_SUCCESS) return text_of(buf);
  LOG_ERROR(zentrova::app_logger(), "get {} of {}/{} failed {}", what, getPath(), child, _error_text());
  // An empty id still takes its place in the caller's list, which keeps position and producer
  // index in step.
  return {};
}

// Makes an id exactly one path part: "x/../y" becomes "x%2F..%2Fy". Since "%" is escaped as well,
// an escaped id cannot be confused with one that held the escape literally.
QString path_segment(const std::string& id) {
  if (id == "." || id == "..") return id == "." ? "%2E" : "%2E%2E";
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(id.data());
  const std::size_t n = id.size();
  static const char hex[] = "0123456789ABCDEF";
  auto escape = [&](unsigned char c) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xF];
  };
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F || c == '%' || c == '/' || c == '~')
        escape(c);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A whole UTF-8 sequence is kept; a byte that starts none is escaped.
    const std::size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool whole = len > 0 && i + len <= n;
    for (std::size_t k = 1; whole && k < len; ++k) whole = (p[i + k] & 0xC0) == 0x80;
    if (whole && len == 3) {
      // The low six bits are left out, as the range checks do not need them. E0 80 gives 0, an
      // overlong form, and ED A0 gives 0xD800, a surrogate; both are refused.
      const unsigned cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6);
      whole = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (whole && len == 4) {
      // F4 90 gives 0x110000, which is above the last code point, and F0 80 gives 0, which is
      // overlong.
      const unsigned cp = ((c & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12);
      whole = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (!whole) {
      // Only this byte is escaped; the scan resumes at the next one, which may start a valid
      // sequence.
      escape(c);
      ++i;
      continue;
    }
    out.append(id, i, len);
    i += len;
  }
  return QString::fromStdString(out);
}

// Replaces the system's path by its file name: with the producer /opt/a.cti, the module
// /opt/a.cti/Card0 gets the key "/a.cti/Card0". A module with no system above it keeps its full
// path, and null gives an empty key.
std::string module_key(const async_model::item* module) {
  if (!module) return {};
  const async_model::item* sys = module;
  while (sys && !dynamic_cast<const system*>(sys)) sys = sys->parent();
  const std::string path = module->getPath();
  if (!sys) return path;
  const std::string sys_path = sys->getPath();
  const std::string file = sys->data(0, async_model::TLPathRole).toString().toStdString();
  const std::string name = path_segment(file.substr(file.find_last_of('/') + 1)).toStdString();
  return "/" + name + (path.compare(0, sys_path.size(), sys_path) == 0 ? path.substr(sys_path.size()) : std::string());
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
