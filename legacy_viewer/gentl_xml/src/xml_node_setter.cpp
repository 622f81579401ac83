/*
 * Picks the producer call that fits the type number and turns its result into a bool, where a
 * negative code means failure. Only the text path logs the code; the other types leave reporting
 * to the caller.
 */
#include "xml_node_setter.h"

#include "legacy_log/viewer_logger.h"
#include "zt_cti_loader.h"

namespace gentl_xml {

bool set_string(void* handle, const char* name, const QVariant& value) {
  // Held in a local so that the pointer from constData() stays valid during the producer call.
  const QByteArray text = value.toString().toUtf8();
  const GC_ERROR rc = zt_cti::zt_genapi_set_string(handle, name, text.constData());
  if (rc < 0) {
    LOG_ERROR(zentrova::vlog(), "set {} to '{}' failed {}", name ? name : "", text.toStdString(), rc);
    return false;
  }
  return true;
}

bool set_value(void* handle, const char* name, int32_t type, const QVariant& value) {
  switch (type) {
    case 2: return zt_cti::zt_genapi_set_integer(handle, name, static_cast<int64_t>(value.toInt())) >= 0;
    case 3: return zt_cti::zt_genapi_set_integer(handle, name, value.toBool() ? 1 : 0) >= 0;
    case 4: return zt_cti::zt_genapi_call_command(handle, name) >= 0;
    case 5: return zt_cti::zt_genapi_set_float(handle, name, value.toDouble()) >= 0;
    case 6:
    case 9: return set_string(handle, name, value);
    default: return false;
  }
}

}  // namespace gentl_xml
