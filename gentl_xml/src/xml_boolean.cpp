/*
 * Shows a GenApi boolean as an item and writes edits back: an update settles the kind first and
 * reads the value only for the kind "boolean", and a write ends in write_taken or write_refused.
 */
#include "gentl_xml/xml_boolean.h"

#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using namespace async_model;
using zentrova::app_logger;

nboolean::nboolean(genapi::IBoolean* value, item* parent) : node(value->GetNode(), parent, 17), m_value(value) {
  init_value_roles();
}

usr_t nboolean::_updateSelf(bool) {
  usr_t r = begin_update();
  const QString kind = kind_for_access(access_mode(), {"boolean", nullptr, "boolean", "node:"});
  r[1][TypeRole] = kind;
  if (kind == "boolean") {
    r[1][ValueRole] = m_value->GetValue(false, false);
    r[1][DisplayNameRole] = to_qstring(m_value->ToString(false, false));
  }
  return finish_update(std::move(r));
}

void nboolean::setValue(const QVariant& value) {
  if (!value.canConvert<bool>()) {
    LOG_ERROR(app_logger(), "node: {} only accept bool", getPath());
    write_refused("only true or false is taken");
    return;
  }
  const bool b = value.toBool();
  LOG_INFO(app_logger(), "set node: {} as {}", getPath(), b);
  try {
    // With true GenApi verifies the access mode before writing, and a refusal arrives as the
    // exception caught below, so write_taken is reached only after a write that did not throw.
    m_value->SetValue(b, true);
    invalidate_after_write();
    write_taken();
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "set node: {} failed: {}", getPath(), e.what());
    write_refused(e.GetDescription());
  }
}

}  // namespace gentl_xml
