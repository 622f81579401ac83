// Roles and value types shared by every tree model of the viewer and by QML.
#pragma once

#include <QObject>
#include <QVariant>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace async_model {
Q_NAMESPACE

// Item data roles; QML reads them as AsyncModelTypes.<name> (module AsyncModel 1.0).
enum ExtItemDataRole {
  ToolTipRole = 3,
  DisplayNameRole = 0,
  RefreshingRole = 256,
  RefreshingChildrenCountRole,
  InitializedRole,
  TypeRole,
  TLTypeRole,
  TLPathRole,
  NameSpaceRole,
  PNameRole,
  DescriptionRole,
  VisibilityRole,
  PathRole,
  AccessModeRole,
  MaximumRole,
  MinimumRole,
  StepRole,
  DisplayPrecisionRole,
  ValueRole,
  UnitRole,
  StringValueRole,
  ValueListRole,
  ClassInfoBeginRole,
  IsUsualRole = ClassInfoBeginRole,
  IsTriggerRole,
  IsAdvancedRole,
  IsFavoriteRole,
  ClassInfoEndRole,
  // Why the last write of the value was refused, in the engine's or device's words ("" once a
  // write was taken): an editor tells it at its field.
  WriteErrorRole,
};
Q_ENUM_NS(ExtItemDataRole)

// Column -> role -> value: what a refresh found for the item itself.
using usr_t = std::map<int, std::map<int, QVariant>>;
// Rows to remove (current numbering) and rows to insert (new numbering), both ascending.
using ucr_t = std::pair<std::vector<int>, std::vector<int>>;

// How one level of a refresh runs: `skip` leaves it alone; `cached` and
// `force` are handed to the item, which gives them its own meaning.
struct update_cfg {
  bool skip = false;
  bool cached = false;
  bool force = false;
  bool operator==(const update_cfg&) const = default;
};
using update_cfg_t = update_cfg;

class item;
using item_list = std::vector<item*>;
using id_list = std::vector<std::string>;

// The role names the models publish (roleNames()): 256 "refreshing" ... 279 "isFavorite", and
// "writeError".
const std::map<int, QByteArray>& ext_role_names();

// Registers the value types for queued signals (idempotent).
void register_meta_types();
// Publishes the roles to QML as AsyncModelTypes in module AsyncModel 1.0 (idempotent).
void register_qml_types();

}  // namespace async_model

Q_DECLARE_METATYPE(async_model::update_cfg)
