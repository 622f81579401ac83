// Cost of a log call on the calling thread, against formatting the same
// message into a string (the baseline every logger pays at least once).
#include "ztlog/log.hpp"

#include <benchmark/benchmark.h>

namespace {

ztlog::logger* bench_logger() {
  static ztlog::logger* l = [] {
    // A sink that drops lines: only the frontend and backend are measured.
    auto sink = ztlog::callback_sink([](const ztlog::record&, std::string_view) {});
    ztlog::start_backend();
    return ztlog::create_or_get_logger("bench", {sink});
  }();
  return l;
}

void BM_baseline_fmt_format(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    std::string s = fmt::format("frame {} delivered on stream {} after {} us", i++, 2, 16.6);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_baseline_fmt_format);

void BM_log_info_enabled(benchmark::State& state) {
  ztlog::logger* l = bench_logger();
  int i = 0;
  for (auto _ : state) LOG_INFO(l, "frame {} delivered on stream {} after {} us", i++, 2, 16.6);
  ztlog::flush();
}
BENCHMARK(BM_log_info_enabled)->Threads(1)->Threads(4);

void BM_log_debug_disabled(benchmark::State& state) {
  ztlog::logger* l = bench_logger();
  int i = 0;
  for (auto _ : state) LOG_DEBUG(l, "frame {} delivered on stream {} after {} us", i++, 2, 16.6);
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_log_debug_disabled);

}  // namespace

BENCHMARK_MAIN();
