// Producer search path, environment and string helpers of the viewer's
// GenTL support library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrova {

// The path handed to the dynamic loader for a producer name: an empty or
// absolute name unchanged; any other name in the first folder of
// GENICAM_GENTL64_PATH_CTI, GENICAM_GENTL64_PATH_ZENTROVA,
// GENICAM_GENTL64_PATH_2ND and GENICAM_GENTL64_PATH (each split at ':', in
// that order; "/usr/lib" when all are unset) that holds an entry of that name.
// A folder that may not be searched counts as not holding it.  When no folder
// holds it, the candidate in the first folder, so the loader's error names a
// real path.  A null name gives an empty string.
std::string get_cti_path(const char* name);

// Appends the non-empty pieces of `text` between `separator`s to `out`.
void split(std::vector<std::string>& out, const std::string& text, char separator);

// The variable's value; empty when it is not set.
std::string get_env(const char* variable);
std::string get_env(const char* const* variable);

// Free RAM in bytes (free count times memory unit); 0 when the system cannot tell.
std::uint64_t get_free_ram();

// The configuration folder of the producers followed by `file` (the folder
// alone for a null `file`).
std::string get_config_path(const char* file);

}  // namespace zentrova
