/*
 * Binds a producer's exports into a table of function pointers and builds on it the steps the
 * tools share: finding a device by number, ending a stream and wording an error. load comes first,
 * since find_device and close_stream call straight through the table. The pointers hold only while
 * the library is loaded, so unload clears them together with the handle. Errors are worded from
 * the numeric code, its name and, where they match, the producer's own words.
 */
#include "producer_library.h"

#include "tool_options.h"

#include "os_library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tools {

// Whatever was loaded before is dropped first, so a failed load leaves nothing bound. path keeps
// the name that was tried, even after a failure.
bool producer_library::load(const std::string& cti, std::string& error) {
  unload();
  path = cti;
  handle = os_load_library(cti, error);
  if (!handle) return false;
#define ZT_BIND(name, args) name = reinterpret_cast<P##name>(os_symbol(handle, #name));
  // Each entry is looked up under its own name and cast to the type of that name with a P in
  // front. A missing export leaves null, which the checks below look for.
  ZT_GENTL_FUNCTIONS(ZT_BIND)
#undef ZT_BIND
  zt_get_node_info = reinterpret_cast<decltype(zt_get_node_info)>(os_symbol(handle, "zt_get_node_info"));
  zt_genapi_get_string = reinterpret_cast<decltype(zt_genapi_get_string)>(os_symbol(handle, "zt_genapi_get_string"));
  zt_genapi_set_string = reinterpret_cast<decltype(zt_genapi_set_string)>(os_symbol(handle, "zt_genapi_set_string"));
  zt_genapi_call_command =
      reinterpret_cast<decltype(zt_genapi_call_command)>(os_symbol(handle, "zt_genapi_call_command"));
  // The few a consumer cannot do without; the rest may be missing in older producers.
#define ZT_REQUIRE(name)                                       \
  if (!name) {                                                 \
    error = cti + " is not a GenTL producer: it lacks " #name; \
    unload();                                                  \
    return false;                                              \
  }
  // The first name missing ends the load; unload then also clears the pointers that were bound.
  ZT_REQUIRE(GCInitLib)
  ZT_REQUIRE(GCCloseLib)
  ZT_REQUIRE(GCGetInfo)
  ZT_REQUIRE(TLOpen)
  ZT_REQUIRE(TLClose)
#undef ZT_REQUIRE
  return true;
}

// May be called again or before any load: the handle is null then and os_unload_library skips it.
// The destructor relies on this. GCCloseLib is not called here.
void producer_library::unload() {
  os_unload_library(handle);
  handle = nullptr;
#define ZT_CLEAR(name, args) name = nullptr;
  ZT_GENTL_FUNCTIONS(ZT_CLEAR)
#undef ZT_CLEAR
  zt_get_node_info = nullptr;
  zt_genapi_get_string = nullptr;
  zt_genapi_set_string = nullptr;
  zt_genapi_call_command = nullptr;
}

std::string producer_library::last_error_words(GC_ERROR code) const {
  if (!GCGetLastError) return {};
  GC_ERROR last = 0;
  size_t size = 0;
  // The first call passes no buffer and only asks for the size. An empty text, or one above 1 MiB
  // (1u << 20), is given up before anything is allocated.
  if (GCGetLastError(&last, nullptr, &size) != GC_ERR_SUCCESS || size == 0 || size > (1u << 20)) return {};
  // One zero byte beyond the reported size ends the text even when the producer counts no
  // terminator.
  std::vector<char> buffer(size + 1, '\0');
  // The producer remembers just its latest error; if that is not `code`, its words belong to some
  // other call and would mislead.
  if (GCGetLastError(&last, buffer.data(), &size) != GC_ERR_SUCCESS || last != code) return {};
  return buffer.data();
}

std::string producer_library::error_text(GC_ERROR code) const {
  std::string text = std::to_string(code) + " " + error_name(code);
  const std::string words = last_error_words(code);
  if (!words.empty()) text += " (" + words + ")";
  return text;
}

// On success the interface stays open and the caller has to close it; interfaces passed on the way
// are closed again. iface and device_id are written only on success.
bool find_device(const producer_library& p, TL_HANDLE tl, uint32_t index, IF_HANDLE& iface, std::string& device_id,
                 std::string& error) {
  bool8_t changed = 0;
  // GenTL answers counts and IDs from the list of the last update, so the update has to come
  // before them. The last argument is a timeout in milliseconds.
  p.TLUpdateInterfaceList(tl, &changed, 1000);
  uint32_t interfaces = 0;
  if (const GC_ERROR rc = p.TLGetNumInterfaces(tl, &interfaces); rc != GC_ERR_SUCCESS) {
    error = "TLGetNumInterfaces failed: " + p.error_text(rc);
    return false;
  }
  if (interfaces == 0) {
    error = no_card_hint();
    return false;
  }
  uint32_t wanted = index, total = 0;
  for (uint32_t i = 0; i < interfaces; ++i) {
    char id[256] = {};
    size_t size = sizeof id;
    if (p.TLGetInterfaceID(tl, i, id, &size) != GC_ERR_SUCCESS) continue;
    IF_HANDLE h = nullptr;
    // An interface that does not open would shift the numbers of the devices after it.
    if (const GC_ERROR rc = p.TLOpenInterface(tl, id, &h); rc != GC_ERR_SUCCESS) {
      error = std::string("interface ") + id + " cannot be opened: " + p.error_text(rc);
      return false;
    }
    p.IFUpdateDeviceList(h, &changed, 3000);
    // Starts at 0, so an interface whose count cannot be read adds no devices.
    uint32_t devices = 0;
    p.IFGetNumDevices(h, &devices);
    total += devices;
    if (wanted < devices) {
      char did[256] = {};
      size = sizeof did;
      if (p.IFGetDeviceID(h, wanted, did, &size) == GC_ERR_SUCCESS) {
        device_id = did;
        iface = h;
        return true;
      }
    }
    // What is left is the position within the interfaces still to come. With 2 devices on the
    // first interface and 3 on the second, index 3 becomes 1 here and picks the second device of
    // the second interface.
    wanted -= std::min(wanted, devices);
    p.IFClose(h);
  }
  // The case of no devices is told apart first, as total - 1 would wrap around at 0.
  error = total == 0 ? "no camera found on the " + std::to_string(interfaces) + " interfaces"
                     : "no device " + std::to_string(index) + " (devices 0 to " + std::to_string(total - 1) + ")";
  return false;
}

// The order matters: discarding takes the buffers out of the queues before they are revoked, and
// they are revoked while the stream they belong to is still open. Return codes are ignored so that
// a failing step does not keep the later ones from running.
void close_stream(const producer_library& p, DS_HANDLE ds, bool event, const std::vector<BUFFER_HANDLE>& buffers) {
  if (!ds) return;
  if (event) p.GCUnregisterEvent(ds, EVENT_NEW_BUFFER);
  p.DSFlushQueue(ds, ACQ_QUEUE_ALL_DISCARD);
  for (BUFFER_HANDLE b : buffers) p.DSRevokeBuffer(ds, b, nullptr, nullptr);
  p.DSClose(ds);
}

// The texts are literals, so the caller frees nothing. Unlisted codes share one text, which is why
// error_text puts the number in front.
const char* error_name(GC_ERROR code) {
  switch (code) {
    case GC_ERR_SUCCESS: return "GC_ERR_SUCCESS";
    case GC_ERR_ERROR: return "GC_ERR_ERROR";
    case GC_ERR_NOT_INITIALIZED: return "GC_ERR_NOT_INITIALIZED";
    case GC_ERR_NOT_IMPLEMENTED: return "GC_ERR_NOT_IMPLEMENTED";
    case GC_ERR_RESOURCE_IN_USE: return "GC_ERR_RESOURCE_IN_USE";
    case GC_ERR_ACCESS_DENIED: return "GC_ERR_ACCESS_DENIED";
    case GC_ERR_INVALID_HANDLE: return "GC_ERR_INVALID_HANDLE";
    case GC_ERR_INVALID_ID: return "GC_ERR_INVALID_ID";
    case GC_ERR_NO_DATA: return "GC_ERR_NO_DATA";
    case GC_ERR_INVALID_PARAMETER: return "GC_ERR_INVALID_PARAMETER";
    case GC_ERR_IO: return "GC_ERR_IO";
    case GC_ERR_TIMEOUT: return "GC_ERR_TIMEOUT";
    case GC_ERR_ABORT: return "GC_ERR_ABORT";
    case GC_ERR_INVALID_BUFFER: return "GC_ERR_INVALID_BUFFER";
    case GC_ERR_NOT_AVAILABLE: return "GC_ERR_NOT_AVAILABLE";
    case GC_ERR_INVALID_ADDRESS: return "GC_ERR_INVALID_ADDRESS";
    case GC_ERR_BUFFER_TOO_SMALL: return "GC_ERR_BUFFER_TOO_SMALL";
    case GC_ERR_INVALID_INDEX: return "GC_ERR_INVALID_INDEX";
    case GC_ERR_PARSING_CHUNK_DATA: return "GC_ERR_PARSING_CHUNK_DATA";
    case GC_ERR_INVALID_VALUE: return "GC_ERR_INVALID_VALUE";
    case GC_ERR_RESOURCE_EXHAUSTED: return "GC_ERR_RESOURCE_EXHAUSTED";
    case GC_ERR_OUT_OF_MEMORY: return "GC_ERR_OUT_OF_MEMORY";
    case GC_ERR_BUSY: return "GC_ERR_BUSY";
    case GC_ERR_AMBIGUOUS: return "GC_ERR_AMBIGUOUS";
    case ZT_ERR_NOT_COMMAND: return "ZT_ERR_NOT_COMMAND";
    case ZT_ERR_NOT_INTEGER: return "ZT_ERR_NOT_INTEGER";
    case ZT_ERR_NOT_BOOLEAN: return "ZT_ERR_NOT_BOOLEAN";
    case ZT_ERR_NOT_ENUM: return "ZT_ERR_NOT_ENUM";
    case ZT_ERR_NOT_FLOAT: return "ZT_ERR_NOT_FLOAT";
    case ZT_ERR_NOT_STRING: return "ZT_ERR_NOT_STRING";
    case ZT_ERR_NOT_READABLE: return "ZT_ERR_NOT_READABLE";
    case ZT_ERR_NOT_WRITABLE: return "ZT_ERR_NOT_WRITABLE";
    case ZT_ERR_FILE: return "ZT_ERR_FILE";
    case ZT_ERR_NOT_FOUND_BY_GENAPI: return "ZT_ERR_NOT_FOUND_BY_GENAPI";
    case ZT_ERR_NOT_FOUND: return "ZT_ERR_NOT_FOUND";
    case ZT_ERR_NO_ACCESS: return "ZT_ERR_NO_ACCESS";
    case ZT_ERR_EXCEPTION: return "ZT_ERR_EXCEPTION";
    case ZT_ERR_NOT_CARD_FILE: return "ZT_ERR_NOT_CARD_FILE";
    default: return "unknown code";
  }
}

}  // namespace tools
