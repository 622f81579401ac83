// A seeded storm of refreshes, value writes, child-list changes and change
// callbacks from several threads, for a bounded time, under the model tester.
#include <random>
#include <thread>

#include "test_support.h"

using namespace async_model;
using namespace std::chrono_literals;

namespace {

// Walks depth first and appends a copy of each item's callback, so the vector can outlive the
// items. The cast requires that every item below the root is a scripted_item.
void collect(tree& model, const QModelIndex& parent, std::vector<item::callback_t>& out) {
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex c = model.index(r, 0, parent);
    out.push_back(static_cast<test::scripted_item*>(model.getItem(c))->callback());
    collect(model, c, out);
  }
}

// Adds to items without resetting it, and does not visit the root, which the caller has to check
// itself.
void all_idle(tree& model, const QModelIndex& parent, int& items) {
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex c = model.index(r, 0, parent);
    ++items;
    EXPECT_FALSE(c.data(RefreshingRole).toBool()) << model.getPath(c);
    EXPECT_EQ(c.data(RefreshingChildrenCountRole).toInt(), 0) << model.getPath(c);
    all_idle(model, c, items);
  }
}

TEST(Storm, RefreshesWritesListChangesAndCallbacks) {
  const char* seed_text = std::getenv("ASYNC_MODEL_STORM_SEED");
  // The seed can be set from the environment to repeat a failure. It fixes the random choices but
  // not the thread timing or the number of rounds, which depends on the clock.
  const unsigned seed = seed_text ? static_cast<unsigned>(std::stoul(seed_text)) : 20261213u;
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  test::script s;
  const std::vector<std::string> pool = {"a", "b", "c", "d", "e"};
  // Each id is taken with a chance of one half in pool order, so without the shuffle two lists
  // never disagree on the order of their common ids.
  auto random_list = [&](std::mt19937& g) {
    id_list ids;
    for (const auto& id : pool)
      if (g() % 2) ids.push_back(id);
    if (g() % 8 == 0) std::shuffle(ids.begin(), ids.end(), g);  // now and then a reordering
    return ids;
  };
  // Changes the script only; the model learns of it at a later refresh. The lock is for threads
  // that read the script, while rng stays with this thread.
  auto set_children = [&](const std::string& path) {
    std::lock_guard l(s.m);
    s.children[path] = random_list(rng);
  };
  set_children("");
  for (const auto& a : pool) set_children("/" + a);

  // Declared outside the block so it can still be read after the model is destroyed.
  int items = 0;
  {
    ext_tree model("storm");
    test::checked_model checker(&model);
    model.initStepByStep<test::scripted_root>(true, &s);
    ASSERT_TRUE(test::wait_for([&] { return !model.isRefreshing(); }));

    const auto end = std::chrono::steady_clock::now() + 2s;
    int rounds = 0;
    while (std::chrono::steady_clock::now() < end) {
      ++rounds;
      // Threads of the underlying libraries call change callbacks, also of items about to go.
      std::vector<item::callback_t> callbacks;
      // Gathered anew each round before the threads start; from then on they only read the vector,
      // so it needs no lock.
      collect(model, QModelIndex(), callbacks);
      std::atomic<bool> stop{false};
      std::vector<std::thread> threads;
      for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
          // The factor 101 exceeds the number of threads, so no two threads share a seed: thread 2
          // of round 3 gets seed + 305.
          std::mt19937 g(seed + 101u * rounds + t);
          // The check for an empty vector also keeps the modulo below from dividing by zero.
          while (!stop.load() && !callbacks.empty()) {
            const auto& cb = callbacks[g() % callbacks.size()];
            if (cb)
              cb(nullptr, update_cfg{false, bool(g() % 2), false},
                 update_cfg{bool(g() % 2), false, bool(g() % 4 == 0)});
            std::this_thread::sleep_for(std::chrono::microseconds(g() % 500));
          }
        });
      for (int op = 0; op < 30; ++op) {
        switch (rng() % 5) {
          case 0: model.refresh(rng() % 3 == 0); break;
          case 1: {
            const std::string a = pool[rng() % pool.size()];
            set_children(rng() % 2 ? "" : "/" + a);
            break;
          }
          case 2: {
            const QModelIndex i = model.indexOfPath(QString::fromStdString("/" + pool[rng() % pool.size()]));
            // Column 1 carries the value; the lookup by path gives column 0.
            if (i.isValid()) model.setData(i.siblingAtColumn(1), int(rng() % 100), ValueRole);
            break;
          }
          case 3: {
            const QModelIndex i = model.indexOfPath(QString::fromStdString("/" + pool[rng() % pool.size()]));
            if (i.isValid()) model.refreshData(i);
            break;
          }
          // One operation in five does nothing but handle events and pause.
          default: break;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1000));
      }
      stop = true;
      // Must come before the clear below, as the threads index the vector until they end.
      for (auto& th : threads) th.join();
      // Callback copies go on this thread, like an item's own.
      callbacks.clear();
    }
    ASSERT_TRUE(test::wait_for([&] { return !model.isRefreshing(); }, 120s));
    QCoreApplication::processEvents();
    // Handling the events can start new refreshes from callbacks that were still queued, so
    // idleness is awaited a second time.
    ASSERT_TRUE(test::wait_for([&] { return !model.isRefreshing(); }, 120s));
    EXPECT_FALSE(model.root()->data(0, RefreshingRole).toBool());
    EXPECT_EQ(model.root()->data(0, RefreshingChildrenCountRole).toInt(), 0);
    // Kept apart from items, which is to count the tree after the last refresh only.
    int idle_items = 0;
    all_idle(model, QModelIndex(), idle_items);
    // Guards against a pass in which hardly anything was exercised.
    EXPECT_GT(s.entered_count(), 200) << "the storm hardly ran";
    // One last refresh shows the tree as the script has it; the storm may have left the top list
    // empty, so it gets every id.
    {
      std::lock_guard l(s.m);
      s.children[""] = id_list(pool.begin(), pool.end());
    }
    model.refresh();
    ASSERT_TRUE(test::wait_for([&] { return !model.isRefreshing(); }, 120s));
    all_idle(model, QModelIndex(), items);
    std::lock_guard l(s.m);
    const auto& top = s.children[""];
    // The top list now holds all five ids, so five rows are expected, in list order.
    ASSERT_EQ(model.rowCount(), static_cast<int>(top.size()));
    for (int r = 0; r < model.rowCount(); ++r) EXPECT_EQ(model.getPath(model.index(r, 0)), "/" + top[r]);
  }
  // Every item made went with the model.
  EXPECT_GT(items, 0);
  EXPECT_EQ(test::live_items.load(), 0);
}

}  // namespace
