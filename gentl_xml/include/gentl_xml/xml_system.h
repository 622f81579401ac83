// The root of one feature tree: the GenApi features of one GenTL module port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "async_model/async_item.h"
#include "genapi/genapi.h"
#include "gentl_event/gentl_event.h"
#include "gentl_xml/xml_accessor.h"

namespace gentl_xml {

class system : public async_model::item {
 public:
  system(async_model::cti_ptr cti, void* port, std::shared_ptr<gentl_event::event_manager> evt_mgr, std::string name,
         bool flatten_root, async_model::item* parent);
  ~system() override;

  // First call loads the description (again after a failure); later calls poll the node map.
  // A node map with features that carry a polling time is polled by a thread of the root too, at
  // their shortest polling time, so they are read again whether or not the tree is refreshed;
  // the features that changed refresh their items.
  async_model::usr_t updateSelf(bool cached) override;
  // Stops the polling before the module's port goes.
  void close() override;
  async_model::ucr_t updateChildren(bool cached, bool force) override;

  void* port() const noexcept { return m_port; }
  async_model::cti_ptr cti() const { return m_cti; }
  // The node map; empty until the first successful load.
  genapi::CNodeMapRef nodemap() const;

 protected:
  async_model::item_list _createChildren(int position, int count, int columns) override;

 private:
  int update_xml_data();
  void disconnect_port(const genapi::CNodeMapRef& map, genapi::IPort* port);
  void register_events();
  void unregister_events();
  void on_feature_invalidate(const std::string_view& name);
  void on_feature_change(const std::string_view& name, const std::string_view& value);
  void on_module_event(uint64_t id, const std::span<unsigned char>& data);
  void on_remote_device_event(uint64_t id, const std::span<unsigned char>& data);
  void poll();
  void start_polling();
  void stop_polling();

  struct root_category {
    genapi::ICategory* category = nullptr;
    genapi::FeatureList_t features;
  };

  async_model::cti_ptr m_cti;
  void* m_port;
  std::string m_name;
  std::shared_ptr<gentl_event::event_manager> m_evt_mgr;
  std::unique_ptr<xml_accessor> m_accessor;
  std::string m_url;
  mutable std::mutex m_map_mutex;  // m_nodemap is replaced by a retried load
  genapi::CNodeMapRef m_nodemap{"Device"};
  std::unique_ptr<genapi::CEventAdapterGeneric> m_evt_adapter;
  std::vector<gentl_event::event_handle> m_evt_handles;
  std::optional<root_category> m_root;
  std::mutex m_poll_mutex;  // the time of the last poll, the poller's state
  std::chrono::steady_clock::time_point m_last_poll;
  std::condition_variable m_poll_cv;
  std::thread m_poller;
  bool m_poll_stop = false;
};

}  // namespace gentl_xml
