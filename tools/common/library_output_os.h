// What library_output.cpp needs of the platform: the log file, descriptor moves and the pipe the
// libraries' streams go into.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace tools::output_os {

// The descriptor of `<program>.log` in the platform's log folder (its path in `path`), the null
// device without a usable folder (why there is none in `why`), -1 without either.
int open_log(const char* program, std::string& path, std::string& why);
// Before a run appends to the log at `path` (UTF-8), one that reached the size limit becomes
// `older`, the one before it: under the file's lock between programs, so that two copies of a tool
// starting at once move it once, and through the file-output library. Without the lock or the move
// the log grows on: nothing is lost. (library_output.cpp, alike on every platform.)
void rotate_log(const std::string& path, const std::string& older);
// A copy of `fd` that programs the tool starts do not inherit; -1 when none can be made.
int copy_fd(int fd);
std::FILE* stream_on(int fd);
int fd_of(std::FILE* stream);
void close_fd(int fd);
void move_fd(int from, int to);
// The null device opened for writing; -1 when it cannot be.
int null_fd();
// A pipe whose ends programs the tool starts do not inherit: [0] to read, [1] to write.
bool make_pipe(int fds[2]);
// Bytes read (0 at the end, -1 on an error); a read cut short by a signal is tried again.
long read_some(int fd, void* data, std::size_t size);
// Writes everything; false (errno set) when a write fails.
bool write_all(int fd, const void* data, std::size_t size);
// A file that reaches the process's size limit fails its write (EFBIG) instead of ending the tool:
// the log and a saved image are written under the same limit as everything else.
void survive_file_size_limit();
// A write to a pipe nobody reads fails (EPIPE) instead of ending the tool, which then says so.
void survive_closed_pipe();
// The errno of the last failed write of the standard output as the system meant it: under Windows
// the runtime says EINVAL for a pipe whose reader is gone, which is EPIPE, as natively.
int write_error(int error);

}  // namespace tools::output_os
