// Test helper: loads a logkit DLL, starts logging into a folder, logs `count` lines as fast as it
// can and returns from main without log_relase.
//   logkit_exit_child <dll> <folder> <count>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: logkit_exit_child <dll> <folder> <count>\n");
    return 2;
  }
  HMODULE m = LoadLibraryA(argv[1]);
  if (!m) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 3;
  }
  auto init = reinterpret_cast<int (*)(const char*, int, bool)>(
      reinterpret_cast<void*>(GetProcAddress(m, "?log_init@@YAHPEBDW4EnumLogLevel@@_N@Z")));
  auto info = reinterpret_cast<void (*)(const char*, const char*, int)>(
      reinterpret_cast<void*>(GetProcAddress(m, "?logInfo@@YAXPEBD0H@Z")));
  if (!init || !info) return 4;
  init(argv[2], 2, false);
  const int count = std::atoi(argv[3]);
  char line[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "exit %d\n", i);
    info(line, __FILE__, __LINE__);
  }
  return 0;
}
