// The producer's zt_* extension functions, written against what they need of
// the producer (zt_host): handle classification, the module answering a
// handle, the global locks, the last error and the log. The exported C
// functions are one-line calls of these with the producer's host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cl_features/module_features.hpp"
#include "gentl_common/handle_kind.h"

namespace clwin {

// Simulator handles: real device or stream handle + this constant.
constexpr std::uint64_t kSimHandleOffset = 0x001A0000FFFF0000ull;

// The system module's map from simulator handle to real handle (guarded by the port lock).
class sim_handle_map {
 public:
  // The simulator handle already standing for `real`, or null.
  void* find_real(void* real) const;
  // Adds the pair (an existing key keeps its value).
  void add(void* sim, void* real);
  bool erase(void* sim);
  // The real handle of a simulator handle, or null.
  void* resolve(void* sim) const;
  void clear() { map_.clear(); }

 private:
  std::map<void*, void*> map_;  // simulator handle -> real handle
};

class zt_host {
 public:
  virtual ~zt_host() = default;
  // The library is initialised and a system module is open.
  virtual bool ready() = 0;
  // get_handle_type: the module level, kind_none for a handle of no module.
  virtual gentl::handle_kind handle_type(void* handle) = 0;
  // The feature functions answering `handle` at level `type` (for the remote port and
  // the stream the owning device's at that level); null when there are none.
  virtual module_features* module_of(void* handle, gentl::handle_kind type) = 0;
  // The module XML through the handle's own port at URL `index`.
  virtual gc_error get_xml(void* handle, gentl::handle_kind type, std::uint32_t index, void* buffer,
                           std::size_t* size) = 0;
  virtual std::recursive_mutex& feature_mutex() = 0;  // g_mtx_feature
  virtual std::recursive_mutex& module_mutex() = 0;   // g_mtx_module
  virtual std::recursive_mutex& port_mutex() = 0;     // g_mtx_port
  virtual gc_error set_last_error(gc_error rc) = 0;
  // A point in the calling thread's record of failure words; words recorded after it belong to
  // the call that took it, and set_last_error_since keeps them with its code for GCGetLastError.
  virtual std::uint64_t words_mark() { return 0; }
  virtual gc_error set_last_error_since(gc_error rc, std::uint64_t mark) {
    (void)mark;
    return set_last_error(rc);
  }
  virtual void record_words(gc_error code, const std::string& words) {
    (void)code;
    (void)words;
  }
  virtual void trace(const char* text) = 0;  // function trace
  // False while the function trace is off: its lines are then not even formatted.
  virtual bool trace_enabled() { return true; }
  virtual void log(unsigned level, const char* text) = 0;  // log_print, both languages
  // The system module's simulator map; null without an open system module.
  virtual sim_handle_map* sim_map() = 0;
  virtual void* system_handle() = 0;
  virtual gc_error stream_parent_device(void* stream, void** device) = 0;    // DSGetParentDev
  virtual gc_error device_parent_interface(void* device, void** iface) = 0;  // DevGetParentIF
  virtual void* remote_port_of(void* device) = 0;
  virtual int card_kind_of_device(void* device) = 0;
  // The device's XML file loader on a file of the module folder.
  virtual gc_error read_device_file(void* device, const char* file, void* buffer, std::size_t* size) = 0;
  virtual void set_language_tag(int tag) = 0;
  virtual void start_log(const char* folder, int level) = 0;
  virtual void stop_log() = 0;
};

// The feature family.
gc_error zt_genapi_call_command(zt_host& host, void* handle, const char* feature);
gc_error zt_genapi_set_string(zt_host& host, void* handle, const char* feature, const char* value);
gc_error zt_genapi_get_string(zt_host& host, void* handle, const char* feature, char* text, std::size_t* size);
gc_error zt_genapi_set_integer(zt_host& host, void* handle, const char* feature, std::int64_t value);
gc_error zt_genapi_get_integer(zt_host& host, void* handle, const char* feature, std::int64_t* value);
gc_error zt_genapi_set_float(zt_host& host, void* handle, const char* feature, double value);
gc_error zt_genapi_get_float(zt_host& host, void* handle, const char* feature, double* value);
gc_error zt_genapi_set_register(zt_host& host, void* handle, const char* feature, const void* data, std::size_t* size);
gc_error zt_genapi_get_register(zt_host& host, void* handle, const char* feature, void* buffer, std::size_t* size);

// The information family.
gc_error zt_get_xml_info(zt_host& host, void* handle, xml_info_record* record);
gc_error zt_get_xml(zt_host& host, void* handle, std::uint32_t index, void* buffer, std::size_t* size);
gc_error zt_get_features(zt_host& host, void* handle, feature_record* array, std::uint32_t* count);
gc_error zt_get_nodes(zt_host& host, void* handle, const char* category, node_record* array, std::uint32_t* count);
gc_error zt_get_access(zt_host& host, void* handle, const char* feature, std::int32_t* mode);
gc_error zt_get_integer_info(zt_host& host, void* handle, const char* feature, std::int64_t* value,
                             std::int64_t* minimum, std::int64_t* maximum, std::int64_t* increment);
gc_error zt_get_float_info(zt_host& host, void* handle, const char* feature, double* value, double* minimum,
                           double* maximum, double* increment);
gc_error zt_get_string_info(zt_host& host, void* handle, const char* feature, std::int64_t* max_length);
gc_error zt_get_enum_info(zt_host& host, void* handle, const char* feature, std::string* current,
                          std::vector<std::string>* entries);
gc_error zt_node_register(zt_host& host, void* handle, const char* feature, node_callback_fn callback,
                          genapi::INode** node);
gc_error zt_get_node_info(zt_host& host, void* handle, const char* feature, zt_genapi::node_info_t* info);
gc_error zt_get_enum_array(zt_host& host, void* handle, const char* feature, zt_genapi::enum_entry_t* current,
                           zt_genapi::enum_entry_t* array, std::uint32_t* count);
gc_error zt_get_node_state(zt_host& host, void* handle, const char* feature, zt_genapi::node_state_t* state);
gc_error zt_register_event_cb(zt_host& host, void* handle, int event_type, void* callback, void* user);

// Simulator handles.
gc_error zt_sim_register_handle(zt_host& host, void* handle, void** sim);
gc_error zt_sim_unregister_handle(zt_host& host, void* sim);
gc_error zt_sim_get_xml(zt_host& host, void* sim, int module, void* buffer, std::size_t* size);
gc_error zt_sim_find(zt_host& host, void* sim, const char* feature, void** found);

// Control: always 0.
gc_error zt_set_language(zt_host& host, int language);
gc_error zt_init_log(zt_host& host, const char* folder, int level);
gc_error zt_uninit_log(zt_host& host);
// The log language tag for a zt_set_language argument: 0 and 1 as they are, anything else both (4096).
int language_tag(int language);

// User sets on any module handle, through the exported feature functions.
gc_error zt_genapi_save_ini(zt_host& host, void* handle, const wchar_t* path);
gc_error zt_genapi_load_ini(zt_host& host, userset_buffers* buffers, void* handle, const wchar_t* path,
                            userset_entry** entries, std::uint32_t* count);

}  // namespace clwin
