#include "zt_cti_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <mutex>

namespace zentrova::detail {

namespace {
// dlerror() is one text per thread, but producers are loaded from several
// threads (tree pools, tools); reading the text right after the call keeps it ours.
std::mutex g_loader_mutex;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int deep_bind = 0;
#else
constexpr int deep_bind = RTLD_DEEPBIND;
#endif
}  // namespace

void* open_library(const std::string& path, bool own_namespace, std::string& error) {
  std::lock_guard lock(g_loader_mutex);
  ::dlerror();
  void* handle =
      own_namespace ? ::dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | deep_bind) : ::dlopen(path.c_str(), RTLD_NOW);
  if (!handle) {
    const char* text = ::dlerror();
    error = text ? text : "unknown loader error";
  }
  return handle;
}

bool identify_file(const std::string& path, file_id& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return true;
}

void* find_symbol(void* library, const char* name) { return ::dlsym(library, name); }

void close_library(void* library) {
  if (library) ::dlclose(library);
}

}  // namespace zentrova::detail
