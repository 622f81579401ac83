/*
 * Wraps GenApi nodes as two-column tree items: column 0 describes the feature, column 1 carries
 * its value. A GenApi change callback reaches changed(), which calls the registered m_cb;
 * updateSelf then gathers fresh roles through the subclass's _updateSelf. A write stores or clears
 * m_write_error and calls changed() so that the next update shows it. Categories read their
 * feature list in updateChildren and build children from it through create_node. m_mutex guards
 * the callback and its GenApi handle.
 */
#include "gentl_xml/xml_node.h"

#include "gentl_xml/xml_boolean.h"
#include "gentl_xml/xml_command.h"
#include "gentl_xml/xml_enumeration.h"
#include "gentl_xml/xml_float.h"
#include "gentl_xml/xml_integer.h"
#include "gentl_xml/xml_string.h"

#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using namespace async_model;
using zentrova::app_logger;

QString namespace_text(genapi::ENameSpace v) {
  switch (v) {
    case genapi::Custom: return QStringLiteral("Custom");
    case genapi::Standard: return QStringLiteral("Standard");
    default: return QStringLiteral("Unknown");
  }
}

QString access_mode_text(genapi::EAccessMode v) {
  switch (v) {
    case genapi::NI: return QStringLiteral("NI");
    case genapi::NA: return QStringLiteral("NA");
    case genapi::WO: return QStringLiteral("WO");
    case genapi::RO: return QStringLiteral("RO");
    case genapi::RW: return QStringLiteral("RW");
    default: return QStringLiteral("Unknown");
  }
}

QString visibility_text(genapi::EVisibility v) {
  switch (v) {
    case genapi::Beginner: return QStringLiteral("Beginner");
    case genapi::Expert: return QStringLiteral("Expert");
    case genapi::Guru: return QStringLiteral("Guru");
    case genapi::Invisible: return QStringLiteral("Invisible");
    default: return QStringLiteral("Unknown");
  }
}

const char* representation_name(genapi::ERepresentation v) {
  // Indexed by the enum's numeric value, so the order must match genapi::ERepresentation; the
  // range check below keeps other values out of the table.
  static const char* const names[] = {"Linear",    "Logarithmic", "Boolean",   "PureNumber",
                                      "HexNumber", "IPV4Address", "MACAddress"};
  const int i = static_cast<int>(v);
  return i >= 0 && i < 7 ? names[i] : "Unknown";
}

const char* interface_type_name(genapi::EInterfaceType v) {
  // Same scheme for genapi::EInterfaceType: intfIFloat is 5 and gives "float". An entry added or
  // moved here shifts the names of those after it.
  static const char* const names[] = {"value",  "base",     "integer",  "boolean",     "command",   "float",
                                      "string", "register", "category", "enumeration", "enumentry", "port"};
  const int i = static_cast<int>(v);
  return i >= 0 && i < 12 ? names[i] : "unkown";
}

QString to_qstring(const genapi::gcstring& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
genapi::gcstring to_gcstring(const QString& s) { return s.toUtf8().toStdString(); }

node::node(genapi::INode* n, item* parent, int values) : item(parent), m_node(n) {
  reserveValues(values);
  const QString name = to_qstring(n->GetName(false));
  // Made at its size: the tree holds one per feature.
  const QString parent_path = parent ? parent->path() : QString();
  QString path;
  // A parent path "/Root/Device" and the name "Gain" give "/Root/Device/Gain"; without a parent
  // the path is "/Gain".
  path.reserve(parent_path.size() + 1 + name.size());
  path.append(parent_path).append(u'/').append(name);
  setDataUnchecked(0, PathRole, path);
  setDataUnchecked(1, PathRole, path);
  setDataUnchecked(0, InitializedRole, false);
  setDataUnchecked(0, RefreshingRole, false);
  setDataUnchecked(0, PNameRole, name);
  // Path and name are already stored, so a feature whose description cannot be read can still be
  // found and shown.
  try {
    setDataUnchecked(0, NameSpaceRole, namespace_text(n->GetNameSpace()));
    setDataUnchecked(0, ToolTipRole, to_qstring(n->GetToolTip()));
    setDataUnchecked(0, DescriptionRole, to_qstring(n->GetDescription()));
    // Most display names are the name: the two share one text.
    const QString display = to_qstring(n->GetDisplayName());
    setDataUnchecked(0, DisplayNameRole, display == name ? name : display);
    setDataUnchecked(0, VisibilityRole, static_cast<int>(n->GetVisibility()));
  } catch (const genapi::GenericException& e) {
    // Shown by its name, with the reason as tool tip.
    LOG_ERROR(app_logger(), "read feature {} failed: {}", path.toStdString(), e.GetDescription());
    setDataUnchecked(0, DisplayNameRole, name);
    setDataUnchecked(0, ToolTipRole, QString::fromUtf8(e.GetDescription()));
  }
}

node::~node() {
  // The GenApi callback captures this, so it has to be gone before the object is. The lock is
  // given up first because unregisterLlChanged takes it again.
  bool registered = false;
  {
    std::lock_guard l(m_mutex);
    registered = static_cast<bool>(m_cb) || m_hcb != 0;
  }
  if (registered) node::unregisterLlChanged();
}

void node::registerLlChanged(const callback_t& cb) {
  {
    // A second registration is dropped and the first callback stays. The lock is not held across
    // genapi::Register: the callback runs inside the node map's lock and then takes m_mutex, so
    // taking the two in the opposite order here could deadlock.
    std::lock_guard l(m_mutex);
    if (m_cb) {
      LOG_ERROR(app_logger(), "{} callback registered twice", getPath());
      return;
    }
    m_cb = cb;
  }
  // A callback that holds only the item is kept by std::function without an allocation of its own.
  const auto handle = genapi::Register(
      m_node, [this](genapi::INode* p) { _llChangedCallback(p); }, genapi::cbPostInsideLock);
  std::lock_guard l(m_mutex);
  m_hcb = handle;
}

void node::unregisterLlChanged() {
  genapi::CallbackHandleType handle = 0;
  {
    // The handle is taken and zeroed in one step, so a repeated call, such as the destructor's,
    // finds 0 and does not deregister twice. Deregister runs after the lock is released, for the
    // same lock order as in registerLlChanged.
    std::lock_guard l(m_mutex);
    handle = m_hcb;
    m_hcb = 0;
    m_cb = nullptr;
  }
  if (handle) genapi::Deregister(handle);
}

void node::_llChangedCallback(genapi::INode* p) {
  if (p == m_node) changed();
}

void node::changed() {
  // The lock is held while m_cb runs, so unregisterLlChanged on another thread waits for a running
  // callback to end before it clears it.
  std::lock_guard l(m_mutex);
  if (!m_cb) return;
  m_cb(this, update_cfg{false, true, false}, update_cfg{true, false, false});
}

void node::write_refused(const std::string& why) {
  // Stored before changed(), so that an update started by the callback already finds the reason.
  m_write_error = std::make_unique<QString>(QString::fromStdString(why));
  changed();
}

void node::write_taken() {
  // Without an earlier refusal there is no error to take off the display, so no extra update is
  // asked for.
  if (!m_write_error || m_write_error->isEmpty()) return;
  m_write_error.reset();
  changed();
}

usr_t node::updateSelf(bool cached) {
  // One failed read discards the whole update: the caller gets an empty result instead of a
  // half-filled one, and the exception goes no further.
  try {
    return _updateSelf(cached);
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "update xml failed, {}: {}", getPath(), e.what());
  } catch (const std::exception& e) {
    LOG_ERROR(app_logger(), "update xml failed, {}: {}", getPath(), e.what());
  }
  return {};
}

genapi::EAccessMode node::access_mode() const { return m_node->GetAccessMode(); }
genapi::EVisibility node::visibility() const { return m_node->GetVisibility(); }

void node::invalidate_after_write() {
  // With WriteAround a write goes to the device and leaves GenApi's cache untouched. Without the
  // invalidation, the next read with caching allowed could return the value from before the write.
  if (m_node->GetCachingMode() == genapi::WriteAround) m_node->InvalidateNode();
}

QString node::kind_for_access(genapi::EAccessMode mode, const access_kinds& kinds) const {
  // A null entry in kinds means that the feature type has no kind for this access mode; that is
  // logged and an empty kind returned. NI and NA are their own kinds and never consult the table.
  const char* kind = nullptr;
  switch (mode) {
    case genapi::NI: return "NI";
    case genapi::NA: return "NA";
    case genapi::WO: kind = kinds.wo; break;
    case genapi::RO: kind = kinds.ro; break;
    case genapi::RW: kind = kinds.rw; break;
    default: return {};
  }
  if (kind) return kind;
  LOG_NOTICE(app_logger(), "{} {} is {}", kinds.lead, getPath(), mode == genapi::WO ? "write-only" : "read-only");
  return {};
}

void node::init_value_roles() {
  setDataUnchecked(0, TypeRole, QStringLiteral("title"));
  // Column 1 has no kind until the first _updateSelf has read the access mode and chosen one.
  setDataUnchecked(1, TypeRole, QString(""));
}

usr_t node::begin_update() const {
  usr_t r;
  r[1][AccessModeRole] = access_mode_text(access_mode());
  return r;
}

usr_t node::finish_update(usr_t r) const {
  // Set on every update, even when empty, so that an error shown earlier disappears once
  // write_taken has cleared it.
  r[1][WriteErrorRole] = m_write_error ? *m_write_error : QString();
  r[0][VisibilityRole] = visibility_text(visibility());
  // Reached only if the reads before it did not throw; until then the constructor's false remains.
  r[0][InitializedRole] = true;
  return r;
}

bool is_text(const QVariant& value) {
  // Convertible is enough, so a QVariant holding the int 5 passes and is later read as "5"; a
  // default-constructed QVariant has no valid type and is turned down.
  return value.metaType().isValid() && QMetaType::canConvert(value.metaType(), QMetaType::fromType<QString>());
}

bool node::written_text(const QVariant& value, std::string& text) {
  if (!is_text(value)) {
    LOG_ERROR(app_logger(), "node: {} only accept string", getPath());
    // The refusal is reported here, so callers only return when they get false.
    write_refused("only a text is taken");
    return false;
  }
  text = value.toString().toStdString();
  LOG_INFO(app_logger(), "set node: {} as {}", getPath(), text);
  return true;
}

// --- category ------------------------------------------------------------

ncategory::ncategory(genapi::ICategory* category, item* parent)
    : node(dynamic_cast<genapi::INode*>(category), parent, 14), m_category(category) {
  setDataUnchecked(0, TypeRole, QStringLiteral("category"));
  setDataUnchecked(1, TypeRole, QStringLiteral("placeholder"));
}

usr_t ncategory::_updateSelf(bool) {
  usr_t r;
  // A category has no value, so its access mode goes to column 0, not to column 1 as begin_update
  // does for value features.
  r[0][AccessModeRole] = access_mode_text(access_mode());
  r[0][VisibilityRole] = visibility_text(visibility());
  r[0][InitializedRole] = true;
  return r;
}

ucr_t ncategory::updateChildren(bool, bool) {
  try {
    m_category->GetFeatures(m_features);
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "update xml failed, {}: {}", getPath(), e.what());
    return {};
  }
  const int n = static_cast<int>(m_features.size());
  // Only the counts are compared; an equal count leaves the children as they are. With 3 children
  // and 5 features, first lists 0 to 2 and second 0 to 4, a complete replacement.
  if (n == childCount()) return {};
  ucr_t r;
  for (int i = 0; i < childCount(); ++i) r.first.push_back(i);
  for (int i = 0; i < n; ++i) r.second.push_back(i);
  return r;
}

item_list ncategory::_createChildren(int position, int count, int) {
  // Children are made one at a time and in order, from the list updateChildren last read. With 3
  // children and 5 features only position 3 with count 1 is served; position 5 would yield
  // nothing.
  if (position != childCount() || count != 1 || position >= static_cast<int>(m_features.size())) return {};
  return {create_node(m_features[static_cast<std::size_t>(position)]->GetNode(), this)};
}

// --- unexpected ----------------------------------------------------------

nunexpected::nunexpected(genapi::INode* n, item* parent) : node(n, parent, 16) {
  setDataUnchecked(0, TypeRole, QStringLiteral("title"));
  setDataUnchecked(1, TypeRole, QStringLiteral("string"));
}

usr_t nunexpected::_updateSelf(bool) {
  usr_t r;
  const QString kind = interface_type_name(gnode()->GetPrincipalInterfaceType());
  // Fixed to read-only whatever the node reports, since setValue of this type only logs.
  r[1][AccessModeRole] = "RO";
  r[1][ValueRole] = kind;
  r[1][DisplayNameRole] = kind;
  r[0][VisibilityRole] = visibility_text(visibility());
  r[0][InitializedRole] = true;
  return r;
}

void nunexpected::setValue(const QVariant&) { LOG_ERROR(app_logger(), "set unexpected node: {}", getPath()); }

// --- factory -------------------------------------------------------------

item* create_node(genapi::INode* n, item* parent) {
  // The principal type chooses the class and the cast confirms it. If the cast fails, the break
  // leads to nunexpected below, so a node is returned for every feature.
  switch (n->GetPrincipalInterfaceType()) {
    case genapi::intfICategory:
      if (auto* c = dynamic_cast<genapi::ICategory*>(n)) return new ncategory(c, parent);
      break;
    case genapi::intfIInteger:
      if (auto* i = dynamic_cast<genapi::IInteger*>(n)) return new ninteger(i, parent);
      break;
    case genapi::intfIFloat:
      if (auto* f = dynamic_cast<genapi::IFloat*>(n)) return new nfloat(f, parent);
      break;
    case genapi::intfIBoolean:
      if (auto* b = dynamic_cast<genapi::IBoolean*>(n)) return new nboolean(b, parent);
      break;
    case genapi::intfICommand:
      if (auto* c = dynamic_cast<genapi::ICommand*>(n)) return new ncommand(c, parent);
      break;
    case genapi::intfIString:
      if (auto* s = dynamic_cast<genapi::IString*>(n)) return new nstring(s, parent);
      break;
    case genapi::intfIEnumeration:
      if (auto* e = dynamic_cast<genapi::IEnumeration*>(n)) return new nenumeration(e, parent);
      break;
    default: break;
  }
  // Registers, ports, entries outside an enumeration: shown by their kind.
  return new nunexpected(n, parent);
}

}  // namespace gentl_xml
