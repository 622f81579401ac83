/* Preloaded into a tool by the tests: a file system that gives no byte-range locks. Every fcntl lock
 * request fails with ENOLCK (as on a file system mounted without lock support); everything else
 * reaches the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*fcntl_fn)(int, int, ...);

static int refused(int cmd) {
  return cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW ||
         cmd == F_OFD_GETLK;
}

/* The variadic argument is a pointer or an int: read as a pointer-sized value, it passes on as it came. */
static int intercept(const char* name, int fd, int cmd, void* arg) {
  if (refused(cmd)) {
    errno = ENOLCK;
    return -1;
  }
  fcntl_fn real = (fcntl_fn)dlsym(RTLD_NEXT, name);
  if (!real) real = (fcntl_fn)dlsym(RTLD_NEXT, "fcntl");
  return real(fd, cmd, arg);
}

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return intercept("fcntl", fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return intercept("fcntl64", fd, cmd, arg);
}
