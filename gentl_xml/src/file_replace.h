// Writing a whole file so that no reader (and no crash) ever sees it half written.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace gentl_xml::detail {

// Writes the bytes to a new file beside `path` and renames it over `path` only once all of them
// are on disk. A link is replaced where it points (with `follow_link` false: the link itself is
// replaced). An existing file keeps its permissions; a new one gets `new_mode` (less the umask).
// On failure the old file stays as it was, the new one is removed, and `why` says what failed.
bool replace_file(const std::string& path, const void* data, std::size_t size, std::string& why, mode_t new_mode = 0666,
                  bool follow_link = true);

}  // namespace gentl_xml::detail
