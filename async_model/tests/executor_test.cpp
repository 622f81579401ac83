/*
 * Runs worker threads and a periodic timer on real threads and checks what their owner sees. A
 * fake run blocks on a condition variable until it is cancelled or told to finish and counts its
 * hooks, so a test can tell which steps happened and how often. A run that ends by itself still
 * has to be reaped on the owner's side, so the tests poll running() after finish() or cancel(),
 * while stop() leaves nothing to wait for.
 */
#include <QSignalSpy>

#include <fstream>
#include <thread>

#include "async_model/async_executor.h"
#include "async_model/async_timer.h"
#include "test_support.h"

using test::wait_for;
using namespace std::chrono_literals;

namespace {

using test::thread_names;

// A run that waits until cancelled or told to finish; counts the hooks.
class waiting_executor : public zentrova::async_executor {
 public:
  explicit waiting_executor(const std::string& name) : async_executor(nullptr, name) {}
  // Stops here and not in the base destructor, because by then the overrides below are out of
  // reach and m and cv are destroyed while a run could still be waiting on them.
  ~waiting_executor() override { stop(); }

  // The flag stays set until a run consumes it, so a finish() that comes before the worker reaches
  // its wait is not lost.
  void finish() {
    std::lock_guard l(m);
    done = true;
    cv.notify_all();
  }
  std::atomic<int> runs{0}, cancels{0}, cleans{0};
  bool refuse_cancel = false;

 protected:
  // Taking m orders the notify against the predicate in _run(): the run is either already asleep
  // or has yet to check, so an m_cancel that is already set is not missed. A refusal changes the
  // return value only; the run is woken all the same.
  bool _cancel() override {
    ++cancels;
    std::lock_guard l(m);
    cv.notify_all();
    return !refuse_cancel;
  }
  void _run() override {
    ++runs;
    std::unique_lock l(m);
    cv.wait(l, [&] { return done || m_cancel.load(); });
    // Consumed here, so the next run of the same object blocks again.
    done = false;
  }
  void _clean() override { ++cleans; }

 private:
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

TEST(Executor, IdleStopAndCancelDoNothing) {
  waiting_executor e("idle");
  QSignalSpy running(&e, &zentrova::async_executor::runningChnaged);
  e.stop();
  e.cancel();
  EXPECT_FALSE(e.running());
  EXPECT_EQ(running.count(), 0);
  EXPECT_EQ(e.cancels.load(), 0);
}

TEST(Executor, ARunThatEndsByItselfIsReapedOnce) {
  waiting_executor e("self-ending");
  QSignalSpy running(&e, &zentrova::async_executor::runningChnaged);
  EXPECT_TRUE(e.start());
  EXPECT_TRUE(e.running());
  e.finish();
  ASSERT_TRUE(wait_for([&] { return !e.running(); }));
  EXPECT_EQ(e.cleans.load(), 1);
  // One change to running at the start and one back when the run is reaped.
  EXPECT_EQ(running.count(), 2);
  EXPECT_EQ(e.cancels.load(), 0);
}

TEST(Executor, AStaleStoppedNoticeIsIgnored) {
  waiting_executor e("stale");
  // The notices as the owner's thread sees them (the worker emits them).
  std::vector<qulonglong> stopped;
  // Queued to the thread of e, so the vector is touched by one thread and the notice of a run can
  // arrive after stop() has already reaped it.
  QObject::connect(
      &e, &zentrova::async_executor::stopped, &e, [&](qulonglong seq) { stopped.push_back(seq); },
      Qt::QueuedConnection);
  e.start();
  e.stop();  // its stopped(0) is still queued
  EXPECT_EQ(e.cleans.load(), 1);
  e.start();  // the second run carries seq 1
  ASSERT_TRUE(wait_for([&] { return stopped.size() >= 1; }));
  EXPECT_TRUE(e.running()) << "the old notice reaped the new run";
  EXPECT_EQ(e.cleans.load(), 1);
  e.finish();
  ASSERT_TRUE(wait_for([&] { return !e.running(); }));
  EXPECT_EQ(e.cleans.load(), 2);
  EXPECT_EQ(stopped, (std::vector<qulonglong>{0, 1}));
}

TEST(Executor, StartWhileRunningCancelsJoinsAndCleansTheOldRun) {
  waiting_executor e("restart");
  QSignalSpy running(&e, &zentrova::async_executor::runningChnaged);
  e.start();
  // Makes sure the first run has really entered _run(), so the restart meets a live run.
  ASSERT_TRUE(wait_for([&] { return e.runs.load() == 1; }));
  e.start();
  EXPECT_EQ(e.cancels.load(), 1);
  EXPECT_EQ(e.cleans.load(), 1);
  EXPECT_EQ(running.count(), 3);  // start, reap, start
  EXPECT_TRUE(e.running());
  ASSERT_TRUE(wait_for([&] { return e.runs.load() == 2; }));
  // Delivers what is still queued, so a late notice of the first run gets its chance to disturb
  // the second.
  QCoreApplication::processEvents();
  EXPECT_TRUE(e.running());
  e.stop();
  EXPECT_EQ(e.cleans.load(), 2);
}

TEST(Executor, CancelTwiceCallsCancelOncePerRun) {
  waiting_executor e("twice");
  e.start();
  e.cancel();
  e.cancel();
  ASSERT_TRUE(wait_for([&] { return !e.running(); }));
  EXPECT_EQ(e.cancels.load(), 1);
  // The cancel request must not outlive its run, or the wait in _run() would return at once.
  e.start();
  e.cancel();
  ASSERT_TRUE(wait_for([&] { return !e.running(); }));
  EXPECT_EQ(e.cancels.load(), 2);
}

TEST(Executor, ARefusedCancelIsLogged) {
  waiting_executor e("refuser");
  e.refuse_cancel = true;
  e.start();
  e.cancel();
  ASSERT_TRUE(wait_for([&] { return !e.running(); }));
  EXPECT_TRUE(test::logged("WARNING", "refuser request cancel failed"));
}

TEST(Executor, NamesAreCutToFifteenCharactersAndChangeOnce) {
  waiting_executor e("abcdefghijklmnopqrstuvwxyz");
  QSignalSpy names(&e, &zentrova::async_executor::nameChanged);
  // The same full name gives no signal, so the name is compared uncut.
  e.setName("abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(names.count(), 0);
  e.setName("worker-with-a-long-name");
  EXPECT_EQ(names.count(), 1);
  EXPECT_EQ(e.name(), "worker-with-a-long-name");
  e.start();
  ASSERT_TRUE(wait_for([&] {
    const auto n = thread_names();
    // Linux keeps 15 characters of a thread name, here "worker-with-a-l", while name() returns the
    // whole text.
    return std::find(n.begin(), n.end(), "worker-with-a-l") != n.end();
  }));
  e.stop();
}

class throwing_executor : public zentrova::async_executor {
 public:
  throwing_executor() : async_executor(nullptr, "thrower") {}
  ~throwing_executor() override { stop(); }

 protected:
  // An exception that left the thread function would end the process, so it has to be caught in
  // the worker.
  void _run() override { throw std::runtime_error("bad frame"); }
};

TEST(Executor, ARunThatThrowsIsLoggedAndReaped) {
  throwing_executor e;
  e.start();
  ASSERT_TRUE(wait_for([&] { return !e.running(); }));
  EXPECT_TRUE(test::logged("ERROR", "thrower run failed: bad frame"));
}

TEST(Timer, MissedPeriodsAreSkippedNotMadeUp) {
  constexpr auto period = 200ms;
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> starts;
  zentrova::async_timer timer("asyncTimer4DS", period, false, [&] {
    std::size_t n;
    {
      std::lock_guard l(m);
      starts.push_back(std::chrono::steady_clock::now());
      n = starts.size();
    }
    if (n == 1) std::this_thread::sleep_for(period * 5 / 2);  // a call of 2.5 periods
  });
  timer.start();
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard l(m);
    return starts.size() >= 3;
  }));
  timer.stop();
  // Locked after stop(), since a call blocked on m could not end while stop() waits for it.
  std::lock_guard l(m);
  // The call after the long one waits for the next whole period: no burst of catch-up calls.
  EXPECT_GE(starts[1] - starts[0], period * 5 / 2);
  // The first call lasts 500 ms, so the next are due at 600 and 800 ms. A late wake-up can shorten
  // a gap, hence the loose bound of 50 ms, which back-to-back calls would still break.
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], period / 4) << i;
}

TEST(Timer, StopWhileWaitingIsPromptAndEndsTheCalls) {
  std::atomic<int> calls{0};
  zentrova::async_timer timer("slow", std::chrono::hours(1), false, [&] { ++calls; });
  timer.start();
  // Waits for the named thread to exist, so stop() has a started thread to interrupt.
  ASSERT_TRUE(wait_for([] {
    const auto n = thread_names();
    return std::find(n.begin(), n.end(), "slow") != n.end();
  }));
  const auto before = std::chrono::steady_clock::now();
  timer.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);  // an hour's wait was cut short
  EXPECT_FALSE(timer.running());
  EXPECT_EQ(calls.load(), 0);
}

TEST(Timer, SingleShotCallsOnceAndEnds) {
  std::atomic<int> calls{0};
  zentrova::async_timer timer("once", 10ms, true, [&] { ++calls; });
  timer.start();
  ASSERT_TRUE(wait_for([&] { return !timer.running(); }));
  EXPECT_EQ(calls.load(), 1);
}

TEST(Timer, AnEmptyFunctionTicks) {
  zentrova::async_timer timer("empty", 5ms, false, nullptr);
  timer.start();
  // Covers several periods of 5 ms, and the timer must outlast them with nothing to call.
  std::this_thread::sleep_for(30ms);
  EXPECT_TRUE(timer.running());
  timer.stop();
  EXPECT_FALSE(timer.running());
}

TEST(Timer, DestructionStopsTheThread) {
  std::atomic<int> calls{0};
  {
    zentrova::async_timer timer("gone", 1ms, false, [&] { ++calls; });
    timer.start();
    // Lets the timer tick a few times, so the destructor meets one that is in use.
    ASSERT_TRUE(wait_for([&] { return calls.load() > 2; }));
  }
  const int after = calls.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(calls.load(), after);
  const auto n = thread_names();
  EXPECT_EQ(std::find(n.begin(), n.end(), "gone"), n.end());
}

}  // namespace
