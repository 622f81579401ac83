// A note on disk of a job under way, for what no handler sees: written and synced before the job's
// first write, removed once the job has ended. A job cut by a kill, a crash or a power loss leaves
// it, so the next start of any program that reads it names what was left unfinished.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace jobguard {

// The note's fields, key to value (one line each: no newline in a key or a value).
using note = std::map<std::string, std::string>;

// Writes `file` whole (beside it, synced, renamed) with `fields` and the writing process's identity
// (its id, start and the running system's boot); false with the reason in `why`.
bool write_note(const std::filesystem::path& file, const note& fields, std::string& why);
// Removes the note; true when it is gone (or was never there), false with the reason.
bool remove_note(const std::filesystem::path& file, std::string& why);
// The fields of the note at `file` when the process that wrote it no longer runs (whatever its
// name); none when there is no note, or its writer still runs.
std::optional<note> left_note(const std::filesystem::path& file);

}  // namespace jobguard
