// A note on disk, one per card, of a Config Boot under way: written and synced before the first
// chunk of the image goes to the card, removed once the whole image has been read back equal. A
// job cut by anything (a kill, a crash, a power loss, a failed write) leaves the note, so the next
// start names the card whose firmware area holds an unfinished image.
#pragma once

#include "card.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace boot_journal {

// Where this process writes its notes: $FWFLASH_STATE_DIR when set; else /var/lib/fwflash when
// this process may write in it; else $XDG_STATE_HOME/fwflash (~/.local/state/fwflash), made when
// missing. Empty when none can be used. Notes are looked for there, in /var/lib/fwflash, and under
// sudo in the invoking user's folder.
std::filesystem::path folder();

// Notes that `image` is being written to card `d`. False, with the reason logged, when it cannot
// be noted (the job goes on: it is only the next start that could not name a cut).
bool begin(const dev_info& d, const std::filesystem::path& image);
// Card `d` holds a whole image again: its note goes (call it only after a begin that noted).
void end(const dev_info& d);

struct unfinished {
  std::string image;    // the image that was being written
  std::string started;  // when, in the local time of the machine that wrote the note
};
// The note of card `d` left by a job that no longer runs; none when the card has none, or when
// the process that wrote it still runs (whatever its name).
std::optional<unfinished> find(const dev_info& d);

}  // namespace boot_journal
