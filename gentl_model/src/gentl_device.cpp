/*
 * Opens a device on its interface's handle and lists the remote device and the data streams below
 * it. The first successful updateSelf reads the display name and stores the handle; later calls
 * only check the access status. updateChildren needs that handle and keeps the stream ids that
 * _createChildren then gives to the new rows. After close, updateSelf opens the device anew.
 */
#include "gentl_model/gentl_device.h"

#include <cstring>

#include "gentl_model/gentl_datastream.h"
#include "gentl_model/gentl_rmt_dev.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_model {

using namespace async_model;
using zentrova::app_logger;

namespace {

// A display name that holds nothing but the id, brackets and blanks names nothing.
bool says_no_more_than(const std::string& name, const std::string& id) {
  std::string rest;
  for (char c : name)
    if (c != '(' && c != ')' && c != '[' && c != ']' && c != ' ') rest += c;
  return rest.empty() || rest == id;
}

}  // namespace

device::device(const cti_ptr& cti, const std::string& id, item* parent) : gentl_module(cti, parent), m_id(id) {
  const QString qid = QString::fromStdString(id);
  _init_roles(qid, "TLDevice", (parent ? parent->path() : QString()) + "/" + path_segment(id));
}

device::~device() = default;

usr_t device::updateSelf(bool) {
  const std::string path = getPath();
  if (m_hdl) {
    int32_t status = 0;
    std::size_t size = sizeof status;
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    const GC_ERROR rc = m_cti->DevGetInfo(m_hdl, DEVICE_INFO_ACCESS_STATUS, &type, static_cast<void*>(&status), &size);
    // Type and size are checked as well, because status holds a usable number only if the producer
    // wrote a full INT32.
    if (rc != GC_ERR_SUCCESS || type != INFO_DATATYPE_INT32 || size != sizeof status) {
      const std::string text = _error_text();
      LOG_ERROR(app_logger(), "get acccess status of {}: {}", path, text);
      return _tool_tip(text);
    }
    // Any other status is only logged; the device stays open and its row is left as it is.
    if (status != DEVICE_ACCESS_STATUS_OPEN_READWRITE && status != DEVICE_ACCESS_STATUS_OPEN_READONLY)
      LOG_ERROR(app_logger(), "{} can't access, status={}", path, status);
    return {};
  }
  gentl_module* iface = _parent_module();
  DEV_HANDLE h = nullptr;
  if (m_cti->IFOpenDevice(iface ? iface->handle() : nullptr, m_id.c_str(), DEVICE_ACCESS_CONTROL, &h) !=
      GC_ERR_SUCCESS) {
    const std::string text = _error_text();
    LOG_ERROR(app_logger(), "open {}: failed {}", path, text);
    return _tool_tip(text);
  }
  GenTL::dynamic_buffer buf;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;  // some producers refuse a null type pointer
  if (m_cti->DevGetInfo(h, DEVICE_INFO_DISPLAYNAME, &type, buf) != GC_ERR_SUCCESS) {
    const std::string text = _error_text();
    LOG_ERROR(app_logger(), "get disp name of {}: failed {}", path, text);
    // The handle is still local here, so close() would not see it.
    m_cti->DevClose(h);
    return _tool_tip(text);
  }
  // The last byte is left out because a terminator belongs there. The five bytes "ab", 0, "c", 0
  // have a zero at index 2: a warning is logged and the name becomes "ab". The size test keeps
  // size() - 1 from wrapping on an empty buffer.
  if (buf.size() > 1 && std::memchr(buf.data(), 0, buf.size() - 1))
    LOG_WARNING(app_logger(), "DEVICE_INFO_DISPLAYNAME catain invalid characters");
  std::string name = text_of(buf);
  // With the id "dev0", "(dev0)" and an empty name are replaced by the id, while "Cam(dev0)"
  // leaves "Camdev0" and is kept. A name equal to the id needs no warning.
  if (name != m_id && says_no_more_than(name, m_id)) {
    // Producers name a device "<camera>(<id>)": without a camera name that is "(<id>)".
    LOG_WARNING(app_logger(), "{} has no display name of its own (\"{}\"), shown by its id", path, name);
    name = m_id;
  }
  m_hdl = h;
  _create_evt_mgr();
  const QString display = QString::fromStdString(name);
  return {{0, {{DisplayNameRole, display}, {ToolTipRole, display}, {InitializedRole, true}}}};
}

ucr_t device::updateChildren(bool, bool) {
  uint32_t n = 0;
  if (m_cti->DevGetNumDataStreams(m_hdl, &n) != GC_ERR_SUCCESS) return {};
  // One row more than streams, for the remote device: 2 streams match 3 children. With an equal
  // count the rows stay and no ids are read.
  if (static_cast<int>(n) + 1 == childCount()) return {};
  ucr_t result = _remove_all();
  id_list ids;
  for (uint32_t i = 0; i < n; ++i) ids.push_back(getStreamId(i));
  // Runs up to and including n: 2 streams add rows 0, 1 and 2, and a device without streams still
  // gets row 0.
  for (uint32_t r = 0; r <= n; ++r) result.second.push_back(static_cast<int>(r));
  // Has to be stored before the return, as _createChildren looks up the ids of the added rows
  // here.
  m_stream_ids = std::move(ids);
  return result;
}

// Row 0 is the remote device; row r > 0 the stream of index r - 1, with the id the update read.
item_list device::_createChildren(int position, int count, int) {
  item_list made;
  for (int i = 0; i < count; ++i) {
    const int row = position + i;
    if (row == 0) {
      made.push_back(new rmt_dev(m_cti, this));
      continue;
    }
    // Row 2 takes m_stream_ids[1]; a row beyond the list gets an empty id.
    const auto index = static_cast<std::size_t>(row - 1);
    made.push_back(new datastream(m_cti, index < m_stream_ids.size() ? m_stream_ids[index] : std::string(), this));
  }
  return made;
}

std::string device::getStreamId(uint32_t index) const {
  GenTL::dynamic_buffer buf;
  // The order in which the arguments are evaluated does not matter: buf is passed by reference and
  // read only inside _child_id, after the producer's call has filled it.
  return _child_id("id", "stream" + std::to_string(index), m_cti->DevGetDataStreamID(m_hdl, index, buf), buf);
}

void device::close() {
  _close("DevClose", [this](DEV_HANDLE h) { return m_cti->DevClose(h); });
}

}  // namespace gentl_model
