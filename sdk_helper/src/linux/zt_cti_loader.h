// Operating-system side of loading a producer: open the file, look up names.
#pragma once

#include <string>

namespace zentrova::detail {

// Opens `path` with dlopen(RTLD_NOW), or with dlmopen(LM_ID_NEWLM,
// RTLD_NOW | RTLD_DEEPBIND) when `own_namespace` (RTLD_DEEPBIND is left out
// under the sanitizers, which refuse it).  Null with the loader's text in
// `error` on failure.
void* open_library(const std::string& path, bool own_namespace, std::string& error);
void* find_symbol(void* library, const char* name);
void close_library(void* library);

}  // namespace zentrova::detail
