// Library state, global locks, the handle model, the last error, the log start
// and stop, the crash-dump filter and the lifecycle entry points.
#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>

#ifdef __MINGW32__
#include <pthread.h>
#endif
#include <string>

#include "cl_producer/base.hpp"
#include "cl_producer/core.hpp"
#include "cl_producer/device.hpp"
#include "cl_producer/interface.hpp"
#include "cl_producer/system.hpp"
#include "logkit/logkit.h"

namespace clwin {
namespace {

// Owns the library state for the module's lifetime. A system a consumer left open at unload
// is let go, not closed: closing it would join its threads under the loader's lock.
struct lib_state_owner {
  std::unique_ptr<lib_state> state = std::make_unique<lib_state>();
  ~lib_state_owner() {
    if (state->system) {
      (void)state.release();
      return;
    }
    state.reset();
  }
};
lib_state_owner g_owner;
lib_state& g_state = *g_owner.state;
std::recursive_mutex g_mutexes[static_cast<int>(glock::count)];
const char* const kLockNames[] = {"g_mtx_port",   "g_mtx_module",    "g_mtx_feature", "g_mtx_event",
                                  "g_mtx_stream", "g_mtx_event_map", "g_mtx_log"};
std::atomic<bool> g_order_check{false};
// Per thread: how many times each global lock is held.
thread_local int t_held[static_cast<int>(glock::count)] = {};

// Ranks of the nesting order; feature and event share a rank and may follow
// each other only while the port lock orders them.
int rank_of(glock g) {
  switch (g) {
    case glock::port: return 0;
    case glock::module: return 1;
    case glock::feature:
    case glock::event: return 2;
    case glock::stream: return 3;
    case glock::event_map: return 4;
    case glock::log: return 5;
    default: return 6;
  }
}

void check_order(glock next) {
  if (t_held[static_cast<int>(next)] > 0) return;  // recursive re-entry
  for (int i = 0; i < static_cast<int>(glock::count); ++i) {
    if (t_held[i] == 0) continue;
    const glock held = static_cast<glock>(i);
    const bool same_rank_ok = rank_of(held) == rank_of(next) && t_held[static_cast<int>(glock::port)] > 0;
    if (rank_of(held) > rank_of(next) || (rank_of(held) == rank_of(next) && !same_rank_ok)) {
      std::fprintf(stderr, "lock order inversion: %s taken while %s is held\n", kLockNames[static_cast<int>(next)],
                   kLockNames[i]);
      std::fflush(stderr);
      std::abort();
    }
  }
}

char g_module_folder[1024] = {};
LPTOP_LEVEL_EXCEPTION_FILTER g_previous_filter = nullptr;
bool g_filter_installed = false;

LONG WINAPI crash_dump_filter(EXCEPTION_POINTERS* pointers) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t name[64];
  std::swprintf(name, std::size(name), L"Test_(%04d-%02d-%02d %02d_%02d_%02d).dmp", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond);
  HANDLE file =
      CreateFileW(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return EXCEPTION_EXECUTE_HANDLER;
  MINIDUMP_EXCEPTION_INFORMATION info{};
  info.ThreadId = GetCurrentThreadId();
  info.ExceptionPointers = pointers;
  info.ClientPointers = FALSE;
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &info, nullptr, nullptr);
  CloseHandle(file);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Installed at every GCInitLib; the filter found before the first install is
// kept so that unloading can put it back.
void install_crash_filter() {
  LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(crash_dump_filter);
  if (!g_filter_installed) {
    g_previous_filter = previous;
    g_filter_installed = true;
  }
}

}  // namespace

lib_state& g_lib() { return g_state; }
std::recursive_mutex* global_mutex(glock which) { return &g_mutexes[static_cast<int>(which)]; }
char* module_folder() { return g_module_folder; }
void set_lock_order_check(bool on) { g_order_check = on; }

// The per-thread counts exist only for the order check: with it off no thread touches them, so a
// thread of the consumer gets no thread-local block of this file (kept until that thread ends,
// which may be long after the file was unloaded).
global_lock::global_lock(glock which, bool take) : which_(which), taken_(take) {
  if (!taken_) return;
  counted_ = g_order_check;
  if (counted_) check_order(which);
  g_mutexes[static_cast<int>(which)].lock();
  if (counted_) ++t_held[static_cast<int>(which)];
}

global_lock::~global_lock() {
  if (!taken_) return;
  if (counted_) --t_held[static_cast<int>(which_)];
  g_mutexes[static_cast<int>(which_)].unlock();
}

// At unload by FreeLibrary. The C runtime's recursive mutex keeps a record made at its first
// lock until it is destroyed explicitly, which its destructor never does: the global locks
// give theirs back here, when no thread of the producer is left to hold them.
void release_global_locks() {
#ifdef __MINGW32__
  for (auto& m : g_mutexes) pthread_mutex_destroy(m.native_handle());
  pthread_mutex_destroy(device_lock().native_handle());
#endif
}

// At unload the filter would point into unmapped code: the earlier one goes back.
void restore_crash_filter() {
  if (!g_filter_installed) return;
  SetUnhandledExceptionFilter(g_previous_filter);
  g_filter_installed = false;
  g_previous_filter = nullptr;
}

GC_ERROR gentl_answer(GC_ERROR status) {
  const bool gentl = status == 0 || (status <= GC_ERR_ERROR && status >= GC_ERR_AMBIGUOUS) ||
                     (status <= ZT_ERR_NOT_COMMAND && status >= ZT_ERR_NOT_CARD_FILE);
  if (gentl) return status;
  // A camera's GenCP status (0x8001 and up) has a GenTL code of the same cause.
  struct cause {
    GC_ERROR from, to;
  };
  static constexpr cause kGenCp[] = {
      {0x8001, GC_ERR_NOT_IMPLEMENTED},
      {0x8002, GC_ERR_INVALID_PARAMETER},
      {0x8003, GC_ERR_INVALID_ADDRESS},
      {0x8004, GC_ERR_ACCESS_DENIED},
      {0x8005, GC_ERR_INVALID_ADDRESS},
      {0x8006, GC_ERR_ACCESS_DENIED},
      {0x8007, GC_ERR_BUSY},
      {0x800B, GC_ERR_TIMEOUT},
  };
  for (const cause& c : kGenCp)
    if (c.from == status) {
      CLW_LOG(kError, kLangAll, "the camera answered GenCP status 0x%04X: %d\n", static_cast<unsigned>(status),
              static_cast<int>(c.to));
      char words[96];
      std::snprintf(words, sizeof words, "the camera refused the access (GenCP status 0x%04X)",
                    static_cast<unsigned>(status));
      record_error_words(c.to, words);
      return c.to;
    }
  CLW_LOG(kError, kLangAll, "the card or its back end answered %d: GC_ERR_IO\n", static_cast<int>(status));
  char words[96];
  std::snprintf(words, sizeof words, "the card or its driver failed (back-end answer %d)", static_cast<int>(status));
  record_error_words(GC_ERR_IO, words);
  return GC_ERR_IO;
}

GC_ERROR set_last_error(GC_ERROR status, std::uint64_t mark) {
  status = gentl_answer(status);
  if (status == 0) return status;
  std::string words = error_words_since(mark, status);
  {
    std::lock_guard lock(g_state.last_words_lock);
    g_state.last_error = status;
    g_state.last_words.swap(words);
  }
  return status;
}

GC_ERROR set_last_error(GC_ERROR status) { return set_last_error(status, error_words_mark()); }

gentl::handle_kind get_handle_type(void* handle, void** module) {
  if (!g_state.lib_init || !g_state.system || !handle) return gentl::kind_none;
  if (module) *module = nullptr;
  if (handle == g_state.system.get()) {
    if (module) *module = g_state.system.get();
    return gentl::kind_system;
  }
  for (auto& entry : g_state.system->interfaces()) {
    CGentlInterface* iface = entry.iface.get();
    if (!iface) continue;
    if (handle == iface) {
      if (module) *module = iface;
      return gentl::kind_interface;
    }
    for (auto& d : iface->devices()) {
      CGentlDevice* device = d.device.get();
      if (!device) continue;
      if (handle == device) {
        if (module) *module = device;
        return gentl::kind_device;
      }
      if (device->remote_port() && handle == device->remote_port()) {
        if (module) *module = device;
        return gentl::kind_remote_port;
      }
      for (auto& s : device->streams())
        if (s.stream && handle == s.stream.get()) {
          if (module) *module = device;
          return gentl::kind_stream;
        }
    }
  }
  return gentl::kind_none;
}

namespace {

// A system error in words (the system's own text, without its line end).
std::string error_words(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string words = n && text ? to_utf8(text, n) : std::string();
  if (text) LocalFree(text);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
    words.pop_back();
  if (words.empty()) words = "system error";
  return words + " (error " + std::to_string(code) + ")";
}

// Makes the log folder and those above it; "" once it is there, else why not, in words.
std::string make_log_folder(const std::string& folder) {
  std::wstring path = to_wide(folder);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  DWORD failure = ERROR_SUCCESS;
  // Each folder on the way; a drive or server part that cannot be made is judged by the end.
  for (std::size_t at = path.find(L'\\', 1);; at = path.find(L'\\', at + 1)) {
    const std::wstring part = path.substr(0, at);
    if (!part.empty() && part.back() != L':' && part.back() != L'\\' && !CreateDirectoryW(part.c_str(), nullptr)) {
      const DWORD e = GetLastError();
      if (e != ERROR_ALREADY_EXISTS) failure = e;
    }
    if (at == std::wstring::npos) break;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  if (attributes != INVALID_FILE_ATTRIBUTES) return "a file of that name is in the way";
  return error_words(failure != ERROR_SUCCESS ? failure : GetLastError());
}

// The log library opens its files by narrow (system code page) names: the folder in that code
// page; false when a character of it has none there.
bool log_library_name(const std::string& folder, std::string& narrow) {
  const std::wstring wide = to_wide(folder);
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  narrow.assign(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), narrow.data(), n,
                      nullptr, &lossy);
  return !lossy;
}

}  // namespace

int start_log(const char* folder, unsigned level) {
  if (g_state.windbg_mode == 0) log_relase();
  int result = 0;
  // A folder that cannot take the log is said in words; the lines go to the debugger instead.
  std::string narrow;
  if (folder) {
    if (const std::string why = make_log_folder(folder); !why.empty()) {
      CLW_LOG(kError, kLangAll, "the log folder %s cannot be made: %s; the log goes to the debugger output\n", folder,
              why.c_str());
      folder = nullptr;
    } else if (!log_library_name(folder, narrow)) {
      CLW_LOG(kError, kLangAll,
              "the log folder %s has characters the system code page lacks, which the log library cannot open; "
              "the log goes to the debugger output\n",
              folder);
      folder = nullptr;
    }
  }
  if (folder) {
    g_state.windbg_mode = 0;
    result = log_init(narrow.c_str(), static_cast<EnumLogLevel>(level), false);
  } else {
    g_state.windbg_mode = 1;
  }
  g_log().threshold = static_cast<int>(level);
  CLW_LOG(kInfo, kLangAll, "Start log(%s:%s):%d\n", folder ? "file mode" : "windbg mode", folder ? folder : "", result);
  g_state.log_started = true;
  return 0;
}

int stop_log() {
  gentl_printf("Stop log\n");
  if (g_state.windbg_mode == 0) log_relase();
  g_state.windbg_mode = 0;
  g_state.log_started = false;
  gentl_printf("Stop log OK\n");
  return 0;
}

bool create_global_maps() {
  if (!g_state.ini_buf) {
    g_state.ini_buf.reset(new (std::nothrow) userset_buffers);
    if (!g_state.ini_buf) {
      CLW_LOG(kError, kLangAll, "Error in g_p_map_ini_buf!\n");
      return false;
    }
  }
  {
    global_lock lock(glock::event);
    if (!g_state.events) g_state.events.reset(new (std::nothrow) std::map<void*, void*>);
    if (!g_state.events) {
      CLW_LOG(kError, kLangAll, "Error in g_p_event!\n");
      return false;
    }
  }
  global_lock lock(glock::stream);
  if (!g_state.ds_set) g_state.ds_set.reset(new (std::nothrow) std::set<void*>);
  if (!g_state.ds_set) {
    CLW_LOG(kError, kLangAll, "Error in g_p_ds_self_control!\n");
    return false;
  }
  return true;
}

void free_global_maps() {
  gentl_printf("GenTL close\n");
  {
    global_lock lock(glock::event);
    g_state.events.reset();
  }
  if (g_state.ds_set) {
    global_lock lock(glock::stream);
    g_state.ds_set.reset();
  }
  if (g_state.ini_buf) {
    gentl_printf("GCCloseLib::g_p_map_ini_buf start size:%lld \n", static_cast<long long>(g_state.ini_buf->size()));
    g_state.ini_buf->clear();
    g_state.ini_buf.reset();
  }
}

void forget_events_of(void* owner) {
  global_lock lock(glock::event);
  if (!g_state.events) return;
  for (auto it = g_state.events->begin(); it != g_state.events->end();)
    it = it->second == owner ? g_state.events->erase(it) : std::next(it);
}

void free_ini_buf(void* handle) {
  if (g_state.ini_buf && handle) g_state.ini_buf->release(handle);
}

namespace {

// What GCInitLib does before its locks: the log (once, when the settings ask
// for it), the feature helpers' output and port, and the lock order check.
void prepare_library() {
  gentl_printf("GCInitLib: Init Log\n");
  {
    global_lock lock(glock::log);
    if (!g_state.log_started && find_producer_folder() == 0) {
      const int level = read_settings_file();
      if (level > 0) {
        const std::string folder = get_log_folder();
        start_log(folder.empty() ? nullptr : folder.c_str(), static_cast<unsigned>(level));
        g_state.log_started = true;
      }
    }
  }
  // The feature helpers print and log through the producer, and write registers through its port:
  // without the port lock, as GenApi's own port does, since the caller holds the feature lock
  // (taking the port lock under it would invert the order).
  set_feature_output([](const char* text) { gentl_printf("%s", text); },
                     [](unsigned level, const char* text) { log_print(level, kLangAll, nullptr, 0, "%s", text); });
  set_port_writer([](void* module, std::uint64_t address, const void* data, std::size_t* size) -> gc_error {
    return _GCWritePort(module, address, data, size, false);
  });
  if (std::string check; env_text("ZT_CLW_LOCK_CHECK", check)) set_lock_order_check(check == "1");
}

}  // namespace

GC_ERROR _GCInitLib() {
  return entry_call(
      [] {
        prepare_library();
        CLW_LOG(kInfo, kLangAll, "_GCInitLib Start\n");
      },
      kTreeLocks,
      [] {
        GC_ERROR status = 0;
        if (g_state.lib_init) status = GC_ERR_RESOURCE_IN_USE;
        if (status == 0 && !create_global_maps()) status = GC_ERR_RESOURCE_IN_USE;
        if (status == 0 && !init_gentl_driver()) status = GC_ERR_ERROR;
        if (status == 0) g_state.lib_init = true;
        install_crash_filter();
        return status;
      },
      [](GC_ERROR status) { CLW_LOG(kInfo, kLangAll, "GCInitLib Result:%d\n", status); });
}

GC_ERROR _GCCloseLib() {
  return entry_call([] { CLW_LOG(kInfo, kLangAll, "_GCCloseLib Start\n"); }, kTreeLocks,
                    [] {
                      if (g_state.system) {
                        // The library's end frees everything: a consumer that unloads without TLClose
                        // must not leave acquisitions and watches running, nor the cards open.
                        CLW_LOG(kWarn, kLangAll, "_GCCloseLib: the system is still open, closing it\n");
                        g_state.system->close();
                        g_state.system.reset();
                      }
                      g_state.lib_init = false;
                      free_global_maps();
                      CLW_LOG(kInfo, kLangAll, "_GCCloseLib OK, start to close Log\n");
                      {
                        global_lock log(glock::log);
                        if (g_state.log_started) {
                          stop_log();
                          g_state.log_started = false;
                        }
                      }
                      gentl_printf("Result:%d\n", 0);
                      return GC_ERROR{0};
                    });
}

GC_ERROR _GCGetInfo(TL_INFO_CMD cmd, INFO_DATATYPE* type, void* buffer, size_t* size) {
  return entry_call(
      [&] {
        func_trace_printf("_GCGetInfo begin, iInfoCmd(%d),pBuffer(0x%p), size(%lld)\n", cmd, buffer,
                          size ? static_cast<long long>(*size) : 0LL);
      },
      {glock::module},
      [&] {
        GC_ERROR status = 0;
        if (!g_state.lib_init) {
          status = GC_ERR_NOT_INITIALIZED;
        } else if (!type || !size) {
          status = GC_ERR_INVALID_PARAMETER;
        } else {
          CTLSystem::read_tl_info();
          status = CTLSystem::tl_info_value(cmd, type, buffer, size);
        }
        return status;
      },
      [&](GC_ERROR status) { func_trace_printf("_GCGetInfo end: %d\n", status); });
}

GC_ERROR _GCGetLastError(GC_ERROR* code, char* text, size_t* size) {
  if (!g_state.lib_init) return GC_ERR_NOT_INITIALIZED;
  if (!code || !size) return GC_ERR_INVALID_PARAMETER;
  GC_ERROR last = 0;
  std::string words;
  {
    std::lock_guard lock(g_state.last_words_lock);
    last = g_state.last_error;
    words = g_state.last_words;
  }
  const char* message = words.empty() ? gc_error_text(last) : words.c_str();
  const size_t needed = std::strlen(message) + 1;
  if (!text) {
    *size = needed;
    return 0;
  }
  if (*size < needed) return GC_ERR_BUFFER_TOO_SMALL;
  *code = last;
  std::memcpy(text, message, needed);
  *size = needed;
  return 0;
}

}  // namespace clwin
