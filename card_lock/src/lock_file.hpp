// What the locks need of the operating system: the folder, resolved paths, and one byte-range lock
// on a lock file (lock_posix.cpp natively, lock_win32.cpp under Windows).
#pragma once

#include <string>

#include "card_lock/card_lock.hpp"

namespace cardlock::detail {

// An open lock file: a descriptor natively, a handle under Windows.
struct lock_file {
  int fd = -1;
  void* handle = nullptr;
};

// Opens the lock file at `path`, making it (lockable by every user) when it is missing. A link,
// a folder or anything but a regular file in its place is refused, never followed or made.
// False with `problem` in words.
bool open_lock_file(const std::string& path, lock_file& out, std::string& problem);

// Locks byte `s` of the file without waiting: held, busy, or unavailable with `problem` in words.
outcome lock_byte(const lock_file& f, slot s, mode m, std::string& problem);

// Closes the file, which lets go of its lock.
void close_lock_file(lock_file& f);

// True when byte `s` of the file at `path` is locked alone by another holder; false also when
// the file does not exist or cannot be read (nobody can hold it then).
bool byte_held_alone(const std::string& path, slot s);

// The note of who holds slot `s` alone: written by the holder beside the lock bytes (at
// note_offset(s), never locked), read by a program it refuses. Empty text clears it.
inline constexpr unsigned long note_size = 96;
inline unsigned long note_offset(slot s) { return 4096 + s * note_size; }
void write_note(const lock_file& f, slot s, const std::string& text);
std::string read_note(const std::string& path, slot s);
// This program's name and process number, as a note names a holder: "ds_grab, process 4711".
std::string this_program();

// The folder joined with a file name.
std::string join(const std::string& folder, const std::string& name);
// The name of the file at `path` as the key spells it: as given natively; under Windows, where names
// ignore case, the spelling the folder keeps when the file is there (under wine the Unix file's own
// name, as a native program gives it), folded to lower case outside wine.
std::string name_for_key(const std::string& path, const std::string& name);

}  // namespace cardlock::detail
