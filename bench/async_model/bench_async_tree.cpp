// A full refresh of a 3,010-item tree of three levels (10 x 10 x 29) through
// the asynchronous model, against building the same rows in a
// QStandardItemModel on one thread.  The ratio is what the refresh protocol
// (worker hand-over, one command per item, commit signals) costs per item.
#include <QCoreApplication>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "async_model/async_tree.h"

namespace {

constexpr int level1 = 10, level2 = 10, level3 = 29;
// 10 + 10 * 10 + 10 * 10 * 29 = 3010; the root is not counted.
constexpr int total_items = level1 + level1 * level2 + level1 * level2 * level3;

// Takes the parent's depth, the root being 0. Items at depth 3 get 0 children, which ends both the
// recursive fill and the refresh.
int children_at(int depth) { return depth == 0 ? level1 : depth == 1 ? level2 : depth == 2 ? level3 : 0; }

// An item whose children are "n0".."n<k-1>" by depth; reads nothing slow.
class bench_item : public async_model::item {
 public:
  bench_item(item* parent, const QString& path, int depth) : item(parent), m_depth(depth) {
    setDataUnchecked(0, async_model::PathRole, path);
  }
  async_model::usr_t updateSelf(bool) override {
    const std::string p = getPath();
    // The value is the path's length, so "/n0/n3" gives 6; BM_StandardItemModel stores the same
    // number.
    return {{0, {{async_model::InitializedRole, true}, {Qt::DisplayRole, QString::fromStdString(p)}}},
            {1, {{async_model::ValueRole, static_cast<int>(p.size())}}}};
  }
  async_model::ucr_t updateChildren(bool, bool force) override {
    async_model::id_list now;
    for (int i = 0; i < children_at(m_depth); ++i) now.push_back("n" + std::to_string(i));
    // Compare before m_ids is overwritten: the difference is taken against the ids of the previous
    // run, which are empty the first time.
    auto change = async_model::compare_ids(m_ids, now, force);
    m_ids = now;
    return change;
  }

 protected:
  // Positions index m_ids as updateChildren() left it, so that must have run first. Under "/n0",
  // position 2 with count 1 makes "/n0/n2", one level deeper.
  async_model::item_list _createChildren(int position, int count, int) override {
    async_model::item_list made;
    for (int k = 0; k < count; ++k)
      made.push_back(new bench_item(this, path() + "/" + QString::fromStdString(m_ids[position + k]), m_depth + 1));
    return made;
  }

 private:
  int m_depth;
  async_model::id_list m_ids;
};

class bench_root : public bench_item {
 public:
  // Adds column 1, where updateSelf() puts ValueRole.
  bench_root() : bench_item(nullptr, QString(), 0) { insertColumns(1, 1); }
};

void BM_StandardItemModel(benchmark::State& state) {
  for (auto _ : state) {
    // Built and destroyed inside the timed loop, as the tree is in the other benchmark, so both
    // times include teardown.
    QStandardItemModel model;
    model.setColumnCount(2);
    // A lambda cannot name itself while its auto type is being deduced, so it receives itself as
    // the self argument.
    auto fill = [&](auto&& self, QStandardItem* parent, const QString& path, int depth) -> void {
      for (int i = 0; i < children_at(depth); ++i) {
        const QString p = path + "/n" + QString::number(i);
        auto* name = new QStandardItem(p);
        name->setData(p, async_model::PathRole);
        name->setData(true, async_model::InitializedRole);
        auto* value = new QStandardItem();
        value->setData(static_cast<int>(p.size()), async_model::ValueRole);
        // appendRow hands both items to the parent, which deletes them with the model. Children
        // hang under the column 0 item.
        parent->appendRow({name, value});
        self(self, name, p, depth + 1);
      }
    };
    fill(fill, model.invisibleRootItem(), QString(), 0);
    benchmark::DoNotOptimize(model.rowCount());
  }
  state.counters["items"] = total_items;
}

void BM_AsyncTreeFullRefresh(benchmark::State& state) {
  for (auto _ : state) {
    async_model::tree model;
    // The tests pass false and call refresh() themselves; here the loop follows directly, and it
    // would end at once if no refresh were under way. WaitForMoreEvents blocks between events
    // instead of spinning.
    model.initStepByStep<bench_root>(true);
    while (model.isRefreshing()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    benchmark::DoNotOptimize(model.rowCount());
  }
  state.counters["items"] = total_items;
}

// Wall time is needed because the tree's commands run on a worker thread, which the main thread's
// CPU time would miss. UseRealTime also appends "/real_time" to the benchmark names, and main()
// looks them up with that suffix.
BENCHMARK(BM_StandardItemModel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsyncTreeFullRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  // Records time per iteration in the benchmark's own unit, milliseconds here, then passes the
  // runs on for the usual console output. A later run with the same name replaces the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.iterations > 0 && !r.error_occurred) ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A command-line filter can leave either benchmark out; the summary is then skipped.
  // Milliseconds times 1000 over 3010 items gives microseconds per item: 30.1 ms is 10 us.
  const auto base = reporter.ms.find("BM_StandardItemModel/real_time");
  const auto tree = reporter.ms.find("BM_AsyncTreeFullRefresh/real_time");
  if (base != reporter.ms.end() && tree != reporter.ms.end() && base->second > 0)
    std::printf("full refresh of %d items: %.1f us per item, ratio %.1f to QStandardItemModel (aim: at most 20)\n",
                total_items, tree->second * 1000.0 / total_items, tree->second / base->second);
  benchmark::Shutdown();
  return 0;
}
