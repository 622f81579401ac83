/*
 * Opens one data stream on its device's handle, names it and closes it again. updateSelf works on
 * a local handle and sets m_hdl only once the stream's id has been read, so a failure leaves the
 * item closed and the next call tries again. The device has to be open first, and a stream has no
 * children.
 */
#include "gentl_model/gentl_datastream.h"

#include "vv_log/viewer_log.hpp"

namespace gentl_model {

using namespace async_model;
using zentrova::app_logger;

datastream::datastream(const cti_ptr& cti, const std::string& id, item* parent) : gentl_module(cti, parent), m_id(id) {
  const QString qid = QString::fromStdString(id);
  _init_roles(qid, "TLDataStream", (parent ? parent->path() : QString()) + "/" + path_segment(id));
}

datastream::~datastream() = default;

usr_t datastream::updateSelf(bool) {
  if (m_hdl) return {};
  const std::string path = getPath();
  gentl_module* dev = _parent_module();
  DS_HANDLE h = nullptr;
  if (m_cti->DevOpenDataStream(dev ? dev->handle() : nullptr, m_id.c_str(), &h) != GC_ERR_SUCCESS) {
    const std::string text = _error_text();
    LOG_ERROR(app_logger(), "open {}: failed {}", path, text);
    return _tool_tip(text);
  }
  GenTL::dynamic_buffer buf;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  if (m_cti->DSGetInfo(h, STREAM_INFO_ID, &type, buf) != GC_ERR_SUCCESS) {
    // Fetched before DSClose, since a further producer call may replace the last error.
    const std::string text = _error_text();
    LOG_ERROR(app_logger(), "get stream name {}: failed {}", path, text);
    // m_hdl is not set yet, so close() would skip this handle.
    m_cti->DSClose(h);
    return _tool_tip(text);
  }
  std::string name = type == INFO_DATATYPE_STRING ? text_of(buf) : std::string();
  if (name.empty()) {
    LOG_WARNING(app_logger(), "{} has no readable stream id, shown by its id", path);
    name = m_id;
  }
  // From here on close() takes care of the handle. It is set before _create_evt_mgr, which is
  // passed none.
  m_hdl = h;
  _create_evt_mgr();
  const QString display = QString::fromStdString(name);
  return {{0, {{DisplayNameRole, display}, {ToolTipRole, display}, {InitializedRole, true}}}};
}

ucr_t datastream::updateChildren(bool, bool) { return {}; }

void datastream::close() {
  _close("DSClose", [this](DS_HANDLE h) { return m_cti->DSClose(h); });
}

}  // namespace gentl_model
