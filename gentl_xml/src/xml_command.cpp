/*
 * Shows a GenApi command as an item that carries a kind but no value, and runs it when the text
 * "execute" is written to it.
 */
#include "gentl_xml/xml_command.h"

#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using namespace async_model;
using zentrova::app_logger;

ncommand::ncommand(genapi::ICommand* value, item* parent) : node(value->GetNode(), parent, 15), m_value(value) {
  init_value_roles();
}

usr_t ncommand::_updateSelf(bool) {
  usr_t r = begin_update();
  const QString kind = kind_for_access(access_mode(), {nullptr, "command", "command", "command node"});
  r[1][TypeRole] = kind;
  return finish_update(std::move(r));
}

// Fire and forget: nothing waits for the device to finish.
void ncommand::setValue(const QVariant& value) {
  // The type must be QString itself, not merely convertible to it: a QByteArray holding "execute"
  // is refused. Such a refusal is only logged, without write_refused.
  if (value.metaType() != QMetaType::fromType<QString>() || value.toString() != QLatin1String("execute")) {
    LOG_ERROR(app_logger(), "unknown command value: {}", value.toString().toStdString());
    return;
  }
  LOG_INFO(app_logger(), "exe node: {}", getPath());
  try {
    m_value->Execute(true);
    write_taken();
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "exe node failed: {} {}", getPath(), e.what());
    write_refused(e.GetDescription());
  }
}

}  // namespace gentl_xml
