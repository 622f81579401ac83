// Roles and value types of the older viewer's tree models.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QVariant>

#include <map>

namespace async_model {
Q_NAMESPACE

// Item data roles; QML reads them as AsyncModelTypes.<name> (module AsyncModel).
enum ExtItemDataRole {
  RefreshingRole = 256,
  TypeRole = 257,
  InitializedRole = 258,
  PathRole = 259,
  WriteEnRole = 260,
  MaximumRole = 261,
  MinimumRole = 262,
  StepRole = 263,
  ValueRole = 264,
  ValueListRole = 265,
};
Q_ENUM_NS(ExtItemDataRole)

using role_map_t = std::map<int, QVariant>;
// Column -> role -> value.
using item_data_t = std::map<int, role_map_t>;

// Role names of the models: 256 "refreshing" ... 265 "valueList".
QHash<int, QByteArray> ext_role_names();
// Registers item_data_t for QVariant and queued signals (idempotent).
void register_meta_types();
// Publishes the roles to QML as AsyncModelTypes in module AsyncModel 1.0 (idempotent).
void register_qml_types();

}  // namespace async_model

Q_DECLARE_METATYPE(async_model::item_data_t)
