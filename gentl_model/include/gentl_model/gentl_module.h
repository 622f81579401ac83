// Base of the module items of the GenTL module tree: the producer, the open
// module's handle, the model's change callback and the module's event manager.
//
// The model's pool thread runs updateSelf/updateChildren (which open the
// module); the GUI thread runs close(), the constructors and destructors and
// reads handle(), cti() and evt_mgr() once the item is ready.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async_model/async_item.h"
#include "gentl_event/gentl_event.h"
#include "sdk_helper/cti_cdtor.h"

namespace gentl_model {

// A producer's text within its delivered bytes, up to the first zero.
std::string text_of(const GenTL::dynamic_buffer& buf);

// A module's id as one part of a module path: "%", "/" and "~" (which would split the path or
// spoil it as a JSON pointer), control characters and bytes that are not UTF-8 are written as
// %XX, and an id "." or ".." as %2E / %2E%2E. Any other id is kept as it is.
QString path_segment(const std::string& id);

// What identifies a module for its user, whatever folder its producer was loaded from: "/", the
// producer's file name (as a path segment), then the module's path below its system
// ("/cxp_producer.cti/PCIe0/Device0/remote_device"). Saved feature values are kept under it. The
// module's path itself for an item outside a producer's system.
std::string module_key(const async_model::item* module);

class gentl_module : public async_model::item {
 public:
  gentl_module(const async_model::cti_ptr& cti, async_model::item* parent);
  ~gentl_module() override;

  void registerLlChanged(const callback_t& cb) override;
  void unregisterLlChanged() override;

  // The open module's GenTL handle (the port handle for a remote device); null while closed.
  void* handle() const noexcept { return m_hdl; }
  const async_model::cti_ptr& cti() const noexcept { return m_cti; }
  // The module's event manager while open (never for a remote device).
  const std::shared_ptr<gentl_event::event_manager>& evt_mgr() const noexcept { return m_evt_mgr; }

 protected:
  void _create_evt_mgr();
  void _release_evt_mgr();
  // Registers the reaction to the module event `id`: the children are read again (cached).
  void _register_module_event(uint64_t id, bool log_change);
  // The producer's error text of the failing call; for a producer that
  // could not be loaded, the loader's error.
  std::string _error_text() const;
  // The parent as a module item (the system, interface or device above).
  gentl_module* _parent_module() const;
  // Removes every child (a list that cannot be read).
  async_model::ucr_t _remove_all() const;
  // ToolTipRole = text, for column 0.
  static async_model::usr_t _tool_tip(const std::string& text);
  // Logs how the module's close call ended ("<call> <path> success" or "... failed: <text>")
  // and forgets the handle either way.
  void _closed(const char* call, GC_ERROR rc);
  // Closes an open module: its event manager first, then `close_call(handle)`, logged as above.
  template <class Close>
  void _close(const char* call, Close&& close_call) {
    if (!m_hdl) return;
    _release_evt_mgr();
    _closed(call, close_call(m_hdl));
  }
  // A child's id as `rc`/`buf` of the producer's ID call delivered it; on failure logs
  // "get <what> of <path>/<child> failed <text>" and answers "".
  std::string _child_id(const char* what, const std::string& child, GC_ERROR rc,
                        const GenTL::dynamic_buffer& buf) const;
  // Items of type Child for rows [position, position + count), each with the id `ids` holds for its row.
  template <class Child>
  async_model::item_list _children_with_ids(int position, int count, const async_model::id_list& ids) {
    async_model::item_list made;
    for (int i = 0; i < count; ++i) {
      const auto row = static_cast<std::size_t>(position + i);
      made.push_back(new Child(m_cti, row < ids.size() ? ids[row] : std::string(), this));
    }
    return made;
  }
  // Sets the roles of a module item in constructor order; the tooltip is set last for the system.
  void _init_roles(const QString& display, const char* type, const QString& path);

  async_model::cti_ptr m_cti;
  void* m_hdl = nullptr;
  std::mutex m_mutex;  // m_cb
  callback_t m_cb;
  std::shared_ptr<gentl_event::event_manager> m_evt_mgr;
  std::vector<gentl_event::event_handle> m_evt_handles;
};

}  // namespace gentl_model
