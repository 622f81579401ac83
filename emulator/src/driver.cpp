// The driver front-end: the emulated machine of one scenario file, its open
// files, and the four operations of the seam.
#include "emu/driver.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "card_model.hpp"
#include "machine.hpp"
#include "emu_log.hpp"
#include "emu/scenario.hpp"

namespace emu {

namespace {

struct machine {
  std::string scenario;
  std::map<std::uint32_t, std::shared_ptr<card_model>> cards;  // by node index
};

struct open_file {
  std::shared_ptr<card_model> card;
};

std::mutex g_load_mu;                // loading and replacing the machine
std::shared_ptr<machine> g_machine;  // guarded by g_load_mu
std::shared_mutex g_files_mu;
std::map<int, open_file> g_files;  // guarded by g_files_mu

std::shared_ptr<machine> build_machine(const std::string& scenario) {
  auto m = std::make_shared<machine>();
  m->scenario = scenario;
  try {
    for (auto& entry : load_scenario(scenario)) {
      const std::uint32_t index = entry.cfg.index;
      m->cards.emplace(index, std::make_shared<card_model>(std::move(entry)));
    }
  } catch (const std::exception& e) {
    // The user asked for emulated cards and gets none: that is said where the user sees it.
    std::fprintf(stderr, "emulator: %s; no card emulated\n", e.what());
    LOG_ERROR(log(), "{}; no card emulated", e.what());
    m->cards.clear();
  }
  return m;
}

bool any_open() {
  std::shared_lock lock(g_files_mu);
  return !g_files.empty();
}

// The machine of `scenario`; a different file replaces the machine only while
// no emulated card is open.
std::shared_ptr<machine> machine_for(const std::string& scenario) {
  std::lock_guard lock(g_load_mu);
  if (g_machine && g_machine->scenario == scenario) return g_machine;
  if (g_machine && any_open()) {
    LOG_WARNING(log(), "scenario \"{}\" ignored while cards of \"{}\" are open", scenario, g_machine->scenario);
    return g_machine;
  }
  g_machine = build_machine(scenario);
  return g_machine;
}

// A real descriptor reserves the number of an emulated file, so emulated files
// never collide with the process's other files.
int reserve_descriptor() {
#ifdef _WIN32
  return ::_open("NUL", _O_RDONLY | _O_NOINHERIT);
#else
  return ::eventfd(0, EFD_CLOEXEC);
#endif
}

void release_descriptor(int fd) {
#ifdef _WIN32
  ::_close(fd);
#else
  ::close(fd);
#endif
}

// "/dev/pcie_dma<N>" with N in decimal.
bool node_index(const char* path, std::uint32_t& index) {
  static const char prefix[] = "/dev/pcie_dma";
  if (path == nullptr || std::strncmp(path, prefix, sizeof prefix - 1) != 0) return false;
  const char* digits = path + sizeof prefix - 1;
  if (*digits == '\0' || std::strlen(digits) > 3) return false;
  std::uint32_t n = 0;
  for (const char* p = digits; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + std::uint32_t(*p - '0');
  }
  index = n;
  return true;
}

std::shared_ptr<card_model> card_of(int fd) {
  std::shared_lock lock(g_files_mu);
  auto it = g_files.find(fd);
  return it == g_files.end() ? nullptr : it->second.card;
}

}  // namespace

std::map<std::uint32_t, std::shared_ptr<card_model>> machine_cards(const std::string& scenario) {
  return machine_for(scenario)->cards;
}

std::string card_store(const std::string& scenario_file, std::uint32_t node) {
  const std::shared_ptr<machine> m = machine_for(scenario_file);
  const auto it = m->cards.find(node);
  return it == m->cards.end() ? std::string() : it->second->scenario().store;
}

int driver_open(const std::string& scenario_file, const char* path, int flags) {
  (void)flags;
  std::uint32_t index = 0;
  if (!node_index(path, index)) {
    errno = ENOENT;
    return -1;
  }
  std::shared_ptr<machine> m = machine_for(scenario_file);
  auto it = m->cards.find(index);
  if (it == m->cards.end()) {
    errno = ENOENT;
    return -1;
  }
  if (const int err = it->second->open_error()) {
    errno = err;
    return -1;
  }
  const int fd = reserve_descriptor();
  if (fd < 0) return -1;
  std::unique_lock lock(g_files_mu);
  g_files[fd] = open_file{it->second};
  return fd;
}

bool driver_owns(int fd) {
  std::shared_lock lock(g_files_mu);
  return g_files.count(fd) != 0;
}

ssize_t driver_pwrite(int fd, const void* data, std::size_t size, off_t offset) {
  auto card = card_of(fd);
  if (!card) {
    errno = EBADF;
    return -1;
  }
  // The master request: one byte 'm' at offset 0, taken by answering 0.
  if (data == nullptr || size != 1 || offset != 0 || *static_cast<const char*>(data) != 'm') {
    errno = EINVAL;
    return -1;
  }
  const int rc = card->master_write_result();
  if (rc < 0) errno = EPERM;
  return rc;
}

int driver_ioctl(int fd, unsigned long request, void* arg) {
  auto card = card_of(fd);
  if (!card) {
    errno = EBADF;
    return -1;
  }
  const int err = card->request(request, arg);
  if (err < 0) return -err;  // a positive answer of the request (a fired interrupt wait)
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

int driver_close(int fd) {
  std::shared_ptr<card_model> card;
  bool last = true;
  {
    std::unique_lock lock(g_files_mu);
    auto it = g_files.find(fd);
    if (it == g_files.end()) {
      errno = EBADF;
      return -1;
    }
    card = it->second.card;
    g_files.erase(it);
    for (const auto& [other, f] : g_files)
      if (f.card == card) last = false;
    release_descriptor(fd);
  }
  if (last) card->release();
  return 0;
}

void driver_leave_to_exit() {
  std::lock_guard lock(g_load_mu);
  if (g_machine) new std::shared_ptr<machine>(std::move(g_machine));  // reachable no more, freed by the exit
}

}  // namespace emu
