// Writing a file the user keeps: one way for every program, so that no failure leaves the user with
// less than before and every failure is told with its true cause.
//
// A replacement is written beside the target under a new name made exclusively (never through a
// link), every write checked, synced, given the old file's permissions and renamed over the target
// only when whole; the folder is then synced. A recording is made exclusively under its own name
// and kept there. On any failure the temporary file is removed and the old file is as it was.
//
// Locks between programs on one target are not here: they are the card locks' (card_lock/,
// cardlock::file_target), one kind seen by every program and by both builds.
//
// Thread safety: an output is used by one thread at a time; different outputs need nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fileout {

// Why a file was not written: the words for the user (naming the file and the cause) and the
// system's error behind them (errno values, also under Windows; 0 for a refusal of the target).
struct failure {
  int error = 0;
  std::string words;
};

enum class mode {
  replace,      // written beside, renamed over the target when whole
  create_new,   // a recording: made exclusively under its name, never over another file
  create_whole  // a new file (a picture): written beside, named only when whole, never over another
};

struct options {
  std::string noun = "file";        // names the file in the words: "settings file"
  bool follow_target_link = false;  // a link at the target: replace the file it points to (else refused)
  unsigned new_permissions = 0666;  // a new file's permissions before the umask (POSIX)
  // A copy that every later writer replaces (a cache of the last load): another program's file
  // standing there right after this one's rename is its newer copy, not a fault.
  bool later_writer_may_replace = false;
};

// Where a file is: its device and file number, to tell later that it is still the same file.
struct identity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool known() const { return device != 0 || file != 0; }
};

class output {
 public:
  output() = default;
  output(output&& other) noexcept;
  output& operator=(output&& other) noexcept;
  output(const output&) = delete;
  output& operator=(const output&) = delete;
  // Without finish(): the temporary file (or an unfinished recording) is removed.
  ~output();

  // Checks the target and makes the new file: false with the cause in `why`.
  bool open(const std::string& path, mode m, failure& why, const options& o = {});
  bool is_open() const { return handle_ != invalid; }

  // Writes all of `data` or fails (a short write is retried, then told).
  bool write(const void* data, std::size_t size, failure& why);
  bool write(std::string_view text, failure& why) { return write(text.data(), text.size(), why); }
  // Writes at `offset` without moving the end (a recording's header filled in afterwards).
  bool write_at(std::uint64_t offset, const void* data, std::size_t size, failure& why);
  std::uint64_t size() const { return written_; }

  // Syncs, closes and (replace) renames over the target; then syncs the folder. After a failure
  // the output is closed and nothing of it remains; the old file is as it was.
  bool finish(failure& why);
  // Gives up: closes and removes what was written.
  void abandon();

  // The final name and, after finish(), the file's identity (for still_there).
  const std::string& path() const { return path_; }
  const identity& id() const { return id_; }
#ifndef _WIN32
  // The open file, for a writer that writes into it by itself through a copy of it (a codec
  // library's I/O); the output still owns it: finish() syncs and closes it, abandon() removes it.
  int descriptor() const { return handle_; }
#endif

 private:
#ifdef _WIN32
  static constexpr void* invalid = nullptr;
  void* handle_ = nullptr;
  void* folder_ = nullptr;
#else
  static constexpr int invalid = -1;
  int handle_ = -1;
  int folder_ = -1;
#endif
  mode mode_ = mode::replace;
  std::string path_;       // the target
  std::string temporary_;  // replace: the new file beside it
  std::string noun_;
  bool replacing_ = false;  // replace: a file was there
  bool later_writer_may_replace_ = false;
  unsigned keep_permissions_ = 0;
  std::uint64_t written_ = 0;
  identity id_;
  bool finished_ = false;
  bool fail(failure& why, int error, const std::string& doing);
};

// Writes `bytes` as the whole new content of `path` (mode::replace).
bool replace(const std::string& path, std::string_view bytes, failure& why, const options& o = {});

// Whether `target` may be replaced now (missing, or a regular file this user may write and nobody
// protected): for a writer that learns it before a long job rather than at its end. False with the
// words; nothing is made.
bool replaceable(const std::string& target, failure& why, const options& o = {});

// Puts a whole file written beside `target` by a writer of its own (a recording a codec library
// wrote, an MP4 file its library wrote) in the target's place: `from` is synced, given the
// permissions of the file it replaces and renamed over it; where no file stands it takes the name
// only while none does (EEXIST otherwise). The folder is synced. On any failure the target is as it
// was and `from` is kept, the words naming it. `placed` receives the file's identity.
bool put_in_place(const std::string& from, const std::string& target, failure& why, const options& o = {},
                  identity* placed = nullptr);

// Gives whatever stands at `from` (a file, a link, a folder: not followed) the name `to`, only while
// no name stands there (EEXIST otherwise, nothing moved): a broken file kept aside before its
// replacement is written. The folder is synced.
bool move_to_new_name(const std::string& from, const std::string& to, failure& why, std::string_view noun = "file");

// True when `path` still names the file `id` (same device and file number): for a program that
// reports what it wrote. False with the words when it is gone, moved, or another file took its name.
bool still_there(const std::string& path, const identity& id, failure& why, std::string_view noun = "file");

// The cause of an error in a user's words: "the disk is full", "the file system is read-only", ...
std::string cause(int error);

#ifdef _WIN32
// The errno value of a Windows system error (GetLastError()), for cause(): the C runtime's own
// errno after a failed write is not always the system's reason.
int errno_of_system(unsigned long error);
#endif

namespace testing {
// The steps a fault can be injected at: the n-th call of a step (counted from 1) fails with
// `error` as if the system had said so. For tests of what the system cannot be made to do
// (a failing fsync or close); n = 0 clears.
enum class step {
  write,
  sync,
  close,
  rename,
  folder_sync
};
void fail_at(step s, unsigned n, int error);
}  // namespace testing

}  // namespace fileout
