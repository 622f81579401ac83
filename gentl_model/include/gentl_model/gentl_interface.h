// One interface (card) of a producer in the module tree.
#pragma once

#include "gentl_model/gentl_module.h"

namespace gentl_model {

class interface : public gentl_module {
 public:
  interface(const async_model::cti_ptr& cti, const std::string& id, async_model::item* parent);
  ~interface() override;
  void close() override;
  async_model::usr_t updateSelf(bool cached) override;
  async_model::ucr_t updateChildren(bool cached, bool force) override;
  // The reference points into this item, so copy the id to keep it beyond the item's life.
  const std::string& id() const noexcept { return m_id; }

 protected:
  async_model::item_list _createChildren(int position, int count, int columns) override;

 private:
  // Being const, it cannot fill m_dev_ids; the caller has to store the id it returns.
  std::string getDeviceId(uint32_t index) const;
  std::string m_id;
  async_model::id_list m_dev_ids;
};

}  // namespace gentl_model
