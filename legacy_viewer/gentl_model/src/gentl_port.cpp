#include "gentl_module.h"

#include <algorithm>
#include <cstring>

#include "legacy_log/viewer_logger.h"
#include "legacy_log/zt_check.h"

namespace gentl_model {

using zentrova::vlog;

port::port(item* parent) : item(parent) {
  setPath(parent->path() + "/port");
  initItemRoles(this, "port");
}

port::~port() { _destroy(); }

namespace {

// The camera's own model name, read through its port; empty when it has none.
std::string camera_model(PORT_HANDLE h) {
  char buffer[256] = {};
  size_t size = sizeof buffer - 1;
  if (zt_cti::zt_genapi_get_string(h, "DeviceModelName", buffer, &size) < 0) return {};
  return std::string(buffer, ::strnlen(buffer, std::min(size, sizeof buffer - 1)));
}

}  // namespace

// The remote device port; its row shows the camera's model name: the producer's, else the
// camera's own feature, else what the port is: "camera", or "no camera port" when the producer
// gives none (a Camera Link camera that answers no serial control still streams).
int port::_updateSelf(async_model::item_data_t& datas) {
  if (m_hPort) return 0;
  DEV_HANDLE dev = parent()->handle();
  PORT_HANDLE h = nullptr;
  if (const GC_ERROR rc = zt_cti::DevGetPort(dev, &h); rc == GC_ERR_NOT_AVAILABLE) {
    // The producer has no camera port to give (a Camera Link camera without serial control);
    // the device still streams, so the row stays and says so.
    h = nullptr;
    LOG_INFO(vlog(), "{}: no camera port: {}", path(), zt_cti::last_error_text());
  } else if (rc != GC_ERR_SUCCESS) {
    LOG_ERROR(vlog(), "open {} failed {}", path(), rc);
    return rc;
  }
  const auto name = detail::read_text([&](char* b, size_t* s) {
    INFO_DATATYPE type = 0;
    return zt_cti::DevGetInfo(dev, DEVICE_INFO_MODEL, &type, b, s);
  });
  if (name.code != 0) {
    LOG_ERROR(vlog(), "get name of {} failed {}", path(), name.code);
    return name.code;
  }
  m_hPort = h;
  std::string shown = name.text;
  if (shown.empty() && h) shown = camera_model(h);
  if (shown.empty()) shown = h ? "camera" : "no camera port";
  detail::set_name(datas, shown);
  return 1;
}

// The port belongs to its device and has no close call; the handle stays.
void port::_destroy() { ZT_REQUIRE(childCount() == 0); }

}  // namespace gentl_model
