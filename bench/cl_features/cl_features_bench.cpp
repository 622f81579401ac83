// zt_genapi_get_integer through the extension functions (handle dispatch, the feature lock, the
// module's checks, the last error, trace gate off) against IInteger::GetValue on the same node
// map, both reading the register file past the cache as the feature read does.
#include <benchmark/benchmark.h>

#include <mutex>

#include "cl_features/zt_ext.hpp"
#include "register_file.hpp"

namespace {

using namespace clwin;

class bench_host : public zt_host {
 public:
  bench_host() { module.attach(map.map(), &handle); }
  bool ready() override { return true; }
  gentl::handle_kind handle_type(void* h) override { return h == &handle ? gentl::kind_interface : gentl::kind_none; }
  module_features* module_of(void*, gentl::handle_kind) override { return &module; }
  gc_error get_xml(void*, gentl::handle_kind, std::uint32_t, void*, std::size_t*) override {
    return GC_ERR_NOT_IMPLEMENTED;
  }
  std::recursive_mutex& feature_mutex() override { return m1; }
  std::recursive_mutex& module_mutex() override { return m2; }
  std::recursive_mutex& port_mutex() override { return m3; }
  gc_error set_last_error(gc_error rc) override {
    last = rc;
    return rc;
  }
  void trace(const char*) override {}
  bool trace_enabled() override { return false; }
  void log(unsigned, const char*) override {}
  sim_handle_map* sim_map() override { return nullptr; }
  void* system_handle() override { return nullptr; }
  gc_error stream_parent_device(void*, void**) override { return GC_ERR_NOT_IMPLEMENTED; }
  gc_error device_parent_interface(void*, void**) override { return GC_ERR_NOT_IMPLEMENTED; }
  void* remote_port_of(void*) override { return nullptr; }
  int card_kind_of_device(void*) override { return 1; }
  gc_error read_device_file(void*, const char*, void*, std::size_t*) override { return GC_ERR_NOT_IMPLEMENTED; }
  void set_language_tag(int) override {}
  void start_log(const char*, int) override {}
  void stop_log() override {}

  int handle = 0;
  clwin_test::fixture_map map{"features.xml"};
  module_features module;
  std::recursive_mutex m1, m2, m3;
  gc_error last = 0;
};

// The node held by the caller.
void BM_node_map_held_pointer_baseline(benchmark::State& state) {
  clwin_test::fixture_map f{"features.xml"};
  genapi::CIntegerPtr node = f.map()->GetNode("Stepped");
  for (auto _ : state) benchmark::DoNotOptimize(node->GetValue(false, true));
}
BENCHMARK(BM_node_map_held_pointer_baseline);

// The node looked up by name for every read, as the extension function does (its baseline).
void BM_node_map_by_name_baseline(benchmark::State& state) {
  clwin_test::fixture_map f{"features.xml"};
  for (auto _ : state) {
    genapi::CIntegerPtr node = f.map()->GetNode("Stepped");
    benchmark::DoNotOptimize(node->GetValue(false, true));
  }
}
BENCHMARK(BM_node_map_by_name_baseline);

void BM_zt_genapi_get_integer(benchmark::State& state) {
  bench_host host;
  std::int64_t v = 0;
  for (auto _ : state) {
    if (zt_genapi_get_integer(host, &host.handle, "Stepped", &v) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_zt_genapi_get_integer);

}  // namespace

BENCHMARK_MAIN();
