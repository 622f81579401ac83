// The emulator's driver front-end: the four operations of libbusmaster's
// driver seam, served from a scenario file instead of the kernel.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace emu {

// The scenario file the emulated machine is built from: the variable PCIE_DMA_EMULATION as given,
// "" when it is unset or empty (the kernel's driver serves the cards then). A relative name is taken
// from the current folder when the file is read; it is kept as given, so messages name the file as
// the user wrote it (the card lock resolves the name where one card needs one name). Read at every
// call: a process may name another scenario while no emulated card is open.
std::string scenario_in_use();

// Opens node `path` ("/dev/pcie_dma<N>") of the scenario `scenario_file`.
// Returns a file descriptor (a real, reserved descriptor, so it never collides
// with the process's other files) or -1 with errno set (ENOENT: no such card;
// EINVAL: the scenario cannot be used, with a message on standard error).
int driver_open(const std::string& scenario_file, const char* path, int flags);

// True when `fd` is an open emulated card.
bool driver_owns(int fd);

// The master write and the other writes on the node.
ssize_t driver_pwrite(int fd, const void* data, std::size_t size, off_t offset);

// One driver request; 0 or a positive result, or -1 with errno set.
int driver_ioctl(int fd, unsigned long request, void* arg);

int driver_close(int fd);

// The store folder of card `node` of the scenario (where its areas live for every process on it),
// "" when the scenario keeps no store or has no such card: that card lives in this process alone.
std::string card_store(const std::string& scenario_file, std::uint32_t node);

// Leaves the machine to the end of the process, never torn down. A Windows DLL
// calls this when it is detached at process exit: the process's other threads
// are gone by then and the card models could not join theirs.
void driver_leave_to_exit();

}  // namespace emu
