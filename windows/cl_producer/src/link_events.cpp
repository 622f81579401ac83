// The device's link events and their watch threads. A watch sleeps its turns
// on a condition variable, so unregistering ends it at once instead of after
// the rest of a 500 ms sleep; the joins happen outside every lock.
#include "cl_producer/link_events.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>

#include "zt_gentl_api.h"

namespace clwin {
namespace {

// One-shot switch shared by every device_link_events object: the next start_watch swaps it back to
// false, so exactly one start is refused and the following one works normally.
std::atomic<bool> g_refuse_watch{false};

}  // namespace

void device_link_events::refuse_next_watch_start() { g_refuse_watch = true; }

int device_link_events::event_queue_ready() { return device_.online_queue_exists() ? 0 : GC_ERR_NOT_INITIALIZED; }

void device_link_events::set_camera_online(bool online) {
  std::lock_guard lock(flags_);
  camera_online_ = online;
}

bool device_link_events::camera_online() {
  std::lock_guard lock(flags_);
  return camera_online_;
}

bool device_link_events::registered_4004() {
  std::lock_guard lock(flags_);
  return registered_4004_;
}

// Only the two events with a thread can answer true; any other id, 4004 included, maps to no watch
// and gives false.
bool device_link_events::watching(std::int32_t event_id) {
  watch* w = event_id == kLostCamera ? &lost_ : event_id == kOnline ? &online_ : nullptr;
  if (!w) return false;
  std::lock_guard lock(w->m);
  return w->run && w->thread.joinable();
}

// A second registration gets GC_ERR_RESOURCE_IN_USE until stop_watch has cleared run and moved the
// thread out. The generation is read under the lock and handed to the loop by value, so the loop
// can tell its own registration from a later one.
int device_link_events::start_watch(watch& w, void (device_link_events::*loop)(std::uint64_t)) {
  std::lock_guard lock(w.m);
  if (w.run || w.thread.joinable()) return GC_ERR_RESOURCE_IN_USE;
  w.run = true;
  const std::uint64_t generation = w.generation;
  // The flag is tested first, so a refused start creates no thread. Either failure takes run back,
  // which leaves the watch free for another registration.
  if (g_refuse_watch.exchange(false) || !w.thread.start([this, loop, generation] { (this->*loop)(generation); })) {
    w.run = false;
    return GC_ERR_ERROR;
  }
  return 0;
}

// The thread is moved into a local under the lock and joined after it is released, because the
// loop needs w.m to leave its wait. Stopping a watch that isn't running joins an empty thread and
// returns 0.
int device_link_events::stop_watch(watch& w) {
  module_thread t;
  {
    std::lock_guard lock(w.m);
    w.run = false;
    ++w.generation;  // a registration after this one starts a new watch; this one still ends
    t = std::move(w.thread);
  }
  w.cv.notify_all();
  t.join();
  return 0;
}

// True after a full turn without a stop, false as soon as this registration is over. Example: a
// loop started with generation 3 is stopped, which makes it 4; even if a new registration sets run
// again at once, 4 != 3 still ends the old loop.
bool device_link_events::turn(watch& w, std::uint64_t generation) {
  std::unique_lock lock(w.m);
  return !w.cv.wait_for(lock, std::chrono::milliseconds(kWatchTurnMs),
                        [&w, generation] { return !w.run || w.generation != generation; });
}

int device_link_events::register_event(gentl::handle_kind kind, std::int32_t event_id) {
  if (kind != gentl::kind_device) return GC_ERR_NOT_IMPLEMENTED;
  try {
    switch (event_id) {
      case kLostCamera: return start_watch(lost_, &device_link_events::lost_camera_loop);
      case kOnline: return start_watch(online_, &device_link_events::online_loop);
      case kEvent4004: {
        std::lock_guard lock(flags_);
        registered_4004_ = true;
        return 0;
      }
      default: return GC_ERR_NOT_IMPLEMENTED;
    }
  } catch (...) {
    return ZT_ERR_EXCEPTION;
  }
}

int device_link_events::unregister_event(gentl::handle_kind kind, std::int32_t event_id) {
  if (kind != gentl::kind_device) return GC_ERR_NOT_IMPLEMENTED;
  switch (event_id) {
    case kLostCamera: return stop_watch(lost_);
    case kOnline: return stop_watch(online_);
    case kEvent4004: {
      std::lock_guard lock(flags_);
      registered_4004_ = false;
      return 0;
    }
    default: return GC_ERR_NOT_IMPLEMENTED;
  }
}

// Joins both loops before marking the camera offline, so neither is still running when the flag
// changes. Repeating it is harmless, as stopping an idle watch returns 0.
void device_link_events::close() {
  unregister_event(gentl::kind_device, kLostCamera);
  unregister_event(gentl::kind_device, kOnline);
  unregister_event(gentl::kind_device, kEvent4004);
  set_camera_online(false);
}

void device_link_events::lost_camera_loop(std::uint64_t generation) {
  while (turn(lost_, generation)) {
    if (!camera_online()) continue;
    const int status = device_.link_status();
    if (status == 0) continue;
    lost_camera_record record{};
    record.stamp_ns = device_.now_ns();
    record.device = reinterpret_cast<std::uintptr_t>(device_.handle());
    record.link_status = status;
    // A full queue (four unread records) drops this one, unnotified.
    if (device_.put_lost_record(record, 10) == 0) device_.notify_lost();
    // Going offline here makes the check at the top skip later turns, so one loss gives one record
    // rather than one per turn, until the camera is set online again.
    set_camera_online(false);
    device_.recycle_online_records();
    char text[256];
    std::snprintf(text, sizeof text, "[SN:%s][offline] HDev:0x%p lost camera, link status:%d\n",
                  device_.serial().c_str(), device_.handle(), status);
    device_.log(4, __FILE__, __LINE__, text);
  }
}

void device_link_events::online_loop(std::uint64_t generation) {
  // A polling loop without records: 1000 ms turns while the camera is offline, 500 ms while online.
  for (;;) {
    // The extra turn is reached only while the camera is offline and the online queue exists; the
    // && chain skips the wait otherwise. Both turns must test for the stop, or unregistering would
    // wait out the second one.
    if (!camera_online() && device_.online_queue_exists() && !turn(online_, generation)) break;
    if (!turn(online_, generation)) break;
  }
}

}  // namespace clwin
