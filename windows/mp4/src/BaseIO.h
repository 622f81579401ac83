// Byte streams: every byte the library reads or writes goes through IBaseIO. Failures throw IoError
// carrying a C run time error number, which MapIoError turns into a library code.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zt_mp4.h"

namespace zt_mp4 {

constexpr int kNoMoreData = 1000;  // CFastFileReader ran out of file

class IoError : public std::exception {
 public:
  explicit IoError(int code) : code_(code) {}
  int code() const { return code_; }
  const char* what() const noexcept override { return "mp4 I/O error"; }

 private:
  int code_;
};

uint32_t MapIoError(int err);
// The code of a failed operation: as MapIoError, but never success.
inline uint32_t MapIoFailure(int err) {
  const uint32_t rc = MapIoError(err);
  return rc == MP4_OK ? MP4_E_FAIL : rc;
}

class IBaseIO {
 public:
  enum State {
    kOpen = -1,
    kClosed = 0,
    kFailed = 1
  };
  virtual ~IBaseIO() = default;
  virtual bool Close() = 0;
  virtual int64_t Tell() = 0;
  virtual void Seek(int64_t offset, int origin) = 0;
  virtual void Flush() = 0;
  // Flushes and hands the data to the disk where the stream has one; a plain flush elsewhere.
  virtual void Sync() { Flush(); }
  virtual bool Seekable() const = 0;
  virtual void Read(void* buffer, uint32_t size) = 0;
  virtual void Write(const void* data, uint32_t size) = 0;

  bool Healthy() const { return state_ == kOpen; }
  int state() const { return state_; }
  int last_error() const { return last_error_; }

  // Big-endian field writers; they skip the write once the stream has failed.
  void W8(uint8_t v) { Put(&v, 1); }
  void W16(uint16_t v);
  void W32(uint32_t v);
  void W64(uint64_t v);
  void WType(const char* fourcc) { Put(fourcc, 4); }
  void WZeros(uint32_t n);
  void Put(const void* data, size_t size);

  // Big-endian field readers.
  uint8_t R8();
  uint16_t R16();
  uint32_t R32();
  uint64_t R64();

 protected:
  [[noreturn]] void FailSeek(int err, int line);
  [[noreturn]] void FailWrite(int err, int line);
  [[noreturn]] void FailRead(int err, int line);
  int state_ = kClosed;
  int last_error_ = 0;
};

// Growable memory stream, optionally bound to a target it flushes into.
class CBufferIO : public IBaseIO {
 public:
  CBufferIO() = default;
  ~CBufferIO() override { std::free(data_); }
  CBufferIO(const CBufferIO&) = delete;
  CBufferIO& operator=(const CBufferIO&) = delete;

  void bind(IBaseIO* target);
  void prepare(IBaseIO* target, size_t capacity);
  void Reserve(size_t additional);

  bool Close() override;
  int64_t Tell() override { return static_cast<int64_t>(pos_); }
  void Seek(int64_t offset, int origin) override;
  void Flush() override;
  bool Seekable() const override { return true; }
  void Read(void* buffer, uint32_t size) override;
  void Write(const void* data, uint32_t size) override;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

 private:
  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  size_t size_ = 0;
  size_t pos_ = 0;
  IBaseIO* target_ = nullptr;
};

// Counts the bytes a box tree would write; used for computed box sizes.
class CSizeCounter : public IBaseIO {
 public:
  CSizeCounter() { state_ = kOpen; }
  bool Close() override { return true; }
  int64_t Tell() override { return pos_; }
  void Seek(int64_t offset, int origin) override;
  void Flush() override {}
  bool Seekable() const override { return true; }
  void Read(void*, uint32_t) override { FailRead(EINVAL, __LINE__); }
  void Write(const void*, uint32_t size) override;
  int64_t size() const { return size_; }

 private:
  int64_t pos_ = 0;
  int64_t size_ = 0;
};

class IFileIO {
 public:
  virtual ~IFileIO() = default;
  virtual uint32_t Init(const std::u16string& path, uint32_t buffer_size, uint32_t buffer_count) = 0;
};

class IFileIOBase : public IFileIO, public IBaseIO {
 public:
  ~IFileIOBase() override;
  uint32_t Init(const std::u16string& path, uint32_t buffer_size, uint32_t buffer_count) override;
  bool Close() override;
  int64_t Tell() override;
  void Seek(int64_t offset, int origin) override;
  void Flush() override;
  void Sync() override;
  bool Seekable() const override { return true; }
  void Read(void* buffer, uint32_t size) override;
  void Write(const void* data, uint32_t size) override;

 protected:
  IFileIOBase(const char* mode, const char* who) : mode_(mode), who_(who) {}

 private:
  const char* mode_;
  const char* who_;
  FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

class CFileWriter : public IFileIOBase {
 public:
  CFileWriter() : IFileIOBase("wb", "CFileWriter::Init") {}
};
class CAppendFileWriter : public IFileIOBase {
 public:
  CAppendFileWriter() : IFileIOBase("rb+", "CAppendFileWriter::Init") {}
};
class CFileReader : public IFileIOBase {
 public:
  CFileReader() : IFileIOBase("rb", "CFileReader::Init") {}
};

// Forward-only reader with a large read-ahead window; running out of file throws kNoMoreData.
class CFastFileReader : public IBaseIO {
 public:
  explicit CFastFileReader(size_t window) : window_size_(window) {}
  ~CFastFileReader() override;
  uint32_t Init(const std::u16string& path);
  bool Close() override;
  int64_t Tell() override { return cur_; }
  void Seek(int64_t, int) override { FailSeek(ESPIPE, __LINE__); }
  void Flush() override { FailWrite(EBADF, __LINE__); }
  bool Seekable() const override { return false; }
  void Read(void* buffer, uint32_t size) override;
  void Write(const void*, uint32_t) override { FailWrite(EBADF, __LINE__); }

 private:
  size_t window_size_;
  int64_t cur_ = 0;
  int64_t window_start_ = 0;
  int64_t file_length_ = 0;
  std::vector<uint8_t> window_;
  size_t window_fill_ = 0;
  FILE* file_ = nullptr;
};

// Stream over the caller's mp4_io_callbacks (I/O mode 2).
class ExternalWriter : public IFileIO, public IBaseIO {
 public:
  explicit ExternalWriter(const mp4_io_callbacks* cb) : cb_(cb) {}
  ~ExternalWriter() override;
  uint32_t Init(const std::u16string& path, uint32_t buffer_size, uint32_t buffer_count) override;
  bool Close() override;
  int64_t Tell() override;
  void Seek(int64_t offset, int origin) override;
  void Flush() override;
  bool Seekable() const override { return false; }
  void Read(void* buffer, uint32_t size) override;
  void Write(const void* data, uint32_t size) override;

 private:
  const mp4_io_callbacks* cb_;
  void* context_ = nullptr;
};

// Reference-counted byte buffers reused across journal packets.
class IRefBufferSink {
 public:
  virtual ~IRefBufferSink() = default;
  virtual void release(struct RefBuffer* b) = 0;
};

struct RefBuffer {
  std::vector<uint8_t> bytes;
  int refs = 0;
};

class CReadBufferPool : public IRefBufferSink {
 public:
  ~CReadBufferPool() override;
  RefBuffer* get(size_t size);
  void release(RefBuffer* b) override;
  int created() const { return created_; }

 private:
  std::vector<RefBuffer*> free_;
  int created_ = 0;
};

// Recursive lock of one recording.
using CMLock = std::recursive_mutex;
using CMAutoLock = std::lock_guard<std::recursive_mutex>;

}  // namespace zt_mp4
