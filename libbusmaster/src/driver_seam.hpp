// The four operations through which libbusmaster reaches the card driver: the
// kernel's by default, the emulator's when PCIE_DMA_EMULATION names a scenario.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace busmaster::seam {

int open_node(const char* path, int flags);
ssize_t write_at(int fd, const void* data, std::size_t size, off_t offset);
int request(int fd, unsigned long request, void* arg);
int close_node(int fd);

// Replaces the four operations (tests stand a scripted driver here); null
// returns to the kernel-or-emulator default.
struct driver_ops {
  int (*open)(const char* path, int flags);
  ssize_t (*write)(int fd, const void* data, std::size_t size, off_t offset);
  int (*ioctl)(int fd, unsigned long request, void* arg);
  int (*close)(int fd);
};
void set_driver_ops(const driver_ops* ops);

}  // namespace busmaster::seam
