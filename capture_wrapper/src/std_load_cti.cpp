// Producer loaders: open a .cti by path and bind its entry points by name.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "kcap_private.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes refuse RTLD_DEEPBIND (their interceptors would be
// bypassed); sanitizer builds bind in the default order.
constexpr int kOpenFlags = RTLD_NOW;
#else
// RTLD_NOW resolves the producer's functions at open, so a missing one fails here and not in the
// middle of a capture. RTLD_DEEPBIND makes the producer prefer its own symbols over global ones of
// the same name.
constexpr int kOpenFlags = RTLD_NOW | RTLD_DEEPBIND;
#endif

// Only the exact text "NEW" selects a new link-map namespace.
void* open_library(const char* path) {
  const char* mode = std::getenv("CTI_OPEN_MODE");
  if (mode && std::strcmp(mode, "NEW") == 0) return dlmopen(LM_ID_NEWLM, path, kOpenFlags);
  return dlopen(path, kOpenFlags);
}

void* open_or_report(const char* path) {
  if (!path) {
    kcap::say("[KCAP ERROR] [kcap] open %s failed: %s", "(null)", "no path");
    kcap::load_failure() = "no producer path given";
    return nullptr;
  }
  void* handle = open_library(path);
  if (!handle) {
    // Reading dlerror also clears it, so the text is fetched once and used for both the message
    // and load_failure.
    const char* why = dlerror();
    kcap::say("[KCAP ERROR] [kcap] open %s failed: %s", path, why ? why : "unknown");
    // The loader's text names the file already.
    kcap::load_failure() = why ? why : std::string(path) + ": the loader gave no reason";
  }
  return handle;
}

template <typename T>
T bind(void* handle, const char* name) {
  return reinterpret_cast<T>(dlsym(handle, name));
}

// Binds one name of the per-instance table; names it does not hold are skipped.
template <bool Held, typename T, typename Slot>
void bind_ex(Slot& slot, void* handle, const char* name, bool& complete) {
  // For a name the table does not hold, nothing is looked up and complete stays as it was. Each
  // held name is mandatory.
  if constexpr (Held) {
    slot = bind<T>(handle, name);
    if (!slot) complete = false;
  }
}

}  // namespace

// The function-local static is built on first use, so the text is available whatever the order of
// static initialisation.
std::string& kcap::load_failure() {
  static std::string words;
  return words;
}

// One list, KCAP_ENTRY_POINTS, drives the definitions, binding, checking and clearing, so those
// steps stay in line when an entry changes.
#define KCAP_DEFINE_STATIC(member, name, type, required, ex) type CStdLoadCti::m_##member = nullptr;
KCAP_ENTRY_POINTS(KCAP_DEFINE_STATIC)
#undef KCAP_DEFINE_STATIC

CStdLoadCti::CStdLoadCti() = default;

CStdLoadCti::~CStdLoadCti() {
  if (m_handle) dlclose(m_handle);
  m_handle = nullptr;
}

void CStdLoadCti::clear_pointers() {
#define KCAP_CLEAR(member, name, type, required, ex) m_##member = nullptr;
  KCAP_ENTRY_POINTS(KCAP_CLEAR)
#undef KCAP_CLEAR
}

bool CStdLoadCti::load_sdk(const char* path) {
  // A loaded object answers true without looking at path; changing producers needs unload_sdk
  // first.
  if (m_handle) return true;
  void* handle = open_or_report(path);
  if (!handle) return false;
#define KCAP_BIND(member, name, type, required, ex) m_##member = bind<type>(handle, name);
  KCAP_ENTRY_POINTS(KCAP_BIND)
#undef KCAP_BIND
  bool complete = true;
  const char* missing = nullptr;
// Clearing complete also stops the search, so missing keeps the first absent required name.
// Entries not marked required may stay null.
#define KCAP_CHECK(member, name, type, required, ex) \
  if (complete && (required) && !m_##member) {       \
    complete = false;                                \
    missing = name;                                  \
  }
  KCAP_ENTRY_POINTS(KCAP_CHECK)
#undef KCAP_CHECK
  if (!complete) {
    // Nothing half-bound survives: the next load starts from scratch.
    clear_pointers();
    dlclose(handle);
    kcap::load_failure() = std::string(path) + ": not a GenTL producer (it exports no " + missing + ")";
    return false;
  }
  m_handle = handle;
  kcap::load_failure().clear();
  return true;
}

void CStdLoadCti::unload_sdk() {
  if (!m_handle) return;
  // Cleared before dlclose so that no table entry points into unmapped code.
  clear_pointers();
  if (dlclose(m_handle) != 0) {
    const char* why = dlerror();
    kcap::say("[KCAP ERROR] dlclose failed with error: %s", why ? why : "unknown");
  }
  m_handle = nullptr;
}

CStdLoadCtiEx::CStdLoadCtiEx() = default;

CStdLoadCtiEx::~CStdLoadCtiEx() {
  if (m_handle) dlclose(m_handle);
  m_handle = nullptr;
}

void CStdLoadCtiEx::clear() {
#define KCAP_CLEAR_EX(member, name, type, required, ex) m_##member = nullptr;
  KCAP_ENTRY_POINTS(KCAP_CLEAR_EX)
#undef KCAP_CLEAR_EX
}

// Binds into this object's own members and, unlike the static loader, lets one missing held name
// fail the load. The flag is only ever lowered, so later successes cannot hide an earlier gap.
bool CStdLoadCtiEx::load_sdk(const char* path) {
  if (m_handle) return true;
  void* handle = open_or_report(path);
  if (!handle) return false;
  bool complete = true;
#define KCAP_BIND_EX(member, name, type, required, ex) bind_ex<ex, type>(m_##member, handle, name, complete);
  KCAP_ENTRY_POINTS(KCAP_BIND_EX)
#undef KCAP_BIND_EX
  if (!complete) {
    clear();
    dlclose(handle);
    return false;
  }
  m_handle = handle;
  return true;
}
