/*
 * Loads a module's GenICam description into a node map over its port, offers the features below
 * Root as child items, and keeps them current by polling and by events. updateSelf does the
 * loading, then hooks up the events and starts the poll thread; once m_url is filled, later
 * refreshes only poll. updateChildren and _createChildren build the items from that same map.
 * Teardown stops the thread and the events first, because both work on the map, and only then cuts
 * the map off the port accessor.
 */
#include "gentl_xml/xml_system.h"

#include <algorithm>
#include <functional>

#include "gentl_xml/xml_description.h"
#include "gentl_xml/xml_node.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_xml {

using namespace async_model;
using zentrova::app_logger;

system::system(cti_ptr cti, void* port, std::shared_ptr<gentl_event::event_manager> evt_mgr, std::string name,
               bool flatten_root, item* parent)
    : item(parent),
      m_cti(std::move(cti)),
      m_port(port),
      m_name(std::move(name)),
      m_evt_mgr(std::move(evt_mgr)),
      m_accessor(std::make_unique<xml_accessor>(m_cti, m_port, m_name)),
      m_last_poll(std::chrono::steady_clock::now()) {
  if (flatten_root) m_root.emplace(root_category{});
  setDataUnchecked(0, PathRole, QString(""));
  setDataUnchecked(0, DisplayNameRole, QString("XmlProxy"));
  setDataUnchecked(0, TypeRole, QString("title"));
  setDataUnchecked(0, InitializedRole, false);
  setDataUnchecked(1, RefreshingRole, false);
  setDataUnchecked(1, TypeRole, QString("placeholder"));
}

system::~system() {
  stop_polling();
  unregister_events();
  m_root.reset();
  m_evt_adapter.reset();
  // Swapping with an empty reference means nodemap() hands out nothing usable from here on, while
  // the old map is taken apart without holding the lock.
  genapi::CNodeMapRef map("Device");
  {
    std::lock_guard l(m_map_mutex);
    std::swap(map, m_nodemap);
  }
  // Copies of the node map may outlive this root (saved for a later save or
  // load, or held by an acquisition): cut them off the accessor before it
  // goes, so they fail with "not connected" instead of reading through a
  // deleted port.
  disconnect_port(map, m_accessor.get());
  m_accessor.reset();
}

// Clears only those ports that still point at the given accessor, so a port connected to something
// else keeps its connection. GenApi errors are logged and not passed on, because the destructor
// calls this and an exception leaving it would end the process.
void system::disconnect_port(const genapi::CNodeMapRef& map, genapi::IPort* port) {
  if (!map._IsInitialized()) return;
  try {
    genapi::NodeList_t nodes;
    map._GetNodes(nodes);
    for (genapi::INode* n : nodes)
      if (auto* p = dynamic_cast<genapi::IPortConstruct*>(n); p && p->GetPortImpl() == port) p->SetPortImpl(nullptr);
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "{} disconnect port failed: {}", m_name, e.GetDescription());
  }
}

genapi::CNodeMapRef system::nodemap() const {
  std::lock_guard l(m_map_mutex);
  return m_nodemap;
}

int system::update_xml_data() {
  // Every attempt builds a fresh node map, so a load that failed half way can be retried.
  genapi::CNodeMapRef map("Device");
  // A failed load returns before the swap, so m_nodemap keeps what it held.
  if (!load_description(*m_cti, m_port, m_name, map, *m_accessor, m_url)) return -1;
  {
    std::lock_guard l(m_map_mutex);
    std::swap(map, m_nodemap);
  }
  disconnect_port(map, m_accessor.get());  // an earlier attempt's map
  return 1;
}

// Tells GenApi how many milliseconds have passed since the previous poll, so that nodes whose
// polling time has run out are invalidated. Calls 300 ms and 500 ms after the last reset pass on
// 300 and then 200. The lock covers only the clock and is released before Poll runs.
void system::poll() {
  int64_t elapsed = 0;
  {
    // Each stretch of time is handed to Poll once, whichever thread polls.
    std::lock_guard l(m_poll_mutex);
    const auto now = std::chrono::steady_clock::now();
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last_poll).count();
    m_last_poll = now;
  }
  if (auto* map = m_nodemap._Ptr()) map->Poll(elapsed);
}

void system::start_polling() {
  int64_t shortest = -1;
  genapi::NodeList_t nodes;
  m_nodemap._GetNodes(nodes);
  for (genapi::INode* n : nodes) {
    const int64_t t = n->GetPollingTime();
    // A polling time of zero or below means the node is not polled; if no node has a positive one,
    // no thread is started.
    if (t > 0 && (shortest < 0 || t < shortest)) shortest = t;
  }
  if (shortest < 0) return;
  // A shortest time of 10 ms is raised to 50 ms, 200 ms stays as it is, and anything above a
  // minute is cut to a minute.
  const auto period = std::chrono::milliseconds(std::clamp<int64_t>(shortest, 50, 60000));
  std::lock_guard l(m_poll_mutex);
  // At most one thread runs, and once stop_polling has set the flag no new one can start.
  if (m_poller.joinable() || m_poll_stop) return;
  m_poller = std::thread([this, period] {
    std::unique_lock l(m_poll_mutex);
    // A timeout yields false and leads to one poll; true means stop was requested. The lock is
    // given up during the poll because poll() takes m_poll_mutex itself.
    while (!m_poll_cv.wait_for(l, period, [&] { return m_poll_stop; })) {
      l.unlock();
      try {
        poll();
      } catch (const genapi::GenericException& e) {
        LOG_DEBUG(app_logger(), "{} poll failed: {}", m_name, e.GetDescription());
      }
      l.lock();
    }
  });
}

void system::stop_polling() {
  std::thread poller;
  {
    std::lock_guard l(m_poll_mutex);
    m_poll_stop = true;
    // The thread is moved out under the lock but joined after it, since the loop needs the mutex
    // to see the flag and leave. A second call, as from close() and then the destructor, finds
    // nothing to join.
    poller = std::move(m_poller);
  }
  m_poll_cv.notify_all();
  if (poller.joinable()) poller.join();
}

void system::close() {
  stop_polling();
  item::close();
}

usr_t system::updateSelf(bool) {
  try {
    if (!m_url.empty()) {
      poll();
      return {};
    }
    if (update_xml_data() != 1) {
      m_url.clear();
      LOG_ERROR(app_logger(), "update xml data failed");
      return {};
    }
    if (m_root) {
      // With a flattened root the features of Root become direct children, so a map without that
      // category counts as a failed load. Clearing m_url makes the next refresh load again.
      m_root->category = dynamic_cast<genapi::ICategory*>(m_nodemap._GetNode("Root"));
      if (!m_root->category) {
        LOG_ERROR(app_logger(), "get root category failed");
        m_url.clear();
        return {};
      }
    }
    // The adapter has to exist before the events are registered, because on_module_event delivers
    // through it.
    m_evt_adapter = std::make_unique<genapi::CEventAdapterGeneric>(m_nodemap._Ptr());
    register_events();
    {
      std::lock_guard l(m_poll_mutex);
      // Restarting the clock keeps the time before the load out of the first poll.
      m_last_poll = std::chrono::steady_clock::now();
    }
    start_polling();
    usr_t r;
    r[0][DisplayNameRole] = QString("X");
    r[0][InitializedRole] = true;
    return r;
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "{} refresh failed: {}", m_name, e.GetDescription());
  }
  return {};
}

// Compares only the number of children: one per feature with a flattened root, otherwise one for
// Root itself. If the number differs, first lists all old positions and second all new ones; going
// from 0 to 3 children gives an empty first and 0, 1, 2 in second.
ucr_t system::updateChildren(bool, bool) {
  int n = 0;
  try {
    if (m_root) {
      if (m_root->category) {
        m_root->category->GetFeatures(m_root->features);
        n = static_cast<int>(m_root->features.size());
      }
    } else if (!m_url.empty() && m_nodemap._GetNode("Root")) {
      n = 1;
    }
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "{} refresh failed: {}", m_name, e.GetDescription());
    return {};
  }
  if (n == childCount()) return {};
  ucr_t r;
  for (int i = 0; i < childCount(); ++i) r.first.push_back(i);
  for (int i = 0; i < n; ++i) r.second.push_back(i);
  return r;
}

item_list system::_createChildren(int position, int count, int) {
  // Children are made one at a time and only at the end. The feature list indexed below is the one
  // updateChildren fetched.
  if (position != childCount() || count != 1) return {};
  if (m_root) {
    if (!m_root->category || position >= static_cast<int>(m_root->features.size())) return {};
    return {create_node(m_root->features[static_cast<std::size_t>(position)]->GetNode(), this)};
  }
  genapi::INode* root = position == 0 ? m_nodemap._GetNode("Root") : nullptr;
  if (!root) return {};
  return {create_node(root, this)};
}

void system::register_events() {
  if (!m_evt_mgr) return;
  // Dropping earlier registrations keeps a repeated call from delivering each event twice. The
  // callbacks hold a plain this pointer, so they must be unregistered before the object goes.
  unregister_events();
  m_evt_handles.push_back(m_evt_mgr->appendModule(std::bind_front(&system::on_module_event, this)));
  m_evt_handles.push_back(m_evt_mgr->appendFeatureInvalidate(std::bind_front(&system::on_feature_invalidate, this)));
  m_evt_handles.push_back(m_evt_mgr->appendFeatureChange(std::bind_front(&system::on_feature_change, this)));
  m_evt_handles.push_back(m_evt_mgr->appendRemoteDevice(std::bind_front(&system::on_remote_device_event, this)));
}

void system::unregister_events() {
  if (m_evt_mgr)
    for (auto h : m_evt_handles) m_evt_mgr->unregister(h);
  m_evt_handles.clear();
}

// The waiters do not catch: no GenApi error may leave these callbacks.
void system::on_feature_invalidate(const std::string_view& name) {
  LOG_DEBUG(app_logger(), "{} invalidate feature: {}", m_name, name);
  try {
    if (auto* n = m_nodemap._GetNode(std::string(name))) n->InvalidateNode();
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "{} invalidate feature {} failed: {}", m_name, name, e.GetDescription());
  }
}

void system::on_feature_change(const std::string_view& name, const std::string_view& value) {
  try {
    // An unknown name and a node without a value both end as null here and are passed over.
    if (auto* v = dynamic_cast<genapi::IValue*>(m_nodemap._GetNode(std::string(name))))
      v->FromString(std::string(value), true);
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "{} change feature {} to {} failed: {}", m_name, name, value, e.GetDescription());
  }
}

void system::on_module_event(uint64_t id, const std::span<unsigned char>& data) {
  try {
    if (m_evt_adapter) m_evt_adapter->DeliverMessage(data.data(), static_cast<uint32_t>(data.size()), id);
  } catch (const genapi::GenericException& e) {
    LOG_ERROR(app_logger(), "{} event {:#X} failed: {}", m_name, id, e.GetDescription());
  }
}

void system::on_remote_device_event(uint64_t id, const std::span<unsigned char>& data) { on_module_event(id, data); }

}  // namespace gentl_xml
