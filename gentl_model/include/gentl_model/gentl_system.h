// A producer's system module (TL) in the module tree.
#pragma once

#include "gentl_model/gentl_module.h"

namespace gentl_model {

class system : public gentl_module {
 public:
  system(const async_model::cti_ptr& cti, async_model::item* parent);
  ~system() override;
  void close() override;
  async_model::usr_t updateSelf(bool cached) override;
  async_model::ucr_t updateChildren(bool cached, bool force) override;

 protected:
  async_model::item_list _createChildren(int position, int count, int columns) override;

 private:
  std::string getInterfaceId(uint32_t index) const;
  async_model::id_list m_if_ids;
  bool m_list_lost = false;    // a failed update removed the children: read the list next time
  bool m_open_failed = false;  // said once: a producer that failed to open is not asked again
};

}  // namespace gentl_model
