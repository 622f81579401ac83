// A library holding ztlog frees ztlog's state when it is unloaded: loading and unloading it a
// thousand times keeps the process's resident memory flat.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

bool load_run_unload(const std::string& log) {
  void* lib = dlopen(ZTLOG_UNLOAD_PROBE, RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto run = reinterpret_cast<int (*)(const char*)>(dlsym(lib, "ztlog_probe_run"));
  const bool ok = run && run(log.c_str()) == 0;
  dlclose(lib);
  return ok;
}

TEST(ZtlogUnload, LoadingAndUnloadingKeepsResidentMemoryFlat) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers keep freed memory aside, so resident memory says nothing here";
#endif
  const auto dir = std::filesystem::path(testing::TempDir()) / ("ztlog_unload_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string log = (dir / "probe.log").string();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(load_run_unload(log)) << dlerror();  // allocator warmed up
  const long before = resident_kib();
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(load_run_unload(log));
  const long grown = resident_kib() - before;
  std::filesystem::remove_all(dir);
  // A copy of the state per load grew this by about 7 MiB; what stays per load now is a
  // logger's empty shell.
  EXPECT_LT(grown, 2048) << "resident memory grew by " << grown << " KiB over 1000 loads";
}

}  // namespace
