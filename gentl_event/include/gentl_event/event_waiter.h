// One GenTL event type of one module, waited for on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "sdk_helper/cti_cdtor.h"

namespace gentl_event {

// Identifies one registered callback until it is removed or its manager goes.
using event_handle = const void*;

namespace detail {
template <int EID, int EVALUE>
struct signature;
template <>
struct signature<INFO_DATATYPE_INT32, INFO_DATATYPE_STRING> {
  using type = std::function<void(int, const std::string_view&)>;
};
template <>
struct signature<INFO_DATATYPE_STRING, INFO_DATATYPE_UNKNOWN> {
  using type = std::function<void(const std::string_view&)>;
};
template <>
struct signature<INFO_DATATYPE_STRING, INFO_DATATYPE_STRING> {
  using type = std::function<void(const std::string_view&, const std::string_view&)>;
};
template <>
struct signature<INFO_DATATYPE_UINT64, INFO_DATATYPE_BUFFER> {
  using type = std::function<void(uint64_t, const std::span<unsigned char>&)>;
};
}  // namespace detail

// EID and EVALUE are the INFO_DATATYPE the event's ID and value must have
// (INFO_DATATYPE_UNKNOWN: the event has no value).
template <int EID, int EVALUE>
class event_waiter {
 public:
  using callback_t = typename detail::signature<EID, EVALUE>::type;

  // Registers the event and starts the waiting thread (none when the
  // producer refuses the event type).
  event_waiter(std::string name, async_model::cti_ptr cti, void* module, EVENT_TYPE type,
               EVENT_DATA_INFO_CMD id_cmd = EVENT_DATA_ID);
  // Wakes and collects the thread without holding the callback lock (a
  // dispatch in progress finishes), then unregisters the event.  From the
  // waiter's own thread (a callback dropped the last reference) the thread
  // is let go and ends by itself after the callback.
  ~event_waiter();
  event_waiter(const event_waiter&) = delete;
  event_waiter& operator=(const event_waiter&) = delete;

  // `cb` must not be empty.
  event_handle append(callback_t&& cb);
  // True when this waiter held the callback and removed it.
  bool remove(event_handle handle);
  // The waiting thread runs (registered and not ended).
  bool waiting() const;
  const std::string& name() const { return m_state->name; }

 private:
  struct state;
  void start_thread();
  static void thread_main(std::shared_ptr<state> s);
  static void dispatch_event(state& s, const GenTL::dynamic_buffer& data, GenTL::dynamic_buffer& id_buf,
                             GenTL::dynamic_buffer& value_buf);

  // Everything the thread touches lives here, shared with the thread, so a
  // waiter destroyed on its own thread leaves nothing the thread still needs.
  struct state {
    std::string name;
    async_model::cti_ptr cti;
    void* module = nullptr;
    EVENT_TYPE type = 0;
    EVENT_DATA_INFO_CMD id_cmd = EVENT_DATA_ID;
    EVENT_HANDLE event = nullptr;
    std::size_t max_event_size = 1024;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    std::atomic<bool> let_go{false};  // the waiter is gone; the thread unregisters
    std::mutex mutex;                 // callbacks and every dispatch
    std::list<callback_t> callbacks;
  };
  std::shared_ptr<state> m_state;
  std::thread m_thread;
};

}  // namespace gentl_event
