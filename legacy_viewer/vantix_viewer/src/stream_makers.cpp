#include "stream_makers.h"

#include "async_item.h"
#include "ds_capture.h"
#include "ds_saver.h"

namespace zentrova {

// A stream's capture acquires through the device, its remote port (the camera's features) and the
// stream module's handles; the saver writes that capture's frames and is its child.
gentl_combo::stream_makers stream_makers_of_program() {
  gentl_combo::stream_makers makers;
  makers.capture = [](const gentl_combo::stream_items& items, QObject* parent) -> std::unique_ptr<QObject> {
    return std::make_unique<ds_capture>(items.device->handle(), items.port->handle(), items.stream->handle(), parent);
  };
  makers.saver = [](QObject* capture) -> std::unique_ptr<QObject> {
    return std::make_unique<ds_saver>(static_cast<ds_capture*>(capture));
  };
  return makers;
}

}  // namespace zentrova
