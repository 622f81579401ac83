// Library-wide state: loading and initialising the producer, the system
// module, the exception switch, last-error queries and the object registry.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "kcap_private.h"

extern "C" {
bool g_enable_seh = false;
int g_gentl_lanugage = 1;
}

CStdLoadCti CGentlCap::m_gentl_api;
bool CGentlCap::m_api_is_init = false;
TL_HANDLE CGentlCap::m_h_system = nullptr;
IF_HANDLE CGentlCap::m_h_if_array[8] = {};
int CGentlCap::m_sdk_mode = 1;

namespace {

std::mutex g_init_mutex;
bool g_initialised = false;

// Live capture objects: a pointer is treated as one only when it is listed.
std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<const void*>& registry() {
  static std::unordered_set<const void*> r;
  return r;
}

}  // namespace

kcap_gentl_error::kcap_gentl_error(int32_t code, const std::string& text)
    : std::runtime_error("GenTL error " + std::to_string(code) + text), m_code(code) {}

kcap_gentl_error::~kcap_gentl_error() = default;

namespace kcap {

bool fail(int32_t code, const char* text) {
  if (g_enable_seh) throw kcap_gentl_error(code, text);
  return false;
}

void* resolve_module(void* target, int level) {
  if (!target) return nullptr;
  if (level == 0) {
    int card = CGentlCap::check_card(target);
    if (card >= 0) return CGentlCap::m_h_if_array[card];
  }
  if (level < 0 || level > 3 || !CGentlCap::is_capture(target)) return nullptr;
  return static_cast<const CGentlCap*>(target)->module_at(level);
}

}  // namespace kcap

void register_capture(const CGentlCap* cap) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry().insert(cap);
}

void unregister_capture(const CGentlCap* cap) {
  std::lock_guard<std::mutex> lock(registry_mutex());
  registry().erase(cap);
}

bool CGentlCap::is_capture(const void* p) {
  if (!p) return false;
  std::lock_guard<std::mutex> lock(registry_mutex());
  return registry().count(p) != 0;
}

namespace {

std::vector<CGentlCap*> live_captures() {
  std::lock_guard<std::mutex> lock(registry_mutex());
  std::vector<CGentlCap*> all;
  for (const void* p : registry()) all.push_back(const_cast<CGentlCap*>(static_cast<const CGentlCap*>(p)));
  return all;
}

std::atomic<bool> g_exit_armed{false};

// What kcap_done does, for a program that returns from main (or calls exit)
// while frame threads still wait in the producer.
void release_at_exit() {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (!CGentlCap::m_api_is_init) return;
  for (CGentlCap* cap : live_captures()) cap->stop_gentl_capture();
  CGentlCap::close_system();
  CGentlCap::uninit_sdk(1);
  g_initialised = false;
}

}  // namespace

// Exit handlers run newest first. The producer registers the clean-up of its
// lazily made objects as it goes (the event table, the stream, the back end),
// so a handler registered when the first frame thread of a producer load
// starts runs before all of them: the threads are joined and the producer is
// closed while it is still whole.
void arm_exit_release() {
  if (g_exit_armed.exchange(true)) return;
  std::atexit(release_at_exit);
}

bool CGentlCap::init_sdk(const char* path) {
  if (m_api_is_init) return true;
  if (!m_gentl_api.load_sdk(path)) return false;
  set_language();
  GC_ERROR rc = CStdLoadCti::m_GCInitLib();
  if (rc == GC_ERR_SUCCESS) {
    m_api_is_init = true;
    g_exit_armed = false;
    return true;
  }
  return kcap::fail(rc, "[KCAP]:init_sdk error");
}

bool CGentlCap::init_sdk_ex(int mode) {
  m_sdk_mode = mode;
  // A file of the producer's name that does not load (empty, cut short, another library) is
  // skipped with its reason, and the next one on the path is tried.
  const std::vector<std::string> candidates = default_producer_candidates();
  std::string path, skipped;
  bool ok = false;
  for (size_t i = 0; i < candidates.size(); ++i) {
    path = candidates[i];
    ok = init_sdk(path.c_str());
    if (ok || m_gentl_api.is_loaded()) break;  // loaded: its GCInitLib answered
    const std::string why = kcap::load_failure();
    if (i + 1 < candidates.size()) kcap::say("[KCAP ERROR] skipped \"%s\": %s", path.c_str(), why.c_str());
    skipped += (skipped.empty() ? "" : "; ") + why;
  }
  if (!ok && !m_gentl_api.is_loaded()) kcap::load_failure() = skipped;
  if (ok)
    kcap::say("[KCAP]load cti ok");
  else
    kcap::say("[KCAP]load \"%s\" error", path.c_str());
  return ok;
}

void CGentlCap::uninit_sdk(int) {
  if (!m_api_is_init) return;
  // Objects the caller left open must not keep a frame thread calling into a
  // producer that is about to go away.
  for (CGentlCap* cap : live_captures()) cap->stop_gentl_capture();
  CStdLoadCti::m_GCCloseLib();
  for (auto& slot : m_h_if_array) slot = nullptr;
  m_h_system = nullptr;
  m_gentl_api.unload_sdk();
  m_api_is_init = false;
}

void CGentlCap::set_language() {
  if (CStdLoadCti::m_zt_set_language) CStdLoadCti::m_zt_set_language(g_gentl_lanugage);
}

bool CGentlCap::connect_system() {
  if (!m_api_is_init) return false;
  TL_HANDLE system = nullptr;
  GC_ERROR rc = CStdLoadCti::m_TLOpen(&system);
  if (rc == GC_ERR_SUCCESS) {
    m_h_system = system;
    return true;
  }
  kcap::say("TlOpen Error, res=%d", rc);
  if (rc == GC_ERR_RESOURCE_IN_USE) return true;
  return kcap::fail(rc, "[KCAP]:connect_system error");
}

bool CGentlCap::close_system() {
  if (!m_api_is_init) return false;
  if (m_h_system) CStdLoadCti::m_TLClose(m_h_system);
  m_h_system = nullptr;
  return true;
}

int CGentlCap::init_log(const char* path, unsigned level) {
  if (!CStdLoadCti::m_zt_init_log) return GC_ERR_NOT_INITIALIZED;
  return CStdLoadCti::m_zt_init_log(path, static_cast<int32_t>(level));
}

int CGentlCap::uninit_log() {
  if (!CStdLoadCti::m_zt_uninit_log) return GC_ERR_NOT_INITIALIZED;
  return CStdLoadCti::m_zt_uninit_log();
}

int32_t kcap::last_error(std::string* words) {
  if (!CStdLoadCti::m_GCGetLastError) return GC_ERR_NOT_INITIALIZED;
  // The size first: a text longer than any fixed buffer still gives the code.
  GC_ERROR code = 0;
  size_t size = 0;
  GC_ERROR rc = CStdLoadCti::m_GCGetLastError(&code, nullptr, &size);
  if (rc != GC_ERR_SUCCESS) return rc;
  std::string text(size + 1, '\0');
  size = text.size();
  rc = CStdLoadCti::m_GCGetLastError(&code, text.data(), &size);
  if (rc != GC_ERR_SUCCESS) return rc;
  if (words) *words = text.c_str();
  return code;
}

int CGentlCap::get_last_error() { return kcap::last_error(); }

extern "C" {

KCAP_API bool kcap_init(void) {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (g_initialised) {
    kcap::say("[KCAP ERROR] initialized already");
    return false;
  }
  kcap_set_language(0);
  kcap::say("[KCAP INFO] kcap init");
  if (!CGentlCap::init_sdk_ex(1)) {
    kcap::say("[KCAP ERROR] init sdk failed");
    return false;
  }
  if (!CGentlCap::connect_system()) {
    kcap::say("[KCAP ERROR] connect system failed");
    return false;
  }
  g_initialised = true;
  return true;
}

KCAP_API bool kcap_init_ex(int mode) {
  kcap_set_language(0);
  kcap::say("[KCAP]kcap init");
  if (!CGentlCap::init_sdk_ex(mode)) return false;
  return CGentlCap::connect_system();
}

KCAP_API void kcap_done(void) {
  std::lock_guard<std::mutex> lock(g_init_mutex);
  if (!g_initialised) {
    kcap::say("[KCAP ERROR] not initialized");
    return;
  }
  kcap::say("[KCAP INFO] kcap done begin");
  CGentlCap::close_system();
  CGentlCap::uninit_sdk(1);
  g_initialised = false;
  kcap::say("[KCAP INFO] kcap done end");
}

KCAP_API bool kcap_done_ex(int) {
  kcap::say("[KCAP]kcap done");
  CGentlCap::close_system();
  CGentlCap::uninit_sdk(1);
  return true;
}

KCAP_API void kcap_set_language(int language) {
  g_gentl_lanugage = language;
  if (CStdLoadCti::m_zt_set_language) CStdLoadCti::m_zt_set_language(language);
}

KCAP_API void kcap_enable_seh_exception(bool enable) { g_enable_seh = enable; }

KCAP_API bool kcap_init_log(const char* path, unsigned level) {
  if (!CStdLoadCti::m_zt_init_log) return false;
  return CStdLoadCti::m_zt_init_log(path, static_cast<int32_t>(level)) == GC_ERR_SUCCESS;
}

KCAP_API int kcap_uninit_log(void) { return CGentlCap::uninit_log(); }

KCAP_API int kcap_get_last_error(void* handle) {
  if (!handle) return GC_ERR_ERROR;
  return CGentlCap::get_last_error();
}

KCAP_API int kcap_get_last_error_info(char* text, size_t* size) {
  if (!CStdLoadCti::m_GCGetLastError) {
    // No producer to ask: the library's own words on why none is loaded.
    if (!size) return GC_ERR_INVALID_PARAMETER;
    const std::string words =
        kcap::load_failure().empty() ? "no producer loaded" : "no producer loaded: " + kcap::load_failure();
    const size_t needed = words.size() + 1;
    if (text && *size < needed) return GC_ERR_BUFFER_TOO_SMALL;
    if (text) std::memcpy(text, words.c_str(), needed);
    *size = needed;
    return GC_ERR_NOT_INITIALIZED;
  }
  GC_ERROR code = 0;
  GC_ERROR rc = CStdLoadCti::m_GCGetLastError(&code, text, size);
  return rc != GC_ERR_SUCCESS ? rc : code;
}

KCAP_API bool kcap_get_cti_info(_cap_cti_info_* info) {
  if (!info || !CGentlCap::m_api_is_init || !CGentlCap::m_h_system) return false;
  size_t size = sizeof info->tl_path;
  GC_ERROR rc = CStdLoadCti::m_zt_genapi_get_string(CGentlCap::m_h_system, "TLPath", info->tl_path, &size);
  kcap::say("get res = %d", rc);
  if (rc != GC_ERR_SUCCESS) return false;
  info->tl_path_size = size;
  size = sizeof info->tl_type;
  rc = CStdLoadCti::m_zt_genapi_get_string(CGentlCap::m_h_system, "TLType", info->tl_type, &size);
  if (rc != GC_ERR_SUCCESS) return false;
  info->tl_type_size = size;
  return true;
}

KCAP_API void print_srt_time(std::string, int) {}

}  // extern "C"
