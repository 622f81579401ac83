// Naming the calling thread (visible in ps, top, gdb and /proc/<pid>/task/*/comm).
#pragma once

#include <pthread.h>

#include <string>

namespace zentrova {

// The platform keeps 15 characters: the first 15, or with `tail` the last 15
// of a longer name.  A refused name is logged at error level and the thread
// keeps its old name.
void set_thread_name(const std::string& name, bool tail);

// The 15 characters set_thread_name() gives the thread.
std::string thread_name_cut(const std::string& name, bool tail);

namespace detail {
// The naming call; tests put a refusing one in its place.  Answers the previous one.
using thread_namer = int (*)(pthread_t, const char*);
thread_namer set_thread_namer(thread_namer namer);
}  // namespace detail

}  // namespace zentrova
