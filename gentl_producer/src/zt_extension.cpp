// The zt_* extension exports: feature access by name on the node map of any
// module handle, JSON feature files, and the simulator handle table.
#include "zt_extension.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <fileout/fileout.hpp>
#include <fmt/format.h>
#include <genapi/types.h>

#include "feature_file.h"
#include "gentl_base.h"
#include "genapi_iport.h"
#include "gentl_modules.h"
#include "tl_config.h"
#include "zt_gentl.h"
#include "zt_log.h"

using namespace gentl;
using json = zt_ext::cfg_json;

namespace zt_ext {

// Finds the node map behind a handle and gives the reason in *code when there is none:
// GC_ERR_NOT_INITIALIZED before start-up or for a null handle, GC_ERR_NOT_AVAILABLE for another
// kind. It takes no lock; feature_call, apply_cfg and collect_cfg hold the API lock around it.
// Device, remote port and stream handles all lead to a CGentlDevice, which picks the map by kind.
module_node_map* node_map_for(void* handle, GC_ERROR* code) {
  producer_state& s = state();
  if (!s.initialised.load() || !s.system.load() || !handle) {
    *code = GC_ERR_NOT_INITIALIZED;
    return nullptr;
  }
  void* module = nullptr;
  const int32_t kind = get_handle_type(handle, &module);
  *code = GC_ERR_SUCCESS;
  switch (kind) {
    case kind_system: return &static_cast<CTLSystem*>(module)->features;
    case kind_interface: return &static_cast<CGentlInterface*>(module)->features;
    case kind_device:
    case kind_remote_port:
    case kind_stream: return static_cast<CGentlDevice*>(module)->node_map_of(static_cast<handle_kind>(kind));
    default: *code = GC_ERR_NOT_AVAILABLE; return nullptr;
  }
}

GC_ERROR save_config(tlbase::config::accessor& cfg, const tlbase::config::change& one_change) {
  std::string why;
  if (tlbase::config::save(cfg, one_change, &why)) return GC_ERR_SUCCESS;
  record_error_text(GC_ERR_IO, why);
  return GC_ERR_IO;
}

// Picks the most specific cause: a problem with the file itself comes first, then the parser's
// text, and "cannot be loaded" when neither says anything. The cause is worded to follow the path
// in the sentence. A null file counts as an empty name.
std::string description_problem(const char* file, const std::string& parse_failure) {
  const std::string name = file ? file : "";
  std::string cause = tlbase::config::file_problem(name.c_str());
  if (cause.empty())
    cause = parse_failure.empty() ? "cannot be loaded" : "is not a valid description: " + parse_failure;
  return "module description " + tlbase::config::path_of(name.c_str()) + " " + cause;
}

// Answers GC_ERR_NOT_AVAILABLE in each case, so a caller can return its result directly.
// CTLSystem::GCGetPortURLInfo passes false for say_on_stderr, so repeated URL queries record the
// reason without printing it.
GC_ERROR description_failure(const char* file, const std::string& parse_failure, bool say_on_stderr) {
  const std::string text = description_problem(file, parse_failure);
  record_error_text(GC_ERR_NOT_AVAILABLE, text);
  if (say_on_stderr) std::fprintf(stderr, "GenTL producer: %s\n", text.c_str());
  return GC_ERR_NOT_AVAILABLE;
}

GC_ERROR config_usable(tlbase::config::accessor& cfg, const std::string& what) {
  const tlbase::config& c = cfg.owner();
  if (!c.user_file_unreadable) return GC_ERR_SUCCESS;
  record_error_text(GC_ERR_IO, "configuration file " + tlbase::config::file().string() + " " + c.user_file_problem +
                                   "; " + what + " not loaded");
  return GC_ERR_IO;
}

namespace {

// 1: the feature holds the value; 0: it did not take it; -1: a call failed.
int apply_one(module_node_map& m, const std::string& name, const json& v) {
  const char* n = name.c_str();
  if (v.is_number_integer()) {
    if (name == "ConnectionConfig") return 0;
    const int64_t wanted = v.is_number_unsigned() ? static_cast<int64_t>(v.get<uint64_t>()) : v.get<int64_t>();
    int64_t now = 0;
    // Reading first saves a write when the value is already there, and lets a feature that cannot
    // be written pass if it holds the wanted value. The read after the write catches a feature
    // that adjusts what it is given: 101 written and 100 read back answers 0.
    if (m.zt_genapi_get_integer(n, &now) != GC_ERR_SUCCESS) return -1;
    if (now == wanted) return 1;
    if (m.zt_genapi_set_integer(n, wanted) != GC_ERR_SUCCESS) return -1;
    if (m.zt_genapi_get_integer(n, &now) != GC_ERR_SUCCESS) return -1;
    return now == wanted ? 1 : 0;
  }
  if (v.is_number_float()) {
    const double wanted = v.get<double>();
    double now = 0;
    if (m.zt_genapi_get_float(n, &now) != GC_ERR_SUCCESS) return -1;
    // Floats are compared with an absolute tolerance, since a value may come back rounded: 0.1
    // against 0.100001 counts as equal, 0.1 against 0.1001 does not.
    if (std::fabs(now - wanted) < 0.00001) return 1;
    if (m.zt_genapi_set_float(n, wanted) != GC_ERR_SUCCESS) return -1;
    if (m.zt_genapi_get_float(n, &now) != GC_ERR_SUCCESS) return -1;
    return std::fabs(now - wanted) < 0.00001 ? 1 : 0;
  }
  if (v.is_string()) {
    const std::string wanted = v.get<std::string>();
    // Either of these texts marks the member as a command to run, not as a value. A command has
    // nothing to read back, so the call counts as taken.
    if (wanted == "vantix_command" || wanted == "zentrova_command") {
      m.zt_genapi_call_command(n);
      return 1;
    }
    if (name == "ConnectionConfig") return 0;
    // Tries 256 bytes first; when that is too small, the size set by the failed call gives the
    // length for one more try. The text is cut at its first zero, so a terminator counted in size
    // does not spoil the comparison with wanted.
    auto read = [&](std::string& out) {
      std::vector<char> buf(256);
      size_t size = buf.size();
      GC_ERROR rc = m.zt_genapi_get_string(n, buf.data(), &size);
      if (rc == GC_ERR_BUFFER_TOO_SMALL) {
        buf.resize(size);
        rc = m.zt_genapi_get_string(n, buf.data(), &size);
      }
      if (rc != GC_ERR_SUCCESS) return false;
      out.assign(buf.data(), strnlen(buf.data(), size));
      return true;
    };
    std::string now;
    if (!read(now)) return -1;
    if (now == wanted) return 1;
    if (m.zt_genapi_set_string(n, wanted.c_str()) != GC_ERR_SUCCESS) return -1;
    if (!read(now)) return -1;
    return now == wanted ? 1 : 0;
  }
  // JSON true, false, null and arrays end here untried: a boolean feature takes 1, while true is
  // refused and not_taken says why. Objects do not arrive, as apply_pass descends into them.
  return 0;
}

// Why a feature did not take a value, in words that name the feature and,
// when the value is of another JSON type, the type it takes.
std::string not_taken(module_node_map& m, const std::string& name, const json& v) {
  // The value is shown as JSON, so a text keeps its quotes: an integer feature Width given "640"
  // yields: feature Width takes an integer, not "640".
  const std::string given = v.dump();
  zt_genapi::_zt_node_info_ info{};
  if (m.zt_get_node_info(name.c_str(), &info) != GC_ERR_SUCCESS)
    return "feature " + name + " is not one of the module's features";
  const char* takes = nullptr;
  bool same_type = true;
  switch (info.interface_type) {
    case genapi::intfIInteger:
      takes = "an integer";
      same_type = v.is_number_integer();
      break;
    case genapi::intfIBoolean:
      takes = "0 or 1";
      same_type = v.is_number_integer();
      break;
    case genapi::intfIFloat:
      takes = "a number with a decimal point";
      same_type = v.is_number_float();
      break;
    case genapi::intfIString:
      takes = "a text";
      same_type = v.is_string();
      break;
    case genapi::intfIEnumeration:
      takes = "the name of one of its entries (a text)";
      same_type = v.is_string() || v.is_number_integer();
      break;
    default: break;
  }
  if (takes && !same_type) return "feature " + name + " takes " + takes + ", not " + given;
  return "feature " + name + " did not take " + given;
}

// One pass in document order; answers the number of features that did not
// take their value, and says why the first one did not.
int apply_pass(module_node_map& m, const json& object, std::string& first_refusal) {
  // Counts as no refusal, so apply_cfg answers success for an empty object and also for a value
  // that is no object. zt_genapi_load_cfg therefore tests the root itself.
  if (!object.is_object() || object.empty()) return 0;
  int failed = 0;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // A nested object is only a group: its key is not used as a feature name. {"A": {"X": 1, "Y":
    // 2}} sets X and Y, which is the form collect_cfg produces.
    if (it.value().is_object()) {
      failed += apply_pass(m, it.value(), first_refusal);
      continue;
    }
    const int r = apply_one(m, it.key(), it.value());
    if (r != 1) {
      const std::string why = not_taken(m, it.key(), it.value());
      ZT_LOG_ERROR("set {} failed: {}: {}", it.key(), r, why);
      if (first_refusal.empty()) first_refusal = why;
      ++failed;
    }
  }
  return failed;
}

}  // namespace

// Holds the API lock over both passes, so calls that take the same lock cannot come between them.
// A failure is recorded before the return, with the feature's words where there are some and with
// the bare code otherwise.
GC_ERROR apply_cfg(void* handle, const json& value) {
  std::lock_guard<std::recursive_mutex> api(state().api_lock);
  GC_ERROR code = GC_ERR_SUCCESS;
  module_node_map* m = node_map_for(handle, &code);
  if (!m) {
    record_error(code);
    return code;
  }
  std::string refusal;
  try {
    // The second pass walks the whole object again. Values that already hold are recognised by the
    // first read and not written, but commands run a second time.
    if (apply_pass(*m, value, refusal) == 0) return GC_ERR_SUCCESS;
    // A feature may depend on one applied after it: one more pass, whose
    // refusals are the ones that stand.
    refusal.clear();
    const int failed = apply_pass(*m, value, refusal);
    if (failed == 0) return GC_ERR_SUCCESS;
    // refusal names one feature and the rest are counted: with 3 refused, the text ends in "(and 2
    // more; the log names them)".
    if (failed > 1) refusal += fmt::format(" (and {} more; the log names them)", failed - 1);
  } catch (const std::exception& e) {
    refusal = std::string("the features could not be set: ") + e.what();
  }
  if (refusal.empty()) {
    record_error(ZT_ERR_EXCEPTION);
  } else {
    record_error_text(ZT_ERR_EXCEPTION, refusal);
  }
  // One code for refusals and exceptions alike; zt_genapi_load_cfg relies on it to tell them from
  // a handle without a node map.
  return ZT_ERR_EXCEPTION;
}

// Builds the tree that apply_cfg reads: one object per category, with the feature values inside.
// Values are merged into destination, so what it holds under other names stays. A failed listing
// or access query ends the collection and may leave destination partly filled.
GC_ERROR collect_cfg(void* handle, json& destination) {
  std::lock_guard<std::recursive_mutex> api(state().api_lock);
  GC_ERROR code = GC_ERR_SUCCESS;
  module_node_map* m = node_map_for(handle, &code);
  if (!m) {
    record_error(code);
    return code;
  }
  try {
    zt_genapi::xml_info_t info{};
    GC_ERROR rc = m->zt_get_xml_info(&info, "");
    if (rc != GC_ERR_SUCCESS) {
      ZT_LOG_ERROR("zt_get_xml_info return {}", rc);
      record_error(rc);
      return rc;
    }
    uint32_t count = 0;
    // The first call has a null array and asks for the count, the second fetches the records;
    // zt_get_nodes is used in the same way below. The second call is made only if the first
    // succeeded.
    rc = m->zt_get_features(nullptr, &count);
    std::vector<zt_genapi::feature_record> list(count);
    if (rc == GC_ERR_SUCCESS) rc = m->zt_get_features(list.data(), &count);
    if (rc != GC_ERR_SUCCESS) {
      ZT_LOG_ERROR("zt_get_features fail return {}", rc);
      record_error(rc);
      return rc;
    }
    GC_ERROR last = GC_ERR_SUCCESS;
    for (uint32_t i = 0; i < count; ++i) {
      if (list[i].access_mode <= 1) continue;
      const std::string category = list[i].name;
      uint32_t n = 0;
      rc = m->zt_get_nodes(category.c_str(), nullptr, &n);
      std::vector<zt_genapi::node_info_t> nodes(n);
      if (rc == GC_ERR_SUCCESS) rc = m->zt_get_nodes(category.c_str(), nodes.data(), &n);
      if (rc != GC_ERR_SUCCESS) {
        ZT_LOG_ERROR("zt_get_features fail return {}", rc);
        record_error(rc);
        return rc;
      }
      json& object = destination[category];
      if (!object.is_object()) object = json::object();
      for (uint32_t k = 0; k < n; ++k) {
        const char* name = nodes[k].name;
        int32_t access = 0;
        rc = m->zt_get_access(name, &access);
        if (rc != GC_ERR_SUCCESS) {
          record_error(rc);
          return rc;
        }
        if (access != 4) continue;
        last = GC_ERR_SUCCESS;
        // The type number selects the getter; a type without a case leaves no entry and no error.
        // The stored JSON type matters, because apply_one later chooses its setter by it.
        switch (nodes[k].interface_type) {
          case 2:
          case 3: {
            int64_t v = 0;
            last = m->zt_genapi_get_integer(name, &v);
            if (last == GC_ERR_SUCCESS) object[name] = v;
            break;
          }
          case 5: {
            double v = 0;
            last = m->zt_genapi_get_float(name, &v);
            if (last == GC_ERR_SUCCESS) object[name] = v;
            break;
          }
          case 6:
          case 9: {
            std::vector<char> buf(256);
            size_t size = buf.size();
            last = m->zt_genapi_get_string(name, buf.data(), &size);
            if (last == GC_ERR_BUFFER_TOO_SMALL) {
              buf.resize(size);
              last = m->zt_genapi_get_string(name, buf.data(), &size);
            }
            if (last == GC_ERR_SUCCESS) object[name] = std::string(buf.data(), strnlen(buf.data(), size));
            break;
          }
          default: break;
        }
        // A value that cannot be read is logged and left out, and the loop goes on with the next
        // feature.
        if (last != GC_ERR_SUCCESS) ZT_LOG_ERROR("get cfg {} failed: {}", name, last);
      }
    }
    record_error(last);
    return last;
  } catch (const std::exception&) {
    record_error(ZT_ERR_EXCEPTION);
    return ZT_ERR_EXCEPTION;
  }
}

}  // namespace zt_ext

namespace {

// Shared frame of the single-feature exports: inside guarded it takes the API lock, finds the node
// map, runs op and settles the error code. Without a map op is not run and the code from
// node_map_for is returned. record decides whether the result, success included, is handed to
// record_error.
template <typename F>
GC_ERROR feature_call(const char* name, void* handle, bool record, F&& op) {
  return guarded(name, [&]() -> GC_ERROR {
    std::lock_guard<std::recursive_mutex> api(state().api_lock);
    GC_ERROR code = GC_ERR_SUCCESS;
    module_node_map* m = zt_ext::node_map_for(handle, &code);
    // Cleared before op runs, so that the test below sees only a port failure of this call. Only
    // ZT_ERR_EXCEPTION is replaced by it: the general code gives way to the port's own reason,
    // while other codes stay.
    last_port_failure() = GC_ERR_SUCCESS;
    GC_ERROR rc = m ? op(*m) : code;
    if (rc == ZT_ERR_EXCEPTION && last_port_failure() != GC_ERR_SUCCESS) rc = last_port_failure();
    if (record) record_error(rc);
    return rc;
  });
}

// Added to a module handle to form its simulator handle: 0x1000 becomes 0x1A0000FFFF1000. The
// result is a key for sim_handles and must not be dereferenced.
constexpr uint64_t sim_offset = 0x1A0000FFFF0000ull;

// Drops the simulator handles that stand for a module (or for a module whose
// owner is the module): called when a device or stream goes away.
}  // namespace

void zt_sim_forget(void* module) {
  CTLSystem* system = state().system.load();
  if (!system) return;
  std::lock_guard<std::recursive_mutex> p(state().port_lock);
  // erase returns the next iterator, so the loop advances by hand; incrementing an erased iterator
  // would be undefined. The comparison is with the stored module handle, not with the simulator
  // handle that serves as key.
  for (auto it = system->sim_handles.begin(); it != system->sim_handles.end();) {
    if (it->second == module)
      it = system->sim_handles.erase(it);
    else
      ++it;
  }
}

namespace {

// The device a simulator handle stands for.
GC_ERROR resolve_sim(void* sim, CGentlDevice** device, void** registered) {
  // system is used without a test, so callers have to check that it is loaded, as zt_sim_get_xml
  // and zt_sim_find do.
  CTLSystem* system = state().system.load();
  std::lock_guard<std::recursive_mutex> p(state().port_lock);
  const auto it = system->sim_handles.find(std::to_string(reinterpret_cast<uintptr_t>(sim)));
  if (it == system->sim_handles.end()) return GC_ERR_INVALID_ADDRESS;
  void* module = nullptr;
  // The kind is looked up at each use, not stored in the table. A device and a stream both give a
  // CGentlDevice; registered, when asked for, tells the caller which handle was entered.
  const int32_t kind = get_handle_type(it->second, &module);
  if (kind != kind_device && kind != kind_stream) return GC_ERR_NOT_IMPLEMENTED;
  *device = static_cast<CGentlDevice*>(module);
  if (registered) *registered = it->second;
  return GC_ERR_SUCCESS;
}

}  // namespace

extern "C" {

ZT_EXPORT GC_ERROR zt_genapi_call_command(void* h, const char* name) {
  return feature_call("zt_genapi_call_command", h, true,
                      [&](module_node_map& m) { return m.zt_genapi_call_command(name); });
}
ZT_EXPORT GC_ERROR zt_genapi_set_string(void* h, const char* name, const char* value) {
  return feature_call("zt_genapi_set_string", h, true,
                      [&](module_node_map& m) { return m.zt_genapi_set_string(name, value); });
}
ZT_EXPORT GC_ERROR zt_genapi_get_string(void* h, const char* name, char* buffer, size_t* size) {
  return feature_call("zt_genapi_get_string", h, true,
                      [&](module_node_map& m) { return m.zt_genapi_get_string(name, buffer, size); });
}
ZT_EXPORT GC_ERROR zt_genapi_set_integer(void* h, const char* name, int64_t value) {
  return feature_call("zt_genapi_set_integer", h, true,
                      [&](module_node_map& m) { return m.zt_genapi_set_integer(name, value); });
}
ZT_EXPORT GC_ERROR zt_genapi_get_integer(void* h, const char* name, int64_t* value) {
  return feature_call("zt_genapi_get_integer", h, true,
                      [&](module_node_map& m) { return m.zt_genapi_get_integer(name, value); });
}
ZT_EXPORT GC_ERROR zt_genapi_set_float(void* h, const char* name, double value) {
  return feature_call("zt_genapi_set_float", h, true,
                      [&](module_node_map& m) { return m.zt_genapi_set_float(name, value); });
}
ZT_EXPORT GC_ERROR zt_genapi_get_float(void* h, const char* name, double* value) {
  return feature_call("zt_genapi_get_float", h, true,
                      [&](module_node_map& m) { return m.zt_genapi_get_float(name, value); });
}
ZT_EXPORT GC_ERROR zt_genapi_set_register(void* h, const char* name, const void* data, size_t* size) {
  if (!data || !size) {
    record_error(GC_ERR_INVALID_PARAMETER);
    return GC_ERR_INVALID_PARAMETER;
  }
  return feature_call("zt_genapi_set_register", h, true,
                      [&](module_node_map& m) { return m.zt_genapi_set_register(h, name, data, size); });
}
ZT_EXPORT GC_ERROR zt_genapi_get_register(void* h, const char* name, void* buffer, size_t* size) {
  return feature_call("zt_genapi_get_register", h, true,
                      [&](module_node_map& m) { return m.zt_genapi_get_register(h, name, buffer, size); });
}
ZT_EXPORT GC_ERROR zt_get_xml_info(void* h, zt_genapi::xml_info_t* info) {
  return feature_call("zt_get_xml_info", h, false, [&](module_node_map& m) {
    // Each module names its own description file and vendor.
    void* module = nullptr;
    // Stays empty for a kind without a case and for an interface without a record. The kind is
    // looked up again because feature_call hands on the node map alone.
    const char* vendor = "";
    switch (get_handle_type(h, &module)) {
      case kind_system: vendor = tl_info().vendor; break;
      case kind_interface: {
        const interface_info* record = static_cast<CGentlInterface*>(module)->record;
        vendor = record ? record->vendor.c_str() : "";
        break;
      }
      case kind_remote_port:
      case kind_stream: vendor = static_cast<CGentlDevice*>(module)->info.vendor; break;
      default: break;
    }
    return m.zt_get_xml_info(info, vendor);
  });
}
ZT_EXPORT GC_ERROR zt_get_features(void* h, zt_genapi::feature_record* array, uint32_t* count) {
  return feature_call("zt_get_features", h, false, [&](module_node_map& m) { return m.zt_get_features(array, count); });
}
ZT_EXPORT GC_ERROR zt_get_nodes(void* h, const char* name, zt_genapi::node_info_t* array, uint32_t* count) {
  return feature_call("zt_get_nodes", h, false, [&](module_node_map& m) { return m.zt_get_nodes(name, array, count); });
}
ZT_EXPORT GC_ERROR zt_get_access(void* h, const char* name, int32_t* access) {
  return feature_call("zt_get_access", h, false, [&](module_node_map& m) { return m.zt_get_access(name, access); });
}
ZT_EXPORT GC_ERROR zt_get_integer_info(void* h, const char* name, int64_t* value, int64_t* minimum, int64_t* maximum,
                                       int64_t* increment) {
  return feature_call("zt_get_integer_info", h, false, [&](module_node_map& m) {
    return m.zt_get_integer_info(name, value, minimum, maximum, increment);
  });
}
ZT_EXPORT GC_ERROR zt_get_float_info(void* h, const char* name, double* value, double* minimum, double* maximum,
                                     double* increment) {
  return feature_call("zt_get_float_info", h, false, [&](module_node_map& m) {
    return m.zt_get_float_info(name, value, minimum, maximum, increment);
  });
}
ZT_EXPORT GC_ERROR zt_get_enum_info(void* h, const char* name, std::string* current,
                                    std::vector<std::string>* entries) {
  return feature_call("zt_get_enum_info", h, false,
                      [&](module_node_map& m) { return m.zt_get_enum_info(name, current, entries); });
}
// The lambda copies the callback pointer, so it can be called long after this function has
// returned. A null callback is passed on as an empty function, not as a lambda that would call
// null.
ZT_EXPORT GC_ERROR zt_node_register(void* h, const char* name, zt_node_callback callback, zt_node_id* node) {
  return feature_call("zt_node_register", h, false, [&](module_node_map& m) {
    genapi::INode* found = nullptr;
    const GC_ERROR rc = m.zt_node_register(
        name, callback ? genapi::NodeCallbackFunction([callback](genapi::INode* n) { callback(n); }) : nullptr,
        node ? &found : nullptr);
    if (rc == GC_ERR_SUCCESS) *node = found;
    return rc;
  });
}
ZT_EXPORT GC_ERROR zt_get_node_info(void* h, const char* name, zt_genapi::_zt_node_info_* info) {
  return feature_call("zt_get_node_info", h, false, [&](module_node_map& m) { return m.zt_get_node_info(name, info); });
}
ZT_EXPORT GC_ERROR zt_get_enum_array(void* h, const char* name, zt_genapi::enum_item_t* current,
                                     zt_genapi::enum_item_t* items, uint32_t* count) {
  return feature_call("zt_get_enum_array", h, false,
                      [&](module_node_map& m) { return m.zt_get_enum_array(name, current, items, count); });
}
ZT_EXPORT GC_ERROR zt_get_node_state(void* h, const char* name, zt_genapi::node_state* node_state) {
  return feature_call("zt_get_node_state", h, false,
                      [&](module_node_map& m) { return m.zt_get_node_state(name, node_state); });
}

// Does not go through feature_call, because it hands on the module's port functions and holds the
// port lock as well. The order is API lock first, then port lock; taking them the other way round
// elsewhere could deadlock.
ZT_EXPORT GC_ERROR zt_get_xml(void* h, uint32_t url_index, void* buffer, size_t* size) {
  return guarded("zt_get_xml", [&]() -> GC_ERROR {
    std::lock_guard<std::recursive_mutex> api(state().api_lock);
    producer_state& s = state();
    if (!s.initialised.load() || !s.system.load() || !h) return GC_ERR_NOT_INITIALIZED;
    void* module = nullptr;
    const int32_t kind = get_handle_type(h, &module);
    std::lock_guard<std::recursive_mutex> port(s.port_lock);
    switch (kind) {
      case kind_system: {
        auto* sys = static_cast<CTLSystem*>(module);
        return sys->features.zt_get_xml(sys->port_ops(kind_system), url_index, buffer, size);
      }
      case kind_interface: {
        auto* ifc = static_cast<CGentlInterface*>(module);
        return ifc->features.zt_get_xml(ifc->port_ops(kind_interface), url_index, buffer, size);
      }
      case kind_device:
      case kind_remote_port:
      case kind_stream: return static_cast<CGentlDevice*>(module)->get_xml(kind, url_index, buffer, size);
      default: return GC_ERR_NOT_AVAILABLE;
    }
  });
}

namespace {

GC_ERROR feature_file_failure(const feature_file::failure& why) {
  ZT_LOG_WARNING("{}", why.text);
  record_error_text(why.code, why.text);
  return why.code;
}

}  // namespace

// Reads, parses and checks the whole file before the first feature is set, so a file that cannot
// be read or is no JSON object changes nothing on the module.
ZT_EXPORT GC_ERROR zt_genapi_load_cfg(void* h, const char* path) {
  return guarded("zt_genapi_load_cfg", [&]() -> GC_ERROR {
    if (!path) return GC_ERR_INVALID_PARAMETER;
    feature_file::failure why;
    std::string text;
    if (!feature_file::read(path, text, why)) return feature_file_failure(why);
    // The project's reader bounds the nesting, so no file can exhaust the stack.
    jsondoc::doc parsed;
    std::string error;
    if (!parsed.read(text, error)) {
      const std::string prefix = "yyjson read string error: ";
      if (error.rfind(prefix, 0) == 0) error.erase(0, prefix.size());
      return feature_file_failure(
          {GC_ERR_INVALID_PARAMETER, std::string("feature file ") + path + " is not JSON: " + error});
    }
    // An array such as [1] is valid JSON, but apply_pass would count no refusals in it and the
    // load would seem to succeed.
    if (!parsed.root().is_object())
      return feature_file_failure(
          {GC_ERR_INVALID_PARAMETER, std::string("feature file ") + path + " is not a JSON object"});
    // The checked document is written out and parsed again because apply_cfg takes another JSON
    // type. This second parse has to stay behind the reader that bounds the nesting.
    const GC_ERROR rc = zt_ext::apply_cfg(h, json::parse(parsed.to_string()));
    if (rc != ZT_ERR_EXCEPTION) return rc;
    // A member the module refused (a mistyped value, an unknown feature): a GenTL answer, with
    // the feature named in the words, not the producer's own feature code.
    const std::string refusal = last_error_text();
    record_error_text(GC_ERR_INVALID_VALUE, std::string("feature file ") + path + " was not applied: " +
                                                (refusal.empty() ? "a feature refused its value" : refusal));
    return GC_ERR_INVALID_VALUE;
  });
}

ZT_EXPORT GC_ERROR zt_genapi_save_cfg(void* h, const char* path) {
  return guarded("zt_genapi_save_cfg", [&]() -> GC_ERROR {
    if (!path) return GC_ERR_INVALID_PARAMETER;
    // The values are collected in memory first, so a failed collection leaves the file at path
    // untouched.
    json doc = json::object();
    const GC_ERROR rc = zt_ext::collect_cfg(h, doc);
    if (rc != GC_ERR_SUCCESS) return rc;
    // A feature text that is not UTF-8 is written with replacement characters.
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    fileout::options o;
    o.noun = "feature file";
    fileout::failure why;
    if (fileout::replace(path, text, why, o)) return GC_ERR_SUCCESS;
    // Not the caller's file to replace (a folder, a FIFO, a link): a bad argument; no right to
    // write it: access denied; anything else the disk's.
    const GC_ERROR code = why.error == 0 || why.error == EINVAL                             ? GC_ERR_INVALID_PARAMETER
                          : why.error == EACCES || why.error == EPERM || why.error == EROFS ? GC_ERR_ACCESS_DENIED
                                                                                            : GC_ERR_IO;
    return feature_file_failure({code, why.words});
  });
}

ZT_EXPORT GC_ERROR zt_sim_register_handle(void* module_handle, void** out) {
  return guarded("zt_sim_register_handle", [&]() -> GC_ERROR {
    producer_state& s = state();
    if (!s.initialised.load() || !s.system.load()) return GC_ERR_NOT_INITIALIZED;
    if (!module_handle || !out) return GC_ERR_INVALID_HANDLE;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> p(s.port_lock);
    void* module = nullptr;
    const int32_t kind = get_handle_type(module_handle, &module);
    if (kind != kind_device && kind != kind_stream) return GC_ERR_INVALID_HANDLE;
    CTLSystem* system = s.system.load();
    // The table is keyed by simulator handle, so a module is searched for by value. One that is
    // already registered gets its existing handle in *out together with GC_ERR_INVALID_ADDRESS, so
    // *out is set although the call reports an error.
    for (const auto& [key, value] : system->sim_handles) {
      if (value == module_handle) {
        *out = reinterpret_cast<void*>(static_cast<uintptr_t>(std::stoull(key)));
        return GC_ERR_INVALID_ADDRESS;
      }
    }
    const uintptr_t sim = reinterpret_cast<uintptr_t>(module_handle) + sim_offset;
    // The key is decimal text, which the search above turns back into a number with std::stoull.
    // resolve_sim and zt_sim_unregister_handle build the same text, so a new format has to reach
    // them too.
    system->sim_handles.emplace(std::to_string(sim), module_handle);
    *out = reinterpret_cast<void*>(sim);
    return GC_ERR_SUCCESS;
  });
}

ZT_EXPORT GC_ERROR zt_sim_unregister_handle(void* sim) {
  return guarded("zt_sim_unregister_handle", [&]() -> GC_ERROR {
    producer_state& s = state();
    if (!s.initialised.load() || !s.system.load()) return GC_ERR_NOT_INITIALIZED;
    if (!sim) return GC_ERR_INVALID_HANDLE;
    std::lock_guard<std::recursive_mutex> p(s.port_lock);
    // erase answers the number of entries removed, 0 or 1, so unregistering the same handle twice
    // gives GC_ERR_INVALID_HANDLE the second time.
    return s.system.load()->sim_handles.erase(std::to_string(reinterpret_cast<uintptr_t>(sim))) ? GC_ERR_SUCCESS
                                                                                                : GC_ERR_INVALID_HANDLE;
  });
}

ZT_EXPORT GC_ERROR zt_sim_get_xml(void* sim, int32_t which, void* buffer, size_t* size) {
  return guarded("zt_sim_get_xml", [&]() -> GC_ERROR {
    producer_state& s = state();
    if (!s.initialised.load() || !s.system.load()) return GC_ERR_NOT_INITIALIZED;
    if (!sim) return GC_ERR_INVALID_HANDLE;
    if (!size) return GC_ERR_INVALID_PARAMETER;
    // 0 asks for a fixed description file, 1 for the description of the device's remote port;
    // other numbers are refused before the handle is looked up.
    if (which != 0 && which != 1) return GC_ERR_NOT_IMPLEMENTED;
    CGentlDevice* device = nullptr;
    const GC_ERROR rc = resolve_sim(sim, &device, nullptr);
    if (rc != GC_ERR_SUCCESS) return rc;
    std::lock_guard<std::recursive_mutex> p(s.port_lock);
    if (which == 0) {
      // A null buffer is given a capacity of 0, whatever *size holds. n goes back into *size also
      // when the buffer is too small, so the caller sees the length read_file reported; other
      // failures leave *size alone.
      uint64_t n = buffer ? *size : 0;
      const GC_ERROR r = tlbase::config::read_file("CXP_PRODUCERlink_TLSim_1_1_0.xml", buffer, &n);
      if (r == GC_ERR_SUCCESS || r == GC_ERR_BUFFER_TOO_SMALL) *size = static_cast<size_t>(n);
      return r;
    }
    return device->get_xml(kind_remote_port, 0, buffer, size);
  });
}

ZT_EXPORT GC_ERROR zt_sim_find(void* sim, const char* name, void** out) {
  return guarded("zt_sim_find", [&]() -> GC_ERROR {
    producer_state& s = state();
    if (!s.initialised.load() || !s.system.load()) return GC_ERR_NOT_INITIALIZED;
    if (!sim || !name || !out) return GC_ERR_INVALID_HANDLE;
    CGentlDevice* device = nullptr;
    void* registered = nullptr;
    GC_ERROR rc = resolve_sim(sim, &device, &registered);
    if (rc != GC_ERR_SUCCESS) return rc;
    std::lock_guard<std::recursive_mutex> p(s.port_lock);
    zt_genapi::_zt_node_info_ info{};
    // The order decides when several modules have a feature of the same name: device, remote port,
    // interface, system, then stream, and the first match wins. A name known to both the remote
    // port and the stream gives the remote port's handle.
    struct candidate {
      module_node_map* map;
      void* handle;
    } order[] = {
        {&device->device_map, device},
        {&device->remote_map, reinterpret_cast<void*>(device->remote_port_handle)},
        {device->parent ? &device->parent->features : nullptr, device->parent},
        {&s.system.load()->features, s.system.load()},
        {&device->stream_map, registered},
    };
    for (const candidate& c : order) {
      if (!c.map) continue;
      rc = c.map->zt_get_node_info(name, &info);
      if (rc == GC_ERR_SUCCESS) {
        *out = c.handle;
        return GC_ERR_SUCCESS;
      }
    }
    // No map knew the name: the code is that of the last map asked, and *out is not written.
    return rc;
  });
}

// Registers nothing and reads none of the further arguments. The answer tells only whether the
// handle is known: GC_ERR_NOT_IMPLEMENTED if it is, GC_ERR_NOT_AVAILABLE if not.
ZT_EXPORT GC_ERROR zt_register_event_cb(void* h, ...) {
  std::lock_guard<std::recursive_mutex> api(state().api_lock);
  producer_state& s = state();
  if (!s.initialised.load() || !s.system.load() || !h) return GC_ERR_NOT_INITIALIZED;
  void* module = nullptr;
  return get_handle_type(h, &module) != kind_none ? GC_ERR_NOT_IMPLEMENTED : GC_ERR_NOT_AVAILABLE;
}

ZT_EXPORT GC_ERROR zt_set_language(int32_t) { return GC_ERR_SUCCESS; }

}  // extern "C"
