// The remote device (camera) of a device, reached through the device's port.
#pragma once

#include <mutex>
#include <string>

#include "gentl_model/gentl_module.h"

namespace gentl_model {

class rmt_dev : public gentl_module {
 public:
  rmt_dev(const async_model::cti_ptr& cti, async_model::item* parent);
  ~rmt_dev() override;
  // Forgets the port handle (a port is not closed).
  void close() override;
  async_model::usr_t updateSelf(bool cached) override;
  async_model::ucr_t updateChildren(bool cached, bool force) override;

  // The producer's words when it has no port to give for this camera (DevGetPort answered
  // GC_ERR_NOT_AVAILABLE, e.g. a camera without a control protocol): the row stays closed, is
  // named by its device's ID, and the device's streams still run without the camera's features.
  // "" while the producer gives a port or has not been asked. Any thread.
  std::string no_port_reason() const;

 private:
  async_model::usr_t without_port();
  // The ID of the device above, the camera's name when it has none of its own.
  std::string parent_device_id() const;

  std::string m_id = "remote_device";
  mutable std::mutex m_reason_mutex;  // m_no_port_reason: set on the pool thread, read by the GUI
  std::string m_no_port_reason;
};

}  // namespace gentl_model
