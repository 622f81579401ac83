// zentrova::async_executor: start, cancel, stop, the join of a body that ends
// by itself, and the stale notice of an earlier run.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "async_executor.h"
#include "qt_test_support.h"

namespace {

// A body that waits until cancelled or released; counts the hooks.
class gated_executor : public zentrova::async_executor {
 public:
  ~gated_executor() override { stop(); }
  void release() {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_cv.notify_all();
  }
  void hold() {
    std::lock_guard lock(m_mutex);
    m_released = false;
  }
  std::atomic<int> cancels{0}, runs{0}, cleans{0};
  std::atomic<bool> answer{true};
  std::atomic<bool> finished{false};

 protected:
  bool _cancel() override {
    ++cancels;
    if (!answer) return false;
    release();
    return true;
  }
  void _run() override {
    ++runs;
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_released; });
    finished = true;
  }
  void _clean() override { ++cleans; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_released = false;
};

TEST(executor, stop_and_cancel_when_idle_do_nothing) {
  gated_executor e;
  QSignalSpy running(&e, &zentrova::async_executor::runningChnaged);
  e.cancel();
  e.stop();
  EXPECT_EQ(e.cancels, 0);
  EXPECT_EQ(e.cleans, 0);
  EXPECT_EQ(running.count(), 0);
}

TEST(executor, a_granted_cancel_is_not_asked_again_a_refused_one_is) {
  gated_executor e;
  e.answer = false;
  ASSERT_TRUE(e.start());
  e.cancel();
  e.cancel();
  EXPECT_EQ(e.cancels, 2);
  e.answer = true;
  e.cancel();
  e.cancel();
  EXPECT_EQ(e.cancels, 3);
  e.stop();
  EXPECT_EQ(e.cancels, 3);
}

TEST(executor, stop_joins_and_cleans_once_and_the_late_notice_changes_nothing) {
  gated_executor e;
  QSignalSpy running(&e, &zentrova::async_executor::runningChnaged);
  ASSERT_TRUE(e.start());
  EXPECT_TRUE(e.running());
  e.stop();
  EXPECT_FALSE(e.running());
  EXPECT_TRUE(e.finished);
  EXPECT_EQ(e.cleans, 1);
  legacy_testing::spin();
  EXPECT_EQ(e.cleans, 1);
  EXPECT_EQ(running.count(), 2);
}

TEST(executor, a_body_ending_by_itself_is_joined_by_its_notice) {
  gated_executor e;
  ASSERT_TRUE(e.start());
  e.release();
  ASSERT_TRUE(legacy_testing::wait_for([&] { return !e.running(); }));
  EXPECT_EQ(e.cleans, 1);
  EXPECT_EQ(e.cancels, 0);
}

TEST(executor, stale_notice_of_an_ended_run_does_not_join_the_next_run) {
  gated_executor e;
  ASSERT_TRUE(e.start());
  e.release();
  // The first body ends and queues its notice; the owner restarts before handling it.
  ASSERT_TRUE(legacy_testing::wait_for([&] { return e.finished.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  e.hold();
  e.finished = false;
  e.answer = false;        // the restart's cancel must not release the second body
  ASSERT_TRUE(e.start());  // joins the first run (its body is done)
  e.answer = true;
  EXPECT_EQ(e.cleans, 1);
  // The stale notice arrives now: a join here would hang, the second body waits for release.
  legacy_testing::spin(std::chrono::milliseconds(50));
  EXPECT_TRUE(e.running());
  // The second body starts on its own thread, which a loaded machine may not have run yet.
  EXPECT_TRUE(legacy_testing::wait_for([&] { return e.runs.load() == 2; }));
  e.stop();
  EXPECT_EQ(e.cleans, 2);
}

TEST(executor, restart_while_running_stops_first) {
  gated_executor e;
  QSignalSpy running(&e, &zentrova::async_executor::runningChnaged);
  ASSERT_TRUE(e.start());
  e.hold();
  ASSERT_TRUE(e.start());
  EXPECT_EQ(e.cancels, 1);
  EXPECT_EQ(e.cleans, 1);
  EXPECT_EQ(running.count(), 3);
  e.stop();
}

TEST(executor, destroying_a_running_executor_cancels_joins_and_cleans) {
  std::atomic<int>* cleans = nullptr;
  auto e = std::make_unique<gated_executor>();
  ASSERT_TRUE(e->start());
  cleans = &e->cleans;
  (void)cleans;
  const int before = e->cancels;
  gated_executor* raw = e.get();
  int cancels_seen = 0, cleans_seen = 0;
  QObject::connect(raw, &zentrova::async_executor::runningChnaged, [&] {
    cancels_seen = raw->cancels;
    cleans_seen = raw->cleans;
  });
  e.reset();
  EXPECT_EQ(cancels_seen, before + 1);
  EXPECT_EQ(cleans_seen, 1);
}

}  // namespace
