// Generic event adapter: the payload goes to every port node whose EventID equals the event's id.
#include "genapi/event_adapter.h"
#include "node_map_impl.h"
#include "nodes.h"

namespace genapi {

void CEventAdapterGeneric::DeliverMessage(const uint8_t* data, uint32_t size, uint64_t event_id) {
  auto* map = dynamic_cast<detail::NodeMapImpl*>(node_map_);
  if (!map) GENAPI_THROW(LogicalErrorException, "Event adapter without node map");
  if (!data && size) GENAPI_THROW(InvalidArgumentException, "Event data missing");
  detail::MapGuard g(map);
  for (detail::PortNode* p : map->ports())
    if (p->has_event_id() && p->GetEventID() == event_id) p->attach_event_data(data, size);
}

}  // namespace genapi
