// One data stream of a device.
#pragma once

#include "gentl_model/gentl_module.h"

namespace gentl_model {

class datastream : public gentl_module {
 public:
  datastream(const async_model::cti_ptr& cti, const std::string& id, async_model::item* parent);
  ~datastream() override;
  void close() override;
  async_model::usr_t updateSelf(bool cached) override;
  async_model::ucr_t updateChildren(bool cached, bool force) override;
  const std::string& id() const noexcept { return m_id; }

 private:
  // The stream is opened with this id. The name shown is read from the open stream and falls back
  // to this id when it is empty.
  std::string m_id;
};

}  // namespace gentl_model
