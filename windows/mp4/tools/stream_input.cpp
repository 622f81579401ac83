#include "stream_input.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include <csignal>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mp4tool {

// ---- Stop ----

namespace {
volatile std::sig_atomic_t g_stop = 0;
#ifdef _WIN32
HANDLE g_main_thread = nullptr;
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (g_stop) return FALSE;  // the second: ended as usual
  g_stop = SIGINT;
  // A read waiting on a pipe or console returns at once.
  if (g_main_thread) CancelSynchronousIo(g_main_thread);
  // The console goes away when this returns: the main thread closes the recording meanwhile, and
  // its exit ends the process.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(10000);
  return TRUE;
}
#else
void OnSignal(int sig) { g_stop = sig; }
#endif
}  // namespace

void CatchStop() {
#ifdef _WIN32
  g_main_thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup, a background job
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;  // no SA_RESTART: a waiting read returns
    sigaction(sig, &sa, nullptr);
  }
#endif
}

int StopSignal() { return g_stop; }

// ---- Input ----

#ifdef _WIN32
// A read of a pipe blocks until bytes come, and wine cannot peek into a FIFO: the reads run on a
// thread of their own, into a buffer of its own, while ReadSome waits for them asking about every
// quarter second whether it goes on. A read still waiting when the input is closed is cancelled,
// or left to the process's end (the thread holds its own handle and the shared state).
struct Input::PipeReader {
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE thread = nullptr;  // the reading thread, for a cancel
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint8_t> buf = std::vector<uint8_t>(size_t{1} << 16);
  size_t have = 0, taken = 0;
  bool wanted = false, ended = false, quit = false;
  DWORD error = 0;

  ~PipeReader() {
    CloseHandle(handle);
    if (thread) CloseHandle(thread);
  }
  static void Run(std::shared_ptr<PipeReader> r) {
    std::unique_lock lock(r->m);
    r->thread = OpenThread(THREAD_TERMINATE, FALSE, GetCurrentThreadId());
    while (!r->ended) {
      r->cv.wait(lock, [&] { return r->wanted || r->quit; });
      if (r->quit) return;
      lock.unlock();
      DWORD got = 0;
      const bool ok = ReadFile(r->handle, r->buf.data(), static_cast<DWORD>(r->buf.size()), &got, nullptr);
      const DWORD error = ok ? 0 : GetLastError();
      lock.lock();
      r->wanted = false;
      r->have = got;
      r->taken = 0;
      r->ended = got == 0;
      r->error = error == ERROR_BROKEN_PIPE ? 0 : error;  // the writer closed its end
      r->cv.notify_all();
    }
  }
};

#endif

Input::Input(const std::string& utf8_path) {
  if (utf8_path.empty()) return;
#ifdef _WIN32
  const std::filesystem::path p(std::u8string(utf8_path.begin(), utf8_path.end()));
  fd_ = _wopen(p.c_str(), _O_RDONLY | _O_BINARY);
  open_errno_ = fd_ < 0 ? errno : 0;
  struct _stat64 st {};
  if (fd_ >= 0 && _fstat64(fd_, &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG) {
    regular_ = true;
    size_at_open_ = static_cast<uint64_t>(st.st_size);
  }
#else
  fd_ = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC);
  open_errno_ = fd_ < 0 ? errno : 0;
  struct stat st {};
  if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    regular_ = true;
    size_at_open_ = static_cast<uint64_t>(st.st_size);
  }
#endif
}

Input::~Input() {
#ifdef _WIN32
  if (pipe_) {
    std::lock_guard lock(pipe_->m);
    pipe_->quit = true;
    pipe_->cv.notify_all();
    if (pipe_->wanted && pipe_->thread) CancelSynchronousIo(pipe_->thread);
  }
  if (fd_ >= 0) _close(fd_);
#else
  if (fd_ >= 0) ::close(fd_);
#endif
}

size_t Input::ReadSome(void* to, size_t n) {
  if (fd_ < 0 || read_errno_ || n == 0) return 0;
  for (;;) {
    if (g_stop) return 0;
#ifdef _WIN32
    if (idle_ && !regular_ && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd_))) == FILE_TYPE_PIPE)
      return ReadPipe(to, n);
    const int got = _read(fd_, to, static_cast<unsigned>(std::min<size_t>(n, 1u << 30)));
#else
    if (idle_ && !regular_) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, 250);
      if (ready < 0 && errno == EINTR) continue;  // a stop asked for is seen above
      if (ready == 0) {
        if (!idle_()) return 0;
        continue;
      }
    }
    const ssize_t got = ::read(fd_, to, std::min<size_t>(n, size_t{1} << 30));
#endif
    if (got >= 0) {
      consumed_ += static_cast<uint64_t>(got);
      return static_cast<size_t>(got);
    }
    if (errno == EINTR || g_stop) continue;
    read_errno_ = errno ? errno : EIO;
    return 0;
  }
}

#ifdef _WIN32
size_t Input::ReadPipe(void* to, size_t n) {
  if (!pipe_) {
    HANDLE own = INVALID_HANDLE_VALUE;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      read_errno_ = EIO;
      return 0;
    }
    pipe_ = std::make_shared<PipeReader>();
    pipe_->handle = own;
    std::thread(PipeReader::Run, pipe_).detach();
  }
  PipeReader& r = *pipe_;
  std::unique_lock lock(r.m);
  if (r.taken == r.have && !r.ended && !r.wanted) {
    r.wanted = true;
    r.cv.notify_all();
  }
  auto asked = std::chrono::steady_clock::now();
  while (r.taken == r.have && !r.ended) {
    if (g_stop) return 0;
    r.cv.wait_for(lock, std::chrono::milliseconds(50));
    if (r.taken == r.have && !r.ended && std::chrono::steady_clock::now() - asked >= std::chrono::milliseconds(250)) {
      lock.unlock();
      const bool go_on = idle_();
      lock.lock();
      if (!go_on) return 0;
      asked = std::chrono::steady_clock::now();
    }
  }
  if (r.taken == r.have) {
    if (r.error) read_errno_ = EIO;
    return 0;
  }
  const size_t k = std::min(n, r.have - r.taken);
  std::memcpy(to, r.buf.data() + r.taken, k);
  r.taken += k;
  consumed_ += k;
  return k;
}
#endif

size_t Input::ReadFull(void* to, size_t n) {
  size_t done = 0;
  while (done < n) {
    const size_t got = ReadSome(static_cast<uint8_t*>(to) + done, n - done);
    if (got == 0) break;
    done += got;
  }
  return done;
}

bool Input::Shrank() const {
  if (!regular_) return false;
#ifdef _WIN32
  struct _stat64 st {};
  if (_fstat64(fd_, &st) != 0) return false;
#else
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return false;
#endif
  return static_cast<uint64_t>(st.st_size) < size_at_open_ || consumed_ < size_at_open_;
}

// ---- AccessUnitReader ----

AccessUnitReader::AccessUnitReader(Input& in, bool hevc) : in_(in), hevc_(hevc) {}

AccessUnitReader::~AccessUnitReader() { std::free(buf_); }

int AccessUnitReader::NalType(const uint8_t* nal) const { return hevc_ ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F; }

bool AccessUnitReader::IsVcl(const uint8_t* nal) const {
  const int t = NalType(nal);
  return hevc_ ? t < 32 : t >= 1 && t <= 5;
}

// available counts the bytes of the unit that are there (at least the header, or all of a short unit).
bool AccessUnitReader::StartsNewUnit(const uint8_t* nal, size_t available) const {
  if (available == 0) return false;
  if (IsVcl(nal)) {
    // First slice of a picture: first_mb_in_slice == 0 / first_slice_segment_in_pic_flag.
    const size_t at = hevc_ ? 2 : 1;
    return available > at && (nal[at] & 0x80);
  }
  const int t = NalType(nal);
  return hevc_ ? (t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44) || (t >= 48 && t <= 55)
               : t == 6 || t == 7 || t == 8 || t == 9 || (t >= 14 && t <= 18);
}

bool AccessUnitReader::FindStart(size_t from, size_t& start_code, size_t& payload) const {
  for (size_t k = from + 2; k < end_;) {
    const void* hit = std::memchr(buf_ + k, 1, end_ - k);
    if (!hit) return false;
    k = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf_);
    if (buf_[k - 1] == 0 && buf_[k - 2] == 0) {
      start_code = k - 2;
      // The zero byte of a four-byte start code belongs to it, not to the unit before.
      if (start_code > from && buf_[start_code - 1] == 0) --start_code;
      payload = k + 1;
      return true;
    }
    ++k;
  }
  return false;
}

void AccessUnitReader::CloseNal(size_t end) {
  // Trailing zero bytes belong to no unit (a unit ends in its stop bit).
  while (end > open_ && buf_[end - 1] == 0) --end;
  if (end > open_) nals_.push_back({open_, end - open_});
  open_ = kNpos;
}

void AccessUnitReader::Emit(AccessUnit& au, size_t end, bool last) {
  au.data = buf_ + unit_;
  au.size = end - unit_;
  au.nals.clear();
  for (const AccessUnit::Nal& n : nals_) au.nals.push_back({n.offset - unit_, n.size});
  au.at = base_ + unit_;
  au.last = last;
  au.vcl = vcl_;
  nals_.clear();
  vcl_ = false;
}

void AccessUnitReader::Compact() {
  // Only the unit being gathered is kept; before the first start code, the last bytes that may
  // begin one.
  const size_t keep = unit_ != kNpos ? unit_ : end_ > 3 ? end_ - 3 : 0;
  if (keep == 0) return;
  std::memmove(buf_, buf_ + keep, end_ - keep);
  end_ -= keep;
  base_ += keep;
  scan_ = scan_ > keep ? scan_ - keep : 0;
  if (unit_ != kNpos) unit_ -= keep;
  if (open_ != kNpos) open_ -= keep;
  for (AccessUnit::Nal& n : nals_) n.offset -= keep;
}

bool AccessUnitReader::Fill() {
  if (eof_) return false;
  constexpr size_t kRead = size_t{1} << 20;
  if (capacity_ - end_ < kRead) Compact();
  if (capacity_ - end_ < kRead) {
    // Grows by doubling up to the limit (glibc grows a large block in place). Next checks the limit
    // before every read, so what is held after Compact is at most kLimit and there is always room.
    const size_t want = std::min(std::max(capacity_ * 2, end_ + kRead), kLimit + 4 * kRead);
    auto* p = static_cast<uint8_t*>(std::realloc(buf_, want));
    if (!p) throw std::bad_alloc();
    buf_ = p;
    capacity_ = want;
  }
  const size_t got = in_.ReadSome(buf_ + end_, capacity_ - end_);
  end_ += got;
  if (got == 0) eof_ = true;
  return got > 0;
}

AccessUnitReader::Status AccessUnitReader::Next(AccessUnit& au) {
  Compact();
  // The header bytes that tell where an access unit begins.
  const size_t head = hevc_ ? 3 : 2;
  if (refuse_) return Status::kTooLarge;
  for (;;) {
    // The unit being gathered; before the first start code, everything read (after the last unit at
    // the end of the input, nothing is gathered).
    const uint64_t run = unit_ != kNpos ? end_ - unit_ : saw_start_code_ ? 0 : base_ + end_;
    if (run > kLimit) {
      if (open_ == kNpos && vcl_ && !nals_.empty()) {
        // Its units all ended before a run of zero bytes: the frame is whole, the run is refused next.
        const AccessUnit::Nal& closing = nals_.back();
        too_large_at_ = base_ + closing.offset + closing.size;
        too_large_ = TooLarge::kGap;
        Emit(au, closing.offset + closing.size, false);
        refuse_ = true;
        return Status::kUnit;
      }
      too_large_at_ = unit_ != kNpos ? base_ + unit_ : 0;
      // Before the first start code, or after a unit that ended in zero bytes: a run without one.
      too_large_ = unit_ == kNpos || open_ == kNpos ? TooLarge::kGap : TooLarge::kFrame;
      return Status::kTooLarge;
    }
    size_t sc = 0, payload = 0;
    if (FindStart(scan_, sc, payload)) {
      if (payload + head > end_ && !eof_) {
        // The header has not arrived yet: wait for it where the start code is.
        scan_ = sc;
        if (!Fill() && in_.read_errno()) return Status::kReadError;
        continue;
      }
      saw_start_code_ = true;
      if (open_ != kNpos) CloseNal(sc);
      if (nals_.size() > kMaxUnits) {
        too_large_at_ = base_ + unit_;
        too_large_ = TooLarge::kUnits;
        return Status::kTooLarge;
      }
      const uint8_t* nal = buf_ + payload;
      const size_t available = end_ - payload;
      if (vcl_ && StartsNewUnit(nal, available) && !nals_.empty()) {
        const AccessUnit::Nal& closing = nals_.back();
        const size_t unit_end = closing.offset + closing.size;
        Emit(au, unit_end, false);
        unit_ = sc;
        open_ = payload;
        vcl_ = available > 0 && IsVcl(nal);
        scan_ = payload;
        return Status::kUnit;
      }
      if (unit_ == kNpos) unit_ = sc;
      open_ = payload;
      vcl_ = vcl_ || (available > 0 && IsVcl(nal));
      scan_ = payload;
      continue;
    }
    // No start code in what is held. Three zero bytes never occur inside a NAL unit (emulation
    // prevention): the open unit ended before them, and what follows up to a start code is padding.
    if (open_ != kNpos) {
      for (size_t k = std::max(open_, scan_ > 2 ? scan_ - 2 : size_t{0}); k + 3 <= end_;) {
        const void* hit = std::memchr(buf_ + k, 0, end_ - k);
        if (!hit) break;
        k = static_cast<size_t>(static_cast<const uint8_t*>(hit) - buf_);
        if (k + 3 <= end_ && buf_[k + 1] == 0 && buf_[k + 2] == 0) {
          CloseNal(k);
          break;
        }
        ++k;
      }
    }
    // The search goes on from the last bytes.
    scan_ = std::max(scan_, end_ > 2 ? end_ - 2 : size_t{0});
    if (!Fill()) {
      if (in_.read_errno()) return Status::kReadError;
      if (open_ != kNpos) CloseNal(end_);
      if (!nals_.empty()) {
        const AccessUnit::Nal& closing = nals_.back();
        Emit(au, closing.offset + closing.size, true);
        unit_ = kNpos;
        return Status::kUnit;
      }
      return Status::kEnd;
    }
  }
}

}  // namespace mp4tool
