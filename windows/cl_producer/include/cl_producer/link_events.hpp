// A device's own link events: registration of 4001, 4003 and 4004, the
// lost-camera watch (a record when the camera's link drops) and the online
// watch, the camera-online flag that arms the lost-camera watch. Portable: the
// device comes in through a small interface.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "cl_producer/module_thread.hpp"
#include "gentl_common/handle_kind.h"

namespace clwin {

// The lost-camera record of event 4003 (84 bytes).
#pragma pack(push, 1)
struct lost_camera_record {
  std::uint64_t stamp_ns;
  std::uint64_t device;
  std::int32_t link_status;
  std::uint8_t zero[64];
};
#pragma pack(pop)
static_assert(sizeof(lost_camera_record) == 84);

// The device as its link events see it. Called from the watch threads as
// well: none of these may wait for register_event or unregister_event.
class link_event_device {
 public:
  virtual ~link_event_device() = default;
  virtual void* handle() = 0;  // the device handle, for records and log lines
  virtual std::string serial() = 0;
  virtual int link_status() = 0;  // 0 while the camera's link is online
  virtual std::uint64_t now_ns() = 0;
  // Puts a record into the 4003 queue (four slots) waiting up to timeout_ms
  // for a free one; 0 when it went in.
  virtual int put_lost_record(const lost_camera_record& record, unsigned timeout_ms) = 0;
  virtual void notify_lost() = 0;  // binds the 4003 listener and wakes its waiter
  virtual bool online_queue_exists() = 0;
  virtual void recycle_online_records() = 0;  // the 4001 queue's records back to its free pool
  virtual void log(unsigned level, const char* file, int line, const char* text) = 0;
};

class device_link_events {
 public:
  enum : std::int32_t {
    kOnline = 4001,
    kLostCamera = 4003,
    kEvent4004 = 4004
  };
  static constexpr unsigned kWatchTurnMs = 500;

  explicit device_link_events(link_event_device& device) : device_(device) {}
  ~device_link_events() { close(); }
  device_link_events(const device_link_events&) = delete;
  device_link_events& operator=(const device_link_events&) = delete;

  int register_event(gentl::handle_kind kind, std::int32_t event_id);
  int unregister_event(gentl::handle_kind kind, std::int32_t event_id);
  // Device close: unregisters 4003, 4001 and 4004, joining both watches.
  void close();
  int event_queue_ready();

  // Set when the camera is connected (DevGetPort), cleared at close and by the lost-camera watch.
  void set_camera_online(bool online);
  bool camera_online();
  bool watching(std::int32_t event_id);
  bool registered_4004();

  // Tests: the next watch thread start fails as if the system refused it.
  static void refuse_next_watch_start();

 private:
  struct watch {
    std::mutex m;  // guards run and the thread slot
    std::condition_variable cv;
    bool run = false;
    std::uint64_t generation = 0;  // a watch ends when the generation it was started in has passed
    module_thread thread;
  };
  int start_watch(watch& w, void (device_link_events::*loop)(std::uint64_t));
  int stop_watch(watch& w);
  // Sleeps one turn; false when the watch of `generation` was told to end meanwhile.
  bool turn(watch& w, std::uint64_t generation);
  void lost_camera_loop(std::uint64_t generation);
  void online_loop(std::uint64_t generation);

  link_event_device& device_;
  watch lost_, online_;
  std::mutex flags_;
  bool camera_online_ = false;
  bool registered_4004_ = false;
};

}  // namespace clwin
