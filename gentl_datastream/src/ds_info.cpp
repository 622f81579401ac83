/*
 * Works out what a capture must know before it starts: the image size, the pixel format, the bytes
 * per buffer, and how many such buffers memory can hold. Small accessors turn an absent node or a
 * thrown GenApi exception into a plain false, and the loaders are built on them. With a camera
 * map, the loaders first copy camera values into the stream's map and then read them back, in that
 * order, because reads prefer the stream's map. Without one, load_stream_info takes what the
 * stream and the grabber can tell. The payload found then goes to buffer_count, which weighs it
 * against figures from /proc and the process limits.
 */
#include "gentl_datastream/ds_info.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>

#include <sys/resource.h>

#include "sdk_helper/zt_gentl_aux.h"
#include "vv_log/viewer_log.hpp"
#include "text/text.hpp"

namespace zentrova {

namespace {

// The node as interface I, or null when the map is empty, lacks it, or it is of another kind.
// The lookup itself is guarded: an empty map must not throw into the acquisition thread.
template <class I>
I* node_as(const genapi::CNodeMapRef& map, const std::string& name) {
  if (!map._IsInitialized()) return nullptr;
  try {
    // The cast gives null both for an unknown name and for a node of another kind, so callers need
    // a single null check.
    return dynamic_cast<I*>(map._GetNode(name));
  } catch (const std::exception& e) {
    LOG_WARNING(app_logger(), "{}", e.what());
    return nullptr;
  }
}

const char* describe(const std::exception& e) {
  if (auto* g = dynamic_cast<const genapi::GenericException*>(&e)) return g->GetDescription();
  return e.what();
}

// Cameras and grabbers spell the scan types with either case ("AreaScan", "Areascan"): the
// same type, whatever the case.
bool is_line_scan(const std::string& s) { return txt::iequals_ascii(s, "linescan"); }
bool is_area_scan(const std::string& s) { return txt::iequals_ascii(s, "areascan"); }

}  // namespace

// True means the command was issued without an exception. Its completion is not waited for.
bool exe_node(const genapi::CNodeMapRef& map, const std::string& name) {
  auto* n = node_as<genapi::ICommand>(map, name);
  if (!n) return false;
  try {
    n->Execute(true);
    return true;
  } catch (const std::exception& e) {
    LOG_WARNING(app_logger(), "{}", describe(e));
    return false;
  }
}

// `out` is written only on success, so a caller's default survives a failed read. The value may
// come from the node cache, since the second argument does not ask to bypass it.
bool get_integer(const genapi::CNodeMapRef& map, const std::string& name, uint64_t& out) {
  auto* n = node_as<genapi::IInteger>(map, name);
  if (!n) return false;
  try {
    out = static_cast<uint64_t>(n->GetValue(false, false));
    return true;
  } catch (const std::exception& e) {
    LOG_WARNING(app_logger(), "{}", describe(e));
    return false;
  }
}

bool set_integer(const genapi::CNodeMapRef& map, const std::string& name, int64_t value) {
  auto* n = node_as<genapi::IInteger>(map, name);
  if (!n) return false;
  try {
    // The write is verified, so a value outside the node's range or a node that is not writable
    // throws and ends up as false.
    n->SetValue(value, true);
    return true;
  } catch (const std::exception& e) {
    LOG_WARNING(app_logger(), "{}", describe(e));
    return false;
  }
}

bool get_enum(const genapi::CNodeMapRef& map, const std::string& name, std::string& out) {
  auto* n = node_as<genapi::IEnumeration>(map, name);
  if (!n) return false;
  try {
    auto* entry = n->GetCurrentEntry(false, false);
    if (!entry) return false;
    out = entry->GetSymbolic();
    return true;
  } catch (const std::exception& e) {
    LOG_WARNING(app_logger(), "{}", describe(e));
    return false;
  }
}

bool set_enum(const genapi::CNodeMapRef& map, const std::string& name, const std::string& symbolic) {
  auto* n = node_as<genapi::IEnumeration>(map, name);
  if (!n) return false;
  try {
    // The entry is looked up by name in the target map and written with that map's own number, so
    // two maps may number the same symbolic differently.
    auto* entry = n->GetEntryByName(symbolic);
    if (!entry) return false;
    n->SetIntValue(entry->GetValue(), true);
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR(app_logger(), "set enum {} to {} failed", name, symbolic);
    return false;
  }
}

void sync_integer(const genapi::CNodeMapRef& ds, const genapi::CNodeMapRef& rdev, const std::string& name) {
  uint64_t v = 0;
  if (!get_integer(rdev, name, v)) {
    LOG_ERROR(app_logger(), "get from rdev \"{}\": failed", name);
    return;
  }
  // The result is ignored on purpose: a stream map without this node is normal, and read_size then
  // falls back to the camera's value.
  set_integer(ds, name, static_cast<int64_t>(v));
}

void sync_enum(const genapi::CNodeMapRef& ds, const genapi::CNodeMapRef& rdev, const std::string& name) {
  std::string v;
  if (!get_enum(rdev, name, v)) {
    LOG_ERROR(app_logger(), "get from rdev \"{}\": failed", name);
    return;
  }
  set_enum(ds, name, v);
}

// The stream's own payload wins when it says it defines one; otherwise the camera's PayloadSize is
// used. `out` is set only when true is returned.
bool load_pl_size(const async_model::cti_ptr& cti, void* ds_handle, const genapi::CNodeMapRef& rdev, uint64_t& out) {
  bool8_t defines = 0;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = sizeof(defines);
  if (cti->DSGetInfo(ds_handle, STREAM_INFO_DEFINES_PAYLOADSIZE, &type, &defines, &size) != GC_ERR_SUCCESS) {
    LOG_ERROR(app_logger(), "get defines payload size failed: {}", cti->GCGetLastError());
    // A failed query counts as "not defined", which leads to the camera's PayloadSize below.
    defines = 0;
  }
  if (defines) {
    size_t payload = 0;
    // DSGetInfo takes the room in `size` and writes the used length back, so it must be set again
    // for the wider type.
    size = sizeof(payload);
    if (cti->DSGetInfo(ds_handle, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size) != GC_ERR_SUCCESS) {
      LOG_ERROR(app_logger(), "get payload size failed: {}", cti->GCGetLastError());
      return false;
    }
    out = payload;
    return true;
  }
  if (!get_integer(rdev, "PayloadSize", out)) {
    LOG_ERROR(app_logger(), "get {} from rdev: failed", "PayloadSize");
    return false;
  }
  return true;
}

namespace {

// Returns 0 when neither map has the node, which load_width_height reports as failure.
uint32_t read_size(const genapi::CNodeMapRef& ds, const genapi::CNodeMapRef& rdev, const std::string& name) {
  uint64_t v = 0;
  if (get_integer(ds, name, v)) {
    LOG_INFO(app_logger(), "get from ds \"{}\": {}", name, v);
    return static_cast<uint32_t>(v);
  }
  if (get_integer(rdev, name, v)) {
    // The normal road: a stream module describes no image (the producers' do not), the camera does.
    LOG_INFO(app_logger(), "get from rdev(not ds) \"{}\": {}", name, v);
    return static_cast<uint32_t>(v);
  }
  return 0;
}

bool read_enum_ds_or_rdev(const genapi::CNodeMapRef& ds, const genapi::CNodeMapRef& rdev, const std::string& name,
                          std::string& out) {
  if (get_enum(ds, name, out)) {
    LOG_INFO(app_logger(), "get from ds \"{}\": {}", name, out);
    return true;
  }
  if (get_enum(rdev, name, out)) {
    LOG_INFO(app_logger(), "get from rdev(not ds) \"{}\": {}", name, out);
    return true;
  }
  LOG_ERROR(app_logger(), "get \"{}\": failed", name);
  return false;
}

}  // namespace

// The height is settled in steps: the camera's value, then the grabber's scan type, which may
// replace or multiply it. A mismatch between the two scan types is only logged, and the grabber's
// type decides.
bool load_width_height(const genapi::CNodeMapRef& dev, const genapi::CNodeMapRef& ds, const genapi::CNodeMapRef& rdev,
                       uint32_t& width, uint32_t& height) {
  std::string camera_scan;
  const bool have_scan = get_enum(rdev, "DeviceScanType", camera_scan);
  if (!have_scan || is_area_scan(camera_scan)) {
    // This also resets a height multiplied by an earlier call. With a camera height of 1024 and 4
    // units, the stream's Height was left at 4096; read back without this copy, it would become
    // 16384.
    sync_integer(ds, rdev, "Height");
  } else if (!is_line_scan(camera_scan)) {
    LOG_ERROR(app_logger(), "unsupported DeviceScanType: {}", camera_scan);
  }
  height = read_size(ds, rdev, "Height");

  std::string dev_scan;
  if (get_enum(dev, "CameraScanType", dev_scan)) {
    if (!txt::iequals_ascii(dev_scan, camera_scan))
      LOG_WARNING(app_logger(), "incompatible: camera scan type({}) is different with device setting({})", camera_scan,
                  dev_scan);
    if (is_line_scan(dev_scan)) {
      uint64_t h = 0;
      if (get_integer(dev, "LineScanBufferHeight", h)) {
        LOG_INFO(app_logger(), "compatible: get LineScanBufferHeight from dev: {}", h);
        // For line scan the grabber's line count replaces the height outright, and it is not
        // written to the stream's map.
        height = static_cast<uint32_t>(h);
      } else {
        LOG_ERROR(app_logger(), "compatible: get LineScanBufferHeight from dev: failed");
      }
    } else if (is_area_scan(dev_scan)) {
      uint64_t units = 1;
      if (get_integer(dev, "AreaScanBufferUnitNum", units)) {
        // The grabber's buffer setting taken as it is: the normal road, not a warning.
        LOG_INFO(app_logger(), "compatible: get AreaScanBufferUnitNum from dev: {}", units);
        // One buffer holds `units` camera frames stacked: 1024 lines with 4 units give 4096.
        height = static_cast<uint32_t>(height * static_cast<uint32_t>(units));
        // The producers' stream modules have no Height: the capture sizes its buffers by
        // `height` all the same, so only a Height that refuses the value is an error.
        if (!node_as<genapi::IInteger>(ds, "Height"))
          LOG_INFO(app_logger(), "compatible: ds has no Height, the height {} is used", height);
        else if (!set_integer(ds, "Height", height))
          LOG_ERROR(app_logger(), "compatible: set Height ({}) to ds failed", height);
      } else {
        LOG_ERROR(app_logger(), "compatible: get AreaScanBufferUnitNum from dev: failed");
      }
    } else {
      LOG_ERROR(app_logger(), "compatible: unsupported CameraScanType: {}", dev_scan);
    }
  }

  uint64_t w = 0;
  if (get_integer(rdev, "Width", w))
    set_integer(ds, "Width", static_cast<int64_t>(w));
  else
    LOG_ERROR(app_logger(), "get from rdev \"{}\": failed", "Width");
  width = read_size(ds, rdev, "Width");
  return width != 0 && height != 0;
}

bool load_pixel_format(const genapi::CNodeMapRef& ds, const genapi::CNodeMapRef& rdev, std::string& out) {
  sync_enum(ds, rdev, "PixelFormat");
  if (!read_enum_ds_or_rdev(ds, rdev, "PixelFormat", out)) return false;
  sync_enum(ds, rdev, "DeviceTapGeometry");
  std::string taps;
  // The tap geometry itself is dropped, but it must be readable from one of the maps for the load
  // to succeed.
  return read_enum_ds_or_rdev(ds, rdev, "DeviceTapGeometry", taps);
}

// Only a missing payload is a failure here. Size and format may stay 0 and empty, because
// init_ds_buf takes them from the frames.
bool load_stream_info(const async_model::cti_ptr& cti, void* ds_handle, const genapi::CNodeMapRef& dev,
                      const genapi::CNodeMapRef& ds, uint32_t& width, uint32_t& height, std::string& fmt,
                      uint64_t& payload) {
  // Without a camera map the payload can only come from the stream.
  if (!load_pl_size(cti, ds_handle, genapi::CNodeMapRef(), payload)) {
    LOG_ERROR(app_logger(), "the camera has no description and the stream gives no payload size");
    return false;
  }
  uint64_t v = 0;
  width = get_integer(ds, "Width", v) || get_integer(dev, "Width", v) ? static_cast<uint32_t>(v) : 0;
  v = 0;
  height = get_integer(ds, "Height", v) || get_integer(dev, "Height", v) ? static_cast<uint32_t>(v) : 0;
  if (!get_enum(ds, "PixelFormat", fmt) && !get_enum(dev, "PixelFormat", fmt)) fmt.clear();
  LOG_INFO(app_logger(),
           "the camera has no description: payload {} from the stream; size {}x{}, format \"{}\" "
           "(0 and empty: as each frame says)",
           payload, width, height, fmt);
  return true;
}

// The request is raised to min_buffer_count and capped at max, then cut to what fits in nine
// tenths of free_ram. With 1,000,000,000 bytes free and a payload of 10,000,000 the limit is 90.
// The result can fall below min_buffer_count, or be 0 for a zero payload, so callers must check
// it. free_ram must stay below a ninth of the 64-bit range, or the product wraps.
uint32_t buffer_count(uint32_t request, uint64_t payload, uint32_t max, uint64_t free_ram) {
  const uint64_t n = std::min<uint64_t>(std::max(request, min_buffer_count), max);
  const uint64_t limit = payload ? free_ram * 9 / 10 / payload : 0;
  return static_cast<uint32_t>(std::min(n, limit));
}

namespace {

// A "Key:   1234 kB" line of /proc/self/status or /proc/meminfo in bytes (0 when absent).
uint64_t status_bytes(const std::string& status, const char* key) {
  const auto at = status.find(key);
  if (at == std::string::npos) return 0;
  uint64_t kb = 0;
  // Only digits up to the line's end are gathered, which skips the padding and the unit: "VmSize:
  // 1234 kB" gives 1234, returned as 1263616.
  for (size_t i = at + std::strlen(key); i < status.size() && status[i] != '\n'; ++i)
    if (status[i] >= '0' && status[i] <= '9') kb = kb * 10 + static_cast<uint64_t>(status[i] - '0');
  return kb * 1024;
}

// What is left under the soft limit. UINT64_MAX stands for no limit, or one that cannot be read,
// so that it drops out of a std::min; it must not reach buffer_count by itself.
uint64_t room_under(int resource, uint64_t used) {
  rlimit lim{};
  if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  const uint64_t cap = lim.rlim_cur;
  return cap > used ? cap - used : 0;
}

}  // namespace

uint64_t mappable_bytes() {
  std::ifstream in("/proc/self/status");
  const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Address space and data size are limited separately, and the tighter one counts. If the status
  // cannot be read, usage counts as 0 and the whole limit is taken as room.
  return std::min(room_under(RLIMIT_AS, status_bytes(status, "VmSize:")),
                  room_under(RLIMIT_DATA, status_bytes(status, "VmData:")));
}

uint64_t available_bytes(const std::string& meminfo) { return status_bytes(meminfo, "MemAvailable:"); }

uint64_t available_memory() {
  std::ifstream in("/proc/meminfo");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const uint64_t available = available_bytes(text);
  // A missing MemAvailable line reads as 0, and the free RAM figure is used instead.
  return available ? available : get_free_ram();
}

uint32_t buffer_count(uint32_t request, uint64_t payload, uint32_t max) {
  // Both bounds matter: a machine with plenty of RAM may still run the process under a small
  // ulimit. The min also keeps an unlimited UINT64_MAX out of the multiplication.
  return buffer_count(request, payload, max, std::min(available_memory(), mappable_bytes()));
}

}  // namespace zentrova
