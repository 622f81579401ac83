/*
 * Builds a feature item from its list record and ties it to three flows: reads go through load(),
 * writes through set_value(), and change notices come back by way of the registry. The registry
 * finds items by the id the producer hands out at registration, so one notice can reach several
 * items of the same feature.
 */
#include "xml_node.h"

#include <map>
#include <mutex>
#include <unordered_set>

#include "legacy_log/viewer_logger.h"
#include "legacy_log/zt_check.h"
#include "xml_node_loader.h"
#include "xml_node_setter.h"
#include "xml_system.h"

namespace gentl_xml {

using zentrova::vlog;

namespace {
struct registry_t {
  std::mutex mutex;
  std::map<uint64_t, std::unordered_set<node*>> items;
};
registry_t& registry() {
  static registry_t r;
  return r;
}
}  // namespace

node::node(const zt_genapi::node_t& record, item* parent) : item(parent), m_record(record) {
  setPath(parent->path() + "/" + (record.name ? record.name : ""));
  setData(0, Qt::DisplayRole, detail::text_of(record.name));
  setData(0, async_model::TypeRole, QString("title"));
  setData(1, async_model::PathRole, QString::fromStdString(path()));
  setData(1, async_model::RefreshingRole, false);
  setData(1, async_model::TypeRole, QString("node"));
}

// The registry holds bare pointers, so the item must leave it before it is gone. Without a
// registration this does nothing.
node::~node() { unregisterLlChanged(); }

void node::registerLlChanged(ll_callback callback) {
  {
    std::lock_guard lock(registry().mutex);
    ZT_REQUIRE(!m_cb);
  }
  // The producer first, without the registry mutex (its lock comes first).
  uint64_t id = 0;
  const GC_ERROR rc = zt_cti::zt_node_register(handle(), m_record.name, &node::llChangedCallback, &id);
  // On failure m_cb stays empty, so the item works without notices and a later unregister returns
  // at once.
  if (rc < 0) {
    LOG_ERROR(vlog(), "register node callback failed {}, {}", m_record.name ? m_record.name : "", rc);
    return;
  }
  LOG_DEBUG(vlog(), "register node callback successed: {}", m_record.name);
  std::lock_guard lock(registry().mutex);
  m_id = id;
  m_cb = std::move(callback);
  registry().items[m_id].insert(this);
}

// Removes the item here only; the producer is not told and may still call with this id. Dropping
// the emptied set sends such a late notice to the not-found branch.
void node::unregisterLlChanged() {
  std::lock_guard lock(registry().mutex);
  if (!m_cb) return;
  auto found = registry().items.find(m_id);
  if (found != registry().items.end()) {
    found->second.erase(this);
    if (found->second.empty()) registry().items.erase(found);
  }
  m_cb = nullptr;
}

void node::llChangedCallback(void* id) {
  std::lock_guard lock(registry().mutex);
  // The pointer carries the id itself as a number and is never dereferenced.
  auto found = registry().items.find(reinterpret_cast<uint64_t>(id));
  if (found == registry().items.end()) {
    LOG_ERROR(vlog(), "can't find callback, should implement unregister in sdk");
    return;
  }
  for (node* n : found->second) {
    LOG_DEBUG(vlog(), "ll callback of {}", n->path());
    ZT_REQUIRE(n->m_cb);
    // The mutex is held and not recursive, so a callback must not register or unregister an item
    // on this thread.
    n->m_cb(n);
  }
}

QList<async_model::item*> node::_createChildren(int, int, int) {
  ZT_REQUIRE(0);  // a feature has no children
  return {};
}

int node::_updateSelf(async_model::item_data_t& datas) {
  load(datas[1], handle(), m_record.name, m_record.type);
  datas[0][Qt::DisplayRole] = detail::text_of(m_record.name);
  return 1;
}

bool node::_setData(int column, int role, const QVariant& value) {
  // Only the value role of column 1 stands for the feature; other cells answer true without a
  // producer call.
  if (column != 1 || role != async_model::ValueRole) return true;
  const std::string text = value.toString().toStdString();
  LOG_INFO(vlog(), "set node: {}, {}", path(), text);
  if (set_value(handle(), m_record.name, m_record.type, value)) return true;
  LOG_INFO(vlog(), "set node: {} to {} failed", path(), text);
  return false;
}

}  // namespace gentl_xml
