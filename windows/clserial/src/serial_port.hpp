// Card and port tables, the port object and the log function under the
// clSer* exports.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "card_access.hpp"
#include "plat/sync.hpp"

namespace clser {

enum Status : int32_t {
  kOk = 0,
  kBufferTooSmall = -10001,
  kPortInUse = -10003,
  kTimeout = -10004,
  kInvalidIndex = -10005,
  kNotAllowed = -10006,
  kErrorNotFound = -10007,
  kBaudNotSupported = -10008,
};

constexpr int kMaxCards = 8;
constexpr int kMaxPorts = 32;
constexpr uint32_t kBaudAll = 0xFF;

// Log levels and language tags.
enum {
  kLogError = 1,
  kLogWarning = 2,
  kLogDebug = 3,
  kLogInfo = 4
};
enum {
  kLangEnglish = 0,
  kLangChinese = 1,
  kLangAny = 4096
};
void log_print(int level, int lang, const char* format, ...) __attribute__((format(printf, 3, 4)));

struct port_entry {
  std::string name;
  uint32_t index = 0;
  uint32_t card = 0;
  uint32_t channel = 0;
};

bool build_tables();
uint32_t port_count();
bool port_at(uint32_t index, port_entry* out);
std::string first_manufacturer();

// The port's lock: plat_sync's recursive lock (a critical section).
class CGentlCritical {
 public:
  CGentlCritical() = default;
  virtual ~CGentlCritical() = default;
  CGentlCritical(const CGentlCritical&) = delete;
  CGentlCritical& operator=(const CGentlCritical&) = delete;
  void enter() { lock_.lock(); }
  void leave() { lock_.unlock(); }

 private:
  plat::sync::recursive_mutex lock_;
};

class CGenTLAutoLock {
 public:
  explicit CGenTLAutoLock(CGentlCritical* c) : c_(c) { c_->enter(); }
  virtual ~CGenTLAutoLock() { c_->leave(); }
  CGenTLAutoLock(const CGenTLAutoLock&) = delete;
  CGenTLAutoLock& operator=(const CGenTLAutoLock&) = delete;

 private:
  CGentlCritical* c_;
};

class CVantixSerial {
 public:
  CVantixSerial();
  virtual ~CVantixSerial();
  CVantixSerial(const CVantixSerial&) = delete;
  CVantixSerial& operator=(const CVantixSerial&) = delete;

  int32_t open(uint32_t port_index);
  // Releases the channel and the card handle; the caller frees the object.
  int32_t close();
  int32_t write(const uint8_t* data, uint32_t* count, uint32_t timeout_ms);
  int32_t read(uint8_t* buffer, uint32_t* count, uint32_t timeout_ms);
  int32_t bytes_available(uint32_t* count);
  int32_t flush();
  int32_t supported_bauds(uint32_t* set);
  int32_t set_baud(uint32_t code);

 private:
  bool has_card() const { return card_.dev != INVALID_HANDLE_VALUE; }
  bool is_open() const { return has_card() && uart_.card != nullptr; }
  void reset();
  int32_t card_gone();
  // Takes the channel lock at a moment no transfer is in progress (see serial_port.cpp).
  void enter_between_transfers();
  void answer_awaited(uint32_t timeout_ms);
  // A read of `moved` bytes of the `asked` ones: the answer stays awaited until it is read whole.
  void answer_read(const uint8_t* data, uint32_t moved, uint32_t asked);

  pcie_cl_device card_;
  CGentlCritical lock_;
  pcie_uart uart_;
  uint32_t open_baud_ = 9600;
  bool gone_ = false;  // a request was refused: the card lost its power or left the bus

  // A command written whose answer has not been read yet: the writing thread and the time after
  // which the answer counts as abandoned (GetTickCount64).
  plat::sync::mutex answer_lock_;
  plat::sync::condition_variable answer_done_;
  DWORD answer_thread_ = 0;
  ULONGLONG answer_deadline_ = 0;
  uint32_t answer_timeout_ms_ = 1000;
  // The answer's bytes read so far and its first ones: a GenCP answer says its length there.
  uint32_t answer_got_ = 0;
  uint8_t answer_head_[16] = {};
};

}  // namespace clser
