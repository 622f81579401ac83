// The zt_* extension functions: dispatch by handle type to the module's
// feature functions, under the producer's locks, with their trace lines.
#include "cl_features/zt_ext.hpp"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>

#include "numtext/numtext.hpp"

namespace clwin {

namespace {

// Printing a null pointer with %s is undefined, so names that may be null go through here. Two
// spellings are in use: "Null" by default and "NULL" where the caller asks for it.
const char* shown(const char* text, const char* null_text = "Null") { return text ? text : null_text; }

// The attribute lets the compiler check the arguments against the format: parameter 2 is the
// format and the values start at 3. vsnprintf cuts the text at 1023 characters plus the
// terminator, so a long string value can cost the end of the line.
__attribute__((format(printf, 2, 3))) void format(std::string* out, const char* fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  *out = text;
}

// The trace test comes first, so with tracing off the arguments are not even evaluated and must
// have no side effect a caller relies on. The break leaves the do block, whose while (0) makes the
// macro a single statement.
#define ZT_TRACE(host, ...)             \
  do {                                  \
    if (!(host).trace_enabled()) break; \
    std::string line_;                  \
    format(&line_, __VA_ARGS__);        \
    (host).trace(line_.c_str());        \
  } while (0)
#define ZT_LOG(host, level, ...)        \
  do {                                  \
    std::string line_;                  \
    format(&line_, __VA_ARGS__);        \
    (host).log((level), line_.c_str()); \
  } while (0)

const char* port_level_text(int level) {
  switch (level) {
    case 0: return "System";
    case 1: return "Interface";
    case 2: return "Device";
    case 3: return "Remote Device";
    case 4: return "Data Stream";
    case 5: return "Buffer";
    default: return "Null";
  }
}

// Dispatch: the module answering the handle at its level, or the code why none does.
gc_error find_module(zt_host& host, void* handle, module_features** module) {
  // This test stands before handle_type is asked, and its code is the one feature_call singles out
  // to skip the result line.
  if (!host.ready() || !handle) return GC_ERR_NOT_INITIALIZED;
  const gentl::handle_kind type = host.handle_type(handle);
  // A range test on the enumerators, so it depends on their order: a new kind placed between
  // kind_system and kind_stream would pass on to module_of.
  if (type < gentl::kind_system || type > gentl::kind_stream) return GC_ERR_NOT_AVAILABLE;
  *module = host.module_of(handle, type);
  return *module ? GC_ERR_SUCCESS : GC_ERR_NOT_AVAILABLE;
}

// Turns anything the operation throws into ZT_ERR_EXCEPTION, so feature_call still writes its
// result line and last error after a throw.
template <class Op>
gc_error run_module(Op&& op, module_features& module) {
  try {
    return op(module);
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// The information family: module lock, no log line, no last error.
template <class Op>
gc_error info_call(zt_host& host, void* handle, Op&& op) {
  // Held through lookup and operation together. The mutex must be recursive: zt_genapi_save_ini
  // and zt_genapi_load_ini hold it while their adapter comes back here on the same thread.
  std::lock_guard lock(host.module_mutex());
  module_features* module = nullptr;
  if (gc_error rc = find_module(host, handle, &module)) return rc;
  return run_module(op, *module);
}

// The feature family: feature lock; `done` writes the result line (not after
// a failed library, system or handle test); the result is the last error.
template <class Op, class Done>
gc_error feature_call(zt_host& host, void* handle, Op&& op, Done&& done) {
  // Held until the last error is set, so another feature call cannot slip its own result in
  // between.
  std::lock_guard lock(host.feature_mutex());
  module_features* module = nullptr;
  gc_error rc = find_module(host, handle, &module);
  if (rc == GC_ERR_NOT_INITIALIZED) return host.set_last_error(rc);
  // A handle with no module keeps GC_ERR_NOT_AVAILABLE: the operation is skipped, but done still
  // writes the result line.
  if (rc == GC_ERR_SUCCESS) rc = run_module(op, *module);
  done(rc);
  return host.set_last_error(rc);
}

}  // namespace

// The map is keyed by simulator handle, so the way back from a real handle is a linear search.
// zt_sim_register_handle uses it to keep one simulator handle per real one.
void* sim_handle_map::find_real(void* real) const {
  for (const auto& [sim, r] : map_)
    if (r == real) return sim;
  return nullptr;
}

void sim_handle_map::add(void* sim, void* real) { map_.emplace(sim, real); }

bool sim_handle_map::erase(void* sim) { return map_.erase(sim) > 0; }

// Null means not registered. Registration refuses null real handles, so a stored entry is not
// mistaken for a missing one.
void* sim_handle_map::resolve(void* sim) const {
  const auto it = map_.find(sim);
  return it == map_.end() ? nullptr : it->second;
}

// The pattern of the zt_genapi functions: trace the start before the lock is taken, then let
// feature_call dispatch to the module and hand the code to the closing lambda. Capturing by
// reference works because feature_call runs both lambdas before it returns. Here success goes to
// the trace and failure to the log at level 3.
gc_error zt_genapi_call_command(zt_host& host, void* handle, const char* feature) {
  ZT_TRACE(host, "_zt_genapi_call_command %s start\n", shown(feature));
  return feature_call(
      host, handle, [&](module_features& m) { return m.call_command(feature); },
      [&](gc_error rc) {
        if (rc == GC_ERR_SUCCESS) {
          ZT_TRACE(host, "_zt_genapi_call_command %s: %d\n", shown(feature), rc);
        } else {
          ZT_LOG(host, 3, "_zt_genapi_call_command \t res=%d, (hPt=0x%p, pFeature=%s)\n", rc, handle,
                 shown(feature, "NULL"));
        }
      });
}

gc_error zt_genapi_set_string(zt_host& host, void* handle, const char* feature, const char* value) {
  ZT_TRACE(host, "_zt_genapi_set_string %s start\n", shown(feature));
  return feature_call(
      host, handle, [&](module_features& m) { return m.set_string(feature, value); },
      [&](gc_error rc) { ZT_TRACE(host, "zt_genapi_set_string %s(%s): %d\n", shown(feature), shown(value), rc); });
}

gc_error zt_genapi_get_string(zt_host& host, void* handle, const char* feature, char* text, std::size_t* size) {
  ZT_TRACE(host, "_zt_genapi_get_string %s: Start...\n", shown(feature));
  return feature_call(
      host, handle, [&](module_features& m) { return m.get_string(feature, text, size); },
      [&](gc_error rc) {
        if (rc == GC_ERR_SUCCESS) {
          ZT_LOG(host, 1, "_zt_genapi_get_string \t res=%d, (hPt=0x%p, Feature=%s, Str=%s)\n", rc, handle,
                 shown(feature), text);
        } else {
          ZT_LOG(host, 3, "_zt_genapi_get_string \t res=%d, (hPt=0x%p, pFeature=%s, pStr=%p)\n", rc, handle,
                 shown(feature, "NULL"), static_cast<void*>(text));
        }
      });
}

gc_error zt_genapi_set_integer(zt_host& host, void* handle, const char* feature, std::int64_t value) {
  ZT_TRACE(host, "zt_genapi_set_integer %s(%" PRId64 ") start\n", shown(feature), value);
  return feature_call(
      host, handle, [&](module_features& m) { return m.set_integer(feature, value); },
      [&](gc_error rc) { ZT_TRACE(host, "zt_genapi_set_integer %s(%" PRId64 "): %d\n", shown(feature), value, rc); });
}

gc_error zt_genapi_get_integer(zt_host& host, void* handle, const char* feature, std::int64_t* value) {
  ZT_TRACE(host, "zt_genapi_get_integer %s: Start...\n", shown(feature));
  return feature_call(
      host, handle, [&](module_features& m) { return m.get_integer(feature, value); },
      // Without a value pointer the line shows 0.
      [&](gc_error rc) {
        ZT_TRACE(host, "zt_genapi_get_integer %s(%" PRId64 "): %d\n", shown(feature), value ? *value : 0, rc);
      });
}

gc_error zt_genapi_set_float(zt_host& host, void* handle, const char* feature, double value) {
  // "%f" in the C form whatever locale the consumer runs in (numtext::fixed), as every trace number.
  ZT_TRACE(host, "_zt_genapi_set_float %s(%s) start\n", shown(feature), numtext::fixed(value, 6).c_str());
  return feature_call(
      host, handle, [&](module_features& m) { return m.set_float(feature, value); },
      [&](gc_error rc) {
        ZT_TRACE(host, "zt_genapi_set_float %s(%s): %d\n", shown(feature), numtext::fixed(value, 6).c_str(), rc);
      });
}

gc_error zt_genapi_get_float(zt_host& host, void* handle, const char* feature, double* value) {
  ZT_TRACE(host, "_zt_genapi_get_float %s: Start...\n", shown(feature));
  return feature_call(
      host, handle, [&](module_features& m) { return m.get_float(feature, value); },
      [&](gc_error rc) {
        ZT_TRACE(host, "zt_genapi_get_float %s(%s): %d\n", shown(feature),
                 numtext::fixed(value ? *value : 0.0, 6).c_str(), rc);
      });
}

gc_error zt_genapi_set_register(zt_host& host, void* handle, const char* feature, const void* data, std::size_t* size) {
  ZT_TRACE(host, "_zt_genapi_set_register %s start\n", shown(feature));
  {
    // The tests run under the lock because a refusal writes the last error; the inner scope then
    // releases it, as feature_call takes the same lock itself. A host that is not ready or a null
    // handle wins over null data or size, and none of these refusals gets a result line.
    std::lock_guard lock(host.feature_mutex());
    if (!host.ready() || !handle) return host.set_last_error(GC_ERR_NOT_INITIALIZED);
    if (!data || !size) return host.set_last_error(GC_ERR_INVALID_PARAMETER);
  }
  return feature_call(
      host, handle, [&](module_features& m) { return m.set_register(feature, data, size); },
      [&](gc_error rc) { ZT_TRACE(host, "_zt_genapi_set_register %s(%p): %d\n", shown(feature), data, rc); });
}

// There is no early test of buffer and size as in zt_genapi_set_register: null values go on to the
// module, which decides the outcome.
gc_error zt_genapi_get_register(zt_host& host, void* handle, const char* feature, void* buffer, std::size_t* size) {
  ZT_TRACE(host, "_zt_genapi_get_register %s start\n", shown(feature));
  return feature_call(
      host, handle, [&](module_features& m) { return m.get_register(feature, buffer, size); },
      [&](gc_error rc) { ZT_TRACE(host, "zt_genapi_get_register %s(%p): %d\n", shown(feature), buffer, rc); });
}

gc_error zt_get_xml_info(zt_host& host, void* handle, xml_info_record* record) {
  return info_call(host, handle, [&](module_features& m) { return m.get_xml_info(record); });
}

gc_error zt_get_xml(zt_host& host, void* handle, std::uint32_t index, void* buffer, std::size_t* size) {
  // Written out instead of using info_call because the host, not the module, supplies the XML. The
  // module is still looked up, so a handle without one gives the same codes as in the other
  // information functions.
  std::lock_guard lock(host.module_mutex());
  module_features* module = nullptr;
  if (gc_error rc = find_module(host, handle, &module)) return rc;
  try {
    return host.get_xml(handle, host.handle_type(handle), index, buffer, size);
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

gc_error zt_get_features(zt_host& host, void* handle, feature_record* array, std::uint32_t* count) {
  return info_call(host, handle, [&](module_features& m) { return m.get_features(array, count); });
}

gc_error zt_get_nodes(zt_host& host, void* handle, const char* category, node_record* array, std::uint32_t* count) {
  return info_call(host, handle, [&](module_features& m) { return m.get_nodes(category, array, count); });
}

gc_error zt_get_access(zt_host& host, void* handle, const char* feature, std::int32_t* mode) {
  return info_call(host, handle, [&](module_features& m) { return m.get_access(feature, mode); });
}

gc_error zt_get_integer_info(zt_host& host, void* handle, const char* feature, std::int64_t* value,
                             std::int64_t* minimum, std::int64_t* maximum, std::int64_t* increment) {
  return info_call(host, handle,
                   [&](module_features& m) { return m.get_integer_info(feature, value, minimum, maximum, increment); });
}

gc_error zt_get_float_info(zt_host& host, void* handle, const char* feature, double* value, double* minimum,
                           double* maximum, double* increment) {
  return info_call(host, handle,
                   [&](module_features& m) { return m.get_float_info(feature, value, minimum, maximum, increment); });
}

gc_error zt_get_string_info(zt_host& host, void* handle, const char* feature, std::int64_t* max_length) {
  return info_call(host, handle, [&](module_features& m) { return m.get_string_info(feature, max_length); });
}

gc_error zt_get_enum_info(zt_host& host, void* handle, const char* feature, std::string* current,
                          std::vector<std::string>* entries) {
  return info_call(host, handle, [&](module_features& m) { return m.get_enum_info(feature, current, entries); });
}

gc_error zt_node_register(zt_host& host, void* handle, const char* feature, node_callback_fn callback,
                          genapi::INode** node) {
  return info_call(host, handle, [&](module_features& m) { return m.node_register(feature, callback, node); });
}

gc_error zt_get_node_info(zt_host& host, void* handle, const char* feature, zt_genapi::node_info_t* info) {
  return info_call(host, handle, [&](module_features& m) { return m.get_node_info(feature, info); });
}

gc_error zt_get_enum_array(zt_host& host, void* handle, const char* feature, zt_genapi::enum_entry_t* current,
                           zt_genapi::enum_entry_t* array, std::uint32_t* count) {
  return info_call(host, handle, [&](module_features& m) { return m.get_enum_array(feature, current, array, count); });
}

gc_error zt_get_node_state(zt_host& host, void* handle, const char* feature, zt_genapi::node_state_t* state) {
  return info_call(host, handle, [&](module_features& m) { return m.get_node_state(feature, state); });
}

gc_error zt_register_event_cb(zt_host& host, void* handle, int, void*, void*) {
  // Not offered by this producer: a known handle gets "not implemented".
  return info_call(host, handle, [](module_features&) { return GC_ERR_NOT_IMPLEMENTED; });
}

// Makes a simulator handle for a device or stream handle. Registering the same handle again
// returns GC_ERR_INVALID_ADDRESS but still stores the simulator handle made the first time, so
// that code does not mean sim was left empty.
gc_error zt_sim_register_handle(zt_host& host, void* handle, void** sim) {
  if (!host.ready()) return GC_ERR_NOT_INITIALIZED;
  if (!sim || !handle) return GC_ERR_INVALID_HANDLE;
  *sim = nullptr;
  const gentl::handle_kind type = host.handle_type(handle);
  if (type != gentl::kind_device && type != gentl::kind_stream) return GC_ERR_INVALID_HANDLE;
  // One lock spans the search and the add, so two threads registering the same handle cannot both
  // miss it.
  std::lock_guard lock(host.port_mutex());
  sim_handle_map* map = host.sim_map();
  if (!map) return GC_ERR_NOT_INITIALIZED;
  if (void* known = map->find_real(handle)) {
    *sim = known;
    return GC_ERR_INVALID_ADDRESS;
  }
  try {
    // The address is moved by a fixed offset: 0x5000 becomes 0x5000 + kSimHandleOffset. The result
    // is a key for the map, not a pointer to an object; resolve looks it up and does not subtract
    // the offset, so an unregistered value yields null.
    void* made = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(handle) + kSimHandleOffset);
    // The add may throw when memory runs out; sim is set after it, so a failed call leaves it
    // null.
    map->add(made, handle);
    *sim = made;
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
  return GC_ERR_SUCCESS;
}

// Takes the simulator handle, not the real one. Once it is erased, resolve_device answers
// GC_ERR_INVALID_ADDRESS for it.
gc_error zt_sim_unregister_handle(zt_host& host, void* sim) {
  if (!host.ready()) return GC_ERR_NOT_INITIALIZED;
  if (!sim) return GC_ERR_INVALID_HANDLE;
  std::lock_guard lock(host.port_mutex());
  sim_handle_map* map = host.sim_map();
  if (!map) return GC_ERR_NOT_INITIALIZED;
  return map->erase(sim) ? GC_ERR_SUCCESS : GC_ERR_INVALID_HANDLE;
}

namespace {

// A simulator handle to its device (a stream stands for its device); `real` gets the handle it stands for.
gc_error resolve_device(zt_host& host, void* sim, void** device, void** real) {
  std::lock_guard lock(host.port_mutex());
  sim_handle_map* map = host.sim_map();
  if (!map) return GC_ERR_NOT_INITIALIZED;
  if (!sim) return GC_ERR_INVALID_HANDLE;
  *real = map->resolve(sim);
  if (!*real) return GC_ERR_INVALID_ADDRESS;
  switch (host.handle_type(*real)) {
    // A registered stream leads to its parent device, so a caller can ask for device data through
    // either kind of handle.
    case gentl::kind_stream: return host.stream_parent_device(*real, device);
    case gentl::kind_device: *device = *real; return GC_ERR_SUCCESS;
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

}  // namespace

// Module 1 asks for the XML of the device's remote port, module 0 for an archive file read through
// the device.
gc_error zt_sim_get_xml(zt_host& host, void* sim, int module, void* buffer, std::size_t* size) {
  ZT_LOG(host, 2, "_zt_sim_get_xml Start, hport:0x%p, module:%d\n", sim, module);
  if (!host.ready()) return GC_ERR_NOT_INITIALIZED;
  if (!sim) return GC_ERR_INVALID_HANDLE;
  void* device = nullptr;
  void* real = nullptr;
  gc_error rc = resolve_device(host, sim, &device, &real);
  // The module number is judged before the result of the lookup, so a wrong number gives
  // GC_ERR_NOT_IMPLEMENTED even with an unregistered handle. A null handle and a host not ready
  // were answered earlier.
  if (module != 0 && module != 1) return GC_ERR_NOT_IMPLEMENTED;
  if (rc != GC_ERR_SUCCESS) return rc;
  std::lock_guard lock(host.port_mutex());
  try {
    if (module == 1) return host.get_xml(host.remote_port_of(device), gentl::kind_remote_port, 0, buffer, size);
    // Card kind 1 takes the 1_1_0 archive and every other kind the 2_1_0 one, so a new kind gets
    // the latter unless it is added here.
    const char* archive =
        host.card_kind_of_device(device) == 1 ? "Vantix_Zarevarl_TLSim_1_1_0.zip" : "Vantix_Zarevarl_TLSim_2_1_0.zip";
    return host.read_device_file(device, archive, buffer, size);
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

// Finds which module around a simulator handle knows the feature and returns that module's own
// handle, not a simulator handle.
gc_error zt_sim_find(zt_host& host, void* sim, const char* feature, void** found) {
  ZT_LOG(host, 2, "_zt_sim_find Start, hport:0x%p, pFeature:%s\n", sim, shown(feature, "NULL"));
  if (!host.ready()) return GC_ERR_NOT_INITIALIZED;
  if (!sim || !feature || !found) return GC_ERR_INVALID_HANDLE;
  void* device = nullptr;
  void* real = nullptr;
  if (gc_error rc = resolve_device(host, sim, &device, &real)) return rc;
  std::lock_guard lock(host.port_mutex());
  void* iface = nullptr;
  // Both the code and the pointer are tested; without an interface its candidate is null and the
  // search passes over it.
  const bool has_iface = host.device_parent_interface(device, &iface) == GC_ERR_SUCCESS && iface;
  struct candidate {
    void* handle;
    gentl::handle_kind level;
  };
  // The order decides: the first module that knows the name wins, so a name present on both the
  // device and the system yields the device handle. The registered handle itself comes last,
  // looked up as a stream.
  const candidate order[] = {
      {device, gentl::kind_device},
      {host.remote_port_of(device), gentl::kind_remote_port},
      {has_iface ? iface : nullptr, gentl::kind_interface},
      {host.system_handle(), gentl::kind_system},
      {real, gentl::kind_stream},
  };
  gc_error rc = GC_ERR_ERROR;
  for (const auto& c : order) {
    module_features* m = c.handle ? host.module_of(c.handle, c.level) : nullptr;
    if (!m) {
      // A missing module overwrites the code of an earlier candidate, so a failed search returns
      // the result of the last candidate alone.
      rc = GC_ERR_ERROR;
      continue;
    }
    // Filled just to learn whether the name exists; the content is dropped.
    zt_genapi::node_info_t info;
    try {
      rc = m->get_node_info(feature, &info);
    } catch (...) {
      rc = ZT_ERR_EXCEPTION;
    }
    if (rc == GC_ERR_SUCCESS) {
      *found = c.handle;
      return GC_ERR_SUCCESS;
    }
  }
  return rc;
}

// 0 and 1 pass unchanged and any other number becomes 0x1000: 1 gives 1, 7 gives 0x1000.
int language_tag(int language) { return language == 0 || language == 1 ? language : 0x1000; }

gc_error zt_set_language(zt_host& host, int language) {
  host.set_language_tag(language_tag(language));
  return GC_ERR_SUCCESS;
}

gc_error zt_init_log(zt_host& host, const char* folder, int level) {
  host.start_log(folder, level);
  return GC_ERR_SUCCESS;
}

gc_error zt_uninit_log(zt_host& host) {
  host.stop_log();
  return GC_ERR_SUCCESS;
}

namespace {

// A user-set module over the exported feature functions of one handle (with their locks and lines).
class handle_userset : public userset_module {
 public:
  // Keeps a reference to the host and a copy of the handle, owning neither. Both must stay valid
  // while the adapter lives, which is one save or load call.
  handle_userset(zt_host& host, void* handle) : h_(host), handle_(handle) {}
  void failure_words(gc_error code, const std::string& words) override { h_.record_words(code, words); }
  gc_error get_xml_info() override {
    xml_info_record record{};
    return zt_get_xml_info(h_, handle_, &record);
  }
  gc_error get_features(feature_record* array, std::uint32_t* count) override {
    return zt_get_features(h_, handle_, array, count);
  }
  gc_error get_nodes(const char* category, node_record* array, std::uint32_t* count) override {
    return zt_get_nodes(h_, handle_, category, array, count);
  }
  gc_error get_access(const char* name, std::int32_t* mode) override { return zt_get_access(h_, handle_, name, mode); }
  // The get, set and command overrides go through feature_call, so they take the feature lock
  // while a save or load holds the module lock. Code that needs both must take the module lock
  // first, or two threads can block each other.
  gc_error get_integer(const char* name, std::int64_t* value) override {
    return zt_genapi_get_integer(h_, handle_, name, value);
  }
  gc_error set_integer(const char* name, std::int64_t value) override {
    return zt_genapi_set_integer(h_, handle_, name, value);
  }
  gc_error get_float(const char* name, double* value) override { return zt_genapi_get_float(h_, handle_, name, value); }
  gc_error set_float(const char* name, double value) override { return zt_genapi_set_float(h_, handle_, name, value); }
  gc_error get_string(const char* name, char* text, std::size_t* size) override {
    return zt_genapi_get_string(h_, handle_, name, text, size);
  }
  gc_error set_string(const char* name, const char* text) override {
    return zt_genapi_set_string(h_, handle_, name, text);
  }
  gc_error call_command(const char* name) override { return zt_genapi_call_command(h_, handle_, name); }

 private:
  zt_host& h_;
  void* handle_;
};

}  // namespace

gc_error zt_genapi_save_ini(zt_host& host, void* handle, const wchar_t* path) {
  std::lock_guard lock(host.module_mutex());
  // Read before userset_save runs, because failure_words may record through the host meanwhile;
  // the mark then goes with the final code to set_last_error_since.
  const std::uint64_t mark = host.words_mark();
  gc_error rc = GC_ERR_SUCCESS;
  if (!host.ready() || !handle) {
    rc = GC_ERR_NOT_INITIALIZED;
  } else if (host.handle_type(handle) == gentl::kind_none) {
    // Just kind_none is refused here; other kinds outside the range in find_module are refused by
    // the calls the adapter makes.
    rc = GC_ERR_NOT_AVAILABLE;
  } else {
    try {
      handle_userset module(host, handle);
      rc = userset_save(module, path);
    } catch (...) {
      rc = ZT_ERR_EXCEPTION;
    }
  }
  // Feature calls made during the save set the last error themselves; this one comes after them so
  // that the code of the save stands.
  return host.set_last_error_since(rc, mark);
}

// Runs userset_load over the handle's own feature functions and passes buffers, path, entries and
// count on to it. When the readiness or handle test fails, entries and count are left as they
// were.
gc_error zt_genapi_load_ini(zt_host& host, userset_buffers* buffers, void* handle, const wchar_t* path,
                            userset_entry** entries, std::uint32_t* count) {
  std::lock_guard lock(host.module_mutex());
  gc_error rc = !host.ready() || !handle ? GC_ERR_NOT_INITIALIZED : GC_ERR_SUCCESS;
  ZT_LOG(host, 2, "_zt_genapi_load_ini(0x%p)\n", handle);
  // Stays kind_none when the library or handle test fails, so the closing log line has a level to
  // print on each path.
  gentl::handle_kind type = gentl::kind_none;
  if (rc == GC_ERR_SUCCESS) {
    type = host.handle_type(handle);
    if (type == gentl::kind_none) {
      rc = GC_ERR_NOT_AVAILABLE;
    } else {
      try {
        handle_userset module(host, handle);
        rc = userset_load(module, handle, buffers, path, entries, count);
      } catch (...) {
        rc = ZT_ERR_EXCEPTION;
      }
    }
  }
  ZT_LOG(host, 1, "_zt_genapi_load_ini(%s: 0x%p): %d\n", port_level_text(type), handle, rc);
  return host.set_last_error(rc);
}

}  // namespace clwin
