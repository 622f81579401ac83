// The editor kind of an integer or float item, from the access mode and the representation.
#pragma once

#include <QString>

#include <string>
#include <type_traits>

#include "gentl_xml/xml_node.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_xml::detail {

template <class T>
QString value_type_of_node(const node& item, T* value) {
  constexpr bool is_float = std::is_same_v<T, genapi::IFloat>;
  const genapi::EAccessMode mode = value->GetAccessMode();
  if (mode != genapi::RW) return item.kind_for_access(mode, {"label", nullptr, nullptr});
  const std::string path = item.getPath();
  const auto rep = value->GetRepresentation();
  if (rep == genapi::Linear || rep == genapi::Logarithmic) {
    if constexpr (is_float) {
      if (!value->HasInc()) {
        LOG_NOTICE(zentrova::app_logger(), "node {} has Representation {} but no inc", path, representation_name(rep));
        return QStringLiteral("float");
      }
      return QStringLiteral("floatSpin");
    }
    return QStringLiteral("integerSpin");
  }
  // Literals: every item's kind shares their static text.
  if (rep == genapi::PureNumber || rep == genapi::HexNumber)
    return is_float ? QStringLiteral("float") : QStringLiteral("integer");
  LOG_NOTICE(zentrova::app_logger(), "Representation {} of node {} is not supported now", representation_name(rep),
             path);
  return {};
}

}  // namespace gentl_xml::detail
