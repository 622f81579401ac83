// Test helper: loads a logkit DLL, starts logging into a folder, logs `count` lines as fast as it
// can and returns from main without log_relase. With `threads`, that many more threads log
// without end from before the first line of main until the process is gone.
//   logkit_exit_child <dll> <folder> <count> [threads]
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

using log_fn = void (*)(const char*, const char*, int);
log_fn g_info = nullptr;
std::atomic<int> g_started{0};

DWORD WINAPI chatter(void*) {
  char line[64];
  ++g_started;
  for (unsigned n = 0;; ++n) {
    std::snprintf(line, sizeof line, "chatter %u\n", n);
    g_info(line, __FILE__, __LINE__);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: logkit_exit_child <dll> <folder> <count> [threads]\n");
    return 2;
  }
  HMODULE m = LoadLibraryA(argv[1]);
  if (!m) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 3;
  }
  auto init = reinterpret_cast<int (*)(const char*, int, bool)>(
      reinterpret_cast<void*>(GetProcAddress(m, "?log_init@@YAHPEBDW4EnumLogLevel@@_N@Z")));
  g_info = reinterpret_cast<log_fn>(reinterpret_cast<void*>(GetProcAddress(m, "?logInfo@@YAXPEBD0H@Z")));
  if (!init || !g_info) return 4;
  init(argv[2], 2, false);
  const int threads = argc == 5 ? std::atoi(argv[4]) : 0;
  for (int i = 0; i < threads; ++i)
    if (HANDLE t = CreateThread(nullptr, 0, chatter, nullptr, 0, nullptr)) CloseHandle(t);
  while (g_started.load() < threads) Sleep(0);
  const int count = std::atoi(argv[3]);
  char line[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "exit %d\n", i);
    g_info(line, __FILE__, __LINE__);
  }
  return 0;
}
