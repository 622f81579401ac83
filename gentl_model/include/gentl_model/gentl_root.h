// Root of the module tree: one system item per loaded producer.  loadCti and
// unloadCti (GUI thread, never blocking) take effect at the next refresh,
// whose children update loads the producers on the model's pool thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "async_model/async_item.h"
#include "sdk_helper/cti_cdtor.h"

namespace gentl_model {

class root : public async_model::item {
 public:
  explicit root(async_model::item* parent = nullptr);
  ~root() override;

  // False (and logged) for an empty name: it names no file, and loading nothing as a producer
  // would leave a row that can never open.
  bool loadCti(const std::string& name);
  void unloadCti(const std::string& name);

  async_model::usr_t updateSelf(bool cached) override;
  async_model::ucr_t updateChildren(bool cached, bool force) override;

 protected:
  async_model::item_list _createChildren(int position, int count, int columns) override;

 private:
  std::vector<async_model::cti_ptr> m_ctis;
  std::mutex m_mutex;  // the two sets
  std::set<std::string> m_to_load;
  std::set<std::string> m_to_unload;
};

}  // namespace gentl_model
