// The emulated camera's feature tree (remote device port of the CoaXPress
// producer on the card emulator) built to fully initialised items through the
// asynchronous tree model, against the baseline of the same description read
// over the same port into a node map with every feature read once.  The ratio
// is what the items, their roles and the model's refresh protocol cost.
#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "async_model/async_ext_tree.h"
#include "gentl_xml/xml_accessor.h"
#include "gentl_xml/xml_description.h"
#include "gentl_xml/xml_system.h"
#include "vv_log/viewer_log.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// Handles from the library down to the remote port, filled in that order by open(). A null handle
// means "not opened", which the destructor relies on to unwind an open that stopped half-way.
struct camera {
  async_model::cti_ptr cti;
  TL_HANDLE tl = nullptr;
  IF_HANDLE iface = nullptr;
  DEV_HANDLE dev = nullptr;
  PORT_HANDLE port = nullptr;
  // Opens the first interface's first device; false (said on stderr) when a step fails.
  bool open() {
    cti = std::make_shared<zentrova::cti>(BENCH_CTI);
    if (!cti->loaded()) return failed("load", GC_ERR_ERROR);
    GC_ERROR rc = cti->TLOpen(&tl);  // the binding has initialised the library
    if (rc != GC_ERR_SUCCESS) return failed("TLOpen", rc);
    bool8_t changed = 0;
    cti->TLUpdateInterfaceList(tl, &changed, 1000);
    zentrova::cti::buffer id;
    rc = cti->TLGetInterfaceID(tl, 0, id);
    if (rc == GC_ERR_SUCCESS) rc = cti->TLOpenInterface(tl, reinterpret_cast<const char*>(id.data()), &iface);
    if (rc != GC_ERR_SUCCESS) return failed("TLOpenInterface", rc);
    cti->IFUpdateDeviceList(iface, &changed, 1000);
    // The buffer still holds the interface's ID; it is emptied before the device's ID is read into
    // it.
    id.clear();
    rc = cti->IFGetDeviceID(iface, 0, id);
    if (rc == GC_ERR_SUCCESS)
      rc = cti->IFOpenDevice(iface, reinterpret_cast<const char*>(id.data()), DEVICE_ACCESS_CONTROL, &dev);
    if (rc != GC_ERR_SUCCESS) return failed("IFOpenDevice", rc);
    rc = cti->DevGetPort(dev, &port);
    // failed() returns false, so an error here is reported on stderr and makes the whole
    // expression false.
    return rc == GC_ERR_SUCCESS || failed("DevGetPort", rc);
  }
  static bool failed(const char* step, GC_ERROR rc) {
    std::fprintf(stderr, "bench_feature_tree: %s failed (%d)\n", step, static_cast<int>(rc));
    return false;
  }
  // Closes in the reverse order of opening, since a device belongs to its interface and that to
  // the library. The port came from DevGetPort and has no close of its own. When the library did
  // not load, each handle is null and nothing is called.
  ~camera() {
    if (dev) cti->DevClose(dev);
    if (iface) cti->IFClose(iface);
    if (tl) cti->TLClose(tl);
  }
};

// Set by main only once the camera is open and cleared before it is destroyed; the benchmarks use
// it unchecked.
camera* g_camera = nullptr;
// Mean nanoseconds per iteration, overwritten each time the library calls the benchmark again with
// another iteration count. They stay 0 for a benchmark that was filtered out or skipped.
double g_tree_ns = 0, g_map_ns = 0;
int64_t g_items = 0, g_features = 0;
int64_t g_expected = 0;  // items of a whole tree: the categories and features below "Root"

// Counts depth first: each feature adds 1 plus what lies below it, and a node that is no category
// adds 0. A root with two categories of three integers gives 2 * (1 + 3) = 8. A feature listed in
// two categories counts twice. A null node gives 0, as the cast then yields null.
int64_t items_below(genapi::INode* n) {
  auto* c = dynamic_cast<genapi::ICategory*>(n);
  if (!c || n->GetPrincipalInterfaceType() != genapi::intfICategory) return 0;
  genapi::FeatureList_t features;
  c->GetFeatures(features);
  int64_t count = 0;
  for (genapi::IValue* f : features) count += 1 + items_below(f->GetNode());
  return count;
}

void BM_NodeMapEveryFeatureRead_baseline(benchmark::State& state) {
  // Summed by hand next to the library's own timing: the node map's destruction at the end of each
  // iteration falls outside this sum.
  double total = 0;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    genapi::CNodeMapRef map("Device");
    gentl_xml::xml_accessor acc(g_camera->cti, g_camera->port, "/bench");
    std::string url;
    if (!gentl_xml::load_description(*g_camera->cti, g_camera->port, "/bench", map, acc, url)) {
      state.SkipWithError("the camera's description cannot be loaded");
      return;
    }
    genapi::NodeList_t nodes;
    map._GetNodes(nodes);
    int64_t read = 0;
    for (genapi::INode* n : nodes) {
      const auto mode = n->GetAccessMode();
      auto* v = dynamic_cast<genapi::IValue*>(n);
      // Only readable nodes that carry a value are read; ports and write-only or unavailable
      // features are passed over.
      if (!v || (mode != genapi::RO && mode != genapi::RW)) continue;
      // A feature may report itself readable and still throw when read; it is left out of the
      // count and the loop goes on.
      try {
        benchmark::DoNotOptimize(v->ToString(false, false));
        ++read;
      } catch (const genapi::GenericException&) {
      }
    }
    g_features = read;
    // The tree benchmark takes its target from here, so this benchmark has to run first.
    g_expected = items_below(map._GetNode("Root"));
    total += std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
  }
  g_map_ns = total / static_cast<double>(state.iterations());
  state.counters["features"] = static_cast<double>(g_features);
}

// Walks column 0 depth first. Children are visited even when their parent is not initialised yet,
// so the count does not depend on the order in which items finish.
int64_t count_initialised(const async_model::tree& m, const QModelIndex& parent) {
  int64_t n = 0;
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    if (m.data(i, async_model::InitializedRole).toBool()) ++n;
    n += count_initialised(m, i);
  }
  return n;
}

void BM_FeatureTreeInitialised(benchmark::State& state) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = clock_type::now();
    async_model::ext_tree model;
    model.initStepByStep<gentl_xml::system>(false, g_camera->cti, g_camera->port, nullptr, "/bench", true, nullptr);
    // The first refresh loads the description; refreshes go on until every item is initialised.
    int64_t items = 0;
    // Stops as soon as the whole tree is initialised, and after ten rounds at the latest, so an
    // item that never gets there cannot hang the run. With g_expected at 0 no refresh is started.
    for (int round = 0; round < 10 && items < g_expected; ++round) {
      // The refresh finishes through the event loop, so this thread must process events until it
      // is done; only then are the items counted.
      model.refresh(false, QModelIndex());
      while (model.isRefreshing()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      items = count_initialised(model, QModelIndex());
    }
    g_items = items;
    model.stop();
    total += std::chrono::duration<double, std::nano>(clock_type::now() - t0).count();
    // Returning here leaves g_tree_ns unset, so a tree that failed to load gives no ratio.
    if (g_items == 0) {
      state.SkipWithError("the feature tree did not load");
      return;
    }
  }
  g_tree_ns = total / static_cast<double>(state.iterations());
  state.counters["items"] = static_cast<double>(g_items);
}

// Benchmarks run in the order of registration: the baseline sets g_expected before the tree
// benchmark reads it.
BENCHMARK(BM_NodeMapEveryFeatureRead_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeatureTreeInitialised)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The process id keeps runs at the same time out of each other's directory.
  const auto home = std::filesystem::temp_directory_path() / ("bench_feature_tree_" + std::to_string(::getpid()));
  // This directory replaces the caller's HOME. The other two variables are set without
  // overwriting, so values given from outside win.
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("PCIE_DMA_EMULATION", BENCH_SCENARIO, 0);
  ::setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", BENCH_CONFIG_DIR, 0);
  QCoreApplication app(argc, argv);
  async_model::register_meta_types();
  zentrova::log_init({}, {(home / "bench.log").string()});
  int rc = 0;
  {
    // The inner scope closes the camera while the log is still up.
    camera cam;
    if (!cam.open()) {
      std::fprintf(stderr, "bench_feature_tree: the emulated camera cannot be opened\n");
      rc = 1;
    } else {
      g_camera = &cam;
      benchmark::Initialize(&argc, argv);
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      // Both means are needed: with either benchmark filtered out or skipped there is no ratio to
      // print.
      if (g_map_ns > 0 && g_tree_ns > 0)
        std::printf(
            "camera feature tree: %lld items initialised in %.2f ms, node map with %lld features read "
            "%.2f ms, ratio %.2f (aim < 5)\n",
            static_cast<long long>(g_items), g_tree_ns / 1e6, static_cast<long long>(g_features), g_map_ns / 1e6,
            g_tree_ns / g_map_ns);
      g_camera = nullptr;
    }
  }
  zentrova::log_shutdown();
  // Comes after the log's shutdown, as bench.log lies in this directory.
  std::filesystem::remove_all(home);
  return rc;
}
