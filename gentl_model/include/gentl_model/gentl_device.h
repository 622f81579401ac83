// One device of an interface: row 0 its remote device, rows 1..n its streams.
#pragma once

#include "gentl_model/gentl_module.h"

namespace gentl_model {

class device : public gentl_module {
 public:
  device(const async_model::cti_ptr& cti, const std::string& id, async_model::item* parent);
  ~device() override;
  void close() override;
  async_model::usr_t updateSelf(bool cached) override;
  async_model::ucr_t updateChildren(bool cached, bool force) override;
  const std::string& id() const noexcept { return m_id; }

 protected:
  async_model::item_list _createChildren(int position, int count, int columns) override;

 private:
  std::string getStreamId(uint32_t index) const;
  std::string m_id;
  async_model::id_list m_stream_ids;  // as the last children update read them
};

}  // namespace gentl_model
