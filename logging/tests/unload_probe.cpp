// A shared library with a copy of ztlog of its own, as a producer has: each call starts the
// backend, logs to a file and stops it.
#include <ztlog/log.hpp>

extern "C" int ztlog_probe_run(const char* path) {
  auto sink = ztlog::rotating_file_sink(path, 1.0, 1);
  ztlog::logger* l = ztlog::create_or_get_logger("probe", {sink});
  ztlog::start_backend();
  for (int i = 0; i < 100; ++i) LOG_INFO(l, "record {}", i);
  ztlog::flush();
  ztlog::stop_backend();
  return 0;
}
