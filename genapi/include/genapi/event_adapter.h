// Event adapters hand event data to the port nodes whose EventID matches, then invalidate every node
// that reads through those ports, so feature reads see the event's payload.
#pragma once

#include <cstdint>

#include "genapi/interfaces.h"

namespace genapi {

class CEventAdapterGeneric {
 public:
  explicit CEventAdapterGeneric(INodeMap* node_map = nullptr) : node_map_(node_map) {}
  void AttachNodeMap(INodeMap* node_map) { node_map_ = node_map; }
  void DetachNodeMap() { node_map_ = nullptr; }
  // The event's payload (addresses in the event port start at 0 of data) and its event id.
  void DeliverMessage(const uint8_t* data, uint32_t size, uint64_t event_id);

 private:
  INodeMap* node_map_;
};

}  // namespace genapi
