// What file output needs of the operating system (os_posix.cpp natively, os_win32.cpp under
// Windows). Every call answers 0 or the error as an errno value, so the words are made in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fileout/fileout.hpp"

namespace fileout::detail {

#ifdef _WIN32
using handle = void*;
#else
using handle = int;
#endif

enum class kind {
  missing,
  regular,
  link,
  folder,
  fifo,
  device,
  socket,
  other,
  unknown
};

struct target_info {
  kind what = kind::unknown;
  int error = 0;                  // kind::unknown: why it could not be looked at
  unsigned permissions = 0;       // kind::regular
  bool writable = true;           // kind::regular: this process may write it
  bool read_only_marked = false;  // kind::regular: nobody may write it (no write bit, read-only attribute)
  identity id;
};

// What stands at `path`, without following a link there.
target_info inspect(const std::string& path);
// The file a link at `path` finally names; 0 or the error.
int resolve_link(const std::string& path, std::string& out);
// A new file at `path`, made only where no name stands and never through a link.
int create_exclusive(const std::string& path, unsigned permissions, handle& out);
// Writes at `offset`; `done` is what was written (possibly less than `size`).
int write_some(handle h, std::uint64_t offset, const void* data, std::size_t size, std::size_t& done);
int sync(handle h);
// An existing regular file at `path` opened for writing, never through a link (ELOOP) and never
// waiting on a FIFO; anything but a regular file is EINVAL.
int open_existing(const std::string& path, handle& out);
// The old file's permissions.
int keep_permissions(handle h, unsigned permissions);
int close(handle& h);
int rename_over(const std::string& from, const std::string& to);
// Gives `from` the name `to` only where no name stands: EEXIST when one does.
int rename_new(const std::string& from, const std::string& to);
int remove(const std::string& path);
// The folder held open while a file is written in it, so that what was made there can be removed
// even when the folder was moved meanwhile (no-op under Windows: a folder in use does not move).
int open_folder(const std::string& folder, handle& out);
void close_folder(handle& h);
// Removes `name` from the held folder, else `path`.
int remove_in(handle folder, const std::string& name, const std::string& path);
int sync_folder(const std::string& folder);
identity identify(handle h);
// Longest name the folder takes.
std::size_t longest_name(const std::string& folder);
unsigned long process_number();

}  // namespace fileout::detail
