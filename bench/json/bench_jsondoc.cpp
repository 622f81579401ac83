// Reading, writing and merging a producer-sized configuration through jsondoc, against
// nlohmann's ordered_json doing the same (the baseline).
#include "jsondoc/jsondoc.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

// 64 modules, dev0 to dev63, each with a nested object of features. The pointer benchmarks below
// look up module 40, so the count must stay above 40.
std::string config_text() {
  std::string s = R"({"log":{"file_size":50,"file_num":20},"modules":[)";
  for (int i = 0; i < 64; ++i) {
    if (i) s += ',';
    s +=
        R"({"name":"dev)" + std::to_string(i) +
        R"(","width":4096,"height":3072,"gain":1.5,"enabled":true,"features":{"ExposureTime":10000.0,"PixelFormat":"Mono8","TriggerMode":"Off"}})";
  }
  s += "]}";
  return s;
}

void BM_baseline_ordered_json_parse(benchmark::State& state) {
  const std::string text = config_text();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
  // Text size times iterations lets the library print bytes per second, comparable with the
  // jsondoc run over the same text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_baseline_ordered_json_parse);

void BM_jsondoc_read(benchmark::State& state) {
  const std::string text = config_text();
  std::string err;
  for (auto _ : state) {
    // A new document for each iteration, so that each read starts from an empty one; its
    // destruction is timed too, as is that of the baseline's temporary.
    jsondoc::doc d;
    benchmark::DoNotOptimize(d.read(text, err));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_jsondoc_read);

void BM_baseline_ordered_json_dump(benchmark::State& state) {
  // Parsed once outside the loop, so only the writing is timed; the jsondoc counterpart does the
  // same.
  const auto j = nlohmann::ordered_json::parse(config_text());
  for (auto _ : state) benchmark::DoNotOptimize(j.dump(4));
}
BENCHMARK(BM_baseline_ordered_json_dump);

void BM_jsondoc_to_string(benchmark::State& state) {
  jsondoc::doc d(config_text());
  for (auto _ : state) benchmark::DoNotOptimize(d.to_string());
}
BENCHMARK(BM_jsondoc_to_string);

// One object of 100,000 members, as a large description holds: writing it stays linear.
std::string wide_object_text() {
  // Names run from member0 to member99999, all distinct, each with its own number as the value.
  std::string s = "{";
  for (int i = 0; i < 100000; ++i) {
    if (i) s += ',';
    s += "\"member" + std::to_string(i) + "\":" + std::to_string(i);
  }
  s += "}";
  return s;
}

void BM_baseline_ordered_json_dump_wide(benchmark::State& state) {
  const auto j = nlohmann::ordered_json::parse(wide_object_text());
  for (auto _ : state) benchmark::DoNotOptimize(j.dump(4));
}
BENCHMARK(BM_baseline_ordered_json_dump_wide)->Unit(benchmark::kMillisecond);

void BM_jsondoc_to_string_wide(benchmark::State& state) {
  jsondoc::doc d(wide_object_text());
  for (auto _ : state) benchmark::DoNotOptimize(d.to_string());
}
BENCHMARK(BM_jsondoc_to_string_wide)->Unit(benchmark::kMillisecond);

// The producer's load: a user configuration of 100,000 members merged over the defaults. The
// baseline is nlohmann's map-backed json doing the same merge patch (its ordered_json looks each
// name up by a scan).
void BM_baseline_json_merge_patch_wide(benchmark::State& state) {
  const auto patch = nlohmann::json::parse(wide_object_text());
  const auto defaults = nlohmann::json::parse(R"({"log":{"file_size":50,"file_num":20}})");
  for (auto _ : state) {
    // merge_patch changes its target, so each iteration starts from a fresh copy; otherwise the
    // second one would find all the members already there. The patch has no "log" member, so the
    // result holds 100,001.
    auto merged = defaults;
    merged.merge_patch(patch);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_baseline_json_merge_patch_wide)->Unit(benchmark::kMillisecond);

void BM_jsondoc_merge_wide(benchmark::State& state) {
  const jsondoc::doc patch(wide_object_text());
  for (auto _ : state) {
    // The defaults are parsed anew here where the baseline copies them; with two small values
    // against 100,000 members this hardly weighs.
    jsondoc::doc merged(R"({"log":{"file_size":50,"file_num":20}})");
    merged.merge(patch);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_jsondoc_merge_wide)->Unit(benchmark::kMillisecond);

void BM_baseline_ordered_json_pointer(benchmark::State& state) {
  const auto j = nlohmann::ordered_json::parse(config_text());
  // The pointer is parsed once, before the loop, so the baseline times only the walk to the value.
  // The jsondoc side passes the path as text in each iteration, and whatever it does with that
  // text is part of its time.
  const nlohmann::ordered_json::json_pointer p("/modules/40/features/ExposureTime");
  for (auto _ : state) benchmark::DoNotOptimize(j.at(p).get<double>());
}
BENCHMARK(BM_baseline_ordered_json_pointer);

void BM_jsondoc_get_const(benchmark::State& state) {
  jsondoc::doc d(config_text());
  for (auto _ : state) benchmark::DoNotOptimize(d.get_const("/modules/40/features/ExposureTime").get_double(0.0));
}
BENCHMARK(BM_jsondoc_get_const);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
