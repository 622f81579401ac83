/*
 * Supplies the role names and the one-time registrations through which queued signals and QML can
 * use the tree's types and roles.
 */
#include "async_model_cmm.h"

#include <QMetaType>
#include <QtQml/qqml.h>

#include <mutex>

namespace async_model {

QHash<int, QByteArray> ext_role_names() {
  return {{RefreshingRole, "refreshing"}, {TypeRole, "type"},       {ValueRole, "value"},
          {WriteEnRole, "writeEnabled"},  {PathRole, "path"},       {InitializedRole, "initialized"},
          {MaximumRole, "maximum"},       {MinimumRole, "minimum"}, {StepRole, "step"},
          {ValueListRole, "valueList"}};
}

// Each tree constructor calls this; call_once keeps it to one registration.
void register_meta_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    qRegisterMetaType<item_data_t>("async_model::item_data_t");
    qRegisterMetaType<role_map_t>("async_model::role_map_t");
  });
}

void register_qml_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    register_meta_types();
    // QML can read the enum values from this type but not create one; trying to gives the text
    // below.
    qmlRegisterUncreatableMetaObject(async_model::staticMetaObject, "AsyncModel", 1, 0, "AsyncModelTypes",
                                     "AsyncModelTypes holds the role numbers only");
  });
}

}  // namespace async_model
