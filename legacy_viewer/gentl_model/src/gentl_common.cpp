/*
 * Helpers shared by the tree items: they set an item's first roles, turn producer text into
 * display text and decide whether a child list must be rebuilt. They keep no state. update_list
 * logs a failed call, while device_text hides it behind an empty text.
 */
#include "gentl_module.h"

#include "legacy_log/viewer_logger.h"

namespace gentl_model {

void initItemRoles(async_model::item* it, const QString& type) {
  it->setData(0, Qt::DisplayRole, QString(""));
  it->setData(0, async_model::RefreshingRole, false);
  it->setData(0, async_model::TypeRole, type);
}

namespace detail {

void set_name(async_model::item_data_t& datas, const std::string& name) {
  datas[0][Qt::DisplayRole] = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

std::string device_text(DEV_HANDLE h, DEVICE_INFO_CMD command) {
  return read_text([&](char* b, size_t* s) {
           INFO_DATATYPE type = 0;
           return zt_cti::DevGetInfo(h, command, &type, b, s);
         })
      .text;
}

std::pair<int, int> update_list(async_model::item* it, const std::function<GC_ERROR(bool8_t*)>& update,
                                const std::function<GC_ERROR(uint32_t*)>& count, const char* what) {
  bool8_t changed = 0;
  if (const GC_ERROR rc = update(&changed); rc != GC_ERR_SUCCESS) {
    LOG_ERROR(zentrova::vlog(), "update {} error {}", it->path(), rc);
    return {rc, 0};
  }
  uint32_t n = 0;
  if (const GC_ERROR rc = count(&n); rc != GC_ERR_SUCCESS) {
    LOG_ERROR(zentrova::vlog(), "get {} num of {} error {}", what, it->path(), rc);
    return {rc, 0};
  }
  // The flag counts even at equal length, since one module may have replaced another. The length
  // check catches missing children when nothing changed: 0 children and n = 2 give (1, 2).
  if (changed || static_cast<int>(n) != it->childCount()) return {1, static_cast<int>(n)};
  return {0, 0};
}

}  // namespace detail

}  // namespace gentl_model
