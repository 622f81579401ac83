#include <jobguard/jobguard.hpp>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <iterator>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace jobguard {
namespace {

#ifdef _WIN32
constexpr int kTerminating[] = {SIGINT, SIGTERM, SIGBREAK};
#else
constexpr int kTerminating[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGALRM,   SIGUSR1,
                                SIGUSR2, SIGPROF, SIGVTALRM, SIGIO,   SIGSTKFLT, SIGPWR};
#endif

// Read in a signal handler: lock-free atomics only.
std::atomic<int> g_jobs{0};
std::atomic<int> g_noted{0};
std::atomic<bool> g_told{false};
std::atomic<mode> g_mode{mode::end_between_jobs};
std::atomic<void (*)()> g_give_back{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<mode>::is_always_lock_free &&
              std::atomic<void (*)()>::is_always_lock_free);

constexpr char kWaiting[] = "waiting for the job to finish...\n";

void write_words(const char* text, std::size_t size) {
#ifdef _WIN32
  (void)!::_write(2, text, static_cast<unsigned>(size));
#else
  (void)!::write(STDERR_FILENO, text, size);
#endif
}

// Notes the signal; true when a job is running (then it is told once and the job goes on).
bool note(int sig) {
  int none = 0;
  g_noted.compare_exchange_strong(none, sig);
  if (g_jobs.load() == 0) return false;
  if (!g_told.exchange(true)) write_words(kWaiting, sizeof kWaiting - 1);
  return true;
}

#ifdef _WIN32
std::mutex g_idle_mutex;
std::condition_variable g_idle;

// The guard ends the program itself: the default handler after it would end it with a code of its
// own (wine's with 0, so a cut program would read as a success), and no other handler may act first.
// TerminateProcess, not ExitProcess: ExitProcess stops the other threads and then lets the C runtime
// flush its streams, and a thread stopped inside a write to a full pipe still owns that stream's
// lock, so the flush waited for ever. Like the signal's own action natively, nothing is flushed.
[[noreturn]] void end_program() {
  if (const auto give_back = g_give_back.load()) give_back();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + g_noted.load()));
  ExitProcess(static_cast<UINT>(128 + g_noted.load()));  // not reached
}

// Runs on a thread of its own, any time after install(), a job running or not. Ctrl-C and
// Ctrl-Break are answered; closing the console, logging off and shutting down end the process once
// the handler returns, so the handler returns only when the job has ended (the system allows it a
// few seconds).
BOOL WINAPI on_console_event(DWORD event) {
  const bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  const bool running = note(closing ? SIGTERM : SIGINT);
  const bool ends = g_mode.load() == mode::end_between_jobs;
  if (!running && ends) end_program();
  if (!closing) return TRUE;
  {
    std::unique_lock lock(g_idle_mutex);
    g_idle.wait(lock, [] { return g_jobs.load() == 0; });
  }
  if (ends) end_program();
  return FALSE;
}

void install_handlers() { SetConsoleCtrlHandler(on_console_event, TRUE); }
#else
void on_signal(int sig) {
  const int saved_errno = errno;
  if (!note(sig) && g_mode.load() == mode::end_between_jobs) {
    // No job to protect: the signal's own action, as if the guard were not there.
    if (const auto give_back = g_give_back.load()) give_back();
    std::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  errno = saved_errno;
}

void install_handlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  for (const int sig : kTerminating) ::sigaction(sig, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}
#endif

}  // namespace

std::span<const int> terminating_signals() { return kTerminating; }

void install(mode m) {
  g_mode = m;
  static std::once_flag once;
  std::call_once(once, install_handlers);
}

void at_end(void (*give_back)()) { g_give_back = give_back; }

job::job() { ++g_jobs; }

job::~job() {
#ifdef _WIN32
  std::lock_guard lock(g_idle_mutex);
  if (--g_jobs == 0) g_idle.notify_all();
#else
  --g_jobs;
#endif
}

int noted() { return g_noted.load(); }

int exit_status(int status) {
  const int sig = g_noted.load();
  return sig == 0 ? status : 128 + sig;
}

}  // namespace jobguard
