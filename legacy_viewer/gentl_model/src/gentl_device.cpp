#include "gentl_module.h"

#include "legacy_log/viewer_logger.h"
#include "legacy_log/zt_check.h"

namespace gentl_model {

using zentrova::vlog;

device::device(int index, item* parent) : item(parent), m_index(index) {
  setPath(parent->path() + "/dev" + std::to_string(index));
  initItemRoles(this, "device");
}

device::~device() { _destroy(); }

// An open device stays while the producer reports it open (read-write or read-only).
int device::checkAccess() {
  int32_t status = 0;
  size_t size = sizeof status;
  INFO_DATATYPE type = 0;
  const GC_ERROR rc = zt_cti::DevGetInfo(m_hDev, DEVICE_INFO_ACCESS_STATUS, &type, &status, &size);
  if (rc != GC_ERR_SUCCESS || type != INFO_DATATYPE_INT32 || size != sizeof status) {
    LOG_ERROR(vlog(), "get acccess status of {} failed {}", path(), rc);
    return -1;
  }
  if (status == DEVICE_ACCESS_STATUS_OPEN_READWRITE || status == DEVICE_ACCESS_STATUS_OPEN_READONLY) return 0;
  LOG_ERROR(vlog(), "{} can't access, status={}", path(), status);
  return -1;
}

int device::_updateSelf(async_model::item_data_t& datas) {
  if (m_hDev) return checkAccess();
  IF_HANDLE intf = parent()->handle();
  const auto id = detail::read_text(
      [&](char* b, size_t* s) { return zt_cti::IFGetDeviceID(intf, static_cast<uint32_t>(m_index), b, s); });
  if (id.code != 0) {
    LOG_ERROR(vlog(), "get device id of {} failed {}", path(), id.code);
    return id.code;
  }
  m_id = id.text;
  DEV_HANDLE h = nullptr;
  if (const GC_ERROR rc = zt_cti::IFOpenDevice(intf, m_id.c_str(), DEVICE_ACCESS_CONTROL, &h); rc != GC_ERR_SUCCESS) {
    LOG_ERROR(vlog(), "open {} failed {}", path(), rc);
    return rc;
  }
  const auto name = detail::read_text([&](char* b, size_t* s) {
    INFO_DATATYPE type = 0;
    return zt_cti::DevGetInfo(h, DEVICE_INFO_DISPLAYNAME, &type, b, s);
  });
  if (name.code != 0) {
    LOG_ERROR(vlog(), "get disp name of {} failed {}", path(), name.code);
    zt_cti::DevClose(h);
    return name.code;
  }
  m_hDev = h;
  // A producer that knows neither vendor nor model of the camera (a Camera Link camera before
  // its serial link was read) gives a display name made of the ID in brackets: show the ID.
  const bool named =
      !detail::device_text(h, DEVICE_INFO_VENDOR).empty() || !detail::device_text(h, DEVICE_INFO_MODEL).empty();
  detail::set_name(datas, named && !name.text.empty() ? name.text : m_id);
  return 1;
}

// The port and one child per stream.
std::pair<int, int> device::_updateChildren() {
  uint32_t n = 0;
  if (const GC_ERROR rc = zt_cti::DevGetNumDataStreams(m_hDev, &n); rc != GC_ERR_SUCCESS) return {rc, 0};
  const int want = static_cast<int>(n) + 1;
  if (want == childCount()) return {0, 0};
  return {1, want};
}

QList<async_model::item*> device::_createChildren(int position, int count, int) {
  ZT_REQUIRE(position == childCount());
  QList<item*> items;
  items.append(new port(this));
  for (int i = 0; i < count - 1; ++i) items.append(new datastream(position + i, this));
  return items;
}

void device::_destroy() {
  ZT_REQUIRE(childCount() == 0);
  if (m_hDev) zt_cti::DevClose(m_hDev);
  m_hDev = nullptr;
}

}  // namespace gentl_model
