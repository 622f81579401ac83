// Driver front-end (scenario loading follows).
#include "emu/driver.hpp"

#include <cerrno>

namespace emu {
int driver_open(const std::string&, const char*, int) { errno = ENOENT; return -1; }
bool driver_owns(int) { return false; }
ssize_t driver_pwrite(int, const void*, std::size_t, off_t) { errno = EBADF; return -1; }
int driver_ioctl(int, unsigned long, void*) { errno = EBADF; return -1; }
int driver_close(int) { errno = EBADF; return -1; }
}  // namespace emu
