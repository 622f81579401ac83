// What the JSON saver and loader share: selectors and JSON pointer tokens.
#pragma once

#include <string>

#include "genapi/genapi.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_xml::detail {

// A node name as one JSON pointer token ("~" and "/" escaped).
inline std::string pointer_token(const std::string& name) {
  std::string t;
  for (char c : name) {
    if (c == '~')
      t += "~0";
    else if (c == '/')
      t += "~1";
    else
      t += c;
  }
  return t;
}

// `sel` = the one integer or enumeration selector of `node`, or null without one.
// False (logged) for several selectors or one of another kind: such a feature is
// neither saved nor loaded.
inline bool selector_of(genapi::INode* node, genapi::INode*& sel) {
  sel = nullptr;
  auto* s = dynamic_cast<genapi::ISelector*>(node);
  if (!s) return true;
  genapi::FeatureList_t selecting;
  s->GetSelectingFeatures(selecting);
  if (selecting.empty()) return true;
  if (selecting.size() > 1) {
    LOG_WARNING(zentrova::app_logger(), "feature {} skipped: {} selectors", node->GetName(false), selecting.size());
    return false;
  }
  genapi::INode* n = selecting.front()->GetNode();
  const auto t = n->GetPrincipalInterfaceType();
  if (t != genapi::intfIInteger && t != genapi::intfIEnumeration) {
    LOG_WARNING(zentrova::app_logger(), "feature {} skipped: selector {} is no integer or enumeration",
                node->GetName(false), n->GetName(false));
    return false;
  }
  sel = n;
  return true;
}

// Sets a selector back to the value it had when this was made.
class selector_restore {
 public:
  explicit selector_restore(genapi::INode* sel)
      : m_int(dynamic_cast<genapi::IInteger*>(sel)), m_enum(dynamic_cast<genapi::IEnumeration*>(sel)) {
    m_value = m_int ? m_int->GetValue(false, false) : m_enum->GetIntValue(false, false);
  }
  ~selector_restore() {
    try {
      if (m_int && m_int->GetValue(false, false) != m_value) m_int->SetValue(m_value, true);
      if (m_enum && m_enum->GetIntValue(false, false) != m_value) m_enum->SetIntValue(m_value, true);
    } catch (const genapi::GenericException& e) {
      LOG_WARNING(zentrova::app_logger(), "selector {} not set back: {}",
                  (m_int ? m_int->GetNode() : m_enum->GetNode())->GetName(false), e.GetDescription());
    }
  }
  selector_restore(const selector_restore&) = delete;
  selector_restore& operator=(const selector_restore&) = delete;

 private:
  genapi::IInteger* m_int;
  genapi::IEnumeration* m_enum;
  int64_t m_value = 0;
};

}  // namespace gentl_xml::detail
