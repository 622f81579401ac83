/*
 * Presents one GenApi integer feature as a tree item and writes edits back to it. _updateSelf asks
 * for the kind first and fills only the roles that kind needs, between begin_update and
 * finish_update. setValue takes text, either a step command or a number for GenApi to parse, and
 * every GenApi exception on the way ends in write_refused.
 */
#include "gentl_xml/xml_integer.h"

#include "value_kind.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using namespace async_model;
using zentrova::app_logger;

ninteger::ninteger(genapi::IInteger* value, item* parent) : node(value->GetNode(), parent, 21), m_value(value) {
  init_value_roles();
}

usr_t ninteger::_updateSelf(bool) {
  usr_t r = begin_update();
  const QString kind = detail::value_type_of_node(*this, m_value);
  r[1][TypeRole] = kind;
  if (kind == "integerSpin" || kind == "integer") {
    // Limits, step and value are decimal text, while the display text is whatever GenApi's
    // ToString gives.
    r[1][MinimumRole] = QString::number(m_value->GetMin(), 10);
    r[1][MaximumRole] = QString::number(m_value->GetMax(), 10);
    r[1][StepRole] = QString::number(m_value->GetInc(), 10);
    r[1][ValueRole] = QString::number(m_value->GetValue(false, false), 10);
    r[1][UnitRole] = to_qstring(m_value->GetUnit());
    r[1][DisplayNameRole] = to_qstring(m_value->ToString(false, false));
  } else if (kind == "label") {
    r[1][UnitRole] = to_qstring(m_value->GetUnit());
    r[1][DisplayNameRole] = to_qstring(m_value->ToString(false, false));
  } else if (kind.isEmpty()) {
    r[1][DisplayNameRole] = to_qstring(m_value->ToString(false, false));
  }
  return finish_update(std::move(r));
}

void ninteger::setValue(const QVariant& value) {
  std::string text;
  if (!written_text(value, text)) return;
  try {
    if (text == "increment" || text == "decrement") {
      const int64_t v = m_value->GetValue(false, false);
      const int64_t inc = m_value->GetInc();
      // The sum is checked before it is used: 9223372036854775807 plus 1 does not fit, so the
      // throw lands in the catch below and nothing is written. In range, 10 with increment 4 gives
      // 14 or 6, and SetValue verifies it against the feature.
      int64_t next = 0;
      // Past the 64-bit range is refused like any value beyond the maximum.
      if (text == "increment" ? __builtin_add_overflow(v, inc, &next) : __builtin_sub_overflow(v, inc, &next))
        GENAPI_THROW(OutOfRangeException, "Value " + text + " beyond the 64-bit range");
      m_value->SetValue(next, true);
    } else {
      m_value->FromString(text, true);
    }
    invalidate_after_write();
    write_taken();
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "set node exception: {}", e.GetDescription());
    write_refused(e.GetDescription());
  }
}

}  // namespace gentl_xml
