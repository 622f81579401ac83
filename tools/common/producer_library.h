// The tools' one producer loader: a GenTL producer (.cti) loaded as any consumer loads it, its
// standard entry points bound once into a table, plus the producer's own feature-access exports
// (zt_*) where it has them.
#pragma once

#include <cstdint>
#include <string>

#include <vector>

#include "kcap_api.h"
#include "zt_gentl_api.h"

namespace tools {

// The producer's description of one feature, as its zt_get_node_info export hands it out: the
// record the capture library's interface fixes (interface type 2 integer, 3 boolean, 4 command,
// 5 float, 6 string, 9 enumeration; access mode 0 NI, 1 NA, 2 WO, 3 RO, 4 RW).
using node_info = kcap_node_info;

struct producer_library {
  void* handle = nullptr;
  std::string path;
#define ZT_SLOT(name, args) P##name name = nullptr;
  ZT_GENTL_FUNCTIONS(ZT_SLOT)
#undef ZT_SLOT
  // Feature access by name on a module handle (system, interface, device, stream or remote port).
  GC_ERROR (*zt_get_node_info)(void*, const char*, node_info*) = nullptr;
  GC_ERROR (*zt_genapi_get_string)(void*, const char*, char*, size_t*) = nullptr;
  GC_ERROR (*zt_genapi_set_string)(void*, const char*, const char*) = nullptr;
  GC_ERROR (*zt_genapi_call_command)(void*, const char*) = nullptr;

  producer_library() = default;
  producer_library(const producer_library&) = delete;
  producer_library& operator=(const producer_library&) = delete;
  ~producer_library() { unload(); }

  // Loads the library (into a new link-map namespace when CTI_OPEN_MODE is "NEW") and binds the
  // entry points; false with the reason in `error` when the file does not load or lacks one of
  // the standard entry points.
  bool load(const std::string& cti, std::string& error);
  void unload();
  bool has_feature_access() const {
    return zt_get_node_info && zt_genapi_get_string && zt_genapi_set_string && zt_genapi_call_command;
  }

  // "code NAME (the producer's last error text)".
  std::string error_text(GC_ERROR code) const;
  // The producer's words for its last error when that error is `code`; "" otherwise.
  std::string last_error_words(GC_ERROR code) const;
};

// Device `index` counted across the system's interfaces in order: opens its interface into
// `iface` and gives the device ID. False with the reason in `error` (no interface: the hint
// where cards come from).
bool find_device(const producer_library& p, TL_HANDLE tl, uint32_t index, IF_HANDLE& iface, std::string& device_id,
                 std::string& error);

// Ends a stream a tool opened: unregisters the new-buffer event (when `event`), discards the
// queues, revokes the buffers and closes the stream (when `ds`).
void close_stream(const producer_library& p, DS_HANDLE ds, bool event, const std::vector<BUFFER_HANDLE>& buffers);

// The name of a GenTL or producer error code ("GC_ERR_INVALID_VALUE", "ZT_ERR_NOT_WRITABLE").
const char* error_name(GC_ERROR code);

}  // namespace tools
