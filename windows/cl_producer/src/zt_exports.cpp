// The producer's side of the zt_* extension functions (zt_host) and their
// exports: each export is a one-line call with the one host.
#include <windows.h>

#include "cl_features/zt_ext.hpp"
#include "cl_producer/base.hpp"
#include "cl_producer/core.hpp"
#include "cl_producer/device.hpp"
#include "cl_producer/interface.hpp"
#include "cl_producer/system.hpp"

namespace clwin {
namespace {

// Answers what the shared zt_* functions need to know about the producer: what a handle stands
// for, where its features and XML are, which locks to hold, and where errors and log text go. An
// export passes its arguments and the one host to the function of the same name in clwin, which
// reaches the producer through these overrides. The class holds no data of its own; the state sits
// in g_lib(), g_log() and the global mutexes. Raw handles go through get_handle_type before a
// cast, because the kind decides which class the pointer may be cast to.
class producer_host final : public zt_host {
 public:
  bool ready() override { return g_lib().lib_init && g_lib().system; }
  gentl::handle_kind handle_type(void* handle) override { return get_handle_type(handle, nullptr); }
  // The switch goes by the kind looked up from the handle, not by the type argument. Device,
  // remote port and stream handles all resolve to a CGentlDevice, and type then picks which of its
  // feature sets is returned. A handle of another kind gives nullptr, so callers have to test the
  // result.
  module_features* module_of(void* handle, gentl::handle_kind type) override {
    void* module = nullptr;
    switch (get_handle_type(handle, &module)) {
      case gentl::kind_system: return &static_cast<CTLSystem*>(module)->features();
      case gentl::kind_interface: return &static_cast<CGentlInterface*>(module)->features();
      case gentl::kind_device:
      case gentl::kind_remote_port:
      case gentl::kind_stream: return static_cast<CGentlDevice*>(module)->features(type);
      default: return nullptr;
    }
  }
  gc_error get_xml(void* handle, gentl::handle_kind, std::uint32_t index, void* buffer, std::size_t* size) override {
    void* module = nullptr;
    // The caller's kind is ignored and looked up again, so that type and module come from the same
    // lookup and the casts below match.
    const gentl::handle_kind type = get_handle_type(handle, &module);
    // Only the system and interface take index; the device branch below drops it.
    if (type == gentl::kind_system || type == gentl::kind_interface)
      return read_module_xml(module, type, index, buffer, size);
    // This relies on the numeric order of the kinds: a new kind numbered above kind_device would
    // also be cast to CGentlDevice here.
    if (type >= gentl::kind_device) return static_cast<CGentlDevice*>(module)->get_xml(type, buffer, size);
    return GC_ERR_INVALID_HANDLE;
  }
  // These three return references to process-wide locks, so the caller shares them with the rest
  // of the producer. Being recursive, a lock can be taken again by the thread that already holds
  // it.
  std::recursive_mutex& feature_mutex() override { return *global_mutex(glock::feature); }
  std::recursive_mutex& module_mutex() override { return *global_mutex(glock::module); }
  std::recursive_mutex& port_mutex() override { return *global_mutex(glock::port); }
  // The clwin:: prefix is needed: without it the name would find this member and call itself
  // without end. The same holds for start_log and stop_log below.
  gc_error set_last_error(gc_error rc) override { return clwin::set_last_error(rc); }
  std::uint64_t words_mark() override { return error_words_mark(); }
  gc_error set_last_error_since(gc_error rc, std::uint64_t mark) override { return clwin::set_last_error(rc, mark); }
  void record_words(gc_error code, const std::string& words) override { record_error_words(code, words); }
  // The text travels as an argument of "%s", so a percent sign in it, as in "50%d", is printed and
  // not read as a format. log does the same.
  void trace(const char* text) override { func_trace_printf("%s", text); }
  // Only the value 1 counts as on; 2 would read as off.
  bool trace_enabled() override { return g_log().func_trace == 1; }
  void log(unsigned level, const char* text) override { log_print(level, kLangAll, nullptr, 0, "%s", text); }
  // ready() comes first because system is dereferenced next; before the library is initialised or
  // while no system exists, the result is nullptr.
  sim_handle_map* sim_map() override { return ready() ? &g_lib().system->sim_handles() : nullptr; }
  void* system_handle() override { return g_lib().system.get(); }
  gc_error stream_parent_device(void* stream, void** device) override {
    // The output pointer is tested before the handle, so a call with both wrong returns
    // GC_ERR_INVALID_PARAMETER.
    if (!device) return GC_ERR_INVALID_PARAMETER;
    if (get_handle_type(stream, nullptr) != gentl::kind_stream) return GC_ERR_INVALID_HANDLE;
    // The stream handle itself is the CGentlDataStream, whereas the module looked up for a stream
    // is its device; hence the lookup above is asked for the kind alone.
    return static_cast<CGentlDataStream*>(stream)->DSGetParentDev(device);
  }
  gc_error device_parent_interface(void* device, void** iface) override {
    if (!iface) return GC_ERR_INVALID_PARAMETER;
    void* module = nullptr;
    // Remote port and stream handles are refused too, although their module is also a
    // CGentlDevice.
    if (get_handle_type(device, &module) != gentl::kind_device) return GC_ERR_INVALID_HANDLE;
    return static_cast<CGentlDevice*>(module)->DevGetParentIF(iface);
  }
  void* remote_port_of(void* device) override {
    void* module = nullptr;
    return get_handle_type(device, &module) == gentl::kind_device ? static_cast<CGentlDevice*>(module)->remote_port()
                                                                  : nullptr;
  }
  // A handle that is not a device reports kind 1 rather than an error, so the caller can't tell
  // the two apart from the result.
  int card_kind_of_device(void* device) override {
    void* module = nullptr;
    return get_handle_type(device, &module) == gentl::kind_device ? static_cast<CGentlDevice*>(module)->get_card_kind()
                                                                  : 1;
  }
  // The device argument is unused: the file is found by its name alone.
  gc_error read_device_file(void*, const char* file, void* buffer, std::size_t* size) override {
    return read_module_file(file, false, buffer, size, true);
  }
  void set_language_tag(int tag) override { g_log().language = tag; }
  void start_log(const char* folder, int level) override { clwin::start_log(folder, static_cast<unsigned>(level)); }
  void stop_log() override { clwin::stop_log(); }
};

// The host is built on the first call, and C++ guarantees that threads arriving together still get
// one instance.
producer_host& host() {
  static producer_host h;
  return h;
}

}  // namespace

}  // namespace clwin

using clwin::host;
using clwin::userset_entry;
using zt_genapi::enum_entry_t;
using zt_genapi::node_info_t;
using zt_genapi::node_state_t;

extern "C" {

// C linkage keeps the exported name undecorated. Like most exports below, this one checks nothing
// itself, and the result of the clwin function is returned unchanged.
GC_ERROR ZT_GC_CALLTYPE zt_genapi_call_command(void* h, const char* f) {
  return clwin::zt_genapi_call_command(host(), h, f);
}
GC_ERROR ZT_GC_CALLTYPE zt_genapi_set_string(void* h, const char* f, const char* v) {
  return clwin::zt_genapi_set_string(host(), h, f, v);
}
GC_ERROR ZT_GC_CALLTYPE zt_genapi_get_string(void* h, const char* f, char* t, size_t* s) {
  return clwin::zt_genapi_get_string(host(), h, f, t, s);
}
GC_ERROR ZT_GC_CALLTYPE zt_genapi_set_integer(void* h, const char* f, int64_t v) {
  return clwin::zt_genapi_set_integer(host(), h, f, v);
}
GC_ERROR ZT_GC_CALLTYPE zt_genapi_get_integer(void* h, const char* f, int64_t* v) {
  return clwin::zt_genapi_get_integer(host(), h, f, v);
}
GC_ERROR ZT_GC_CALLTYPE zt_genapi_set_float(void* h, const char* f, double v) {
  return clwin::zt_genapi_set_float(host(), h, f, v);
}
GC_ERROR ZT_GC_CALLTYPE zt_genapi_get_float(void* h, const char* f, double* v) {
  return clwin::zt_genapi_get_float(host(), h, f, v);
}
GC_ERROR ZT_GC_CALLTYPE zt_genapi_set_register(void* h, const char* f, const void* d, size_t* s) {
  return clwin::zt_genapi_set_register(host(), h, f, d, s);
}
GC_ERROR ZT_GC_CALLTYPE zt_genapi_get_register(void* h, const char* f, void* b, size_t* s) {
  return clwin::zt_genapi_get_register(host(), h, f, b, s);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_xml_info(void* h, clwin::xml_info_record* r) {
  return clwin::zt_get_xml_info(host(), h, r);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_xml(void* h, uint32_t i, void* b, size_t* s) {
  return clwin::zt_get_xml(host(), h, i, b, s);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_features(void* h, clwin::feature_record* a, uint32_t* n) {
  return clwin::zt_get_features(host(), h, a, n);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_nodes(void* h, const char* c, clwin::node_record* a, uint32_t* n) {
  return clwin::zt_get_nodes(host(), h, c, a, n);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_access(void* h, const char* f, int32_t* m) {
  return clwin::zt_get_access(host(), h, f, m);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_integer_info(void* h, const char* f, int64_t* v, int64_t* lo, int64_t* hi,
                                            int64_t* inc) {
  return clwin::zt_get_integer_info(host(), h, f, v, lo, hi, inc);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_float_info(void* h, const char* f, double* v, double* lo, double* hi, double* inc) {
  return clwin::zt_get_float_info(host(), h, f, v, lo, hi, inc);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_string_info(void* h, const char* f, int64_t* n) {
  return clwin::zt_get_string_info(host(), h, f, n);
}
// The string and vector cross the library boundary as C++ objects, so the caller must be built
// with a matching standard library and runtime heap.
GC_ERROR ZT_GC_CALLTYPE zt_get_enum_info(void* h, const char* f, std::string* c, std::vector<std::string>* e) {
  return clwin::zt_get_enum_info(host(), h, f, c, e);
}
GC_ERROR ZT_GC_CALLTYPE zt_node_register(void* h, const char* f, clwin::node_callback_fn cb, genapi::INode** n) {
  return clwin::zt_node_register(host(), h, f, cb, n);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_node_info(void* h, const char* f, node_info_t* i) {
  return clwin::zt_get_node_info(host(), h, f, i);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_enum_array(void* h, const char* f, enum_entry_t* c, enum_entry_t* a, uint32_t* n) {
  return clwin::zt_get_enum_array(host(), h, f, c, a, n);
}
GC_ERROR ZT_GC_CALLTYPE zt_get_node_state(void* h, const char* f, node_state_t* s) {
  return clwin::zt_get_node_state(host(), h, f, s);
}
GC_ERROR ZT_GC_CALLTYPE zt_register_event_cb(void* h, int t, void* cb, void* u) {
  return clwin::zt_register_event_cb(host(), h, t, cb, u);
}
GC_ERROR ZT_GC_CALLTYPE zt_sim_register_handle(void* h, void** sim) {
  return clwin::zt_sim_register_handle(host(), h, sim);
}
// The sim functions from here to zt_sim_find take the sim handle in place of a module handle.
GC_ERROR ZT_GC_CALLTYPE zt_sim_unregister_handle(void* sim) { return clwin::zt_sim_unregister_handle(host(), sim); }
GC_ERROR ZT_GC_CALLTYPE zt_sim_get_xml(void* sim, int m, void* b, size_t* s) {
  return clwin::zt_sim_get_xml(host(), sim, m, b, s);
}
GC_ERROR ZT_GC_CALLTYPE zt_sim_find(void* sim, const char* f, void** found) {
  return clwin::zt_sim_find(host(), sim, f, found);
}
GC_ERROR ZT_GC_CALLTYPE zt_genapi_save_ini(void* h, const wchar_t* path) {
  return clwin::zt_genapi_save_ini(host(), h, path);
}
// Unlike the other exports, this one also passes a buffer from the library state. get() lends the
// pointer without giving up ownership, and calls for different handles share that one buffer.
GC_ERROR ZT_GC_CALLTYPE zt_genapi_load_ini(void* h, const wchar_t* path, userset_entry** e, uint32_t* n) {
  return clwin::zt_genapi_load_ini(host(), clwin::g_lib().ini_buf.get(), h, path, e, n);
}
GC_ERROR ZT_GC_CALLTYPE zt_init_log(const char* folder, uint32_t level) {
  // The level becomes an int here and is turned back into unsigned in start_log, so a value above
  // the int range, such as 0xFFFFFFFF, is seen as -1 in between.
  return clwin::zt_init_log(host(), folder, static_cast<int>(level));
}
GC_ERROR ZT_GC_CALLTYPE zt_uninit_log(void) { return clwin::zt_uninit_log(host()); }
GC_ERROR ZT_GC_CALLTYPE zt_set_language(int32_t language) { return clwin::zt_set_language(host(), language); }

}  // extern "C"
