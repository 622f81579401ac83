// The exports of one logkit DLL; LOGKIT_VARIANT names its version (v1_3, v1_2 or v1_1).
// The .def file gives them the decorated names and ordinals consumers import.
#include <atomic>

#include "logger.hpp"
#include "logkit/logkit.h"

namespace {

// The one logger of the process. Level calls hold the lifetime lock shared while they use it;
// creating it and log_relase hold it exclusively, so a call that races log_relase either writes
// through the old logger or finds none, and never reaches a destroyed one.
SRWLOCK g_life = SRWLOCK_INIT;
logkit::logger* g_log = nullptr;
// The process is exiting: the C runtime's exit ran the hook below. No call takes a line or makes
// a logger any more.
std::atomic<bool> g_closed{false};

// Runs in the C runtime's exit, while the other threads still run and before ExitProcess stops
// them and calls any DllMain: stops taking lines, lets every call in progress leave, and lets the
// writer write what is queued and end. Nothing is then left to a thread the exit stops inside a
// lock, and DllMain's detach, under the loader lock, finds no logger and waits for nothing.
void __cdecl at_process_exit() {
  if (g_closed.exchange(true)) return;  // registered with more than one C runtime
  AcquireSRWLockExclusive(&g_life);
  logkit::logger* l = g_log;
  g_log = nullptr;
  ReleaseSRWLockExclusive(&g_life);
  delete l;  // the writer empties the queue and ends, then the file is closed
}

// The queued version's exit hook goes into the exit table of each C runtime loaded in the process
// (the program's own is one of them): a DLL's own atexit runs only at its detach, too late. The
// table keeps the hook's address, so the DLL stays loaded from then on.
void register_exit_hook() noexcept {
  static std::atomic<bool> registered{false};
  if (!logkit::LOGKIT_VARIANT.queued || registered.exchange(true)) return;
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                          reinterpret_cast<LPCWSTR>(&at_process_exit), &self))
    return;  // not pinned: no hook, the detach writes what is left as before
  using atexit_fn = int(__cdecl*)(void(__cdecl*)());
  const struct {
    const wchar_t* dll;
    const char* function;
  } runtimes[] = {{L"msvcrt.dll", "atexit"}, {L"ucrtbase.dll", "_crt_atexit"}};
  for (const auto& r : runtimes) {
    HMODULE crt = GetModuleHandleW(r.dll);
    if (!crt) continue;
    if (auto add = reinterpret_cast<atexit_fn>(reinterpret_cast<void*>(GetProcAddress(crt, r.function))))
      add(&at_process_exit);
  }
}

logkit::logger* create_logger() noexcept {
  if (g_closed.load()) return nullptr;
  register_exit_hook();
  try {
    return new logkit::logger(logkit::LOGKIT_VARIANT);
  } catch (...) {
    return nullptr;
  }
}

template <class F>
void with_logger(F&& use) noexcept {
  if (g_closed.load()) return;  // the process is exiting: the line is dropped
  AcquireSRWLockShared(&g_life);
  if (!g_log) {
    ReleaseSRWLockShared(&g_life);
    AcquireSRWLockExclusive(&g_life);
    if (!g_log) g_log = create_logger();
    ReleaseSRWLockExclusive(&g_life);
    AcquireSRWLockShared(&g_life);
  }
  if (g_log) {  // null: log_relase came in between (or no memory); the call is dropped
    try {
      use(*g_log);
    } catch (...) {
      // out of memory: the line is lost, the caller is not
    }
  }
  ReleaseSRWLockShared(&g_life);
}

}  // namespace

int log_init(const char* folder, EnumLogLevel level, bool console) {
  with_logger([&](logkit::logger& l) { l.init(folder, level, console); });
  return 0;
}

void logDebug(const char* text, const char*, int) {
  with_logger([&](logkit::logger& l) { l.log(2, text, false); });
}

void logInfo(const char* text, const char*, int) {
  with_logger([&](logkit::logger& l) { l.log(3, text, true); });
}

void logWarn(const char* text, const char*, int) {
  with_logger([&](logkit::logger& l) { l.log(4, text, false); });
}

void logError(const char* text, const char*, int) {
  with_logger([&](logkit::logger& l) { l.log(5, text, false); });
}

void set_flag(bool console) {
  with_logger([&](logkit::logger& l) { l.set_console(console); });
}

void log_relase() {
  AcquireSRWLockExclusive(&g_life);
  logkit::logger* l = g_log;
  g_log = nullptr;
  if (l) l->finish();  // empties the queue or writes "log end", then closes the file
  delete l;
  ReleaseSRWLockExclusive(&g_life);
}

int fnLogkit() { return 42; }

int nLogkit = 0;

CLogkit& CLogkit::operator=(const CLogkit&) { return *this; }
CLogkit& CLogkit::operator=(CLogkit&&) { return *this; }

// The C++ runtime's release of its own reserves (libstdc++).
namespace __gnu_cxx {
void __freeres();
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason != DLL_PROCESS_DETACH) return TRUE;
  // Unloaded by FreeLibrary: the C++ runtime linked into this file gives back its exception
  // reserve (73 KiB), which would otherwise stay allocated after every unload.
  struct give_back_reserve {
    bool on;
    ~give_back_reserve() {
      if (on) __gnu_cxx::__freeres();
    }
  } reserve{reserved == nullptr};
  if (!g_log) return TRUE;
  if (reserved) {
    // Process exit: the writer thread is gone and waiting for it would never end. Whatever
    // is still queued is written here; the logger itself is left to the exit.
    g_log->write_at_exit();
  } else {
    // FreeLibrary without log_relase (a running 1.3 writer keeps the DLL loaded, so there is
    // none here): close the file quietly.
    delete g_log;
    g_log = nullptr;
  }
  return TRUE;
}
