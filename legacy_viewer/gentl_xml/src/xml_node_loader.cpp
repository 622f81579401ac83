/*
 * Turns one feature into display roles. load() settles type and access first, then hands over to
 * one reader per type. A writable feature gets its own editor type with the limits or entries that
 * go with it, while a read-only one becomes plain text of type "string". Readers change TypeRole
 * alone when the producer call fails, so values from an earlier read stay in the map.
 */
#include "xml_node_loader.h"

#include <QJsonArray>
#include <QString>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "legacy_log/viewer_logger.h"
#include "zt_cti_loader.h"

namespace gentl_xml {

using namespace async_model;
using zentrova::vlog;

namespace {

// Types without an entry here, such as 7 or 8, end as "ni" in load().
enum : int32_t {
  t_integer = 2,
  t_boolean = 3,
  t_command = 4,
  t_float = 5,
  t_string = 6,
  t_enum = 9
};
// Values can be read with a_ro and a_rw only. a_ni shows as "ni", a_na and a_wo as "na", except
// that a command accepts a_wo as well.
enum : int32_t {
  a_ni = 0,
  a_na = 1,
  a_wo = 2,
  a_ro = 3,
  a_rw = 4
};

void mark(role_map_t& roles, const char* text) { roles[TypeRole] = QString(text); }
void write_enable(role_map_t& roles, int32_t access) { roles[WriteEnRole] = access == a_rw; }

// Keeps the numbers of an integer editor within the range of int, which is also what the setter
// converts to: a maximum of 2^40 becomes 2147483647. Read-only integers skip this and show all
// digits.
qlonglong clamp32(int64_t v) { return std::clamp<int64_t>(v, INT_MIN, INT_MAX); }

void load_boolean(role_map_t& roles, void* handle, const char* name, int32_t access) {
  int64_t value = 0;
  // Booleans are read through the integer call; nonzero counts as true.
  if (zt_cti::zt_genapi_get_integer(handle, name, &value) < 0) return mark(roles, "na");
  write_enable(roles, access);
  if (access == a_rw) {
    mark(roles, "bool");
    roles[ValueRole] = value != 0;
  } else {
    mark(roles, "string");
    roles[ValueRole] = QString(value != 0 ? "true" : "false");
  }
}

void load_float(role_map_t& roles, void* handle, const char* name, int32_t access) {
  double value = 0, mn = 0, mx = 0, inc = 0;
  if (zt_cti::zt_get_float_info(handle, name, &value, &mn, &mx, &inc) < 0) return mark(roles, "na");
  write_enable(roles, access);
  if (access == a_rw) {
    mark(roles, "float");
    roles[MaximumRole] = mx;
    roles[MinimumRole] = mn;
    roles[ValueRole] = value;
    roles[StepRole] = inc;
  } else {
    mark(roles, "string");
    // Fixed notation with two decimals, so 3.14159 shows as "3.14".
    roles[ValueRole] = QString::number(value, 'f', 2);
  }
}

// Texts up to 254 characters: the reported size counts the terminating zero.
void load_string(role_map_t& roles, void* handle, const char* name, int32_t access) {
  char buffer[256] = {};
  size_t size = sizeof buffer;
  // A text of 254 characters reports 255 and passes; one of 255 would report 256 and becomes "na".
  // The bound also keeps the write to buffer[size] inside the array.
  if (zt_cti::zt_genapi_get_string(handle, name, buffer, &size) < 0 || size > 255) return mark(roles, "na");
  buffer[size] = 0;
  write_enable(roles, access);
  mark(roles, "string");
  // The length is measured up to the first zero, so the counted terminator does not end up in the
  // text.
  roles[ValueRole] = QString::fromLocal8Bit(buffer, static_cast<qsizetype>(::strnlen(buffer, size)));
}

}  // namespace

void load_integer(role_map_t& roles, void* handle, const char* name, int32_t access) {
  int64_t value = 0, mn = 0, mx = 0, inc = 0;
  if (zt_cti::zt_get_integer_info(handle, name, &value, &mn, &mx, &inc) < 0) return mark(roles, "na");
  write_enable(roles, access);
  if (access == a_rw) {
    mark(roles, "integer");
    roles[MaximumRole] = clamp32(mx);
    roles[MinimumRole] = clamp32(mn);
    roles[StepRole] = clamp32(inc);
    roles[ValueRole] = clamp32(value);
  } else {
    mark(roles, "string");
    roles[ValueRole] = QString::number(static_cast<qlonglong>(value));
  }
}

void load_enum(role_map_t& roles, void* handle, const char* name, int32_t access) {
  std::string current;
  std::vector<std::string> entries;
  if (zt_cti::zt_get_enum_info(handle, name, &current, &entries) < 0) return mark(roles, "na");
  write_enable(roles, access);
  // Only a writable enumeration needs the entries to choose from; the current entry's name is set
  // below in both cases. Without entries the list is an empty array, not a missing role.
  if (access == a_rw) {
    mark(roles, "enum");
    QJsonArray list;
    for (const auto& e : entries) list.append(QString::fromUtf8(e.data(), static_cast<qsizetype>(e.size())));
    roles[ValueListRole] = list;
  } else {
    mark(roles, "string");
  }
  roles[ValueRole] = QString::fromUtf8(current.data(), static_cast<qsizetype>(current.size()));
}

// The type passed in is a fallback, replaced when the node info can be read. If that fails, access
// is asked for alone, and if that fails too the feature counts as read-only: a float of 1.5 then
// shows as the text "1.50".
void load(role_map_t& roles, void* handle, const char* name, int32_t type) {
  zt_genapi::node_info_t info{};
  int32_t access = a_ro;
  if (const GC_ERROR rc = zt_cti::zt_get_node_info(handle, name, &info); rc >= 0) {
    type = info.type;
    access = info.access;
  } else {
    LOG_ERROR(vlog(), "get node info of \"{}\" error: {}", name ? name : "", rc);
    if (const GC_ERROR rc2 = zt_cti::zt_get_access(handle, name, &access); rc2 < 0) {
      LOG_ERROR(vlog(), "get access mode of \"{}\" error: {}", name ? name : "", rc2);
      // Set again because the failed call may have left something else in it.
      access = a_ro;
    }
  }
  const bool known = type == t_integer || type == t_boolean || type == t_command || type == t_float ||
                     type == t_string || type == t_enum;
  if (!known || access == a_ni) return mark(roles, "ni");
  // Must come before the readable check below, since a write-only command can still be run. There
  // is no value to read, so the role is a constant false.
  if (type == t_command) {
    if (access != a_wo && access != a_ro && access != a_rw) return mark(roles, "na");
    mark(roles, "cmd");
    roles[ValueRole] = false;
    return;
  }
  if (access != a_ro && access != a_rw) return mark(roles, "na");
  switch (type) {
    case t_integer: return load_integer(roles, handle, name, access);
    case t_boolean: return load_boolean(roles, handle, name, access);
    case t_float: return load_float(roles, handle, name, access);
    case t_string: return load_string(roles, handle, name, access);
    // Only t_enum gets here: unknown types and commands have returned above.
    default: return load_enum(roles, handle, name, access);
  }
}

}  // namespace gentl_xml
