/*
 * Passes open, write, ioctl and close to one of three backends: installed operations first, then
 * the emulator, then the kernel. Opening goes by the scenario in use; the other calls go by who
 * owns the descriptor.
 */
#include "driver_seam.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "emu/driver.hpp"

namespace busmaster::seam {

namespace {
std::atomic<const driver_ops*> g_ops{nullptr};
}

// Keeps the pointer, not a copy, so the struct must outlive its use. Descriptors already open go
// to the new operations too, so switch while none are open.
void set_driver_ops(const driver_ops* ops) { g_ops.store(ops); }

int open_node(const char* path, int flags) {
  if (const driver_ops* o = g_ops.load()) return o->open(path, flags);
  const std::string scenario = emu::scenario_in_use();
  if (!scenario.empty()) return emu::driver_open(scenario, path, flags);
  return ::open(path, flags);
}

// Emulated descriptors are real reserved descriptors registered with the
// emulator, so the choice follows the descriptor, not the environment.
ssize_t write_at(int fd, const void* data, std::size_t size, off_t offset) {
  if (const driver_ops* o = g_ops.load()) return o->write(fd, data, size, offset);
  if (emu::driver_owns(fd)) return emu::driver_pwrite(fd, data, size, offset);
  return ::pwrite(fd, data, size, offset);
}

int request(int fd, unsigned long req, void* arg) {
  if (const driver_ops* o = g_ops.load()) return o->ioctl(fd, req, arg);
  if (emu::driver_owns(fd)) return emu::driver_ioctl(fd, req, arg);
  return ::ioctl(fd, req, arg);
}

int close_node(int fd) {
  if (const driver_ops* o = g_ops.load()) return o->close(fd);
  if (emu::driver_owns(fd)) return emu::driver_close(fd);
  return ::close(fd);
}

}  // namespace busmaster::seam
