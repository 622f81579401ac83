// Pieces the commands share: formatted output, card open and search, flash programming, files.
#pragma once

#include <cstdarg>
#include <optional>

#include "flash_console/flash_core.hpp"

#include <jobguard/jobguard.hpp>

namespace flash_console {

#if defined(__GNUC__)
#define FC_PRINTF(a, b) __attribute__((format(printf, a, b)))
#else
#define FC_PRINTF(a, b)
#endif

// What a file held when it was read: its path, size and a digest of its bytes.
struct FileStamp {
  std::string path;
  uint64_t size = 0;
  uint64_t digest = 0;
};

class Console {
 public:
  Console(CardPort& port, Output& out, std::filesystem::path work_dir)
      : port_(port), out_(out), work_dir_(std::move(work_dir)) {}

  void print(const char* format, ...) FC_PRINTF(2, 3);
  void print_error(const char* format, ...) FC_PRINTF(2, 3);
  void stars(int count);

  // Opens the index-th card of the family and reads its information record.
  std::optional<CardRecord> open_card(Family family, uint32_t index);
  // The first card (CoaXPress first) whose ID begins with id, skipping types 384 and 385.
  std::optional<CardRecord> find_card(const std::string& id);

  // Programs data at address in pieces, with progress, then reads it back and compares. The
  // whole range is checked against the firmware region first: nothing is written when its end
  // lies beyond the region.
  bool program(Card& card, uint32_t address, std::span<const uint8_t> data);
  // Prints the refusal and gives false when [address, address + size) leaves the firmware region.
  bool check_range(uint64_t address, uint64_t size);

  // data = size bytes of fill; false with "Error alloc memory ..." when that much is not to be had.
  bool allocate(std::vector<uint8_t>& data, uint64_t size, uint8_t fill);
  // The file holds still: no other program has it open for writing, and its size and time have
  // not changed for a quiet period (waited for when it changed just now). False with the refusal
  // printed when it is still being written.
  bool held_still(const std::string& path);
  // Size of a file, 0 with "Open file error!" when it cannot be opened.
  uint64_t file_size(const std::string& path);
  // Reads the count bytes of the file; false unless all of them were read and the file ends
  // there.
  bool read_file(const std::string& path, std::vector<uint8_t>& data, uint64_t count);
  FileStamp stamp(const std::string& path, std::span<const uint8_t> content) const;
  // The file still holds what was read; false with the refusal printed when it changed since.
  bool unchanged(const FileStamp& was);

  const std::filesystem::path& work_dir() const { return work_dir_; }

 private:
  void vprint(bool to_error, const char* format, va_list args);
  // The programmed range read back; false with "Verify Failed ..." at the first differing byte.
  bool verify(Card& card, uint32_t address, std::span<const uint8_t> data);
  // Says where a piece the driver refused differs from what was sent.
  void explain_refusal(Card& card, uint32_t address, std::span<const uint8_t> piece);

  CardPort& port_;
  Output& out_;
  std::filesystem::path work_dir_;
};

// The lock one flash job holds on its card, across programs: a second burn, erase or upgrade of
// the same card, or another program that writes it, is refused while the job runs. Released when
// destroyed (or when the process ends). While it is held the job is not cut by a terminating
// signal or console event: the program ends after it.
class job_lock {
 public:
  job_lock(const job_lock&) = delete;
  job_lock& operator=(const job_lock&) = delete;
  // Takes the card's lock without waiting and notes the job (`what`, in words) until it ends;
  // nullptr with the refusal printed when another program holds it or no lock can be had. A card no
  // other program reaches gets a lock that holds nothing and no note.
  static std::unique_ptr<job_lock> take(Console& c, const CardRecord& card, const std::string& what);
  ~job_lock();

 private:
  job_lock() = default;
  jobguard::job uncut_;
  cardlock::lock lock_;
  std::filesystem::path note_;
};

// Names every job whose note is left by a program that no longer runs (cut by a kill, a crash or
// a power loss): the card's flash holds what it wrote part-way.
void report_unfinished_jobs(Console& c);

bool is_refused_type(uint16_t type);
// Paths arrive as UTF-8 (the Windows programs convert their UTF-16 command line); a path made
// from them opens the wide name on Windows, so names in any language reach the file.
std::filesystem::path fs_path(const std::string& utf8);
// A regular file (following links); anything else is not opened, a FIFO would block the open.
bool is_regular_file(const std::string& path);

int upgrade_command(Console& c, CardRecord card, const std::string& ini_path);
int factory_command(Console& c, const std::string& ini_path);

}  // namespace flash_console
