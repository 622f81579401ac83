// Feature, register and port access by module level, module XML and node
// descriptions.
#include <algorithm>
#include <cstring>
#include <string>

#include "kcap_private.h"

namespace {

// The first producer release that exports zt_get_xml and zt_get_node_info.
constexpr const char* kMinimumProducer = "1.1.0";

// The levels are those of module_at: 0 the card's interface, 1 the device, 2 the remote device, 3
// the stream. Callers that log test this first, to report a bad level with another code than a
// target that does not resolve.
bool level_ok(int level) { return level >= 0 && level <= 3; }

// Null stands for each way a target can fail: library not initialised, level out of range, or a
// pointer that is neither a known card nor a registered capture object. At level 0, resolve_module
// tries the target as a card first and then as a capture object.
void* module_for(void* target, int level) {
  if (!CGentlCap::m_api_is_init) return nullptr;
  return kcap::resolve_module(target, level);
}

}  // namespace

// The result can be null for a valid level too, when that handle is not set, so a caller has to
// test it before use or leave that to the callee.
void* CGentlCap::module_at(int level) const {
  switch (level) {
    case 0:
      // No card for an object that is not connected: the table is never indexed with -1.
      if (m_card_index < 0 || m_card_index >= 8) return nullptr;
      return m_h_if_array[m_card_index];
    case 1: return m_h_device;
    case 2: return m_h_remote;
    case 3: return m_h_stream;
    default: return nullptr;
  }
}

// The module is handed on as given, without a null test. The producer's code is visible only in
// the log, and only when print is set.
bool CGentlCap::set_features_by_file(void* module, const char* file, bool print) {
  if (!m_api_is_init || !file) return false;
  GC_ERROR rc = CStdLoadCti::m_zt_genapi_load_ini(module, file);
  if (print && rc != GC_ERR_SUCCESS) kcap::say("load_ini res:%d", rc);
  return rc == GC_ERR_SUCCESS;
}

namespace {

// Shared outcome of the XML and node-information methods.
template <typename Call>
bool describe(const CGentlCap& cap, bool bound, Call call, const char* error_text, const char* entry_name) {
  // An entry point that is not bound ends as not implemented in whatever state the library is.
  // With a bound one, a missing initialisation or system module gives GC_ERR_NOT_INITIALIZED, a
  // card index of -1 gives GC_ERR_INVALID_PARAMETER, and otherwise the producer's own code counts.
  GC_ERROR code = GC_ERR_SUCCESS;
  bool not_implemented = false;
  if (CGentlCap::m_api_is_init && CGentlCap::m_h_system) {
    if (cap.m_card_index == -1) {
      if (bound)
        code = GC_ERR_INVALID_PARAMETER;
      else
        not_implemented = true;
    } else if (bound) {
      code = call();
      if (code == GC_ERR_SUCCESS) return true;
      // A producer may export the entry and still answer that it does not implement it; that is
      // treated like a missing export.
      if (code == GC_ERR_NOT_IMPLEMENTED) not_implemented = true;
    } else {
      not_implemented = true;
    }
  } else if (bound) {
    code = GC_ERR_NOT_INITIALIZED;
  } else {
    not_implemented = true;
  }
  if (not_implemented) {
    // The exception names the exported function, for example "[KCAP]zt_get_xml not implement, need
    // upgrade to 1.1.0", and its constructor puts the error code in front. With the switch off the
    // caller just gets false.
    if (g_enable_seh)
      throw kcap_gentl_error(GC_ERR_NOT_IMPLEMENTED, std::string("[KCAP]") + entry_name +
                                                         " not implement, need upgrade to " + kMinimumProducer);
    return false;
  }
  return kcap::fail(code, error_text);
}

}  // namespace

// The call is wrapped in a lambda because the function pointer may be null: describe runs it only
// after it has seen that the entry is bound. Capturing by reference is fine, since describe has
// finished with it before this method returns.
bool CGentlCap::kcap_get_xml(void* module, char* buffer, size_t* size) {
  return describe(
      *this, CStdLoadCti::m_zt_get_xml != nullptr, [&] { return CStdLoadCti::m_zt_get_xml(module, 0, buffer, size); },
      "[KCAP]kcap_get_xml error", "zt_get_xml");
}

bool CGentlCap::kcap_get_node_info(void* module, const char* name, kcap_node_info* info) {
  return describe(
      *this, CStdLoadCti::m_zt_get_node_info != nullptr,
      [&] { return CStdLoadCti::m_zt_get_node_info(module, name, info); }, "[KCAP]kcap_get_node_info error",
      "zt_get_node_info");
}

// True means that the number was valid, not that the port is open: *handle can be null. Because
// which is unsigned, a negative number converted by a caller becomes a very large one and is
// refused by the test against 3.
bool CGentlCap::kcap_get_port(unsigned which, void** handle) {
  if (!m_api_is_init || !handle) return false;
  if (which == 0 && (m_card_index < 0 || m_card_index >= 8)) return false;
  if (which > 3) return false;
  *handle = module_at(static_cast<int>(which));
  return true;
}

extern "C" {

KCAP_API bool kcap_set_string(void* target, int level, const char* name, const char* value) {
  if (!target || !name || !value) return false;
  // Logged before the target is resolved, so the line appears even when the write then fails.
  if (std::strcmp(name, "ZarEvarConfiguration") == 0) kcap::say("[KCAP]set ZarEvarConfiguration(%s)", value);
  void* module = module_for(target, level);
  // Also covers a level out of range, which resolves to null.
  if (!module) return false;
  return CStdLoadCti::m_zt_genapi_set_string(module, name, value) == GC_ERR_SUCCESS;
}

// A null target or name returns false silently, as there is nothing useful to log. Later failures
// are logged with the feature's name and a code.
KCAP_API bool kcap_get_string(void* target, int level, const char* name, char* value, size_t* size) {
  if (!target || !name) return false;
  if (!level_ok(level)) {
    kcap::say("[KCAP ERROR]get %s error(%d)", name, GC_ERR_ERROR);
    return false;
  }
  void* module = module_for(target, level);
  // A missing value or size pointer is reported with the same code as a target that does not
  // resolve.
  if (!module || !value || !size) {
    kcap::say("[KCAP ERROR]get %s error(%d)", name, GC_ERR_INVALID_HANDLE);
    return false;
  }
  GC_ERROR rc = CStdLoadCti::m_zt_genapi_get_string(module, name, value, size);
  if (rc != GC_ERR_SUCCESS) kcap::say("[KCAP ERROR]get %s error(%d)", name, rc);
  return rc == GC_ERR_SUCCESS;
}

// A null name leaves module null, and the && then skips the producer call. The numeric, float and
// command functions below share this pattern and report failure only by returning false.
KCAP_API bool kcap_set_integer(void* target, int level, const char* name, int64_t value) {
  void* module = name ? module_for(target, level) : nullptr;
  return module && CStdLoadCti::m_zt_genapi_set_integer(module, name, value) == GC_ERR_SUCCESS;
}

// On a null module *value is not touched, so a caller that ignores the result should preset it.
KCAP_API bool kcap_get_integer(void* target, int level, const char* name, int64_t* value) {
  void* module = name && value ? module_for(target, level) : nullptr;
  return module && CStdLoadCti::m_zt_genapi_get_integer(module, name, value) == GC_ERR_SUCCESS;
}

KCAP_API bool kcap_set_float(void* target, int level, const char* name, double value) {
  void* module = name ? module_for(target, level) : nullptr;
  return module && CStdLoadCti::m_zt_genapi_set_float(module, name, value) == GC_ERR_SUCCESS;
}

KCAP_API bool kcap_get_float(void* target, int level, const char* name, double* value) {
  void* module = name && value ? module_for(target, level) : nullptr;
  return module && CStdLoadCti::m_zt_genapi_get_float(module, name, value) == GC_ERR_SUCCESS;
}

KCAP_API bool kcap_set_command(void* target, int level, const char* name) {
  void* module = name ? module_for(target, level) : nullptr;
  return module && CStdLoadCti::m_zt_genapi_call_command(module, name) == GC_ERR_SUCCESS;
}

KCAP_API bool kcap_set_register(void* target, int level, const char* name, void* buffer, size_t* size) {
  if (!target || !name || !size) return false;
  // Stays as it is when the level is out of range, so the log line below shows GC_ERR_ERROR for
  // that case.
  GC_ERROR rc = GC_ERR_ERROR;
  if (level_ok(level)) {
    // The register entry is optional in a producer; without it the function leaves before the log
    // line.
    if (!CStdLoadCti::m_zt_genapi_set_register) return false;
    void* module = buffer ? module_for(target, level) : nullptr;
    rc = module ? CStdLoadCti::m_zt_genapi_set_register(module, name, buffer, size) : GC_ERR_INVALID_HANDLE;
  }
  // Success is logged as well as failure. *size is read after the call, so the line shows the
  // value the producer left there.
  kcap::say("[KCAP]kcap_set_register level(%d), %s(size:%llu) res=%d", level, name,
            static_cast<unsigned long long>(*size), rc);
  return rc == GC_ERR_SUCCESS;
}

// Unlike the setter this logs nothing, so a missing entry, a bad argument and a refusal by the
// producer all look alike to the caller.
KCAP_API bool kcap_get_register(void* target, int level, const char* name, void* buffer, size_t* size) {
  if (!CStdLoadCti::m_zt_genapi_get_register || !name || !buffer || !size) return false;
  void* module = module_for(target, level);
  return module && CStdLoadCti::m_zt_genapi_get_register(module, name, buffer, size) == GC_ERR_SUCCESS;
}

// A null file is caught before the target is resolved, in the same way as a null name in the
// setters above.
KCAP_API bool kcap_set_param_by_file(void* target, int level, const char* file) {
  void* module = file ? module_for(target, level) : nullptr;
  if (!module) return false;
  // Any live object can carry the call; the module decides what is loaded.
  return CGentlCap::m_api_is_init && CStdLoadCti::m_zt_genapi_load_ini(module, file) == GC_ERR_SUCCESS;
}

// Three failures can be told apart in the log: GC_ERR_ERROR for a bad level, GC_ERR_INVALID_HANDLE
// for an unresolved target or a null buffer or size, and otherwise the producer's code. Only a
// null target stays silent.
KCAP_API bool kcap_read_port(void* target, int level, uint64_t address, void* buffer, size_t* size) {
  if (!target) return false;
  GC_ERROR rc = GC_ERR_ERROR;
  if (level_ok(level)) {
    void* module = buffer && size ? module_for(target, level) : nullptr;
    rc = module ? CStdLoadCti::m_GCReadPort(module, address, buffer, size) : GC_ERR_INVALID_HANDLE;
  }
  if (rc != GC_ERR_SUCCESS)
    kcap::say("[KCAP ERROR]Read %p error(%d)", reinterpret_cast<void*>(static_cast<uintptr_t>(address)), rc);
  return rc == GC_ERR_SUCCESS;
}

// Follows the same steps and codes as kcap_read_port; a successful write is not logged.
KCAP_API bool kcap_write_port(void* target, int level, uint64_t address, const void* buffer, size_t* size) {
  if (!target) return false;
  GC_ERROR rc = GC_ERR_ERROR;
  if (level_ok(level)) {
    void* module = buffer && size ? module_for(target, level) : nullptr;
    rc = module ? CStdLoadCti::m_GCWritePort(module, address, buffer, size) : GC_ERR_INVALID_HANDLE;
  }
  if (rc != GC_ERR_SUCCESS)
    kcap::say("[KCAP ERROR]Write %p error(%d)", reinterpret_cast<void*>(static_cast<uintptr_t>(address)), rc);
  return rc == GC_ERR_SUCCESS;
}

// Level 0 is refused here, so a card cannot be the target. The pointer has to be in the registry
// of live objects before it is cast, since module_at reads its members. With g_enable_seh on, the
// method called may throw through this function.
KCAP_API bool kcap_get_xml(void* capture, int level, char* buffer, size_t* size) {
  if (level < 1 || level > 3 || !buffer || !size || !CGentlCap::is_capture(capture)) return false;
  auto* cap = static_cast<CGentlCap*>(capture);
  return cap->kcap_get_xml(cap->module_at(level), buffer, size);
}

KCAP_API bool kcap_get_node_info(void* capture, int level, const char* name, kcap_node_info* info) {
  if (level < 1 || level > 3 || !name || !info || !CGentlCap::is_capture(capture)) return false;
  auto* cap = static_cast<CGentlCap*>(capture);
  return cap->kcap_get_node_info(cap->module_at(level), name, info);
}

// A negative number is refused before the conversion to unsigned; the method itself checks the
// upper limit and the handle pointer.
KCAP_API bool kcap_get_port(void* capture, int which, void** handle) {
  if (which < 0 || !CGentlCap::is_capture(capture)) return false;
  return static_cast<CGentlCap*>(capture)->kcap_get_port(static_cast<unsigned>(which), handle);
}

// False does not mean an empty record: if only the model name is missing, the remaining fields
// that could be read are still filled.
KCAP_API bool kcap_get_camera_info(void* capture, _cxp_std_features_* f) {
  if (!f || !CGentlCap::is_capture(capture)) return false;
  // A camera without a port (a Camera Link camera without GenCP) tells nothing, and that is no error.
  if (!static_cast<CGentlCap*>(capture)->module_at(2)) {
    *f = _cxp_std_features_{};
    return false;
  }
  // Cameras differ in what they offer (a line-scan camera may have no
  // OffsetY, a simple one no serial number): every field is read on its own
  // and one the camera lacks stays zero.
  *f = _cxp_std_features_{};
  // Goes through kcap_get_string, so a text feature the camera lacks leaves a line in the log,
  // while a missing integer does not.
  auto text = [&](const char* name, char* field, size_t capacity) {
    char value[128] = {};
    size_t size = sizeof value;
    if (!kcap_get_string(capture, 2, name, value, &size)) return false;
    value[sizeof value - 1] = '\0';
    size_t n = std::min(strnlen(value, sizeof value), capacity - 1);
    std::memcpy(field, value, n);
    field[n] = '\0';
    return true;
  };
  auto integer = [&](const char* name, int64_t* field) {
    // Read into a local first, so that a failed call cannot leave a partial value in the record.
    int64_t value = 0;
    if (kcap_get_integer(capture, 2, name, &value)) *field = value;
  };
  // Both names are read into variables before they are combined; joining the calls with && would
  // skip the model when the vendor is missing.
  bool vendor = text("DeviceVendorName", f->vendor, sizeof f->vendor);
  bool model = text("DeviceModelName", f->model, sizeof f->model);
  text("DeviceSerialNumber", f->serial, sizeof f->serial);
  integer("Width", &f->width);
  integer("Height", &f->height);
  integer("PixelFormat", &f->pixel_format);
  integer("OffsetX", &f->offset_x);
  integer("OffsetY", &f->offset_y);
  text("PixelFormat", f->pixel_format_name, sizeof f->pixel_format_name);
  // The camera's identity is its vendor and model name.
  return vendor && model;
}

}  // extern "C"
