// Caller time per log line: version 1.3 (queued, own writer thread) against version 1.2 (written
// and flushed on the caller's thread), both DLLs loaded in this run. Plain program: the win lane
// has no Google Benchmark.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct logkit_dll {
  explicit logkit_dll(const char* name) : m(LoadLibraryA(name)) {
    init = reinterpret_cast<decltype(init)>(
        reinterpret_cast<void*>(GetProcAddress(m, "?log_init@@YAHPEBDW4EnumLogLevel@@_N@Z")));
    info = reinterpret_cast<decltype(info)>(reinterpret_cast<void*>(GetProcAddress(m, "?logInfo@@YAXPEBD0H@Z")));
    release = reinterpret_cast<decltype(release)>(reinterpret_cast<void*>(GetProcAddress(m, "?log_relase@@YAXXZ")));
  }
  bool ok() const { return m && init && info && release; }
  HMODULE m;
  int (*init)(const char*, int, bool) = nullptr;
  void (*info)(const char*, const char*, int) = nullptr;
  void (*release)() = nullptr;
};

// Nanoseconds per line seen by the caller for one batch; the 1.3 queue is emptied outside the
// timing (log_relase), and a batch stays under its 10000-line bound.
double batch_ns(const logkit_dll& dll, const std::string& folder, int lines) {
  dll.init(folder.c_str(), 2, false);
  char text[96];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < lines; ++i) {
    std::snprintf(text, sizeof text, "frame %d delivered on stream %d after %d us\n", i, 2, 16600);
    dll.info(text, __FILE__, __LINE__);
  }
  const auto end = std::chrono::steady_clock::now();
  dll.release();
  return std::chrono::duration<double, std::nano>(end - start).count() / lines;
}

}  // namespace

int main() {
  logkit_dll v13("logkit_1_3_x64.dll"), v12("logkit_1_2_x64.dll");
  if (!v13.ok() || !v12.ok()) {
    std::fprintf(stderr, "logkit_bench: cannot load logkit_1_3_x64.dll and logkit_1_2_x64.dll\n");
    return 1;
  }
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  const std::string folder = std::string(tmp) + "logkit_bench_" + std::to_string(GetCurrentProcessId());
  constexpr int kRounds = 7, kLines = 5000;
  std::vector<double> t13, t12;
  for (int r = 0; r < kRounds; ++r) {  // interleaved, so both see the same machine load
    t12.push_back(batch_ns(v12, folder, kLines));
    t13.push_back(batch_ns(v13, folder, kLines));
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::sort(t13.begin(), t13.end());
  std::sort(t12.begin(), t12.end());
  const double m13 = t13[kRounds / 2], m12 = t12[kRounds / 2];
  std::printf("logkit 1.2 caller time per line: %.0f ns, 1.3: %.0f ns (median of %d batches of %d lines)\n", m12, m13,
              kRounds, kLines);
  std::printf("%-44s %6.1fx faster than 1.2 (goal 5x)\n", "log line, caller time, 1.3", m12 / m13);
  return 0;
}
