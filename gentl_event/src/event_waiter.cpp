/*
 * Waits for one GenTL event type on a dedicated thread, decodes each event's ID and value, and
 * passes them to the registered callbacks. Construction registers the event and starts the thread,
 * which loops between EventGetData and dispatch_event until it is stopped or the wait fails. The
 * thread and the waiter share the state object: its mutex guards the callback list, while atomic
 * flags carry the shutdown. The destructor must end the thread before it unregisters the event,
 * unless it runs on that very thread, which then unregisters the event itself.
 */
#include "gentl_event/event_waiter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "sdk_helper/thread_utils.h"
#include "vv_log/viewer_log.hpp"

namespace gentl_event {

namespace {

using GenTL::dynamic_buffer;

// A producer's text within its delivered bytes, up to its first zero.  The
// view's characters are followed by a zero in the buffer (added when the
// producer sent none); an empty text is a null view.
std::string_view text_of(dynamic_buffer& buf) {
  if (buf.empty()) return {};
  const auto* begin = reinterpret_cast<const char*>(buf.data());
  const auto* zero = static_cast<const char*>(std::memchr(begin, 0, buf.size()));
  std::size_t length = zero ? static_cast<std::size_t>(zero - begin) : buf.size();
  if (!zero) {
    const std::size_t size = buf.size();
    // Growing the buffer may move its storage, so begin is fetched again afterwards. Three bytes
    // "abc" without a zero become four, and the view still has length 3.
    buf.set_size(size + 1);
    buf.data()[size] = 0;
    begin = reinterpret_cast<const char*>(buf.data());
  }
  return length ? std::string_view(begin, length) : std::string_view();
}

template <class T>
bool integer_id(const zentrova::cti& cti, EVENT_HANDLE event, const dynamic_buffer& data, EVENT_DATA_INFO_CMD cmd,
                INFO_DATATYPE expected, T& id) {
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  std::size_t size = sizeof id;
  const GC_ERROR rc = cti.EventGetDataInfo(event, static_cast<const void*>(data.data()), data.size(), cmd, &type,
                                           static_cast<void*>(&id), &size);
  // The size is checked as well as the type, so an ID of another width is refused rather than used
  // half filled.
  return rc == GC_ERR_SUCCESS && size == sizeof id && type == expected;
}

// Largest event buffer a producer's EVENT_SIZE_MAX may ask for.
constexpr std::size_t start_size_cap = zentrova::max_event_size;

}  // namespace

template <int EID, int EVALUE>
event_waiter<EID, EVALUE>::event_waiter(std::string name, async_model::cti_ptr cti, void* module, EVENT_TYPE type,
                                        EVENT_DATA_INFO_CMD id_cmd)
    : m_state(std::make_shared<state>()) {
  m_state->name = std::move(name);
  m_state->cti = std::move(cti);
  m_state->module = module;
  m_state->type = type;
  m_state->id_cmd = id_cmd;
  start_thread();
}

template <int EID, int EVALUE>
void event_waiter<EID, EVALUE>::start_thread() {
  state& s = *m_state;
  EVENT_HANDLE event = nullptr;
  const GC_ERROR rc = s.cti->GCRegisterEvent(s.module, s.type, &event);
  // A module without this event type is no error: event stays null and running false, so the
  // destructor has nothing to stop or unregister.
  if (rc == GC_ERR_NOT_IMPLEMENTED || rc == GC_ERR_NOT_AVAILABLE) return;
  if (rc != GC_ERR_SUCCESS) {
    LOG_ERROR(zentrova::app_logger(), "register event {} failed {}", s.type, s.cti->GCGetLastError());
    return;
  }
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  std::size_t max_size = 0;
  std::size_t size = sizeof max_size;
  s.cti->EventGetInfo(event, EVENT_SIZE_MAX, &type, static_cast<void*>(&max_size), &size);
  // max_size stays 0 if the query writes nothing, and then 1024 bytes are used; a larger answer is
  // cut to the cap.
  s.max_event_size = max_size == 0 ? 1024 : std::min(max_size, start_size_cap);
  s.event = event;
  // Set before the thread exists. Were the thread to set it, a destructor running early could see
  // false, skip the kill and block in join on an endless wait.
  s.running = true;
  m_thread = std::thread(&event_waiter::thread_main, m_state);
}

// Taking the shared pointer by value keeps the state alive after a detach, when the waiter itself
// is already gone.
template <int EID, int EVALUE>
void event_waiter<EID, EVALUE>::thread_main(std::shared_ptr<state> sp) {
  state& s = *sp;
  zentrova::set_thread_name(s.name, false);
  dynamic_buffer data(s.max_event_size);
  dynamic_buffer id_buf(EID == INFO_DATATYPE_STRING ? 1024 : 0);
  dynamic_buffer value_buf;
  while (!s.stopping) {
    // This wait has no timeout, so setting stopping alone can't end it; EventKill has to wake it.
    const GC_ERROR rc = s.cti->EventGetData(s.event, data, GENTL_INFINITE);
    if (rc == GC_ERR_ABORT) break;
    if (rc != GC_ERR_SUCCESS) {
      LOG_ERROR(zentrova::app_logger(), "waiting for event {} done, ret = {}", s.type, rc);
      break;
    }
    if (s.stopping) break;  // arrived while stopping: dropped
    dispatch_event(s, data, id_buf, value_buf);
  }
  s.running = false;
  // The waiter went away inside a callback of this thread: nobody else unregisters.
  if (s.let_go) s.cti->GCUnregisterEvent(s.module, s.type);
}

// Decodes into buffers the thread reuses, so the views given to callbacks hold only during the
// call. An event whose ID can't be read as the expected type is dropped without a log entry.
template <int EID, int EVALUE>
void event_waiter<EID, EVALUE>::dispatch_event(state& s, const dynamic_buffer& data, dynamic_buffer& id_buf,
                                               dynamic_buffer& value_buf) {
  const zentrova::cti& cti = *s.cti;
  // ID
  [[maybe_unused]] int32_t int_id = 0;
  [[maybe_unused]] uint64_t num_id = 0;
  [[maybe_unused]] std::string_view text_id;
  if constexpr (EID == INFO_DATATYPE_INT32) {
    if (!integer_id(cti, s.event, data, s.id_cmd, INFO_DATATYPE_INT32, int_id)) return;
  } else if constexpr (EID == INFO_DATATYPE_UINT64) {
    if (!integer_id(cti, s.event, data, s.id_cmd, INFO_DATATYPE_UINT64, num_id)) return;
  } else {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    if (cti.EventGetDataInfo(s.event, data, s.id_cmd, &type, id_buf) != GC_ERR_SUCCESS || type != INFO_DATATYPE_STRING)
      return;
    text_id = text_of(id_buf);
  }
  // Value
  [[maybe_unused]] std::string_view text_value;
  [[maybe_unused]] std::span<unsigned char> bytes_value;
  if constexpr (EVALUE != INFO_DATATYPE_UNKNOWN) {
    INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
    const GC_ERROR rc = cti.EventGetDataInfo(s.event, data, EVENT_DATA_VALUE, &type, value_buf);
    // A missing value doesn't drop the event: callbacks still run, with an empty value. Other
    // failures or a wrong type do drop it.
    if (rc == GC_ERR_NOT_AVAILABLE) {
      value_buf.clear();
    } else if (rc != GC_ERR_SUCCESS || type != EVALUE) {
      return;
    } else if constexpr (EVALUE == INFO_DATATYPE_STRING) {
      text_value = text_of(value_buf);
    } else {
      bytes_value = std::span<unsigned char>(value_buf.data(), value_buf.size());
    }
    if constexpr (EVALUE == INFO_DATATYPE_STRING) {
      if (value_buf.empty()) text_value = {};
    }
  }
  // Held through all callbacks, so once remove returns on another thread, the removed callback is
  // no longer running.
  std::lock_guard lock(s.mutex);
  for (auto& cb : s.callbacks) {
    try {
      if constexpr (EID == INFO_DATATYPE_INT32)
        cb(int_id, text_value);
      else if constexpr (EID == INFO_DATATYPE_UINT64)
        cb(num_id, bytes_value);
      else if constexpr (EVALUE == INFO_DATATYPE_UNKNOWN)
        cb(text_id);
      else
        cb(text_id, text_value);
    } catch (const std::exception& e) {
      LOG_ERROR(zentrova::app_logger(), "{} callback failed: {}", s.name, e.what());
    } catch (...) {
      LOG_ERROR(zentrova::app_logger(), "{} callback failed: unknown exception", s.name);
    }
    if (s.let_go) break;  // the waiter was destroyed by this callback
  }
}

template <int EID, int EVALUE>
event_waiter<EID, EVALUE>::~event_waiter() {
  state& s = *m_state;
  s.stopping = true;
  if (m_thread.joinable()) {
    // A thread can't join itself. Returning here also leaves the unregistering to thread_main,
    // which still has to leave its loop.
    if (m_thread.get_id() == std::this_thread::get_id()) {
      s.let_go = true;
      m_thread.detach();
      return;
    }
    // Not under the callback lock: a dispatch in progress needs it to finish.
    // A kill may reach the producer before the thread waits; repeat it until the thread ends.
    auto next_kill = std::chrono::steady_clock::now();
    while (s.running) {
      if (std::chrono::steady_clock::now() >= next_kill) {
        s.cti->EventKill(s.event);
        next_kill = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Needed even if the thread ended earlier on a failed wait, since destroying a joinable
    // std::thread terminates the program.
    m_thread.join();
  }
  if (s.event) {
    s.cti->GCUnregisterEvent(s.module, s.type);
    s.event = nullptr;
  }
}

template <int EID, int EVALUE>
event_handle event_waiter<EID, EVALUE>::append(callback_t&& cb) {
  std::lock_guard lock(m_state->mutex);
  m_state->callbacks.push_back(std::move(cb));
  // The element's address serves as the handle; std::list keeps it valid while other callbacks
  // come and go.
  return &m_state->callbacks.back();
}

template <int EID, int EVALUE>
bool event_waiter<EID, EVALUE>::remove(event_handle handle) {
  std::lock_guard lock(m_state->mutex);
  auto& list = m_state->callbacks;
  auto it = std::find_if(list.begin(), list.end(), [&](const callback_t& cb) { return &cb == handle; });
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

// Also turns false when the thread ends on a failed wait, though the event stays registered until
// destruction.
template <int EID, int EVALUE>
bool event_waiter<EID, EVALUE>::waiting() const {
  return m_state->running;
}

// The member definitions are visible only here, so each ID and value pair in use needs its
// instantiation below, as well as a signature specialization in the header.
template class event_waiter<INFO_DATATYPE_INT32, INFO_DATATYPE_STRING>;
template class event_waiter<INFO_DATATYPE_STRING, INFO_DATATYPE_UNKNOWN>;
template class event_waiter<INFO_DATATYPE_STRING, INFO_DATATYPE_STRING>;
template class event_waiter<INFO_DATATYPE_UINT64, INFO_DATATYPE_BUFFER>;

}  // namespace gentl_event
