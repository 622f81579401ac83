// What library_output.cpp needs of the platform: the log file and descriptor moves.
#pragma once

#include <cstdio>
#include <string>

namespace tools::output_os {

// The descriptor of `<program>.log` in the platform's log folder (its path in `path`), the null
// device without a usable folder (why there is none in `why`), -1 without either.
int open_log(const char* program, std::string& path, std::string& why);
// A copy of `fd` that programs the tool starts do not inherit; -1 when none can be made.
int copy_fd(int fd);
std::FILE* stream_on(int fd);
void close_fd(int fd);
void move_fd(int from, int to);
// A file that reaches the process's size limit fails its write (EFBIG) instead of ending the tool:
// the log and a saved image are written under the same limit as everything else.
void survive_file_size_limit();

}  // namespace tools::output_os
