// The Camera Link producer's base: status texts, the producer folder and its
// settings file, the log folder, the log routine and its gates, scoped locks,
// Win32 events and small shared routines.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace clwin {

// Message tags (the language argument of log_print).
enum : int { kLangEnglish = 0, kLangChinese = 1, kLangAll = 0x1000 };
// Log levels.
enum : unsigned { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };

// Process-wide logging state: written at library start and by the language
// switch, read by every log call.
struct log_state {
  int language = 1;
  int threshold = 2;
  bool console = true;
  int func_trace = 0;
  int buf_trace = 0;
  int port_trace = 0;
  int open_log = 0;
  char settings_folder[1024] = {};
  bool folder_found = false;
};
log_state& g_log();
// Back to the initial values (tests, library reload).
void reset_log_state();

void log_print(unsigned level, int language, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void func_trace_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gentl_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::uint32_t get_current_thread_id();
// libtapwire's log records (link set-up, GenCP) go to log_print, tagged for
// every language, at their levels (debug 1, info 2, warning 3, error 4). The
// records are written by ztlog's backend thread, whose id their lines carry.
void route_tapwire_log();

#define CLW_LOG(level, lang, ...) ::clwin::log_print((level), (lang), __FILE__, __LINE__, __VA_ARGS__)

// The producer file the folder search looks for: "cl_producer_win.cti", or
// "cl_producer_win_emu.cti" in the build over the emulated driver.
const char* producer_file_name();

// Steps 2 to 4 of the folder search into `folder` (1024 bytes, trailing
// backslash): 0 when an entry of the GenTL path holds the producer file.
int search_producer_folder(char* folder, std::string* last_tried);
int find_producer_folder();
int read_settings_file();
int get_exe_name(char* out);
// %USERPROFILE%\CXP\<program>\gentl_cxp_log; empty (and one console line)
// without USERPROFILE or when the folder would not fit 1023 characters.
std::string get_log_folder();

const char* gc_error_text(std::int32_t status);
int card_kind_of(unsigned card_type);
const char* cxp_link_config_name(std::uint32_t code);
int split_text(const std::string& text, const std::string& separator, std::vector<std::string>& out);
int get_pixel_bit_depth(std::uint32_t pfnc, std::uint32_t* bits_per_component);
// The card's 216-byte information block: the shared card_flash_info check.
bool check_flash_info(const void* block);

class CGenTLAutoLock {
 public:
  explicit CGenTLAutoLock(std::recursive_mutex* mutex);
  CGenTLAutoLock(std::recursive_mutex* mutex, const char* label, bool no_lock);
  virtual ~CGenTLAutoLock();
  CGenTLAutoLock(const CGenTLAutoLock&) = delete;
  CGenTLAutoLock& operator=(const CGenTLAutoLock&) = delete;

 private:
  std::recursive_mutex* mutex_;
  char label_[128];
  int result_ = 0;
  bool no_lock_ = false;
};

class CSyncBase {
 public:
  virtual ~CSyncBase() = default;
  virtual bool Wait(unsigned ms) = 0;
  virtual bool WaitOk(unsigned ms) = 0;
};

class CGentlEvent : public CSyncBase {
 public:
  CGentlEvent() = default;
  ~CGentlEvent() override;
  CGentlEvent(const CGentlEvent&) = delete;
  CGentlEvent& operator=(const CGentlEvent&) = delete;
  bool Wait(unsigned ms) override;
  bool WaitOk(unsigned ms) override;
  bool Create(bool manual_reset, bool signalled, const char* name);
  bool Set();
  bool Reset();
  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// Code-page-936 texts (texts_cn.cpp).
namespace texts {
extern const char* const kCardsLoadedCn;  // "### 加载%d张采集卡\n"
extern const char* const kNoCardCn;       // "PCIE无法找到采集卡!\n"
extern const char* const kTimeoutText;    // the -1011 text with its right single quotation mark
}  // namespace texts

}  // namespace clwin
