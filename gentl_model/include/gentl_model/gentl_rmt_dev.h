// The remote device (camera) of a device, reached through the device's port.
#pragma once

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

private:
    std::string m_id = "remote_device";
};

}  // namespace gentl_model
