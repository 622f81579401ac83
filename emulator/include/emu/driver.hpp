// The emulator's driver front-end: the four operations of libbusmaster's
// driver seam, served from a scenario file instead of the kernel.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace emu {

// The scenario file the emulated machine is built from: the variable PCIE_DMA_EMULATION as given,
// "" when it is unset or empty (the kernel's driver serves the cards then). A relative name is taken
// from the current folder when the file is read; it is kept as given, so messages name the file as
// the user wrote it (the card lock resolves the name where one card needs one name). Read at every
// call: a process may name another scenario while no emulated card is open.
// Under Windows the variable is read wide and handed on in UTF-8, so a name in any script arrives
// whole (the narrow environment squeezes it through the code page: 日本 would be "??").
std::string scenario_in_use();

// The folder the scenario file really is in: links resolved (natively realpath; under Windows and
// wine the final path of the opened file), so every spelling of one file (relative, absolute, a
// link from another folder) finds one store and one lock beside the file itself. UTF-8; the
// folder of the name as given when the file cannot be opened.
std::string scenario_folder(const std::string& scenario_file);

// The user's folder for a machine every program of the user shares until the next log-in or
// boot: "$XDG_RUNTIME_DIR/zt-emulator" when that names a folder, else "/tmp/zt-emulator-<uid>"
// (made for the user alone; one that another user owns or that is a link is refused). A Windows
// program under wine takes the same folder by its Windows name ("Z:\run\user\1000\zt-emulator"),
// so native and wine programs on one scenario meet one machine (wine cannot tell a folder's owner:
// the /tmp one is taken as it is); under Windows itself "%TEMP%\zt-emulator". Throws
// std::runtime_error with the reason when it cannot be made.
std::string runtime_folder();

// A UTF-8 name as the file system takes it (UTF-16 under Windows), and a path back in UTF-8.
std::filesystem::path path_of(const std::string& utf8);
std::string utf8_of(const std::filesystem::path& path);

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
