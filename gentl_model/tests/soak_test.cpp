// A seeded, bounded soak of the module tree on the test producer: events, list
// changes, loads and unloads, refreshes and failures at random.  Afterwards no
// waiter thread is left and the model checker found nothing.
// GENTL_MODEL_SOAK_SEED picks the seed (printed), GENTL_MODEL_SOAK_STEPS the length.
#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "async_model/async_ext_tree.h"
#include "gentl_model/gentl_module.h"
#include "gentl_model/gentl_root.h"
#include "test_producer_control.h"

namespace {

using namespace async_model;
using ctl_t = test_producer::control;

// Counts this process's threads by reading each one's name from the Linux proc file system. A
// thread that ends during the walk leaves its file unreadable, so the name stays empty and isn't
// counted.
int evt_threads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    std::getline(in, name);
    if (name.rfind("evt", 0) == 0) ++n;
  }
  return n;
}

// Keeps the Qt event loop turning while it waits, as it runs on the calling thread and would
// otherwise hold back events queued for it. After 60 seconds it returns without an error, so the
// caller's later checks must show a refresh that never ended.
void idle(const tree& model) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (model.isRefreshing() && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Walks depth first, a parent before its children, and appends to `out` without clearing it.
// Children are visited even when their parent isn't ready or isn't a module.
void modules(const tree& model, const QModelIndex& parent, std::vector<gentl_model::gentl_module*>& out) {
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex i = model.index(r, 0, parent);
    // As the viewer's controller: a module's handle is read once the item is ready (its
    // refresh may still be writing it before).
    auto* m = dynamic_cast<gentl_model::gentl_module*>(model.getItem(i));
    if (m && model.data(i, InitializedRole).toBool()) out.push_back(m);
    modules(model, i, out);
  }
}

TEST(soak, random_events_lists_loads_and_refreshes) {
  const char* seed_text = std::getenv("GENTL_MODEL_SOAK_SEED");
  const char* steps_text = std::getenv("GENTL_MODEL_SOAK_STEPS");
  const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 20261214u;
  const int steps = steps_text ? std::atoi(steps_text) : 150;
  std::printf("soak seed %u, %d steps\n", seed, steps);
  std::mt19937 rng(seed);
  // Gives 0 to n - 1, so n must be above zero. Every draw advances the one generator, so adding or
  // removing a call changes all later steps of a given seed.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const std::string fake = TEST_PRODUCER_CTI;
  ctl_t ctl(fake);
  ctl.reset();
  {
    ext_tree model;
    // In Fatal mode the first broken model rule ends the process instead of failing one
    // expectation.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.initStepByStep<gentl_model::root>(false);
    auto* root = dynamic_cast<gentl_model::root*>(model.root());
    root->loadCti(fake);
    model.refresh(false, QModelIndex());
    for (int step = 0; step < steps; ++step) {
      // Collected anew in each step, because an earlier unload or list change can have removed
      // modules.
      std::vector<gentl_model::gentl_module*> items;
      modules(model, QModelIndex(), items);
      switch (pick(9)) {
        case 0: model.refresh(pick(2) == 0, QModelIndex()); break;
        case 1: {  // a list change, seen through a module event or a refresh
          std::string ids;
          // Draws of 1, 0, 1, 0 give "Card0\nCard2"; four zeros give an empty list.
          for (int c = 0; c < 4; ++c)
            if (pick(2)) ids += (ids.empty() ? "" : "\n") + std::string("Card") + std::to_string(c);
          ctl.list("interfaces", ids);
          break;
        }
        case 2: ctl.list("Card" + std::to_string(pick(2)), pick(2) ? "Card0_Device0\nExtra" : "Extra"); break;
        // Two of the nine draws lead here, so events come twice as often as any other action.
        case 3:
        case 4:
          // An empty list must be skipped, since pick(0) would divide by zero.
          if (!items.empty()) {
            auto* m = items[static_cast<std::size_t>(pick(static_cast<int>(items.size())))];
            if (m->handle() && m->evt_mgr()) {
              ctl_t::event e;
              e.id = ctl_t::u64(static_cast<uint64_t>(pick(3)));
              ctl.post(m->handle(), EVENT_MODULE, e);
            }
          }
          break;
        case 5:
          // The draw ignores the current state, so a load can follow a load and an unload an
          // unload.
          if (pick(2))
            root->unloadCti(fake);
          else
            root->loadCti(fake);
          model.refresh(false, QModelIndex());
          break;
        case 6: ctl.set("num_streams", 1 + pick(2)); break;
        case 7: {
          static const char* calls[] = {"TLOpenInterface",       "IFOpenDevice",    "DevOpenDataStream",
                                        "TLUpdateInterfaceList", "IFGetNumDevices", "DevGetPort"};
          // The bound must match the number of names in `calls`.
          ctl.fail(calls[pick(6)], GC_ERR_IO, "soak", 1);
          break;
        }
        default:
          QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
          std::this_thread::sleep_for(std::chrono::milliseconds(pick(5)));
          break;
      }
      // About three steps in four go on without waiting, so the next action can meet a refresh
      // still running.
      if (pick(4) == 0) idle(model);
    }
    idle(model);
    root->unloadCti(fake);
    model.refresh(false, QModelIndex());
    idle(model);
    EXPECT_EQ(model.rowCount(), 0);
    model.stop();
  }
  // Counted after the block has closed, when the tester and the model are already destroyed.
  EXPECT_EQ(evt_threads(), 0);
  EXPECT_EQ(ctl.get("event_waiters"), 0);
}

}  // namespace
