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

}  // namespace busmaster::seam
