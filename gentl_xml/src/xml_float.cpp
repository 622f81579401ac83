/*
 * Presents one GenApi float feature as a tree item and writes edits back to it. _updateSelf fills
 * the roles between begin_update and finish_update, and the kind decides which of them are set.
 * Limits, step and value go through format_float, so they share the feature's notation and
 * precision. setValue takes a step command or a number as text and ends in write_taken or
 * write_refused, whose outcome finish_update publishes.
 */
#include "gentl_xml/xml_float.h"

#include <fmt/format.h>

#include <algorithm>

#include "value_kind.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using namespace async_model;
using zentrova::app_logger;

QString format_float(int64_t notation, int64_t precision, double value) {
  // The precision is a field width; a description can ask any number, so keep it sane.
  const int width = static_cast<int>(std::clamp<int64_t>(precision, 0, max_float_width));
  std::string s;
  // The width only pads on the left: fixed notation turns 2.5 into "2.500000", which width 3
  // leaves as it is and width 10 fills up with two spaces.
  switch (notation) {
    case genapi::fnAutomatic: s = fmt::format("{:{}g}", value, width); break;
    case genapi::fnFixed: s = fmt::format("{:{}f}", value, width); break;
    default: s = fmt::format("{:{}e}", value, width); break;
  }
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

nfloat::nfloat(genapi::IFloat* value, item* parent) : node(value->GetNode(), parent, 22), m_value(value) {
  init_value_roles();
}

usr_t nfloat::_updateSelf(bool) {
  usr_t r = begin_update();
  const QString kind = detail::value_type_of_node(*this, m_value);
  r[1][TypeRole] = kind;
  auto& c = r[1];
  if (kind == "floatSpin" || kind == "float") {
    const int64_t n = m_value->GetDisplayNotation();
    const int64_t p = m_value->GetDisplayPrecision();
    c[DisplayPrecisionRole] = QVariant::fromValue<qlonglong>(p);
    const QString max = format_float(n, p, m_value->GetMax());
    const QString min = format_float(n, p, m_value->GetMin());
    c[MaximumRole] = max;
    c[MinimumRole] = min;
    // A float feature need not have an increment, so HasInc is asked before GetInc; without one
    // the step is empty text.
    c[StepRole] = m_value->HasInc() ? format_float(n, p, m_value->GetInc()) : QString("");
    c[ValueRole] = format_float(n, p, m_value->GetValue(false, false));
    // On or past a limit the limit's own text is shown (NaN compares false: GenApi's text).
    if (m_value->GetMin() >= m_value->GetValue(false, false))
      c[DisplayNameRole] = min;
    else if (m_value->GetValue(false, false) >= m_value->GetMax())
      c[DisplayNameRole] = max;
    else
      c[DisplayNameRole] = to_qstring(m_value->ToString(false, false));
    c[UnitRole] = to_qstring(m_value->GetUnit());
  } else if (kind == "label") {
    c[UnitRole] = to_qstring(m_value->GetUnit());
    c[DisplayNameRole] = to_qstring(m_value->ToString(false, false));
  } else if (kind.isEmpty()) {
    c[DisplayNameRole] = to_qstring(m_value->ToString(false, false));
  }
  return finish_update(std::move(r));
}

void nfloat::setValue(const QVariant& value) {
  std::string text;
  if (!written_text(value, text)) return;
  try {
    if (text == "increment" || text == "decrement") {
      // A step is relative to the current value: 1.5 with increment 0.25 becomes 1.75 or 1.25, and
      // SetValue verifies the result.
      const double v = m_value->GetValue(false, false);
      const double inc = m_value->GetInc();
      m_value->SetValue(text == "increment" ? v + inc : v - inc, true);
    } else {
      m_value->FromString(text, true);
    }
    invalidate_after_write();
    write_taken();
  } catch (const genapi::GenericException& e) {
    write_refused(e.GetDescription());
    int64_t precision = 0;
    // Reading the precision can throw as well; it then stays 0 and the first error is still
    // logged.
    try {
      precision = m_value->GetDisplayPrecision();
    } catch (const genapi::GenericException&) {
    }
    LOG_ERROR(app_logger(), "set node exception: {}, precision is {}", e.GetDescription(), precision);
  }
}

}  // namespace gentl_xml
