// Operating-system side of loading a producer: open the file, look up names.
#pragma once

#include <cstdint>
#include <string>

namespace zentrova::detail {

// A file whatever name reaches it: a link or a second path to it has the same identity.
struct file_id {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const file_id&) const = default;
};
// The identity of the file `path` names (links followed); false when it cannot be examined.
bool identify_file(const std::string& path, file_id& id);

// Opens `path` with dlopen(RTLD_NOW), or with dlmopen(LM_ID_NEWLM,
// RTLD_NOW | RTLD_DEEPBIND) when `own_namespace` (RTLD_DEEPBIND is left out
// under the sanitizers, which refuse it).  Null with the loader's text in
// `error` on failure.
void* open_library(const std::string& path, bool own_namespace, std::string& error);
void* find_symbol(void* library, const char* name);
void close_library(void* library);

}  // namespace zentrova::detail
