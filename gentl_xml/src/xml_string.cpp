/*
 * Shows a GenApi string node as one item of the model: a refresh copies its access and text into
 * the roles, and an edit is written back to the node and answered as taken or refused.
 */
#include "gentl_xml/xml_string.h"

#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using namespace async_model;
using zentrova::app_logger;

nstring::nstring(genapi::IString* value, item* parent) : node(value->GetNode(), parent, 17), m_value(value) {
  init_value_roles();
}

usr_t nstring::_updateSelf(bool) {
  usr_t r = begin_update();
  const QString kind = kind_for_access(access_mode(), {"label", nullptr, "string"});
  r[1][TypeRole] = kind;
  // The node is read only for these two kinds; any other access result publishes the type alone.
  if (kind == "label" || kind == "string") {
    r[1][ValueRole] = to_qstring(m_value->GetValue(false, false));
    r[1][DisplayNameRole] = to_qstring(m_value->ToString(false, false));
  }
  return finish_update(std::move(r));
}

void nstring::setValue(const QVariant& value) {
  if (!is_text(value)) {
    LOG_ERROR(app_logger(), "node: {} only accept string", getPath());
    write_refused("only a text is taken");
    return;
  }
  const std::string text = value.toString().toStdString();
  LOG_INFO(app_logger(), "set node: {}, {}", getPath(), text);
  try {
    // GenApi verifies the text here and throws if the node refuses it, so the invalidation follows
    // only a successful write.
    m_value->SetValue(text, true);
    invalidate_after_write();
    write_taken();
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "set node: {}, {}", getPath(), e.what());
    write_refused(e.GetDescription());
  }
}

}  // namespace gentl_xml
