// SerialManager: one worker at a time, results only through the queued signals, the ComDB
// usage read again before a row is announced, destruction waiting for the worker.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "vport/fakes.hpp"
#include "vport/serial_manager.hpp"

using namespace vport;

namespace {

// A store whose create waits until the test lets it go.
struct gated_store : fake_port_store {
  using fake_port_store::fake_port_store;
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m. It starts open, so tests that never touch the gate do not block.
  bool open_gate = true;
  // Counted before the wait, so a nonzero value means a worker has entered create, even while the
  // gate is shut.
  std::atomic<int> creates{0};
  std::atomic<bool> finished{false};
  bool create(const std::string& location, std::string* id) override {
    ++creates;
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return open_gate; });
    }
    // Runs after the lock is released, so set_gate is not held up by the fake's own work.
    bool ok = fake_port_store::create(location, id);
    finished = true;
    return ok;
  }
  void set_gate(bool open) {
    {
      std::lock_guard lock(m);
      open_gate = open;
    }
    cv.notify_all();
  }
};

struct machine {
  fake_card_source cards;
  fake_com_database db;
  // Takes the address of db, so db must stay declared before it.
  gated_store store{&db};
  machine() {
    cards.list = {{"ZJ2403A01", "Vantix Juniper", 2}, {"ZJ2403B02", "Vantix Juniper", 2}};
    // Index n stands for COM n+1: eight numbers, with COM1 in use, which leaves COM2 as the first
    // free one.
    db.used.assign(8, 0);
    db.used[0] = 1;
  }
};

bool wait_idle(SerialManager& m, QSignalSpy& running) {
  // Each wait runs the event loop so that queued signals can arrive; the limit is 200 waits of 50
  // ms, about 10 s.
  for (int i = 0; i < 200 && m.running(); ++i) running.wait(50);
  return !m.running();
}

}  // namespace

TEST(SerialManager, ListAsJson) {
  machine mc;
  SerialManager m(mc.cards, mc.store, mc.db);
  auto all = m.getInfos();
  ASSERT_EQ(all.size(), 4);
  // Two cards of two channels give rows 0 to 3, so row 3 is the second card's channel 1.
  auto o = m.getInfo(3);
  EXPECT_EQ(o["loc_sn"].toString(), "ZJ2403B02");
  EXPECT_EQ(o["loc_idx"].toInt(), 1);
  EXPECT_EQ(o["card_model"].toString(), "Vantix Juniper");
  EXPECT_EQ(o["com_id"].toInt(), -1);
  EXPECT_TRUE(o["has_card"].toBool());
  EXPECT_EQ(o.size(), 5);
  EXPECT_TRUE(m.getInfo(4).isEmpty());
  EXPECT_TRUE(m.getInfo(-1).isEmpty());
  auto comdb = m.comdb();
  ASSERT_EQ(comdb.size(), 8);
  EXPECT_TRUE(comdb[0].toBool());
  EXPECT_FALSE(comdb[1].toBool());
}

TEST(SerialManager, CreateRunsOnceAndAnnouncesTheRowAfterTheUsage) {
  machine mc;
  SerialManager m(mc.cards, mc.store, mc.db);
  QSignalSpy running(&m, &SerialManager::runningChanged);
  std::vector<std::string> order;
  QJsonArray usage_at_info;
  QObject::connect(&m, &SerialManager::comdbChanged, [&] { order.push_back("comdb"); });
  QObject::connect(&m, &SerialManager::infoChanged, [&](int row) {
    order.push_back("info " + std::to_string(row));
    // Read inside the slot, to catch the usage a listener would see at the moment of the
    // announcement.
    usage_at_info = m.comdb();
  });
  // The shut gate keeps the worker busy, so the calls below are sure to meet a running manager.
  mc.store.set_gate(false);
  m.create(2);
  EXPECT_TRUE(m.running());
  EXPECT_EQ(running.count(), 1);
  m.create(3);  // dropped: one operation at a time
  m.update(1, 5);
  mc.store.set_gate(true);
  ASSERT_TRUE(wait_idle(m, running));
  QCoreApplication::processEvents();
  EXPECT_EQ(mc.store.creates.load(), 1);
  // One change when the work starts and one when it ends; the dropped calls add none.
  EXPECT_EQ(running.count(), 2);
  EXPECT_EQ(order, (std::vector<std::string>{"comdb", "info 2"}));
  ASSERT_EQ(usage_at_info.size(), 8);
  EXPECT_TRUE(usage_at_info[1].toBool());  // the installer's COM2, seen when the row is announced
  EXPECT_EQ(m.getInfo(2)["com_id"].toInt(), 2);
  EXPECT_EQ(m.getInfo(3)["com_id"].toInt(), -1);
}

TEST(SerialManager, FailureAnnouncesNothing) {
  machine mc;
  mc.store.fail_install = true;
  SerialManager m(mc.cards, mc.store, mc.db);
  QSignalSpy running(&m, &SerialManager::runningChanged);
  QSignalSpy info(&m, &SerialManager::infoChanged);
  QSignalSpy comdb(&m, &SerialManager::comdbChanged);
  m.create(0);
  ASSERT_TRUE(wait_idle(m, running));
  QCoreApplication::processEvents();
  // A failed create still starts and ends a run, so running changes twice while the other signals
  // stay silent.
  EXPECT_EQ(running.count(), 2);
  EXPECT_EQ(info.count(), 0);
  EXPECT_EQ(comdb.count(), 0);
  EXPECT_EQ(m.getInfo(0)["com_id"].toInt(), -1);
}

TEST(SerialManager, UpdateGuards) {
  machine mc;
  mc.store.list.push_back({"DEV0", {kHardwareId}, "ZJ2403A01,0", "COM3", "ZJ2403A01,0", ""});
  // Marks COM3 as used, to match the port given to row 0 above.
  mc.db.used[2] = 1;
  SerialManager m(mc.cards, mc.store, mc.db);
  QSignalSpy running(&m, &SerialManager::runningChanged);
  // Rows -1 and 4 lie outside 0 to 3, numbers 0 and 9 outside 1 to 8, and COM1 is already taken.
  struct row {
    int r, com;
  } refused[] = {{-1, 4}, {4, 4}, {0, 0}, {0, 9}, {0, 1}, {0, 3}};  // 3: the port's own number
  for (auto r : refused) m.update(r.r, r.com);
  m.create(-1);
  m.remove(4);
  // Refusal comes before a worker starts, so running never changes.
  EXPECT_EQ(running.count(), 0);
  EXPECT_FALSE(m.running());
  QSignalSpy info(&m, &SerialManager::infoChanged);
  m.update(0, 4);
  ASSERT_TRUE(wait_idle(m, running));
  // The row's signal may arrive after running has dropped, so it gets its own wait.
  for (int i = 0; i < 50 && info.count() == 0; ++i) info.wait(50);
  ASSERT_EQ(info.count(), 1);
  EXPECT_EQ(m.getInfo(0)["com_id"].toInt(), 4);
  EXPECT_FALSE(m.comdb()[2].toBool());  // the old number released
  EXPECT_TRUE(m.comdb()[3].toBool());
}

TEST(SerialManager, ComDbThatDoesNotOpenFailsUpdates) {
  machine mc;
  mc.db.fail_open = true;
  SerialManager m(mc.cards, mc.store, mc.db);
  EXPECT_EQ(m.comdb().size(), 0);
  QSignalSpy running(&m, &SerialManager::runningChanged);
  m.update(0, 2);  // no usage bytes: refused by the guard
  EXPECT_EQ(running.count(), 0);
}

TEST(SerialManager, DestructionWaitsForTheWorker) {
  machine mc;
  auto* m = new SerialManager(mc.cards, mc.store, mc.db);
  mc.store.set_gate(false);
  m->create(1);
  while (mc.store.creates.load() == 0) std::this_thread::yield();
  // The gate has to open from another thread because delete blocks this one; the 100 ms gives
  // delete time to start first.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mc.store.set_gate(true);
  });
  delete m;  // waits for the create to finish
  EXPECT_TRUE(mc.store.finished.load());
  // Joined before mc goes out of scope, since the thread uses its store.
  opener.join();
  QCoreApplication::processEvents();  // the queued signals of the deleted manager are dropped
  EXPECT_FALSE(mc.db.is_open());
}

int main(int argc, char** argv) {
  // Queued signals and the spies' waits need an application object, so it is made before any test
  // runs.
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
