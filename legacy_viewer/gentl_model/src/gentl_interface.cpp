/*
 * The tree item of one interface, with the devices below it. The self update must succeed first,
 * because the list calls of _updateChildren need the open handle. Each new device gets only an
 * index and looks up its own ID later.
 */
#include "gentl_module.h"

#include "legacy_log/viewer_logger.h"
#include "legacy_log/zt_check.h"

namespace gentl_model {

using zentrova::vlog;

interface::interface(int index, item* parent) : item(parent), m_index(index) {
  setPath(parent->path() + "/intf" + std::to_string(index));
  initItemRoles(this, "interface");
}

interface::~interface() {
  _destroy();
}

int interface::_updateSelf(async_model::item_data_t& datas) {
  if (m_hIF) return 0;
  TL_HANDLE tl = parent()->handle();
  const auto id = detail::read_text(
      [&](char* b, size_t* s) { return zt_cti::TLGetInterfaceID(tl, static_cast<uint32_t>(m_index), b, s); });
  if (id.code != 0) {
    LOG_ERROR(vlog(), "get id of {} failed {}", path(), id.code);
    return id.code;
  }
  m_id = id.text;
  IF_HANDLE h = nullptr;
  if (const GC_ERROR rc = zt_cti::TLOpenInterface(tl, m_id.c_str(), &h); rc != GC_ERR_SUCCESS) {
    LOG_ERROR(vlog(), "open {} failed {}", path(), rc);
    return rc;
  }
  const auto name = detail::read_text([&](char* b, size_t* s) {
    INFO_DATATYPE type = 0;
    return zt_cti::IFGetInfo(h, INTERFACE_INFO_DISPLAYNAME, &type, b, s);
  });
  if (name.code != 0) {
    LOG_ERROR(vlog(), "get disp name of {} failed {}", path(), name.code);
    // The handle is not in m_hIF yet, so this is the only place that can close it.
    zt_cti::IFClose(h);
    return name.code;
  }
  m_hIF = h;
  detail::set_name(datas, name.text);
  return 1;
}

std::pair<int, int> interface::_updateChildren() {
  return detail::update_list(
      this, [&](bool8_t* changed) { return zt_cti::IFUpdateDeviceList(m_hIF, changed, 5000); },
      [&](uint32_t* n) { return zt_cti::IFGetNumDevices(m_hIF, n); }, "device");
}

QList<async_model::item*> interface::_createChildren(int position, int count, int) {
  // Children are only appended: with none yet and count 2, the loop makes dev0 and dev1. Another
  // position would give indexes that differ from the rows.
  ZT_REQUIRE(position == childCount());
  QList<item*> items;
  for (int i = 0; i < count; ++i) items.append(new device(position + i, this));
  return items;
}

void interface::_destroy() {
  // Devices were opened through this interface, so they must be gone before it closes.
  ZT_REQUIRE(childCount() == 0);
  if (m_hIF) zt_cti::IFClose(m_hIF);
  m_hIF = nullptr;
}

}  // namespace gentl_model
