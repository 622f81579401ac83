// The event manager on the shared test producer's system module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "gentl_event/gentl_event.h"
#include "log_capture.h"
#include "test_producer_control.h"

namespace {

using namespace std::chrono_literals;
using gentl_event::event_manager;
using ctl_t = test_producer::control;

// A multiset, so that a test can tell one thread of a name from two. Linux keeps 15 characters of
// a thread name, which "evtRemoteDevice" just fills. A thread that ends during the listing adds an
// empty name, which matches no waiter.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string n;
    std::getline(in, n);
    names.insert(n);
  }
  return names;
}

// Polls every 2 ms and returns as soon as the condition holds, so the 30 s are spent only by a
// test that is about to fail.
bool eventually(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
    if (done()) return true;
    std::this_thread::sleep_for(2ms);
  }
  // One more look, for a condition that came true during the last sleep.
  return done();
}

const std::vector<std::string> waiter_names = {"evtError", "evtFeatureInv", "evtFeatureChg", "evtRemoteDevice",
                                               "evtModule"};

class events : public ::testing::Test {
 protected:
  void SetUp() override {
    // The control state and the captured log are shared by the tests, so both are reset before the
    // producer is opened.
    ctl.reset();
    test_log::clear();
    cti = std::make_shared<zentrova::cti>(TEST_PRODUCER_CTI);
    ASSERT_EQ(cti->TLOpen(&tl), GC_ERR_SUCCESS);
  }
  void TearDown() override {
    // The managers are locals of the test bodies and so are gone by now; their events have to be
    // unregistered while the handle is still open.
    cti->TLClose(tl);
    cti.reset();
  }
  // Waits until the five waiters block in the producer.
  void all_waiting() {
    ASSERT_TRUE(eventually([&] { return ctl.get("event_waiters") == 5; }));
  }
  // Guards seen: callbacks append to it on the waiter threads while the test thread reads it.
  std::mutex m;
  std::vector<std::string> seen;
  void note(const std::string& s) {
    std::lock_guard l(m);
    seen.push_back(s);
  }
  // Returns a copy, so a test can compare the notes without holding the lock.
  std::vector<std::string> notes() {
    std::lock_guard l(m);
    return seen;
  }
  ctl_t ctl{TEST_PRODUCER_CTI};
  async_model::cti_ptr cti;
  TL_HANDLE tl = nullptr;
};

// Two digits per byte, high half first: 0xab gives 10 and 11, so "ab".
std::string hex(const std::span<unsigned char>& s) {
  std::string out;
  for (unsigned char c : s) out += "0123456789abcdef"[c >> 4], out += "0123456789abcdef"[c & 15];
  return out;
}

TEST_F(events, each_waiter_decodes_its_event_type) {
  auto mgr = std::make_shared<event_manager>(cti, tl);
  // Type 1, the new buffer event, is left out because the manager has no waiter for it.
  for (int type : {0, 2, 3, 4, 5}) EXPECT_TRUE(mgr->waiting(type)) << type;
  mgr->appendError(
      [&](int code, const std::string_view& text) { note("error " + std::to_string(code) + " " + std::string(text)); });
  mgr->appendFeatureInvalidate([&](const std::string_view& name) {
    // Looks one byte past the view on purpose: the name has to be followed by a zero even when the
    // producer delivered none.
    note("inv " + std::string(name) + " " + std::to_string(name.size()) +
         (name.data()[name.size()] == 0 ? " z" : " !z"));
  });
  mgr->appendFeatureChange([&](const std::string_view& name, const std::string_view& value) {
    // A null data pointer tells a value that could not be read from one that is an empty string.
    note("chg " + std::string(name) + "=" + std::string(value) + (value.data() ? "" : " null"));
  });
  mgr->appendRemoteDevice(
      [&](uint64_t id, const std::span<unsigned char>& d) { note("rmt " + std::to_string(id) + " " + hex(d)); });
  mgr->appendModule([&](uint64_t id, const std::span<unsigned char>& d) {
    note("mod " + std::to_string(id) + " " + std::to_string(d.size()));
  });

  ctl_t::event e;
  e.id_type = INFO_DATATYPE_INT32, e.id = ctl_t::i32(-7), e.value_type = INFO_DATATYPE_STRING,
  e.value = ctl_t::z("boom");
  ASSERT_TRUE(ctl.post(tl, EVENT_ERROR, e));
  // Clears the value and its type left over from the error event.
  e = {};
  e.id_type = INFO_DATATYPE_STRING, e.id = ctl_t::z("Gain");
  ASSERT_TRUE(ctl.post(tl, EVENT_FEATURE_INVALIDATE, e));
  e.id = "Width";  // no terminator: read within its size, terminated for the view
  ASSERT_TRUE(ctl.post(tl, EVENT_FEATURE_INVALIDATE, e));
  // A value that is not available does not drop the event: the callback still runs, with a null
  // value ("chg Gain= null").
  e.id = ctl_t::z("Gain"), e.value_error = GC_ERR_NOT_AVAILABLE;
  ASSERT_TRUE(ctl.post(tl, EVENT_FEATURE_CHANGE, e));
  e.value_error = 0, e.value_type = INFO_DATATYPE_STRING, e.value = ctl_t::z("12");
  ASSERT_TRUE(ctl.post(tl, EVENT_FEATURE_CHANGE, e));
  e = {};
  e.id = ctl_t::u64(9), e.value = std::string("\x01\xab", 2);
  ASSERT_TRUE(ctl.post(tl, EVENT_REMOTE_DEVICE, e));
  // Here, too, the event arrives without its value: ID 2 with 0 bytes of data, noted as "mod 2 0".
  e.id = ctl_t::u64(2), e.value = "", e.value_error = GC_ERR_NOT_AVAILABLE;
  ASSERT_TRUE(ctl.post(tl, EVENT_MODULE, e));

  ASSERT_TRUE(eventually([&] { return notes().size() == 7; }));
  // The waiters run on threads of their own, so the order between event types is not fixed and the
  // notes are compared as a multiset.
  std::multiset<std::string> got(seen.begin(), seen.end());
  EXPECT_EQ(got, (std::multiset<std::string>{"error -7 boom", "inv Gain 4 z", "inv Width 5 z", "chg Gain= null",
                                             "chg Gain=12", "rmt 9 01ab", "mod 2 0"}));
  EXPECT_TRUE(test_log::records().empty() || test_log::count("ERROR", "") == 0);
}

// Events whose ID or value does not pass the checks are dropped without a word.
TEST_F(events, malformed_events_are_dropped_silently) {
  event_manager mgr(cti, tl);
  mgr.appendRemoteDevice([&](uint64_t id, const std::span<unsigned char>&) { note(std::to_string(id)); });
  mgr.appendError([&](int code, const std::string_view&) { note("e" + std::to_string(code)); });
  struct row {
    int type;
    ctl_t::event e;
  };
  std::vector<row> bad;
  ctl_t::event e;
  // Each row is a copy of e, and each step mends the fault of the row before while adding the
  // next, so every remote device row fails for one reason.
  e.id_type = INFO_DATATYPE_INT64, e.id = ctl_t::u64(1);
  bad.push_back({EVENT_REMOTE_DEVICE, e});  // wrong ID type
  e.id_type = INFO_DATATYPE_UINT64, e.id = ctl_t::i32(1);
  bad.push_back({EVENT_REMOTE_DEVICE, e});  // wrong ID size
  e.id = ctl_t::u64(1), e.value_error = GC_ERR_IO;
  bad.push_back({EVENT_REMOTE_DEVICE, e});  // value unreadable
  e.value_error = 0, e.value_type = INFO_DATATYPE_STRING;
  bad.push_back({EVENT_REMOTE_DEVICE, e});  // wrong value type
  e.value_type = INFO_DATATYPE_BUFFER, e.data_size = 4;
  bad.push_back({EVENT_REMOTE_DEVICE, e});  // data too short to identify
  ctl_t::event err;
  err.id_type = INFO_DATATYPE_INT32, err.id = ctl_t::u64(3), err.value_type = INFO_DATATYPE_STRING;
  bad.push_back({EVENT_ERROR, err});  // 8 bytes for a 4-byte ID
  for (const auto& r : bad) ASSERT_TRUE(ctl.post(tl, r.type, r.e));
  ctl_t::event good;
  good.id = ctl_t::u64(42);
  // Posted after the bad events, so its note shows that the remote device waiter got past them and
  // still works.
  ASSERT_TRUE(ctl.post(tl, EVENT_REMOTE_DEVICE, good));
  ASSERT_TRUE(eventually([&] { return !notes().empty(); }));
  // Six bad events and one good make 7. The error event goes through another waiter, so the note
  // of 42 alone would not show that it was fetched.
  EXPECT_TRUE(eventually([&] { return ctl.get("module_events_delivered") == 7; }));
  EXPECT_EQ(notes(), std::vector<std::string>{"42"});
  EXPECT_EQ(test_log::count("ERROR", ""), 0);
}

TEST_F(events, a_zero_maximum_size_starts_at_1024_and_grows) {
  ctl.set("event_size_max", 0);
  event_manager mgr(cti, tl);
  mgr.appendModule([&](uint64_t id, const std::span<unsigned char>& d) {
    note(std::to_string(id) + ":" + std::to_string(d.size()));
  });
  // Lets the five waiters make their first EventGetData call before the count is taken, so that
  // these calls are not mistaken for growth steps.
  all_waiting();
  const int64_t before = ctl.calls("EventGetData");
  ctl_t::event e;
  // 3000 bytes fit neither 1024 nor 2048, so the buffer has to double twice, to 4096. The callback
  // still sees the size of the value alone, 1 byte.
  e.id = ctl_t::u64(0), e.data_size = 3000, e.value = "v";
  ASSERT_TRUE(ctl.post(tl, EVENT_MODULE, e));
  ASSERT_TRUE(eventually([&] { return !notes().empty(); }));
  EXPECT_EQ(notes()[0], "0:1");
  EXPECT_GE(ctl.calls("EventGetData") - before, 3);  // 1024, 2048, 4096 (and the next wait)
}

// Covers two producers: one told to refuse each type, and a second library. In both cases there is
// no waiting type, no thread and no error in the log.
TEST_F(events, refused_registrations_start_nothing_and_say_nothing) {
  for (bool partial : {false, true}) {
    SCOPED_TRACE(partial);
    std::shared_ptr<event_manager> mgr;
    async_model::cti_ptr other;
    if (partial) {
      other = std::make_shared<zentrova::cti>(TEST_PRODUCER_PARTIAL_CTI);
      mgr = std::make_shared<event_manager>(other, tl);
    } else {
      for (int t : {0, 2, 3, 4, 5}) ctl.set("refuse_event." + std::to_string(t), 1);
      mgr = std::make_shared<event_manager>(cti, tl);
    }
    for (int t : {0, 2, 3, 4, 5}) EXPECT_FALSE(mgr->waiting(t));
    // Callbacks can be added and removed without a waiter. The handle is not null, and the error
    // count of 0 below shows that unregister knew it.
    const auto h = mgr->appendModule([](uint64_t, const std::span<unsigned char>&) {});
    EXPECT_NE(h, nullptr);
    mgr->unregister(h);
    for (const auto& n : waiter_names) EXPECT_EQ(thread_names().count(n), 0u) << n;
    EXPECT_EQ(test_log::count("ERROR", ""), 0);
  }
}

TEST_F(events, other_registration_failures_and_wait_failures_are_logged) {
  ctl.fail_after("GCRegisterEvent", 1, GC_ERR_IO, "event source gone", 1);  // the second: feature invalidate
  event_manager mgr(cti, tl);
  EXPECT_FALSE(mgr.waiting(EVENT_FEATURE_INVALIDATE));
  EXPECT_TRUE(mgr.waiting(EVENT_MODULE));
  EXPECT_EQ(test_log::count("ERROR", "register event 2 failed event source gone"), 1);
  // The four remaining waiters must be blocked before the failure is set; one still on its way
  // into EventGetData could run into it in place of evtModule.
  ASSERT_TRUE(eventually([&] { return ctl.get("event_waiters") == 4; }));
  ctl.fail("EventGetData", GC_ERR_IO, "", 1);
  ctl_t::event e;
  e.id = ctl_t::u64(0);
  ASSERT_TRUE(ctl.post(tl, EVENT_MODULE, e));  // wakes evtModule, whose next wait fails
  EXPECT_TRUE(eventually([&] { return test_log::count("ERROR", "waiting for event ") == 1; }));
  // The bools add up as 0 or 1: module has stopped, the three others go on, which gives 3. Feature
  // invalidate is not in the sum because it never started.
  EXPECT_TRUE(eventually([&] {
    return mgr.waiting(EVENT_MODULE) + mgr.waiting(EVENT_REMOTE_DEVICE) + mgr.waiting(EVENT_ERROR) +
               mgr.waiting(EVENT_FEATURE_CHANGE) ==
           3;
  }));
}

TEST_F(events, callbacks_run_in_registration_order_and_exceptions_are_caught) {
  event_manager mgr(cti, tl);
  mgr.appendModule([&](uint64_t id, const std::span<unsigned char>&) { note("A" + std::to_string(id)); });
  // Throws between the two noting callbacks: B1 shows that the rest of the list still runs, A2
  // that the waiter lives on to the next event.
  mgr.appendModule([&](uint64_t, const std::span<unsigned char>&) { throw std::runtime_error("bad receiver"); });
  mgr.appendModule([&](uint64_t id, const std::span<unsigned char>&) { note("B" + std::to_string(id)); });
  ctl_t::event e;
  for (uint64_t id : {1, 2}) {
    e.id = ctl_t::u64(id);
    ASSERT_TRUE(ctl.post(tl, EVENT_MODULE, e));
  }
  // Two events times two noting callbacks make 4 notes. All of them come from one waiter, so here
  // the exact order can be compared.
  ASSERT_TRUE(eventually([&] { return notes().size() == 4; }));
  EXPECT_EQ(notes(), (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
  EXPECT_EQ(test_log::count("ERROR", "evtModule callback failed: bad receiver"), 2);
}

TEST_F(events, unregister_twice_logs_the_second) {
  event_manager mgr(cti, tl);
  const auto h = mgr.appendFeatureChange([](const std::string_view&, const std::string_view&) {});
  mgr.unregister(h);
  EXPECT_EQ(test_log::count("ERROR", "unregister Invalid event handle"), 0);
  mgr.unregister(h);
  // The text ends in "0x" because the handle is logged as a pointer, in hex.
  EXPECT_EQ(test_log::count("ERROR", "unregister Invalid event handle 0x"), 1);
}

TEST_F(events, destruction_wakes_all_five_waiters_module_first) {
  {
    event_manager mgr(cti, tl);
    all_waiting();
    const auto names = thread_names();
    for (const auto& n : waiter_names) EXPECT_EQ(names.count(n), 1u) << n;
  }
  // Checked without polling: the destructor must not return before the five threads have ended.
  for (const auto& n : waiter_names) EXPECT_EQ(thread_names().count(n), 0u) << n;
  EXPECT_EQ(ctl.get("event_waiters"), 0);
  // Read digit by digit, the number lists the event types in the order they were unregistered: 5,
  // 4, 3, 2, 0.
  EXPECT_EQ(ctl.get("unregister_order"), 54320);  // module, remote device, change, invalidate, error
  EXPECT_EQ(test_log::count("ERROR", ""), 0);
}

TEST_F(events, stop_during_a_slow_callback_lets_it_finish) {
  // Declared before the manager, so both flags outlive the callback that writes them.
  std::atomic<bool> inside{false}, finished{false};
  auto mgr = std::make_unique<event_manager>(cti, tl);
  mgr->appendModule([&](uint64_t, const std::span<unsigned char>&) {
    inside = true;
    std::this_thread::sleep_for(200ms);
    finished = true;
  });
  ctl_t::event e;
  e.id = ctl_t::u64(0);
  ASSERT_TRUE(ctl.post(tl, EVENT_MODULE, e));
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  // Runs the destructor while the callback sleeps. finished is then checked without polling, so
  // the reset has to wait for the callback to return.
  mgr.reset();
  EXPECT_TRUE(finished);
  EXPECT_EQ(thread_names().count("evtModule"), 0u);
}

// A thread cannot join itself, so a manager destroyed on a waiter's thread has to let that thread
// run out on its own. The callback also sets dropped after the manager is gone, so it must stay
// alive until it returns.
TEST_F(events, the_last_reference_may_go_inside_a_callback) {
  auto mgr = std::make_shared<event_manager>(cti, tl);
  std::shared_ptr<event_manager> holder = mgr;
  std::atomic<bool> dropped{false};
  mgr->appendModule([&](uint64_t, const std::span<unsigned char>&) {
    holder.reset();  // the waiter destroys itself on its own thread
    dropped = true;
  });
  ctl_t::event e;
  e.id = ctl_t::u64(0);
  // Leaves holder as the only owner before the event is posted, so the reset in the callback is
  // sure to be the last one.
  mgr.reset();
  ASSERT_TRUE(ctl.post(tl, EVENT_MODULE, e));
  ASSERT_TRUE(eventually([&] { return dropped.load(); }));
  // Polled, because the thread ends some time after the callback has set dropped.
  EXPECT_TRUE(eventually([&] { return thread_names().count("evtModule") == 0; }));
  // All five events have to be unregistered before TearDown closes the module.
  EXPECT_TRUE(eventually([&] { return ctl.get("module_events_unregistered") == 5; }));
}

}  // namespace

int main(int argc, char** argv) { return test_log::run_all(argc, argv, "gentl_event_test"); }
