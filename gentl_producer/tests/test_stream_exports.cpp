// The exported stream and event calls on a stream hung into the module tree
// by hand (system, interface, device entry), over the emulated card.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "gentl_modules.h"
#include "gentl_state.h"
#include "stream_fixture.h"
#include "temp_dir.h"

namespace {

// Clears the device's stream entry when the stream closes, as the device does.
struct tree_device : scripted_device {
  // Stays null until SetUp points it at the tree device's stream_list; while null, the override
  // below does just the base class part.
  std::vector<stream_entry>* streams = nullptr;
  // The entry stays in the vector with an empty owner, so the positions of other entries do not
  // shift and destroying the device later finds nothing to delete for this one. An index that is
  // negative or past the end leaves the list alone.
  void zero_handle_by_index(int32_t index) override {
    scripted_device::zero_handle_by_index(index);
    // The closing stream is freed by DSClose, not by its entry.
    if (streams && index >= 0 && static_cast<size_t>(index) < streams->size()) (void)(*streams)[index].module.release();
  }
};

// Builds the tree from the leaf up and hands each object to the entry above it: the stream to the
// device's list, the device to the interface's, the interface to the system's. After SetUp, iface,
// dev and ds are plain aliases that own nothing.
class stream_exports : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GCInitLib(), 0);
    ASSERT_EQ(TLOpen(&tl), 0);
    ASSERT_TRUE(ctx.open_card(0));
    device.ctx = &ctx;
    auto* system = static_cast<CTLSystem*>(tl);
    iface = new CGentlInterface();
    dev = new CGentlDevice();
    auto* stream = new CGentlDataStream();
    // The stream is given the addresses of fixture members, which outlive it: TearDown drops the
    // tree before the members are destroyed.
    ASSERT_TRUE(stream->open("stream0", &ctx, &desc, &device));
    ds = stream;
    // This is the first entry, so the stream sits at index 0, the value closed_index is checked
    // against after DSClose.
    dev->stream_list.push_back(stream_entry{"", 0, stream_entry::owner(stream)});
    device.streams = &dev->stream_list;
    iface->device_list.push_back(device_entry{"", 0, device_entry::owner(dev)});
    system->interface_list.push_back(interface_entry{"", 0, interface_entry::owner(iface)});
  }
  void TearDown() override {
    // The hand-built interface is no opened one: take the tree down here
    // (the device frees a stream still open).
    auto* system = static_cast<CTLSystem*>(tl);
    // Its entry owns it, its devices and their streams.
    auto& list = system->interface_list;
    // Looks for the entry by pointer, so other interfaces in the list stay. The loop must end
    // right after erase, because erasing invalidates the iterator.
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->module.get() == iface) {
        list.erase(it);
        break;
      }
    }
    // Closing runs in the reverse order of SetUp: the tree is already gone, then the system, then
    // the library, and last the card that the stream was using.
    EXPECT_EQ(TLClose(tl), 0);
    EXPECT_EQ(GCCloseLib(), 0);
    ctx.release();
  }
  // Buffers are sized from the payload the stream itself reports, so the stream must be open. The
  // size variable goes in as the room available for the answer, here the width of a size_t.
  void announce_and_queue(int n) {
    size_t payload = 0, size = sizeof payload;
    INFO_DATATYPE type = 0;
    ASSERT_EQ(DSGetInfo(ds, STREAM_INFO_PAYLOAD_SIZE, &type, &payload, &size), 0);
    EXPECT_EQ(type, INFO_DATATYPE_SIZET);
    for (int i = 0; i < n; ++i) {
      BUFFER_HANDLE b = nullptr;
      ASSERT_EQ(DSAllocAndAnnounceBuffer(ds, payload, nullptr, &b), 0);
      ASSERT_EQ(DSQueueBuffer(ds, b), 0);
      bufs.push_back(b);
    }
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  temp_env env;
  TL_HANDLE tl = nullptr;
  card_link ctx;
  // The device object the stream was opened with and calls back. It is separate from dev, which is
  // the tree's device and holds the entry list.
  tree_device device;
  stream_descriptor desc;
  CGentlInterface* iface = nullptr;
  CGentlDevice* dev = nullptr;
  DS_HANDLE ds = nullptr;
  std::vector<BUFFER_HANDLE> bufs;
};

// The calls build on each other: one registration is made, refused a second time, removed, and
// made again, so moving a line changes the code that the next one returns.
TEST_F(stream_exports, register_codes) {
  EVENT_HANDLE ev = nullptr, again = nullptr;
  EXPECT_EQ(GCRegisterEvent(nullptr, EVENT_NEW_BUFFER, &ev), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(GCRegisterEvent(ds, EVENT_ERROR, &ev), GC_ERR_NOT_IMPLEMENTED);
  // A valid handle of the wrong kind of module gives a different code from the null handle above.
  EXPECT_EQ(GCRegisterEvent(dev, EVENT_NEW_BUFFER, &ev), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(GCRegisterEvent(ds, EVENT_NEW_BUFFER, nullptr), GC_ERR_INVALID_PARAMETER);
  ASSERT_EQ(GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  EXPECT_EQ(GCRegisterEvent(ds, EVENT_NEW_BUFFER, &again), GC_ERR_RESOURCE_IN_USE);
  // Unregistering this event succeeds although it was never registered, while the two calls below
  // fail with two different codes. EVENT_ERROR also answers differently here than it did on
  // registering.
  EXPECT_EQ(GCUnregisterEvent(ds, EVENT_REMOTE_DEVICE), 0);
  EXPECT_EQ(GCUnregisterEvent(ds, 2), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(GCUnregisterEvent(ds, EVENT_ERROR), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(GCUnregisterEvent(ds, EVENT_NEW_BUFFER), 0);
  EXPECT_EQ(GCUnregisterEvent(ds, EVENT_NEW_BUFFER), GC_ERR_NOT_AVAILABLE);  // nothing registered any more
  char data[16];
  size_t size = sizeof data;
  EXPECT_EQ(EventGetData(ev, data, &size, 0), GC_ERR_INVALID_HANDLE);  // no longer registered
  EXPECT_EQ(EventKill(ev), GC_ERR_INVALID_HANDLE);
  ASSERT_EQ(GCRegisterEvent(ds, EVENT_NEW_BUFFER, &again), 0);
  // The stream gives out the same handle again, so a handle kept from the first registration works
  // once more after being refused in between.
  EXPECT_EQ(again, ev);
  // No buffer was announced and the timeout is 0, so the call returns at once with a timeout
  // instead of waiting.
  EXPECT_EQ(EventGetData(ev, data, &size, 0), GC_ERR_TIMEOUT);
  EXPECT_EQ(EventFlush(ev), 0);
}

TEST_F(stream_exports, grab_through_events_and_a_refused_call_loses_nothing) {
  announce_and_queue(3);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  ASSERT_EQ(DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  bool8_t grabbing = 0;
  size_t size = sizeof grabbing;
  EXPECT_EQ(DSGetInfo(ds, STREAM_INFO_IS_GRABBING, nullptr, &grabbing, &size), 0);
  EXPECT_TRUE(grabbing);
  // Wait until a buffer is filled, then ask for it with no place to put it.
  size_t waiting = 0;
  // Polls at most 400 times with 5 ms between, about two seconds, and stops once at least one
  // buffer waits.
  for (int i = 0; i < 400 && waiting == 0; ++i) {
    size = sizeof waiting;
    DSGetInfo(ds, STREAM_INFO_NUM_AWAIT_DELIVERY, nullptr, &waiting, &size);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(waiting, 0u);
  size = 16;
  EXPECT_EQ(EventGetData(ev, nullptr, &size, 0), GC_ERR_INVALID_PARAMETER);
  EVENT_NEW_BUFFER_DATA data{};
  // Eight bytes cannot hold the event data; the refused call writes the needed 16 back into size,
  // which is why size is set again before later calls.
  size = 8;
  EXPECT_EQ(EventGetData(ev, &data, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 16u);
  size_t after = 0;
  size = sizeof after;
  DSGetInfo(ds, STREAM_INFO_NUM_AWAIT_DELIVERY, nullptr, &after, &size);
  // At least, not equal: acquisition is still running and may have delivered more buffers between
  // the two readings.
  EXPECT_GE(after, waiting);  // nothing was taken by the refused calls
  uint64_t last_id = 0;
  // Twenty frames pass through three buffers, so each one must be queued again at the end of its
  // round or the stream runs out.
  for (int i = 0; i < 20; ++i) {
    size = sizeof data;
    ASSERT_EQ(EventGetData(ev, &data, &size, 5000), 0);
    uint64_t id = 0;
    size = sizeof id;
    ASSERT_EQ(DSGetBufferInfo(ds, data.BufferHandle, BUFFER_INFO_FRAMEID, nullptr, &id, &size), 0);
    // Counting starts from 0, so the first frame taken must have id 1. Had a refused call above
    // swallowed a buffer, the sequence would start later or show a gap.
    EXPECT_EQ(id, last_id + 1);
    last_id = id;
    // The event's data through EventGetDataInfo: the buffer and its user pointer.
    void* p = nullptr;
    INFO_DATATYPE type = 0;
    size = sizeof p;
    ASSERT_EQ(EventGetDataInfo(ev, &data, sizeof data, EVENT_DATA_ID, &type, &p, &size), 0);
    EXPECT_EQ(p, data.BufferHandle);
    EXPECT_EQ(type, INFO_DATATYPE_PTR);
    size = sizeof p;
    ASSERT_EQ(EventGetDataInfo(ev, &data, sizeof data, EVENT_DATA_VALUE, &type, &p, &size), 0);
    EXPECT_EQ(p, data.pUserPointer);
    ASSERT_EQ(DSQueueBuffer(ds, data.BufferHandle), 0);
  }
  EXPECT_EQ(DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), 0);
  // What the event counted, and a flush that leaves nothing to take.
  INFO_DATATYPE type = 0;
  size_t left = 0;
  size = sizeof left;
  // Read after the stop, so that no new frame changes the count before it is compared with the
  // event's own.
  ASSERT_EQ(DSGetInfo(ds, STREAM_INFO_NUM_AWAIT_DELIVERY, nullptr, &left, &size), 0);
  uint64_t fired = 0;
  size = sizeof fired;
  ASSERT_EQ(EventGetInfo(ev, EVENT_NUM_FIRED, &type, &fired, &size), 0);
  // With two buffers still waiting, for example, the event must have fired 22 times.
  EXPECT_EQ(fired, 20u + left);  // taken, and delivered but not taken yet
  EXPECT_EQ(type, INFO_DATATYPE_UINT64);
  int32_t kind = 0;
  size = sizeof kind;
  ASSERT_EQ(EventGetInfo(ev, EVENT_EVENT_TYPE, &type, &kind, &size), 0);
  EXPECT_EQ(kind, EVENT_NEW_BUFFER);
  size_t largest = 0;
  size = sizeof largest;
  ASSERT_EQ(EventGetInfo(ev, EVENT_SIZE_MAX, &type, &largest, &size), 0);
  EXPECT_EQ(largest, 16u);
  size_t in_queue = 0, awaiting = 0;
  size = sizeof in_queue;
  ASSERT_EQ(EventGetInfo(ev, EVENT_NUM_IN_QUEUE, &type, &in_queue, &size), 0);
  size = sizeof awaiting;
  ASSERT_EQ(DSGetInfo(ds, STREAM_INFO_NUM_AWAIT_DELIVERY, nullptr, &awaiting, &size), 0);
  // The event and the stream must report the same number of waiting buffers.
  EXPECT_EQ(in_queue, awaiting);
  ASSERT_EQ(EventFlush(ev), 0);
  size = sizeof in_queue;
  ASSERT_EQ(EventGetInfo(ev, EVENT_NUM_IN_QUEUE, &type, &in_queue, &size), 0);
  EXPECT_EQ(in_queue, 0u);
  size = sizeof data;
  EXPECT_EQ(EventGetData(ev, &data, &size, 0), GC_ERR_TIMEOUT);
  EXPECT_EQ(EventGetInfo(ev, 77, &type, &in_queue, &size), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(EventGetInfo(nullptr, EVENT_NUM_FIRED, &type, &fired, &size), GC_ERR_INVALID_HANDLE);
  // Eight bytes of event data are fewer than the 16 a record takes, so the call is refused; fired
  // merely serves as a place for the answer.
  EXPECT_EQ(EventGetDataInfo(ev, &data, 8, EVENT_DATA_ID, &type, &fired, &size), GC_ERR_INVALID_PARAMETER);
  // Every announced buffer by index, then an index past them.
  std::set<BUFFER_HANDLE> handles;
  for (uint32_t i = 0; i < 3; ++i) {
    BUFFER_HANDLE b = nullptr;
    ASSERT_EQ(DSGetBufferID(ds, i, &b), 0);
    handles.insert(b);
  }
  // The set drops duplicates, so a size of 3 shows that the three indices gave three different
  // handles.
  EXPECT_EQ(handles.size(), 3u);
  BUFFER_HANDLE past = reinterpret_cast<BUFFER_HANDLE>(0x42);
  EXPECT_EQ(DSGetBufferID(ds, 3, &past), GC_ERR_INVALID_INDEX);
  // The marker value set beforehand shows that a failed lookup does not touch the output.
  EXPECT_EQ(past, reinterpret_cast<BUFFER_HANDLE>(0x42));
  EXPECT_EQ(DSGetBufferID(ds, 0, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(DSStopAcquisition(ds, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_BUSY);
  DEV_HANDLE parent = nullptr;
  EXPECT_EQ(DSGetParentDev(ds, &parent), 0);
  // The parent is the object passed to open, not the CGentlDevice whose list holds the stream.
  EXPECT_EQ(parent, static_cast<void*>(&device));
}

TEST_F(stream_exports, kill_and_close_while_a_consumer_waits) {
  announce_and_queue(2);
  EVENT_HANDLE ev = nullptr;
  ASSERT_EQ(GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  // Starts at 1, which is neither success nor the expected abort code, so a result that was never
  // stored would show.
  std::atomic<GC_ERROR> rc{1};
  std::thread waiter([&] {
    EVENT_NEW_BUFFER_DATA d{};
    size_t size = sizeof d;
    rc = EventGetData(ev, &d, &size, GENTL_INFINITE);
  });
  // Gives the thread time to enter the wait. Acquisition has not started, so no buffer can end
  // that wait and the kill has to.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(EventKill(ev), 0);
  waiter.join();
  EXPECT_EQ(rc.load(), GC_ERR_ABORT);
  EVENT_NEW_BUFFER_DATA d{};
  size_t size = sizeof d;
  // A kill lasts: a later call on the same registration aborts too, rather than waiting out its
  // 1000 ms.
  EXPECT_EQ(EventGetData(ev, &d, &size, 1000), GC_ERR_ABORT);

  // Registered again; a consumer waits for ever while the stream is closed
  // under it, acquisition running and starved of buffers.
  ASSERT_EQ(GCUnregisterEvent(ds, EVENT_NEW_BUFFER), 0);
  // Registering anew clears the killed state; otherwise the second consumer would abort at once.
  ASSERT_EQ(GCRegisterEvent(ds, EVENT_NEW_BUFFER, &ev), 0);
  ASSERT_EQ(DSStartAcquisition(ds, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE), 0);
  rc = 1;
  std::thread waiter2([&] {
    EVENT_NEW_BUFFER_DATA x{};
    GC_ERROR r = 0;
    // Takes the filled buffers without queueing them again. With two announced, the loop soon
    // blocks in an endless wait that the close must break.
    do {
      size_t s = sizeof x;
      r = EventGetData(ev, &x, &s, GENTL_INFINITE);
    } while (r == 0);
    rc = r;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Closing has to wake the waiting consumer, otherwise the join below would never return.
  EXPECT_EQ(DSClose(ds), 0);
  waiter2.join();
  EXPECT_EQ(rc.load(), GC_ERR_ABORT);
  EXPECT_EQ(device.closed_index, 0);
  // After the close both the event handle and the stream handle are refused, even though the test
  // still holds their values.
  EXPECT_EQ(EventGetData(ev, &d, &size, 0), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(DSClose(ds), GC_ERR_INVALID_HANDLE);
}

}  // namespace
