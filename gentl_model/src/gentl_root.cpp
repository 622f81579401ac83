/*
 * Keeps the list of producers and gives each one a system item. loadCti and unloadCti only queue
 * names under the mutex; the next updateChildren takes both queues, changes m_ctis and reports the
 * rows removed and added. _createChildren then builds the systems from m_ctis by row.
 */
#include "gentl_model/gentl_root.h"

#include <algorithm>

#include "gentl_model/gentl_system.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_model {

using namespace async_model;

root::root(item* parent) : item(parent) {
  setDataUnchecked(0, DisplayNameRole, QString());
  setDataUnchecked(0, RefreshingRole, false);
  setDataUnchecked(0, TypeRole, QString("root"));
  setDataUnchecked(0, InitializedRole, false);
  setDataUnchecked(0, PathRole, QString());
}

root::~root() {
  {
    std::lock_guard lock(m_mutex);
    m_to_load.clear();
    m_to_unload.clear();
  }
  m_ctis.clear();
}

// True means queued, not loaded. The queue is a set, so a repeated name counts once and the names
// load in sorted order.
bool root::loadCti(const std::string& name) {
  if (name.find_first_not_of(" \t\r\n") == std::string::npos) {
    LOG_ERROR(zentrova::app_logger(), "load cti: no producer file named, nothing loaded");
    return false;
  }
  std::lock_guard lock(m_mutex);
  m_to_load.insert(name);
  return true;
}

void root::unloadCti(const std::string& name) {
  std::lock_guard lock(m_mutex);
  m_to_unload.insert(name);
}

usr_t root::updateSelf(bool) { return {{0, {{InitializedRole, true}}}}; }

ucr_t root::updateChildren(bool, bool) {
  std::set<std::string> unload, load;
  {
    // Swapping keeps the lock short; a request made after it waits for the next update.
    std::lock_guard lock(m_mutex);
    unload.swap(m_to_unload);
    load.swap(m_to_load);
  }
  ucr_t result;
  for (std::size_t i = 0; i < m_ctis.size(); ++i)
    if (unload.count(m_ctis[i]->name())) result.first.push_back(static_cast<int>(i));
  // Erased from the back so that the smaller row numbers stay right: for rows 0 and 2, row 2 goes
  // first.
  for (auto r = result.first.rbegin(); r != result.first.rend(); ++r) m_ctis.erase(m_ctis.begin() + *r);
  // Loading comes after unloading, so a name in both queues is released and added afresh at the
  // end. With [a, b], unloading and loading "a" removes row 0 and adds row 1.
  for (const auto& name : load) {
    // A second copy of a loaded producer would initialise and close one
    // library twice and give two items the same paths.
    const bool loaded = std::any_of(m_ctis.begin(), m_ctis.end(), [&](const cti_ptr& c) { return c->name() == name; });
    if (loaded) {
      LOG_WARNING(zentrova::app_logger(), "{} is loaded already, not loaded again", name);
      continue;
    }
    m_ctis.push_back(std::make_shared<zentrova::cti>(name));
    result.second.push_back(static_cast<int>(m_ctis.size()) - 1);
  }
  return result;
}

item_list root::_createChildren(int position, int count, int) {
  item_list made;
  for (int i = 0; i < count; ++i) {
    const auto row = static_cast<std::size_t>(position + i);
    if (row < m_ctis.size()) made.push_back(new system(m_ctis[row], this));
  }
  return made;
}

}  // namespace gentl_model
