/*
 * Shows a GenApi enumeration as an item: its current entry, the list of entries that can be
 * chosen, and writes by integer value. Entries can change availability on their own, so
 * registration covers the entry nodes as well as the enumeration, and their callbacks are passed
 * on as a change of the enumeration. The entries read in the constructor serve this registration;
 * the list shown is read anew by updates of the kind "enumeration".
 */
#include "gentl_xml/xml_enumeration.h"

#include <QJsonObject>

#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using namespace async_model;
using zentrova::app_logger;

namespace {

// An entry without a display name of its own shows its symbolic value ("Areascan"), not its node
// name ("EnumEntry_DeviceScanType_Areascan"), which the engine gives as the display name then.
QString entry_display(genapi::IEnumEntry* e) {
  genapi::INode* n = e->GetNode();
  const genapi::gcstring display = n->GetDisplayName();
  return display == n->GetName(false) ? to_qstring(e->GetSymbolic()) : to_qstring(display);
}

}  // namespace

QJsonArray toJsonArray(genapi::IEnumeration* value) {
  genapi::NodeList_t entries;
  value->GetEntries(entries);
  QJsonArray list;
  for (genapi::INode* n : entries) {
    const auto mode = n->GetAccessMode();
    // Entries that are not implemented, not available or write-only are left out, so the list can
    // differ between updates.
    if (mode != genapi::RO && mode != genapi::RW) continue;
    auto* e = dynamic_cast<genapi::IEnumEntry*>(n);
    if (!e || n->GetPrincipalInterfaceType() != genapi::intfIEnumEntry) continue;
    QJsonObject o;
    o["pname"] = to_qstring(e->GetSymbolic());
    o["display"] = entry_display(e);
    o["toolTip"] = to_qstring(n->GetToolTip());
    o["description"] = to_qstring(n->GetDescription());
    // QJsonValue takes qint64, which is a different type from a 64-bit long; without the cast the
    // choice of overload could be ambiguous.
    o["value"] = static_cast<qint64>(e->GetValue());
    list.append(o);
  }
  return list;
}

nenumeration::nenumeration(genapi::IEnumeration* value, item* parent)
    : node(value->GetNode(), parent, 19), m_value(value) {
  init_value_roles();
  try {
    m_value->GetEntries(m_entries);
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "read entries of {} failed: {}", getPath(), e.GetDescription());
    m_entries.clear();
  }
}

nenumeration::~nenumeration() {
  // Entry callbacks point at this item: none may outlive it.
  deregister_entries();
}

usr_t nenumeration::_updateSelf(bool) {
  usr_t r = begin_update();
  const QString kind = kind_for_access(access_mode(), {"label", nullptr, "enumeration"});
  auto& c = r[1];
  c[TypeRole] = kind;
  if (kind == "enumeration") c[ValueListRole] = toJsonArray(m_value);
  if (kind == "enumeration" || kind == "label") {
    // GenApi may give null, as when the value read matches no entry; the three roles then get
    // empty text.
    if (genapi::IEnumEntry* e = m_value->GetCurrentEntry(false, false)) {
      c[ValueRole] = QVariant::fromValue<qlonglong>(e->GetValue());
      c[PNameRole] = to_qstring(e->GetNode()->GetName(false));
      c[DisplayNameRole] = entry_display(e);
    } else {
      c[ValueRole] = QString("");
      c[PNameRole] = QString("");
      c[DisplayNameRole] = QString("");
    }
  }
  return finish_update(std::move(r));
}

void nenumeration::setValue(const QVariant& value) {
  if (!value.canConvert<qlonglong>()) {
    LOG_ERROR(app_logger(), "node: {} only accept integer", getPath());
    return;
  }
  bool ok = false;
  // canConvert judges by type alone: the text "abc" passes it and fails only here, while "12"
  // gives 12.
  const qlonglong v = value.toLongLong(&ok);
  if (!ok) {
    LOG_ERROR(app_logger(), "node: {} only accept integer", getPath());
    return;
  }
  LOG_INFO(app_logger(), "set node: {} as {}", getPath(), v);
  try {
    m_value->SetIntValue(v, true);
    invalidate_after_write();
    write_taken();
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "set node exception: {}", e.GetDescription());
    write_refused(e.GetDescription());
  }
}

void nenumeration::registerLlChanged(const callback_t& cb) {
  if (!m_entries_callbacks.empty()) {
    LOG_ERROR(app_logger(), "{} callback registered twice", getPath());
    return;
  }
  node::registerLlChanged(cb);
  // The lambda holds this item, so the handles are kept for deregister_entries. cbPostInsideLock
  // runs it with the node map's lock held, so it must not wait for a thread that needs that lock.
  for (genapi::INode* e : m_entries)
    m_entries_callbacks.push_back(genapi::Register(
        e, [this](genapi::INode* p) { _entryChangedCallback(p); }, genapi::cbPostInsideLock));
}

void nenumeration::unregisterLlChanged() {
  deregister_entries();
  node::unregisterLlChanged();
}

// Clearing the handles lets this run twice, as in unregisterLlChanged and then the destructor, and
// lets registerLlChanged pass its check again.
void nenumeration::deregister_entries() {
  for (auto h : m_entries_callbacks) genapi::Deregister(h);
  m_entries_callbacks.clear();
}

// A change of an entry (its availability) is a change of the enumeration.
void nenumeration::_entryChangedCallback(genapi::INode*) { _llChangedCallback(m_value->GetNode()); }

}  // namespace gentl_xml
