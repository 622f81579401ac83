#include "serial_port.hpp"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "busmaster/card_flash_info.h"
#include "tapwire/cl_uart.h"
#include "text/text.hpp"
#include "texts.hpp"
#include "vantix_cl/pcie_ioctl.h"

namespace clser {

namespace {

// Fixed log settings: Chinese texts, every level; debug lines only when asked (ZT_CLSER_DEBUG=1),
// so a program using the library prints what its user asked for.
constexpr int kLanguage = kLangChinese;
constexpr int kLevelLimit = kLogInfo;

bool debug_asked() {
  const char* v = std::getenv("ZT_CLSER_DEBUG");
  return v && *v && std::strcmp(v, "0") != 0;
}

struct card_entry {
  pcie_channel_info channel{};
  pcie_device_info device{};
  card_flash_info flash{};
  std::string manufacturer;
  std::string model;
  std::string serial;
  uint32_t channels = 0;
};

struct tables {
  SRWLOCK lock = SRWLOCK_INIT;  // the first calls of several threads build once
  bool built = false;
  card_entry cards[kMaxCards];
  uint32_t card_count = 0;
  port_entry ports[kMaxPorts];
  uint32_t port_count = 0;
};

tables& state() {
  static tables t;
  return t;
}

std::string bounded_text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

bool pcie_enum_cards(tables& t) {
  uint32_t opened = 0;
  for (uint32_t n = 0; n < 128; ++n) {
    pcie_cl_device card;
    if (!pcie_device_open(&card, n)) break;
    if (n < kMaxCards) {
      card_entry& e = t.cards[n];
      e = card_entry{};
      pcie_get_channel_info(&card, &e.channel);
      pcie_get_device_info(&card, &e.device);
      char* serial = e.channel.serial;
      serial[sizeof e.channel.serial - 1] = '\0';
      if (char* blank = std::strchr(serial, ' ')) *blank = '\0';
      card_flash_info block{};
      if (pcie_read_flash_info(&card, &block, sizeof block) && card_flash_info_valid(&block)) e.flash = block;
    }
    pcie_device_close(&card);
    ++opened;
  }
  if (opened == 0) {
    log_print(kLogInfo, kLangChinese, "%s", texts::kNoCardCn);
    log_print(kLogInfo, kLangEnglish, "Can't create PCIe Device!\n");
    return false;
  }
  const uint32_t count = opened < kMaxCards ? opened : kMaxCards;
  log_print(kLogInfo, kLangChinese, texts::kCardsLoadedCn, int(opened));
  log_print(kLogInfo, kLangEnglish, "### Link cards num %d \n", int(opened));
  for (uint32_t i = 0; i < count; ++i)
    log_print(kLogInfo, kLangChinese, "### %d: %s\n", int(i), t.cards[i].channel.serial);
  t.card_count = count;
  return true;
}

bool build_locked(tables& t) {
  if (t.built) return true;
  if (!pcie_enum_cards(t)) return false;
  for (uint32_t j = 0; j < t.card_count; ++j) {
    card_entry& e = t.cards[j];
    const bool valid = e.flash.magic == CARD_FLASH_INFO_MAGIC;
    e.manufacturer = valid ? bounded_text(e.flash.vendor, sizeof e.flash.vendor) : "Zentrova";
    e.model = bounded_text(e.channel.model, sizeof e.channel.model);
    e.serial = bounded_text(e.channel.serial, sizeof e.channel.serial);
    e.channels = e.device.device_words[4];
  }
  if (t.card_count == 0) return false;
  t.built = true;
  t.port_count = 0;
  for (uint32_t j = 0; j < t.card_count; ++j)
    for (uint32_t k = 0; k < t.cards[j].channels && t.port_count < kMaxPorts; ++k) {
      port_entry& p = t.ports[t.port_count];
      p.name = t.cards[j].model + "_" + t.cards[j].serial + "_" + std::to_string(k);
      p.index = t.port_count++;
      p.card = j;
      p.channel = k;
    }
  return true;
}

}  // namespace

void log_print(int level, int lang, const char* format, ...) {
  if (level == 0 || level > kLevelLimit) return;
  if (level == kLogDebug && !debug_asked()) return;
  if (lang != kLangAny && lang != kLanguage) return;
  const char* prefix = level == kLogError     ? "[ERROR] "
                       : level == kLogWarning ? "[WARING] "
                       : level == kLogDebug   ? "[DEBUG] "
                                              : "[INFO]  ";
  char text[2048];
  const int n = std::snprintf(text, sizeof text, "%s", prefix);
  va_list args;
  va_start(args, format);
  std::vsnprintf(text + n, sizeof text - size_t(n), format, args);
  va_end(args);
  // The texts are code page 936: a UTF-8 console, a pipe or a file is given them in UTF-8.
  std::fputs(txt::for_standard_output(text, 936).c_str(), stdout);
  std::fflush(stdout);
  OutputDebugStringA(text);
}

bool build_tables() {
  tables& t = state();
  AcquireSRWLockExclusive(&t.lock);
  const bool ok = build_locked(t);
  ReleaseSRWLockExclusive(&t.lock);
  return ok;
}

uint32_t port_count() {
  if (!build_tables()) return 0;
  return state().port_count;
}

bool port_at(uint32_t index, port_entry* out) {
  if (!build_tables() || index >= state().port_count) return false;
  *out = state().ports[index];
  return true;
}

std::string first_manufacturer() {
  if (!build_tables()) return "Zentrova";
  return state().cards[0].manufacturer;
}

CVantixSerial::CVantixSerial() { build_tables(); }

CVantixSerial::~CVantixSerial() = default;

void CVantixSerial::reset() {
  card_ = pcie_cl_device{};
  uart_ = pcie_uart{};
  open_baud_ = 9600;
  gone_ = false;
}

int32_t CVantixSerial::open(uint32_t port_index) {
  if (!build_tables()) return kNotAllowed;
  if (uart_.card) return kPortInUse;
  port_entry port;
  if (!port_at(port_index, &port)) return kInvalidIndex;
  card_.link_index = port.channel;
  card_.dma_channel = port.channel;
  if (port.card >= uint32_t(kMaxCards)) {
    std::printf("Card index is error!\n");
    return kNotAllowed;
  }
  if (!pcie_device_open(&card_, port.card)) {
    std::printf("Can't create PCIe Device!\n");
    reset();
    return kNotAllowed;
  }
  int result = -1;
  if (has_card()) {
    pcie_uart_init(&uart_, &card_, port.channel, open_baud_ ? open_baud_ : 9600, 0);
    result = pcie_uart_open(&uart_);
    if (result == 0) pcie_uart_link_mode(&uart_, 0);
  }
  if (result != 0) {
    log_print(kLogError, kLangAny, "[ERROR][CL] uart init error(%d)%s\n", result,
              result == kCardGone ? ": the card does not answer" : "");
    pcie_device_close(&card_);
    reset();
    return kNotAllowed;
  }
  return kOk;
}

int32_t CVantixSerial::close() {
  if (!has_card()) {
    log_print(kLogError, kLangAny, "[ERROR][CL] uart destroy error(%d)\n", -1);
  } else if (uart_.card) {
    pcie_uart_close(&uart_);
  }
  uart_.card = nullptr;
  pcie_device_close(&card_);
  return kOk;
}

// A card that no longer answers (it lost its power or left the bus) is said once in the log; the
// port answers kNotAllowed from then on, as for a port that is not there, never its bytes.
int32_t CVantixSerial::card_gone() {
  if (!gone_) log_print(kLogError, kLangAny, "[ERROR][CL] port %u: the card does not answer\n", unsigned(uart_.port));
  gone_ = true;
  return kNotAllowed;
}

int32_t CVantixSerial::write(const uint8_t* data, uint32_t* count, uint32_t timeout_ms) {
  if (!is_open() || !data || !count) return kNotAllowed;
  const uint32_t n = *count;
  if (gone_) {
    *count = 0;
    return kNotAllowed;
  }
  uint32_t moved = 0;
  int result = 0;
  {
    CGenTLAutoLock guard(&lock_);
    // Command/answer use: what arrived before the command is not its answer.
    result = pcie_uart_flush_rx(&uart_);
    if (result == 0) result = pcie_uart_write(&uart_, data, n, timeout_ms, &moved);
    if (moved > 0) answer_awaited(timeout_ms);
  }
  *count = moved;
  if (result != 0) return card_gone();
  return moved < n ? kTimeout : kOk;
}

int32_t CVantixSerial::read(uint8_t* buffer, uint32_t* count, uint32_t timeout_ms) {
  if (!is_open() || !buffer || !count) return kNotAllowed;
  const uint32_t n = *count;
  if (gone_) {
    *count = 0;
    return kNotAllowed;
  }
  uint32_t moved = 0;
  int result = 0;
  {
    CGenTLAutoLock guard(&lock_);
    result = pcie_uart_read(&uart_, buffer, n, timeout_ms, &moved);
    answer_read(buffer, moved, n);
  }
  *count = moved;
  if (result != 0) return card_gone();
  return moved < n ? kTimeout : kOk;
}

int32_t CVantixSerial::bytes_available(uint32_t* count) {
  if (!is_open() || !count) return kNotAllowed;
  if (gone_) return kNotAllowed;
  CGenTLAutoLock guard(&lock_);
  uint32_t waiting = 0;
  if (!pcie_uart_read_reg(&uart_, UART_REG_RX_COUNT, &waiting) || waiting == 0xFFFFFFFFu) return card_gone();
  *count = waiting;
  return kOk;
}

// A transfer in progress is a read or write call (they hold the channel lock) or a command
// written by one thread whose answer another has not read yet: emptying the receive FIFO between
// the two loses the answer. The thread that wrote the command is not made to wait for its own
// read, and an answer nobody starts to read within the write's time-out (1 s at least, 10 s at
// most) counts as abandoned.
void CVantixSerial::enter_between_transfers() {
  for (;;) {
    lock_.enter();
    ULONGLONG deadline = 0;
    {
      std::unique_lock lk(answer_lock_);
      if (answer_thread_ == 0 || answer_thread_ == GetCurrentThreadId() || GetTickCount64() >= answer_deadline_) {
        answer_thread_ = 0;  // what follows empties the receive FIFO: no answer is awaited after it
        return;
      }
      deadline = answer_deadline_;
    }
    lock_.leave();
    std::unique_lock lk(answer_lock_);
    const ULONGLONG now = GetTickCount64();
    if (now < deadline)
      answer_done_.wait_for(lk, std::chrono::milliseconds(deadline - now), [&] { return answer_thread_ == 0; });
  }
}

void CVantixSerial::answer_awaited(uint32_t timeout_ms) {
  const ULONGLONG wait = timeout_ms < 1000 ? 1000 : timeout_ms > 10000 ? 10000 : timeout_ms;
  std::unique_lock lk(answer_lock_);
  answer_thread_ = GetCurrentThreadId();
  answer_timeout_ms_ = static_cast<uint32_t>(wait);
  answer_deadline_ = GetTickCount64() + wait;
  answer_got_ = 0;
}

// A program may read an answer in parts (a GenCP program reads the prefix, then the rest the
// length in it names). The answer stays awaited until it is read whole: a GenCP answer (preamble
// 0x0100) once its 16-byte header and the length it names have been read, any other answer after
// its first read; and any read that ended short of what it asked for (the reader has all that
// came).
void CVantixSerial::answer_read(const uint8_t* data, uint32_t moved, uint32_t asked) {
  bool whole = true;
  {
    std::unique_lock lk(answer_lock_);
    if (answer_thread_ == 0) return;
    for (uint32_t i = 0; i < moved && answer_got_ + i < sizeof answer_head_; ++i)
      answer_head_[answer_got_ + i] = data[i];
    answer_got_ += moved;
    const bool gencp = answer_got_ >= 1 && answer_head_[0] == 0x01 && (answer_got_ < 2 || answer_head_[1] == 0x00);
    if (moved == asked && gencp) {
      const uint32_t length = answer_got_ >= 16 ? uint32_t(answer_head_[12] << 8 | answer_head_[13]) : 0;
      whole = answer_got_ >= 16 && answer_got_ >= 16 + length;
    }
    if (whole) {
      answer_thread_ = 0;
    } else {
      answer_deadline_ = GetTickCount64() + answer_timeout_ms_;  // the reader is still at it
    }
  }
  if (whole) answer_done_.notify_all();
}

int32_t CVantixSerial::flush() {
  if (!has_card() || gone_) return kNotAllowed;
  if (!uart_.card) return kOk;
  enter_between_transfers();
  const int result = pcie_uart_flush_rx(&uart_);
  lock_.leave();
  return result != 0 ? card_gone() : kOk;
}

int32_t CVantixSerial::supported_bauds(uint32_t* set) {
  if (!is_open() || gone_) return kNotAllowed;
  if (set) *set = kBaudAll;
  return kOk;
}

// One code of the set the port offers (clGetSupportedBaudRates), a single bit: anything else is
// refused and the rate stays.
int32_t CVantixSerial::set_baud(uint32_t code) {
  if (!is_open()) return kBaudNotSupported;
  const uint32_t rate = baud_code_to_rate(code);
  if (rate == 0 || (code & kBaudAll) != code) return kBaudNotSupported;
  if (gone_) return kNotAllowed;
  enter_between_transfers();
  int result = pcie_uart_set_buad_rate(&uart_, rate);
  if (result == 0) {
    Sleep(10);  // what arrives while the rate changes is garbled: it is emptied after the change
    result = pcie_uart_flush_rx(&uart_);
  }
  lock_.leave();
  return result != 0 ? card_gone() : kOk;
}

}  // namespace clser
