// The device's link events: registration codes, the lost-camera watch and its
// records (on a fake link and on the emulated card's link-status word), the
// online watch, and the joins at unregistration and close.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <deque>

#include "cl_producer/link_events.hpp"
#include "cl_one.hpp"
#include "emu_card.hpp"
#include "fake_stream.hpp"
#include "vantix_cl/cl_emu_test.hpp"

using namespace acqtest;
using clwin::device_link_events;
using clwin::lost_camera_record;

namespace {

// Stands in for the device behind the link events. The overrides may run on a watch's thread while
// the test thread calls the accessors, so the queue, the counters and the lines share one mutex,
// and the accessors return copies rather than references.
class fake_device : public clwin::link_event_device {
 public:
  std::atomic<int> status{0};
  // When set, it replaces status as the source of the link status. It has no lock, so a test sets
  // it before registering a watch.
  std::function<int()> status_source;

  std::vector<lost_camera_record> records() {
    std::lock_guard lock(m_);
    return {queue_.begin(), queue_.end()};
  }
  std::size_t notified() {
    std::lock_guard lock(m_);
    return notified_;
  }
  std::size_t recycled() {
    std::lock_guard lock(m_);
    return recycled_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(m_);
    return lines_;
  }
  // Nothing takes records out of the queue, so this counts every record stored so far.
  std::size_t unread() {
    std::lock_guard lock(m_);
    return queue_.size();
  }

  void* handle() override { return this; }
  std::string serial() override { return "ZJ2403-0003"; }
  int link_status() override { return status_source ? status_source() : status.load(); }
  // A constant clock lets a test compare a record's stamp exactly.
  std::uint64_t now_ns() override { return 123456789; }
  // Room for four records: the fifth call finds four in the queue, returns -1004 and stores
  // nothing.
  int put_lost_record(const lost_camera_record& record, unsigned) override {
    std::lock_guard lock(m_);
    if (queue_.size() >= 4) return -1004;
    queue_.push_back(record);
    return 0;
  }
  void notify_lost() override {
    std::lock_guard lock(m_);
    ++notified_;
  }
  bool online_queue_exists() override { return true; }
  void recycle_online_records() override {
    std::lock_guard lock(m_);
    ++recycled_;
  }
  // Keeps the level in front of the text, so level 4 with "x" is stored as "4 x"; a newline at the
  // end of the text stays.
  void log(unsigned level, const char*, int, const char* text) override {
    std::lock_guard lock(m_);
    lines_.push_back(std::to_string(level) + " " + text);
  }

 private:
  std::mutex m_;
  std::deque<lost_camera_record> queue_;
  std::size_t notified_ = 0, recycled_ = 0;
  std::vector<std::string> lines_;
};

struct link_events_fixture : ::testing::Test {
  // Declared before events, which holds on to it: members are destroyed in reverse order, so the
  // device outlives the link events.
  fake_device device;
  device_link_events events{device};

  // The line expected for a lost camera, in the form fake_device::log stores it. The pointer is
  // the same address that handle() returns.
  std::string offline_line(int status) {
    char text[160];
    std::snprintf(text, sizeof text, "4 [SN:ZJ2403-0003][offline] HDev:0x%p lost camera, link status:%d\n",
                  static_cast<void*>(&device), status);
    return text;
  }
};

}  // namespace

TEST_F(link_events_fixture, RegistrationCodes) {
  struct row {
    gentl::handle_kind kind;
    std::int32_t id;
    int want;
  };
  // The rows run in order on one object, so the order matters: 4003 is accepted once and gives
  // -1004 the second time, while 4001 is still accepted after that.
  for (const row& r :
       {row{gentl::kind_stream, 4003, -1003}, row{gentl::kind_interface, 4001, -1003},
        row{gentl::kind_device, 4002, -1003}, row{gentl::kind_device, 4005, -1003},
        row{gentl::kind_device, 4006, -1003}, row{gentl::kind_device, 4004, 0}, row{gentl::kind_device, 4003, 0},
        row{gentl::kind_device, 4003, -1004}, row{gentl::kind_device, 4001, 0}})
    EXPECT_EQ(events.register_event(r.kind, r.id), r.want) << r.kind << " " << r.id;
  EXPECT_TRUE(events.registered_4004());
  EXPECT_TRUE(events.watching(4003));
  EXPECT_TRUE(events.watching(4001));
  EXPECT_EQ(events.unregister_event(gentl::kind_stream, 4003), -1003);
  EXPECT_EQ(events.unregister_event(gentl::kind_device, 4002), -1003);
  EXPECT_EQ(events.unregister_event(gentl::kind_device, 4004), 0);
  EXPECT_FALSE(events.registered_4004());
  EXPECT_EQ(events.event_queue_ready(), 0);
}

TEST_F(link_events_fixture, UnregisteringEndsTheWatch) {
  ASSERT_EQ(events.register_event(gentl::kind_device, 4003), 0);
  ASSERT_EQ(events.register_event(gentl::kind_device, 4001), 0);
  EXPECT_EQ(events.unregister_event(gentl::kind_device, 4003), 0);
  EXPECT_FALSE(events.watching(4003));
  EXPECT_EQ(events.unregister_event(gentl::kind_device, 4003), 0);  // not running: 0
  EXPECT_EQ(events.unregister_event(gentl::kind_device, 4001), 0);
  EXPECT_FALSE(events.watching(4001));
  // Registered again, the watch runs again.
  EXPECT_EQ(events.register_event(gentl::kind_device, 4003), 0);
  EXPECT_TRUE(events.watching(4003));
}

TEST_F(link_events_fixture, AWatchThatCannotStartIsRefusedAndCanBeRegisteredLater) {
  // The refusal is static and used up by one start: the next registration fails with -1001, and
  // the one after it succeeds. That success also shows that the failed attempt did not leave the
  // id registered, which would give -1004.
  device_link_events::refuse_next_watch_start();
  EXPECT_EQ(events.register_event(gentl::kind_device, 4003), -1001);
  EXPECT_FALSE(events.watching(4003));
  EXPECT_EQ(events.register_event(gentl::kind_device, 4003), 0);
  device_link_events::refuse_next_watch_start();
  EXPECT_EQ(events.register_event(gentl::kind_device, 4001), -1001);
  EXPECT_EQ(events.register_event(gentl::kind_device, 4001), 0);
}

TEST_F(link_events_fixture, NoRecordWhileTheCameraIsNotOnline) {
  // The status is already non-zero, but the online flag was never set, and a loss is reported only
  // for a camera that was online.
  device.status = 1;
  ASSERT_EQ(events.register_event(gentl::kind_device, 4003), 0);
  std::this_thread::sleep_for(1200ms);  // two turns of the watch
  EXPECT_TRUE(device.records().empty());
  EXPECT_TRUE(device.lines().empty());
}

TEST_F(link_events_fixture, ADroppedLinkGivesOneRecordAndClearsTheFlag) {
  ASSERT_EQ(events.register_event(gentl::kind_device, 4003), 0);
  // The flag goes up while the status is still 0, so the later change to 5 is what the watch
  // reports.
  events.set_camera_online(true);
  device.status = 5;
  // The checks below follow at once, so they rely on the flag being cleared, the record stored and
  // the online records recycled by the time notify_lost is called.
  ASSERT_TRUE(eventually([&] { return device.notified() == 1; }));
  EXPECT_FALSE(events.camera_online());
  const auto records = device.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].stamp_ns, 123456789u);
  EXPECT_EQ(records[0].device, reinterpret_cast<std::uintptr_t>(&device));
  EXPECT_EQ(records[0].link_status, 5);
  for (std::uint8_t b : records[0].zero) EXPECT_EQ(b, 0);
  EXPECT_EQ(device.recycled(), 1u);
  std::this_thread::sleep_for(1200ms);  // the flag stays clear: no second record
  EXPECT_EQ(device.records().size(), 1u);
  EXPECT_EQ(device.lines(), std::vector<std::string>{offline_line(5)});
}

TEST_F(link_events_fixture, AFifthUnreadRecordIsDroppedButTheFlagIsCleared) {
  ASSERT_EQ(events.register_event(gentl::kind_device, 4003), 0);
  device.status = 1;
  // The status stays 1, so each raising of the flag counts as a new loss. The wait is on log lines
  // because the fifth loss is logged but not notified: five lines, four records, four
  // notifications.
  for (std::size_t n = 1; n <= 5; ++n) {
    events.set_camera_online(true);
    ASSERT_TRUE(eventually([&] { return device.lines().size() == n; })) << n;
    EXPECT_FALSE(events.camera_online());
  }
  EXPECT_EQ(device.unread(), 4u);
  EXPECT_EQ(device.notified(), 4u);
  EXPECT_EQ(device.lines().back(), offline_line(1));
}

TEST_F(link_events_fixture, CloseJoinsBothWatches) {
  ASSERT_EQ(events.register_event(gentl::kind_device, 4003), 0);
  ASSERT_EQ(events.register_event(gentl::kind_device, 4001), 0);
  ASSERT_EQ(events.register_event(gentl::kind_device, 4004), 0);
  // Raised so that the check after close shows the flag being cleared as well.
  events.set_camera_online(true);
  events.close();
  EXPECT_FALSE(events.watching(4003));
  EXPECT_FALSE(events.watching(4001));
  EXPECT_FALSE(events.registered_4004());
  EXPECT_FALSE(events.camera_online());
}

// Registration and unregistration from several threads while the link flaps.
TEST_F(link_events_fixture, RegisterAndUnregisterFromManyThreads) {
  std::atomic<bool> done{false};
  std::thread flapper([&] {
    int s = 0;
    while (!done) {
      // Status alternates 0, 1, 0, 1 while the flag is raised each time, so a running watch keeps
      // finding new losses during the calls below.
      device.status = (s++ % 2);
      events.set_camera_online(true);
      std::this_thread::sleep_for(3ms);
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int k = 0; k < 40; ++k) {
        // The remainder by 3 picks the id and the parity picks the call, so six sums in a row
        // cover both calls on both ids: 0 unregisters 4001, 3 registers it, 1 and 5 register 4003,
        // 2 and 4 unregister it. The results depend on how the threads interleave and are not
        // checked.
        const std::int32_t id = (k + t) % 3 == 0 ? 4001 : 4003;
        if ((k + t) % 2)
          events.register_event(gentl::kind_device, id);
        else
          events.unregister_event(gentl::kind_device, id);
      }
    });
  for (auto& c : callers) c.join();
  done = true;
  // The flapper ends before close, since it could otherwise raise the online flag again
  // afterwards.
  flapper.join();
  // Which watches are still registered here varies from run to run; close has to end them all.
  events.close();
  EXPECT_FALSE(events.watching(4003));
  EXPECT_FALSE(events.watching(4001));
}

// The lost-camera watch on the emulated card: the link-status word of link 0
// goes non-zero when the test drops the link.
TEST(LinkEventsEmulated, ADroppedLinkOnTheCardGivesARecord) {
  use_cl_one();
  {
    // Declared first in the block, so the card outlives the device whose status_source refers to
    // it and the events that poll it.
    emu_card card;
    ASSERT_TRUE(card.ready());
    fake_device device;
    device.status_source = [&card] { return card.link_status(); };
    device_link_events events(device);
    ASSERT_EQ(card.link_status(), 0);
    ASSERT_EQ(events.register_event(gentl::kind_device, 4003), 0);
    events.set_camera_online(true);
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(device.records().empty());  // online: nothing
    ASSERT_TRUE(vcl::test::drop_link(0, 0, true));
    ASSERT_TRUE(eventually([&] { return device.notified() == 1; }));
    const auto records = device.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].link_status, 0);
    // Compared with a fresh reading, so this must come before the link is restored, when the word
    // returns to 0.
    EXPECT_EQ(records[0].link_status, card.link_status());
    EXPECT_FALSE(events.camera_online());
    ASSERT_TRUE(vcl::test::drop_link(0, 0, false));
    EXPECT_EQ(card.link_status(), 0);
    events.close();
  }
  // Runs after the block has destroyed the events, the device and the card, so none of them is in
  // use during the reset.
  vcl::test::reset();
}
