/*
 * The tree item of the producer's system module, the first handle the items below depend on.
 * Opening needs no ID or index, as there is one system per producer. Once it is open, a refresh
 * only updates and counts the interfaces.
 */
#include "gentl_module.h"

#include "legacy_log/viewer_logger.h"
#include "legacy_log/zt_check.h"

namespace gentl_model {

using zentrova::vlog;

system::system(item* parent) : item(parent) {
  setPath(parent->path() + "/tl");
  initItemRoles(this, "system");
}

system::~system() { _destroy(); }

int system::_updateSelf(async_model::item_data_t& datas) {
  if (m_hTL) return 0;
  TL_HANDLE h = nullptr;
  if (const GC_ERROR rc = zt_cti::TLOpen(&h); rc != GC_ERR_SUCCESS) {
    LOG_ERROR(vlog(), "open {} failed {}", path(), rc);
    return rc;
  }
  const auto name = detail::read_text([&](char* b, size_t* s) {
    INFO_DATATYPE type = 0;
    return zt_cti::TLGetInfo(h, TL_INFO_DISPLAYNAME, &type, b, s);
  });
  if (name.code != 0) {
    LOG_ERROR(vlog(), "get name of {} failed {}", path(), name.code);
    // Without this close the next update would call TLOpen again while the first handle is still
    // open and lost.
    zt_cti::TLClose(h);
    return name.code;
  }
  m_hTL = h;
  detail::set_name(datas, name.text);
  return 1;
}

std::pair<int, int> system::_updateChildren() {
  return detail::update_list(
      this, [&](bool8_t* changed) { return zt_cti::TLUpdateInterfaceList(m_hTL, changed, 5000); },
      [&](uint32_t* n) { return zt_cti::TLGetNumInterfaces(m_hTL, n); }, "interface");
}

QList<async_model::item*> system::_createChildren(int position, int count, int) {
  ZT_REQUIRE(position == childCount());
  QList<item*> items;
  for (int i = 0; i < count; ++i) items.append(new interface(position + i, this));
  return items;
}

void system::_destroy() {
  // The interfaces hold handles opened through this system, so they have to be removed before
  // TLClose.
  ZT_REQUIRE(childCount() == 0);
  if (m_hTL) zt_cti::TLClose(m_hTL);
  m_hTL = nullptr;
}

}  // namespace gentl_model
