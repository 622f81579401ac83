/*
 * Emulates one flash area as a sparse map of pages in memory, optionally mirrored in a store file.
 * A page missing from the map reads as 0xFF. attach_store() opens the file, brings it to the
 * area's size and loads its pages; write() then passes changes through write_pages() to both map
 * and file, while read() copies from the map and applies the configured faults. The mutex covers
 * the map, the store handle and the power-loss count. The power flag is an atomic reached through
 * a pointer, and once set it makes read() and write() return EIO.
 */
#include "emu/flash_area.hpp"

#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "emu/driver.hpp"
#include "emu_log.hpp"

namespace emu {

namespace {

#ifndef _WIN32
// Goes on after short writes and interrupted calls. A return of 0 counts as a failure, so the loop
// cannot spin without progress.
bool pwrite_all(int fd, const std::uint8_t* p, std::size_t n, off_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
    at += w;
  }
  return true;
}
#endif

bool covers(std::uint32_t offset, std::uint32_t length, std::uint32_t at) {
  // The end is computed in 64 bits, so a range reaching the top of the 32-bit space does not wrap.
  // With offset 0x100 and length 0x10, 0x10F is covered and 0x110 is not; a length of 0 covers
  // nothing.
  return at >= offset && std::uint64_t(at) < std::uint64_t(offset) + length;
}

}  // namespace

flash_area::flash_area(const char* name, std::uint32_t size, std::atomic<bool>* power_lost)
    : name_(name), size_(size), power_lost_(power_lost) {}

#ifdef _WIN32
namespace {

std::string win_error(DWORD code) {
  char text[256] = {};
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                      nullptr))
    return "error " + std::to_string(code);
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  return s;
}

// Positioned transfers (no shared file pointer between threads).
bool transfer_at(HANDLE h, bool write, std::uint8_t* p, std::size_t n, std::uint64_t at) {
  while (n > 0) {
    OVERLAPPED ov{};
    ov.Offset = DWORD(at);
    ov.OffsetHigh = DWORD(at >> 32);
    DWORD done = 0;
    // At most 1 MiB per call: n can be wider than the DWORD the API takes.
    const DWORD chunk = DWORD(std::min<std::size_t>(n, 1u << 20));
    const BOOL ok = write ? WriteFile(h, p, chunk, &done, &ov) : ReadFile(h, p, chunk, &done, &ov);
    // Zero bytes moved, as at the end of the file, is a failure too; the loop would otherwise
    // repeat forever.
    if (!ok || done == 0) return false;
    p += done;
    n -= done;
    at += done;
  }
  return true;
}

bool pwrite_all(HANDLE h, const std::uint8_t* p, std::size_t n, std::uint64_t at) {
  // The cast serves to share transfer_at(); with write set it only reads from the buffer.
  return transfer_at(h, true, const_cast<std::uint8_t*>(p), n, at);
}

}  // namespace

flash_area::~flash_area() {
  if (store_file_) CloseHandle(store_file_);
}

bool flash_area::attach_store(const std::string& file) {
  HANDLE h = CreateFileW(path_of(file).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("store \"" + file + "\": " + win_error(GetLastError()));
  // Callers build the reason before this runs, so CloseHandle() cannot replace the error code they
  // report.
  auto fail = [&](const std::string& why) {
    CloseHandle(h);
    throw std::runtime_error("store \"" + file + "\": " + why);
  };
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    fail("not a regular file");
  const std::uint64_t had = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Windows reads zeros where nothing was written: the file is the whole area, erased bytes
  // where the card was never programmed. A longer file is cut to the area.
  if (had < size_) {
    std::vector<std::uint8_t> erased(kPage, 0xFF);
    for (std::uint64_t at = had; at < size_;) {
      // The first step may be short, to reach a page boundary; whole pages follow. If kPage is
      // 4096 and the file had 5000 bytes, the first step fills 3192.
      const std::size_t n = std::size_t(std::min<std::uint64_t>(kPage - at % kPage, size_ - at));
      if (!pwrite_all(h, erased.data(), n, at)) fail(win_error(GetLastError()));
      at += n;
    }
  } else if (had > size_) {
    LARGE_INTEGER end;
    end.QuadPart = LONGLONG(size_);
    if (!SetFilePointerEx(h, end, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) fail(win_error(GetLastError()));
  }
  // The new file is ready before the lock is taken, so a failure above leaves the earlier store
  // and its pages in use.
  std::lock_guard lock(mu_);
  if (store_file_) CloseHandle(store_file_);
  store_file_ = h;
  store_path_ = file;
  pages_.clear();
  if (had > 0) load_store();
  return had > 0;
}

// Every page is read; pages holding only erased bytes stay unallocated.
void flash_area::load_store() {
  // Rounded up, so a size that is no multiple of kPage still gets its last, partial page.
  const std::uint32_t page_count = (size_ + kPage - 1) / kPage;
  for (std::uint32_t page = 0; page < page_count; ++page) {
    auto p = std::make_unique<std::uint8_t[]>(kPage);
    std::memset(p.get(), 0xFF, kPage);
    const std::uint32_t n = std::min<std::uint32_t>(kPage, size_ - page * kPage);
    if (!transfer_at(store_file_, false, p.get(), n, std::uint64_t(page) * kPage)) {
      LOG_ERROR(log(), "{} area: store \"{}\" page {} not read: {}", name_, store_path_, page,
                win_error(GetLastError()));
      continue;
    }
    if (std::any_of(p.get(), p.get() + n, [](std::uint8_t b) { return b != 0xFF; })) pages_[page] = std::move(p);
  }
}
#else
flash_area::~flash_area() {
  if (store_fd_ >= 0) ::close(store_fd_);
}

bool flash_area::attach_store(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("store \"" + file + "\": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error("store \"" + file + "\": not a regular file");
  }
  // Taken before ftruncate() gives the file its size, so a newly created file reports false and is
  // not loaded.
  const bool had_content = st.st_size > 0;
  // A hole reads as erased flash; only pages ever written hold data in the file.
  if (st.st_size != off_t(size_) && ::ftruncate(fd, off_t(size_)) != 0) {
    // Saved first, since close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    throw std::runtime_error("store \"" + file + "\": " + std::strerror(err));
  }
  std::lock_guard lock(mu_);
  if (store_fd_ >= 0) ::close(store_fd_);
  store_fd_ = fd;
  store_path_ = file;
  // Pages held so far are dropped, not copied into the new store: from here on the area shows what
  // the new file holds.
  pages_.clear();
  if (had_content) load_store();
  return had_content;
}

// Pages are written to the file whole the first time, so the file's data extents (SEEK_DATA)
// tell which pages were ever written; holes stay erased.
void flash_area::load_store() {
  const std::uint32_t page_count = (size_ + kPage - 1) / kPage;
  for (std::uint32_t page = 0; page < page_count;) {
    // The data found may start inside a page, so the position is rounded down to its page below.
    // With 4096-byte pages, data at 9000 gives page 2, and pages skipped on the way stay out of
    // the map.
    const off_t data = ::lseek(store_fd_, off_t(page) * kPage, SEEK_DATA);
    if (data < 0 || data >= off_t(size_)) break;  // ENXIO: no data after this point
    page = std::uint32_t(data / kPage);
    auto p = std::make_unique<std::uint8_t[]>(kPage);
    std::memset(p.get(), 0xFF, kPage);
    const std::uint32_t n = std::min<std::uint32_t>(kPage, size_ - page * kPage);
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(store_fd_, p.get() + got, n - got, off_t(page) * kPage + off_t(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += std::size_t(r);
    }
    pages_[page] = std::move(p);
    ++page;
  }
}
#endif

// The caller holds mu_ and has checked the range. The range is split at page boundaries: with
// 4096-byte pages, 100 bytes at offset 4090 become 6 bytes from page 0 and 94 from page 1.
void flash_area::read_pages(std::uint32_t offset, std::uint32_t length, std::uint8_t* out) const {
  while (length > 0) {
    const std::uint32_t page = offset / kPage, at = offset % kPage, n = std::min(length, kPage - at);
    auto it = pages_.find(page);
    if (it == pages_.end())
      std::memset(out, 0xFF, n);
    else
      std::memcpy(out, it->second.get() + at, n);
    out += n;
    offset += n;
    length -= n;
  }
}

// Writes through to the store page by page. A page part the store does not take is put back as
// it was, and nothing after it is written: the area holds what its store holds, so a later read,
// a verify or the next process sees the write as the failure it was.
bool flash_area::write_pages(std::uint32_t offset, std::uint32_t length, const std::uint8_t* in) {
#ifdef _WIN32
  const bool has_store = store_file_ != nullptr;
#else
  const bool has_store = store_fd_ >= 0;
#endif
  std::vector<std::uint8_t> before;
  while (length > 0) {
    const std::uint32_t page = offset / kPage, at = offset % kPage, n = std::min(length, kPage - at);
    // Indexing creates an empty entry for a page not held yet. fresh remembers that, because a
    // failed store write must then remove the entry instead of restoring old bytes.
    auto& p = pages_[page];
    const bool fresh = !p;
    if (fresh) {
      p = std::make_unique<std::uint8_t[]>(kPage);
      std::memset(p.get(), 0xFF, kPage);
    }
    // Without a store the write cannot fail below, so the old bytes are not needed.
    if (has_store) before.assign(p.get() + at, p.get() + at + n);
    std::memcpy(p.get() + at, in, n);
#ifdef _WIN32
    const bool stored = !store_file_ || pwrite_all(store_file_, p.get() + at, n, offset);
    const std::string why = stored ? std::string() : win_error(GetLastError());
#else
    bool stored = true;
    if (store_fd_ >= 0) {
      // The last page is trimmed to the area's end, so the file keeps its size.
      const std::uint32_t page_bytes = std::min<std::uint32_t>(kPage, size_ - page * kPage);
      // A fresh page goes out whole, with its 0xFF filling. If just the n bytes were written, the
      // rest of the page would come back from the file as zeros at the next load.
      stored = fresh ? pwrite_all(store_fd_, p.get(), page_bytes, off_t(page) * kPage)
                     : pwrite_all(store_fd_, p.get() + at, n, off_t(offset));
    }
    const std::string why = stored ? std::string() : std::strerror(errno);
#endif
    if (!stored) {
      LOG_ERROR(log(), "{} area: store \"{}\" not written at {:#x}: {}", name_, store_path_, offset, why);
      if (fresh)
        pages_.erase(page);
      else
        std::memcpy(p.get() + at, before.data(), n);
      return false;
    }
    in += n;
    offset += n;
    length -= n;
  }
  return true;
}

int flash_area::read(std::uint32_t offset, std::uint32_t length, std::uint8_t* out) {
  // Checked before the power flag, so a bad range gives EINVAL even when the power is lost.
  if (std::uint64_t(offset) + length > size_) return EINVAL;
  if (power_lost_ && power_lost_->load()) return EIO;
  if (length == 0) return 0;
  std::lock_guard lock(mu_);
  read_pages(offset, length, out);
  // The bit is flipped in the caller's copy; the page and the store keep the true byte. A read of
  // 10 bytes has byte 5 changed.
  if (faults_.corrupt_middle) out[length / 2] ^= 0x01;
  for (const std::uint32_t at : faults_.corrupt_at)
    if (covers(offset, length, at)) out[at - offset] ^= 0x01;
  return 0;
}

// Skips both the faults and the power check, so the true content can be inspected after a
// simulated failure.
int flash_area::read_stored(std::uint32_t offset, std::uint32_t length, std::uint8_t* out) const {
  if (std::uint64_t(offset) + length > size_) return EINVAL;
  std::lock_guard lock(mu_);
  read_pages(offset, length, out);
  return 0;
}

// Returns at once when the hold file does not exist. Otherwise it leaves a ".waiting" file as a
// sign that the write has arrived, then polls until the hold file is gone or ten minutes have
// passed; either way the write goes on.
void flash_area::wait_while_held() const {
  std::error_code ec;
  const std::filesystem::path hold = path_of(write_hold_);
  if (!std::filesystem::exists(hold, ec)) return;
  std::ofstream(path_of(write_hold_ + ".waiting")).put('\n');
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::filesystem::exists(hold, ec) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

int flash_area::write(std::uint32_t offset, std::uint32_t length, const std::uint8_t* in) {
  if (std::uint64_t(offset) + length > size_) return EINVAL;  // nothing written
  if (power_lost_ && power_lost_->load()) return EIO;
  if (length == 0) return 0;
  if (write_delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(write_delay_ms_));
  if (!write_hold_.empty()) wait_while_held();
  // Taken after the delay and the hold, so reads are not blocked while a write waits.
  std::lock_guard lock(mu_);
  // Tested before the power loss: a write failing here stores nothing and does not count towards
  // power_loss_write.
  if (faults_.write_fails_at && covers(offset, length, *faults_.write_fails_at)) {
    LOG_INFO(log(), "{} area: write at {:#x} fails (write_fails_at)", name_, offset);
    return EIO;
  }
  // The count rises only for writes that cover the byte. With power_loss_write at 3, two such
  // writes go through and the third is cut.
  if (faults_.power_loss_at && covers(offset, length, *faults_.power_loss_at) &&
      ++power_loss_covering_ >= faults_.power_loss_write) {
    // Bytes before the given one are kept, the byte itself is not: a write at 0x100 with the loss
    // at 0x108 stores 8 bytes.
    write_pages(offset, *faults_.power_loss_at - offset, in);
    if (power_lost_) power_lost_->store(true);
    LOG_INFO(log(), "{} area: power lost at byte {:#x}", name_, *faults_.power_loss_at);
    return EIO;
  }
  return write_pages(offset, length, in) ? 0 : EIO;
}

}  // namespace emu
