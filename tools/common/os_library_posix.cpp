/*
 * Wraps the system's dynamic loader behind plain pointers and an error text; lookup and unload
 * both accept a null library, so a caller can pass on the result of a failed load.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "os_library.h"

namespace tools {

void os_utf8_arguments(int&, char**&) {}

void* os_load_library(const std::string& path, std::string& error) {
  // CTI_OPEN_MODE=NEW loads into a new link-map namespace.
  const char* mode = std::getenv("CTI_OPEN_MODE");
  // RTLD_NOW makes an unresolved function fail here, where the reason can be reported, instead of
  // at its first call.
  void* handle = mode && std::strcmp(mode, "NEW") == 0 ? dlmopen(LM_ID_NEWLM, path.c_str(), RTLD_NOW | RTLD_LOCAL)
                                                       : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    error = "cannot load " + path + ": " + (why ? why : "unknown reason");
  }
  return handle;
}

void* os_symbol(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }
void os_unload_library(void* library) {
  if (library) dlclose(library);
}
bool os_file_exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace tools
