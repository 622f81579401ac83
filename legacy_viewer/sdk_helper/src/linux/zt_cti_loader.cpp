/*
 * Binds a producer library chosen at run time to a fixed table of function pointers and forwards
 * calls through it. The header's two row lists are expanded into the table, the row numbers and
 * the dispatchers, so a row has the same index in all three. load_cti fills the pointers by name,
 * a dispatcher reads its own row on each call, and unload_cti clears them before closing the
 * library. The table and the library handle are process-wide and have no lock, so loading and
 * unloading must not overlap with calls.
 */
#include "zt_cti_loader.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include "legacy_log/viewer_logger.h"

namespace zt_cti {

namespace {

struct entry {
  const char* name;
  void* fn;
};

// The rows in table order, then the end row (null name).
#define ZT_CTI_ROW(name, params, args) entry{#name, nullptr},
// Holds 82 elements: rows 0 to 80 and the end row at 81, whose null name stops the loops below.
// Names stay for the whole run; only the fn pointers change.
std::array<entry, entry_count + 1> g_table{
    {ZT_CTI_GENTL_ROWS(ZT_CTI_ROW) ZT_CTI_EXT_FUNCTIONS(ZT_CTI_ROW){nullptr, nullptr}}};
#undef ZT_CTI_ROW

void* g_library = nullptr;

void empty_table() {
  for (entry* e = g_table.data(); e->name; ++e) e->fn = nullptr;
}

// Row numbers for the dispatchers, in table order.
enum row_index : int {
// Numbering follows the lists: row_GCGetInfo is 0, the first extension row is 60 and row_end is
// 81.
#define ZT_CTI_ROW(name, params, args) row_##name,
  ZT_CTI_GENTL_ROWS(ZT_CTI_ROW) ZT_CTI_EXT_FUNCTIONS(ZT_CTI_ROW) row_end
#undef ZT_CTI_ROW
};
static_assert(row_end == entry_count, "the entry table has 81 rows");

const char* env(const char* name) { return std::getenv(name); }

}  // namespace

// Every dispatcher: an unbound row answers -1003, a bound one is called unchanged.
#define ZT_CTI_DISPATCH(name, params, args)               \
  GC_ERROR name params {                                  \
    void* const fn = g_table[row_##name].fn;              \
    if (!fn) return GC_ERR_NOT_IMPLEMENTED;               \
    return reinterpret_cast<GC_ERROR(*) params>(fn) args; \
  }
// For TLClose this yields a function that reads g_table[row_TLClose].fn, casts it to
// GC_ERROR(*)(TL_HANDLE a) and calls it with (a).
ZT_CTI_GENTL_ROWS(ZT_CTI_DISPATCH)
ZT_CTI_EXT_FUNCTIONS(ZT_CTI_DISPATCH)
#undef ZT_CTI_DISPATCH

const char* entry_name(int row) { return row >= 0 && row < entry_count ? g_table[row].name : nullptr; }
// The range test comes first, so row 81, the end row, and negative numbers never reach the table.
bool entry_bound(int row) { return row >= 0 && row < entry_count && g_table[row].fn; }
bool entry_bound(const char* name) {
  for (const entry* e = g_table.data(); e->name; ++e)
    if (name && std::strcmp(e->name, name) == 0) return e->fn != nullptr;
  return false;
}

bool load_cti(const char* name) {
  // The old producer goes first, so after a failed load nothing is bound, not even what was open
  // before.
  unload_cti();
  const std::string path = cti_path(name);
  ::dlerror();
  // RTLD_NOW resolves undefined functions at open time, so a missing dependency fails here and not
  // in the middle of a later call.
  void* library = ::dlopen(path.c_str(), RTLD_NOW);
  if (!library) {
    const char* why = ::dlerror();
    LOG_ERROR(zentrova::vlog(), "open cti \"{}\" failed: {}", path, why ? why : "unknown loader error");
    return false;
  }
  g_library = library;
  // A name the library does not export leaves its row null and load_cti still returns true;
  // callers that need such an entry can ask entry_bound.
  for (entry* e = g_table.data(); e->name; ++e) e->fn = ::dlsym(library, e->name);
  return true;
}

void unload_cti() {
  // Rows are emptied while the library is still mapped, so none is left pointing into closed code.
  empty_table();
  if (g_library) {
    ::dlclose(g_library);
    g_library = nullptr;
  }
}

std::string cti_path(const char* name) {
  const char* prefix = env("GENICAM_GENTL64_PATH_CTI");
  // No separator is added: "/opt/cti/" with "a.cti" gives "/opt/cti/a.cti", while "/opt/cti" would
  // give "/opt/ctia.cti".
  std::string path = prefix ? prefix : "/usr/lib/";
  if (name) path += name;
  return path;
}

std::string config_path(const char* name) {
  std::string path;
  // This variable names the directory itself, so it gets neither the "/etc/framegrabber/" suffix
  // nor a closing slash.
  if (const char* config = env("GENICAM_GENTL64_PATH_CONFIG")) {
    path = config;
  } else {
    path = "/";  // no variable: "//etc/framegrabber/", the same folder
    // The first variable that is set wins, even when its value is empty; "/opt/x" leads to
    // "/opt/x/etc/framegrabber/".
    for (const char* var : {"GENICAM_GENTL64_PATH_ZENTROVA", "GENICAM_GENTL64_PATH_2ND", "GENICAM_GENTL64_PATH"}) {
      if (const char* base = env(var)) {
        path = base;
        break;
      }
    }
    path += "/etc/framegrabber/";
  }
  if (name) path += name;
  return path;
}

std::string last_error_text() {
  GC_ERROR code = 0;
  char buffer[512] = {};
  size_t size = sizeof buffer;
  // With no producer open the dispatcher answers GC_ERR_NOT_IMPLEMENTED, so the result is empty
  // here too.
  if (GCGetLastError(&code, buffer, &size) != GC_ERR_SUCCESS) return {};
  // The length comes from the text, bounded by the 512 bytes, so a buffer filled without a
  // terminator is not read past its end.
  return std::string(buffer, ::strnlen(buffer, sizeof buffer));
}

}  // namespace zt_cti
