// An input is taken only when it holds still: no other program has it open for writing (a copy in
// progress, paused or not) and its size and time have not changed for a quiet period.
#include <chrono>
#include <thread>

#include "console.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace flash_console {
namespace {

using namespace std::chrono_literals;
constexpr auto kQuietPeriod = 1s;
// A file that keeps changing for this long is refused rather than waited for.
constexpr auto kChangingLimit = 15s;

// Whether another program holds the file open for writing; false when that cannot be known.
bool open_for_writing_elsewhere(const std::filesystem::path& path) {
#ifdef _WIN32
  // Opened denying others the right to write: refused while someone has it open for writing.
  int fd = -1;
  if (_wsopen_s(&fd, path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, _S_IREAD) == 0) {
    _close(fd);
    return false;
  }
  return errno == EACCES;
#else
  // A read lease is refused (EAGAIN) while the file is open for writing anywhere; where leases
  // are not to be had (another owner's file without the capability, a network file system) the
  // quiet period alone decides.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool busy = ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
  if (!busy) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  ::close(fd);
  return busy;
#endif
}

struct Look {
  bool ok = false;
  uint64_t size = 0;
  std::filesystem::file_time_type time{};
  bool operator==(const Look&) const = default;
};

Look look(const std::filesystem::path& path) {
  std::error_code size_error, time_error;
  Look l;
  l.size = std::filesystem::file_size(path, size_error);
  l.time = std::filesystem::last_write_time(path, time_error);
  l.ok = !size_error && !time_error;
  return l;
}

}  // namespace

bool Console::held_still(const std::string& path) {
  const std::filesystem::path p = fs_path(path);
  if (!is_regular_file(path)) return true;  // the reader says what is wrong with it
  const auto still_copied = [&] {
    print(
        "Error file %s is open for writing in another program (still being copied?): nothing written; try again "
        "when it is complete!\n",
        path.c_str());
    return false;
  };
  if (open_for_writing_elsewhere(p)) return still_copied();
  Look seen = look(p);
  if (!seen.ok) return true;
  // Last changed a quiet period ago or more: no need to watch it.
  const auto age = std::filesystem::file_time_type::clock::now() - seen.time;
  if (age >= kQuietPeriod) return true;
  const auto give_up = std::chrono::steady_clock::now() + kChangingLimit;
  auto unchanged_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - unchanged_since < kQuietPeriod) {
    if (std::chrono::steady_clock::now() >= give_up) {
      print("Error file %s is still changing (%llu bytes now): nothing written; try again when it is complete!\n",
            path.c_str(), static_cast<unsigned long long>(seen.size));
      return false;
    }
    std::this_thread::sleep_for(100ms);
    const Look now = look(p);
    if (!(now == seen)) {
      seen = now;
      unchanged_since = std::chrono::steady_clock::now();
    }
    if (open_for_writing_elsewhere(p)) return still_copied();
  }
  return true;
}

}  // namespace flash_console
