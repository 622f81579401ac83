/*
 * Supplies what the tree model needs from Qt's type system: text names for its extra item roles,
 * metatypes for its signal arguments, and a QML type that exposes the namespace's enums. The tree
 * constructor calls register_meta_types, and tree::roleNames adds ext_role_names to Qt's defaults.
 * Each registration body runs once per process, even when several threads or models ask for it.
 */
#include "async_model/async_model_cmm.h"

#include <QMetaType>
#include <QPersistentModelIndex>
#include <QtQml/qqml.h>

#include <mutex>

namespace async_model {

const std::map<int, QByteArray>& ext_role_names() {
  // Built on the first call and kept as a static, so callers may hold the returned reference.
  static const std::map<int, QByteArray> names = {
      {RefreshingRole, "refreshing"},
      {RefreshingChildrenCountRole, "refreshingChildrenCount"},
      {InitializedRole, "initialized"},
      {TypeRole, "type"},
      {TLTypeRole, "tlType"},
      {TLPathRole, "tlPath"},
      {NameSpaceRole, "nameSpace"},
      {PNameRole, "pname"},
      {DescriptionRole, "description"},
      {VisibilityRole, "visibility"},
      {PathRole, "path"},
      {AccessModeRole, "accessMode"},
      {MaximumRole, "maximum"},
      {MinimumRole, "minimum"},
      {StepRole, "step"},
      {DisplayPrecisionRole, "displayPrecision"},
      {ValueRole, "value"},
      {UnitRole, "unit"},
      {StringValueRole, "stringValue"},
      {ValueListRole, "valueList"},
      {IsUsualRole, "isUsual"},
      {IsTriggerRole, "isTrigger"},
      {IsAdvancedRole, "isAdvanced"},
      {IsFavoriteRole, "isFavorite"},
      {WriteErrorRole, "writeError"},
  };
  return names;
}

void register_meta_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Qt can copy an argument into a queued signal call only if its type is registered.
    qRegisterMetaType<usr_t>("std::map<int,std::map<int,QVariant>>");
    qRegisterMetaType<ucr_t>("std::pair<std::vector<int>,std::vector<int>>");
    qRegisterMetaType<update_cfg>("async_model::update_cfg");
    qRegisterMetaType<std::map<int, QVariant>>("std::map<int,QVariant>");
    qRegisterMetaType<std::vector<int>>("std::vector<int>");
    qRegisterMetaType<QPersistentModelIndex>();
  });
}

void register_qml_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    // QML can read the enum values through this name, but trying to create an object of it reports
    // the message below.
    qmlRegisterUncreatableMetaObject(async_model::staticMetaObject, "AsyncModel", 1, 0, "AsyncModelTypes",
                                     QStringLiteral("AsyncModelTypes holds the item data roles only"));
  });
}

}  // namespace async_model
