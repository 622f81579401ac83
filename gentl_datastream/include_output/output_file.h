// New files for the saver and the recorder: the names they take and what stands at them, in words;
// the files themselves are made by the file-output library.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zentrova::output_file {

// How many numbered names (name_1.ext ... name_N.ext) a shot tries when its own name is taken.
constexpr unsigned max_numbered = 9999;

// "name_k.ext" for "name.ext" (k > 0), "name.ext" itself for k = 0; the folder is kept.
std::string numbered(const std::string& path, unsigned k);

// The longest file name the folder takes (NAME_MAX of its file system; 255 when it cannot be asked).
std::size_t longest_name(const std::string& folder);

// The kind of what lies at `path` in words ("a folder", "a symbolic link to nothing", ...), or ""
// when nothing is there. A link is named as a link, never followed.
std::string occupant(const std::string& path);

// Writes `size` bytes as a new file through the file-output library: beside it first, synced, then
// given the name without replacing anything. With `numbered_ok`
// a taken name moves on to name_1.ext, name_2.ext, ... (max_numbered of them). The name
// written, or nothing with `why` in words and, where the system gave one, its error in `error`
// (0 for a refusal of the name); nothing is left behind on failure.
std::optional<std::string> write_new(const std::string& path, const void* data, std::size_t size, bool numbered_ok,
                                     std::string& why, int* error = nullptr);

// Why `path` cannot be made now ("" when it can): a folder that does not exist or is no folder,
// a name longer than the folder takes, a folder that takes no new files. Nothing is created.
std::string creation_fault(const std::string& path);

}  // namespace zentrova::output_file
