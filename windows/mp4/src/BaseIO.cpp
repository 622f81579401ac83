/*
 * Implements the library's byte streams: a memory buffer, a size counter, stdio files, a
 * read-ahead reader and the caller's callbacks. The big-endian field writers and readers sit on
 * the virtual Write and Read, so code that emits boxes works the same over each of them. A failure
 * goes through one of the Fail methods, which mark the stream failed, keep the error number and
 * throw IoError; MapIoError turns that number into a library code. Except for the counter, a
 * stream must be bound or initialised before its field writers have any effect.
 */
#include "BaseIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log.h"
#include "os_file.h"

namespace zt_mp4 {

uint32_t MapIoError(int err) {
  switch (err) {
    case EPERM: return MP4_E_PERM;
    case ENOENT: return MP4_E_NOENT;
    case EACCES: return MP4_E_ACCESS;
    case EBUSY: return MP4_E_BUSY;
    case EMFILE: return MP4_E_MFILE;
    case ENOSPC: return MP4_E_NOSPC;
    case EROFS: return MP4_E_ROFS;
    // Running out of data counts as success here, so code reporting a failed operation goes
    // through MapIoFailure, which turns this 0 into MP4_E_FAIL.
    case kNoMoreData: return MP4_OK;
    default: return MP4_E_FAIL;
  }
}

// ---- IBaseIO ----

void IBaseIO::Put(const void* data, size_t size) {
  // On a closed or failed stream the bytes are dropped silently; only a direct call of Write can
  // still report an error then.
  if (state_ != kOpen || size == 0) return;
  Write(data, static_cast<uint32_t>(size));
}

void IBaseIO::W16(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  Put(b, 2);
}

void IBaseIO::W32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v)};
  Put(b, 4);
}

void IBaseIO::W64(uint64_t v) {
  // High half first keeps the whole value big-endian: 0x100000008 goes out as 00 00 00 01 00 00 00
  // 08.
  W32(static_cast<uint32_t>(v >> 32));
  W32(static_cast<uint32_t>(v));
}

void IBaseIO::WZeros(uint32_t n) {
  static const uint8_t zeros[64] = {};
  while (n > 0) {
    // Goes out in pieces of at most 64 bytes: n = 150 becomes 64, 64 and 22.
    const uint32_t k = std::min<uint32_t>(n, sizeof zeros);
    Put(zeros, k);
    n -= k;
  }
}

uint8_t IBaseIO::R8() {
  uint8_t b;
  // Read either fills the whole request or throws, so the uninitialised byte is not returned
  // unset.
  Read(&b, 1);
  return b;
}
uint16_t IBaseIO::R16() {
  uint8_t b[2];
  Read(b, 2);
  return static_cast<uint16_t>(b[0] << 8 | b[1]);
}
uint32_t IBaseIO::R32() {
  uint8_t b[4];
  Read(b, 4);
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}
uint64_t IBaseIO::R64() {
  // The high half needs its own statement: the operands of | have no fixed evaluation order, so
  // two reads in one expression could swap the halves.
  const uint64_t hi = R32();
  return hi << 32 | R32();
}

void IBaseIO::FailSeek(int err, int line) {
  // The state changes before the throw, so a caller that catches the exception still finds
  // Healthy() false and the cause in last_error().
  state_ = kFailed;
  last_error_ = err;
  Log().error("BaseIO : Error - [line {}] Seek error {} !", line, os::ErrorText(err));
  throw IoError(err);
}

void IBaseIO::FailWrite(int err, int line) {
  state_ = kFailed;
  last_error_ = err;
  Log().error("BaseIO : Error - [line {}] Write error {} !", line, os::ErrorText(err));
  throw IoError(err);
}

void IBaseIO::FailRead(int err, int line) {
  state_ = kFailed;
  last_error_ = err;
  // Logged at debug level, unlike seek and write errors, because reading up to the end of the data
  // also arrives here.
  Log().debug("[line {}] Read EOF !", line);
  throw IoError(err);
}

// ---- CBufferIO ----

void CBufferIO::bind(IBaseIO* target) {
  // Drops earlier contents and reopens the stream, which makes a closed or failed buffer usable
  // again. The target is borrowed, not owned, and must still exist when Flush runs.
  std::free(data_);
  data_ = nullptr;
  capacity_ = size_ = pos_ = 0;
  target_ = target;
  state_ = kOpen;
}

void CBufferIO::prepare(IBaseIO* target, size_t capacity) {
  bind(target);
  if (capacity == 0) return;
  data_ = static_cast<uint8_t*>(std::malloc(capacity));
  if (!data_) FailWrite(ENOMEM, __LINE__);
  capacity_ = capacity;
}

void CBufferIO::Reserve(size_t additional) {
  // Room is counted from the position, not from the end, so overwriting earlier bytes does not
  // grow the block.
  const size_t need = pos_ + additional;
  if (capacity_ >= need) return;
  // Doubles the need and rounds to whole KiB: need = 1000 gives 3023, masked down to 2048, which
  // still exceeds the need.
  const size_t cap = (2 * need + 1023) & ~size_t{1023};
  // The result goes to a temporary first: when realloc fails, data_ still owns the old block and
  // can be freed later.
  auto* p = static_cast<uint8_t*>(std::realloc(data_, cap));
  if (!p) FailWrite(ENOMEM, __LINE__);
  data_ = p;
  capacity_ = cap;
}

bool CBufferIO::Close() {
  state_ = kClosed;
  std::free(data_);
  data_ = nullptr;
  capacity_ = size_ = pos_ = 0;
  return true;
}

void CBufferIO::Seek(int64_t offset, int origin) {
  const auto size = static_cast<int64_t>(size_);
  // -1 stands for a refused target. Positions must stay within 0..size_, so no gap of unset bytes
  // can arise: with 100 bytes stored and position 40, moving by -41 or +61 fails with EINVAL.
  int64_t p = -1;
  if (origin == SEEK_SET && offset >= 0 && offset <= size) p = offset;
  if (origin == SEEK_CUR && static_cast<int64_t>(pos_) + offset >= 0 && static_cast<int64_t>(pos_) + offset <= size)
    p = static_cast<int64_t>(pos_) + offset;
  if (origin == SEEK_END && offset <= 0 && size + offset >= 0) p = size + offset;
  if (p < 0) FailSeek(EINVAL, __LINE__);
  pos_ = static_cast<size_t>(p);
}

void CBufferIO::Flush() {
  if (!target_) return;
  // Sends everything stored, wherever the position is. With an unhealthy target the bytes are
  // discarded, while without a target the call leaves the contents alone. The block is kept for
  // reuse.
  if (target_->Healthy() && size_ > 0) target_->Write(data_, static_cast<uint32_t>(size_));
  pos_ = size_ = 0;
}

void CBufferIO::Read(void* buffer, uint32_t size) {
  if (pos_ + size > size_) FailRead(kNoMoreData, __LINE__);
  std::memcpy(buffer, data_ + pos_, size);
  pos_ += size;
}

void CBufferIO::Write(const void* data, uint32_t size) {
  Reserve(size);
  std::memcpy(data_ + pos_, data, size);
  pos_ += size;
  // Going back to patch a field must not cut off what follows it, so the size only grows here.
  size_ = std::max(size_, pos_);
}

// ---- CSizeCounter ----

void CSizeCounter::Seek(int64_t offset, int origin) {
  // Moving past the end is allowed, unlike in CBufferIO, and changes no size until something is
  // written. Write 100 bytes, return to 0 and write 4: the size stays 100.
  const int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? pos_ : size_;
  if (base + offset < 0) FailSeek(EINVAL, __LINE__);
  pos_ = base + offset;
}

void CSizeCounter::Write(const void*, uint32_t size) {
  pos_ += size;
  size_ = std::max(size_, pos_);
}

// ---- file streams ----

IFileIOBase::~IFileIOBase() {
  // Covers a stream dropped without Close. fclose may still flush through buffer_, which is
  // destroyed only after this body has run.
  if (file_) std::fclose(file_);
}

uint32_t IFileIOBase::Init(const std::u16string& path, uint32_t buffer_size, uint32_t buffer_count) {
  int err = 0;
  file_ = os::OpenFile(path, mode_, err);
  if (!file_) {
    Log().error("[{}] open file failed, error:{}", who_, os::ErrorText(err));
    return MapIoError(err);
  }
  // The record buffer of the create call sizes the stream buffer: fewer, larger writes.
  const size_t bytes = std::clamp<size_t>(size_t{buffer_size} * buffer_count, 64 * 1024, 8 * 1024 * 1024);
  buffer_ = std::make_unique<char[]>(bytes);
  // setvbuf has to come before any other operation on the stream, and the buffer must outlive the
  // file. The size is held between 64 KiB and 8 MiB, so a zero size or count still gets 64 KiB.
  std::setvbuf(file_, buffer_.get(), _IOFBF, bytes);
  state_ = kOpen;
  last_error_ = 0;
  return MP4_OK;
}

bool IFileIOBase::Close() {
  bool ok = true;
  if (file_) {
    // fclose writes out what stdio still buffers, so a full disk may show up only here. An error
    // recorded earlier is kept, and a second Close finds no file and returns true.
    ok = std::fclose(file_) == 0;
    if (!ok && state_ == kOpen) {
      state_ = kFailed;
      last_error_ = errno;
    }
    file_ = nullptr;
  }
  if (state_ != kFailed) state_ = kClosed;
  return ok;
}

int64_t IFileIOBase::Tell() {
  if (!file_) return 0;
  const int64_t p = os::Tell(file_);
  if (p < 0) FailSeek(errno, __LINE__);
  return p;
}

void IFileIOBase::Seek(int64_t offset, int origin) {
  if (!file_) FailSeek(EBADF, __LINE__);
  if (os::Seek(file_, offset, origin) != 0) FailSeek(errno, __LINE__);
}

void IFileIOBase::Flush() {
  if (!file_) FailWrite(EBADF, __LINE__);
  if (std::fflush(file_) != 0) FailWrite(errno, __LINE__);
}

void IFileIOBase::Sync() {
  if (!file_) FailWrite(EBADF, __LINE__);
  int err = 0;
  // Falls back to EIO so that the recorded error is not 0.
  if (!os::SyncData(file_, err)) FailWrite(err ? err : EIO, __LINE__);
}

void IFileIOBase::Read(void* buffer, uint32_t size) {
  if (!file_) FailRead(EBADF, __LINE__);
  // A short read is either a device error or the plain end of the file; ferror tells them apart.
  if (std::fread(buffer, 1, size, file_) != size) FailRead(std::ferror(file_) ? errno : kNoMoreData, __LINE__);
}

void IFileIOBase::Write(const void* data, uint32_t size) {
  if (!file_) FailWrite(EBADF, __LINE__);
  if (std::fwrite(data, 1, size, file_) != size) FailWrite(errno ? errno : EIO, __LINE__);
}

// ---- CFastFileReader ----

CFastFileReader::~CFastFileReader() { Close(); }

uint32_t CFastFileReader::Init(const std::u16string& path) {
  int err = 0;
  file_ = os::OpenFile(path, "rb", err);
  if (!file_) {
    // The caller says what a missing file means ("no journal ..."); other failures are logged here.
    if (err != ENOENT) Log().error("[CFastFileReader::Init] open file failed, error:{}", os::ErrorText(err));
    return MapIoError(err);
  }
  if (os::Seek(file_, 0, SEEK_END) != 0 || (file_length_ = os::Tell(file_)) < 0 || os::Seek(file_, 0, SEEK_SET) != 0) {
    // errno is saved before fclose can change it.
    err = errno;
    std::fclose(file_);
    file_ = nullptr;
    return MapIoError(err);
  }
  // A file smaller than the window is loaded whole by this one read. An empty file gives an empty
  // window, and the first Read of a byte then reports kNoMoreData.
  window_size_ = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(window_size_), file_length_));
  window_.resize(window_size_);
  window_fill_ = std::fread(window_.data(), 1, window_size_, file_);
  cur_ = window_start_ = 0;
  state_ = kOpen;
  return MP4_OK;
}

bool CFastFileReader::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  state_ = kClosed;
  return true;
}

void CFastFileReader::Read(void* buffer, uint32_t size) {
  auto fits = [&] { return cur_ + static_cast<int64_t>(size) <= window_start_ + static_cast<int64_t>(window_fill_); };
  if (!fits() && file_ && window_start_ + static_cast<int64_t>(window_fill_) < file_length_) {
    // Move the unread tail to the front and refill behind it.
    const size_t tail = static_cast<size_t>(window_start_ + static_cast<int64_t>(window_fill_) - cur_);
    std::memmove(window_.data(), window_.data() + (window_fill_ - tail), tail);
    // A request larger than the window enlarges it. With 100 bytes loaded and cur_ at 90, reading
    // 20 moves 10 bytes to the front, loads up to 90 more and sets window_start_ to 90.
    if (window_.size() < size) window_.resize(size);
    window_fill_ = tail + std::fread(window_.data() + tail, 1, window_.size() - tail, file_);
    window_start_ = cur_;
  }
  // Thrown before cur_ moves, so Tell still gives the start of the item that was cut short.
  if (!fits()) FailRead(kNoMoreData, __LINE__);
  std::memcpy(buffer, window_.data() + (cur_ - window_start_), size);
  cur_ += size;
}

// ---- ExternalWriter ----

ExternalWriter::~ExternalWriter() {
  // The state is still closed when open was refused, so the caller's close is not called for a
  // context that was not opened.
  if (cb_ && state_ != kClosed) Close();
}

uint32_t ExternalWriter::Init(const std::u16string& path, uint32_t buffer_size, uint32_t buffer_count) {
  // Only open is required here. Without tell the position reads as 0, without seek or flush those
  // calls do nothing, and without read or write the transfer fails.
  if (!cb_ || !cb_->open) return MP4_E_INVALID_ARG;
  // The caller's unit type (wchar_t on Windows) holds the same UTF-16 units.
  const std::basic_string<mp4_wchar> native(path.begin(), path.end());
  if (!cb_->open(&context_, native.c_str(), buffer_size, buffer_count)) return 18;
  state_ = kOpen;
  return MP4_OK;
}

bool ExternalWriter::Close() {
  if (cb_ && cb_->close) cb_->close(context_);
  // Forgetting the callbacks makes a second Close harmless, as each use tests cb_ first.
  cb_ = nullptr;
  context_ = nullptr;
  if (state_ != kFailed) state_ = kClosed;
  return true;
}

int64_t ExternalWriter::Tell() { return cb_ && cb_->tell ? cb_->tell(context_) : 0; }

void ExternalWriter::Seek(int64_t offset, int origin) {
  if (cb_ && cb_->seek) cb_->seek(context_, offset, origin);
}

void ExternalWriter::Flush() {
  if (cb_ && cb_->flush) cb_->flush(context_);
}

void ExternalWriter::Read(void* buffer, uint32_t size) {
  if (!cb_ || !cb_->read || cb_->read(context_, buffer, size) != 1) FailRead(EIO, __LINE__);
}

void ExternalWriter::Write(const void* data, uint32_t size) {
  if (!cb_ || !cb_->write || cb_->write(context_, data, size) != 1) FailRead(EIO, __LINE__);
}

// ---- CReadBufferPool ----

CReadBufferPool::~CReadBufferPool() {
  for (RefBuffer* b : free_) {
    delete b;
    --created_;
  }
  // What is left in the count after the free list is deleted are buffers still held by someone;
  // they are reported, not freed.
  if (created_ > 0) Log().error("!!! Memory LEAK in CReadBufferPool !");
}

RefBuffer* CReadBufferPool::get(size_t size) {
  RefBuffer* b;
  if (!free_.empty()) {
    b = free_.back();
    free_.pop_back();
  } else {
    b = new RefBuffer;
    ++created_;
  }
  // Buffers grow but do not shrink, and keep their old contents. bytes.size() may exceed the
  // request, so the caller must remember its own length.
  if (b->bytes.size() < size) b->bytes.resize(size);
  ++b->refs;
  return b;
}

void CReadBufferPool::release(RefBuffer* b) {
  // Each reference needs exactly one release; the buffer returns to the free list when the last
  // one goes.
  if (b->refs > 0) --b->refs;
  if (b->refs == 0) free_.push_back(b);
}

}  // namespace zt_mp4
