// Acquisition: buffer announcement, start and stop, the frame thread, polled
// fetches, buffer registration and stream / buffer information.
#include <climits>
#include <cstring>
#include <new>

#include "kcap_private.h"

namespace {

// The library's system-memory record ("vi" registration), 80 bytes.
struct vi_record {
  // Start of this element inside the caller's own memory block. The record only points there, so
  // deleting the records leaves the images alone.
  void* base;
  // Being 32 bits wide, this field caps one element at UINT32_MAX bytes, which register_vi_buffer
  // checks before it fills the records.
  uint32_t length;
  uint32_t index;
  uint8_t caller[64];
};
// With 8-byte pointers the fields add up to 8 + 4 + 4 + 64 = 80 with no padding. get_vi_one_buffer
// divides byte offsets by this size to tell a record of the array from a stray pointer.
static_assert(sizeof(vi_record) == 80);

using lock_guard = std::lock_guard<std::recursive_mutex>;

// One typed buffer-information value, asked with the value's real size.
template <typename T>
GC_ERROR buffer_info(DS_HANDLE stream, BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd, T* value) {
  // The producer writes the type back, but it is not compared with T. The caller must therefore
  // pick the T that belongs to the command, such as size_t for sizes and bool8_t for flags.
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = sizeof(T);
  return CStdLoadCti::m_DSGetBufferInfo(stream, buffer, cmd, &type, value, &size);
}

template <typename T>
GC_ERROR stream_info(DS_HANDLE stream, STREAM_INFO_CMD cmd, T* value) {
  // Same contract as buffer_info, but for values of the whole stream: the size goes in as the room
  // available, and the type that comes back is not looked at.
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t size = sizeof(T);
  return CStdLoadCti::m_DSGetInfo(stream, cmd, &type, value, &size);
}

}  // namespace

// Entry point of the frame thread. The argument is the address of m_thread_arg, a member of the
// capture object, so the object must outlive the thread.
int PlayThreaderWork(std::pair<CGentlCap*, void*>* arg) {
  if (!arg || !arg->first) return -1;
  arg->first->play_get_threader(arg->second);
  return 0;
}

// Stays true after a frame thread has ended on its own, because only a stop or a failed start
// clears the flag. A true result therefore does not prove that frames still arrive.
bool CGentlCap::is_running() {
  lock_guard lock(m_mutex);
  return m_running;
}

// Guards the joins: a thread that joins itself would deadlock or throw. It is also how start and
// stop notice that they were called from inside the frame callback.
bool CGentlCap::on_frame_thread() const {
  return m_thread.joinable() && std::this_thread::get_id() == m_thread.get_id();
}

// True while a start still has something to release, even though m_running is already false. That
// is the state after a stop from inside the frame callback.
bool CGentlCap::has_leftovers() const { return m_buffer_handles || m_thread.joinable() || m_event; }

// Keeps a copy of the parameters for later starts. Both fields accept only 0 or 1; a larger value
// or a null pointer throws when g_enable_seh is set and otherwise logs and returns false.
// clear_data reads keep_camera_commands as well, so a change during a capture also decides whether
// the stop reaches the camera.
bool CGentlCap::set_start_param(_cap_start_stream_param_* param) {
  GC_ERROR code = GC_ERR_SUCCESS;
  if (!param)
    code = GC_ERR_INVALID_HANDLE;
  else if (param->keep_camera_commands > 1 || param->reserved > 1)
    code = GC_ERR_INVALID_VALUE;
  if (code != GC_ERR_SUCCESS) {
    if (g_enable_seh) throw kcap_gentl_error(code, "[KCAP]set_start_param error");
    kcap::say("[KCAP ERROR] set_start_param error: %d", code);
    return false;
  }
  lock_guard lock(m_mutex);
  m_start_param = *param;
  return true;
}

// The frame thread reads the timeout again before each fetch, so a new value applies from the next
// wait on. It needs care: a fetch that times out ends the frame thread, it is not retried.
bool CGentlCap::kcap_set_callback_param(_cxp_callback_param_* param) {
  if (!param) return false;
  lock_guard lock(m_mutex);
  m_timeout = param->timeout_ms;
  return true;
}

// Every registered element must hold a whole payload.
bool CGentlCap::check_registration(GC_ERROR& code) {
  // Runs with m_mutex held by start_gentl_capture, so the registration cannot be swapped during
  // the loop. The error code is written only when an element is refused.
  for (int32_t i = 0; i < m_buf_count; ++i) {
    const void* base = nullptr;
    uint64_t length = 0;
    if (m_buf_kind == 1) {
      const auto& r = static_cast<const vi_record*>(m_buf_array)[i];
      base = r.base;
      length = r.length;
    } else if (m_buf_kind == 2) {
      const auto& r = static_cast<const _sim_cuda_data_*>(m_buf_array)[i];
      base = r.base;
      length = r.length;
    } else {
      const auto& r = static_cast<const _sim_user_data_*>(m_buf_array)[i];
      // Copying the bytes works whatever alignment the caller's elements have. The announcement
      // loop in start_gentl_capture reads these fields the same way.
      std::memcpy(&base, &r.base, sizeof base);
      std::memcpy(&length, &r.length, sizeof length);
    }
    // Larger elements are fine, shorter ones are not: with a payload of 1000000 bytes, a length of
    // 1000000 passes and 999999 refuses the whole start.
    if (base && length >= m_payload_size) continue;
    if (m_buf_kind == 1)
      kcap::say("[KCAP] register_vi_buffer MaxLength(%d) is not enough! Please check payloadsize",
                static_cast<int>(length));
    else if (m_buf_kind == 2)
      kcap::say("[KCAP] register_cuda_buffer MaxLength(%d) is not enough! Please check payloadsize",
                static_cast<int>(length));
    else
      kcap::say("[KCAP] register_user_buffer element %d: base %p, length(%llu) is not enough! Please check payloadsize",
                i, base, static_cast<unsigned long long>(length));
    code = GC_ERR_INVALID_PARAMETER;
    kcap::say("[KCAP ERROR] Check param error:%d", code);
    return false;
  }
  return true;
}

// Builds a capture in a fixed order: payload size, buffer checks, event, announcement, queueing,
// optional frame thread, stream and last the camera. From the payload query on, each failure
// leaves through start_failed, which undoes the steps taken so far. If a capture is already live
// the call returns true and the new arguments are ignored.
bool CGentlCap::start_gentl_capture(kcap_frame_callback callback, void* user, unsigned count, uint64_t cap_count,
                                    bool user_requeue, bool with_thread) {
  kcap::say("[KCAP INFO] begin start_gentl_capture, check param");
  if (!m_api_is_init) {
    kcap::say("[KCAP ERROR] Api is not init");
    return false;
  }
  bool ended_by_itself = false;
  {
    lock_guard lock(m_mutex);
    if (m_running) {
      // A frame thread that ended on its own (count reached, fetch failed)
      // is restarted; a live acquisition is left as it is.
      ended_by_itself = m_threaded && !m_thread_active.load();
      if (!ended_by_itself) {
        kcap::say("[KCAP] start_gentl_capture is running");
        return true;
      }
    }
  }
  // Reached from the callback only after it has called stop, since a live capture has already
  // returned above. A restart here is impossible: the old thread cannot be joined from itself, and
  // create_get_thread refuses while it is joinable.
  if (on_frame_thread()) {
    kcap::say("[KCAP ERROR] start_gentl_capture cannot run inside the frame callback");
    return false;
  }
  if (cap_count == 0) {
    kcap::say("[KCAP ERROR] cap_count is 0");
    return false;
  }
  if (ended_by_itself) {
    kcap::say("[KCAP INFO] frame thread ended by itself, restarting the capture");
    // Joins the finished thread and releases its event and buffers, so that the rest of this
    // function begins from a stopped state.
    stop_gentl_capture();
  }

  kcap::say("[KCAP]start check param");
  size_t payload = 0;
  GC_ERROR rc = stream_info(m_h_stream, STREAM_INFO_PAYLOAD_SIZE, &payload);
  // A payload of zero would let elements of any length pass check_registration, so it counts as an
  // error even though the query succeeded.
  if (rc == GC_ERR_SUCCESS && payload == 0) rc = GC_ERR_INVALID_VALUE;
  if (rc != GC_ERR_SUCCESS) {
    kcap::say("[KCAP ERROR] DSGetInfo error:%d", rc);
    kcap::say("[KCAP ERROR] Check param error:%d", rc);
    return start_failed(rc);
  }
  m_payload_size = payload;
  int32_t kind = 0;
  {
    lock_guard lock(m_mutex);
    kind = m_buf_kind;
    if (kind != 0) {
      if (!check_registration(rc)) return start_failed(rc);
      // A registration overrides the caller's number: asking for 10 buffers with 4 registered
      // elements announces 4.
      count = static_cast<unsigned>(m_buf_count);
    }
  }
  // The upper limit comes from m_buffer_handle_count, which is an int32_t.
  if (count == 0 || count > INT32_MAX) {
    kcap::say("[KCAP ERROR] Check param error:%d", GC_ERR_INVALID_PARAMETER);
    return start_failed(GC_ERR_INVALID_PARAMETER);
  }
  kcap::say("[KCAP] Start buffer length(%llu), num(%d)", static_cast<unsigned long long>(m_payload_size),
            static_cast<int>(count));
  // Must come before the new handle array and event are stored, because they overwrite the only
  // references to the old ones.
  if (has_leftovers()) clear_data();

  // The trailing parentheses set all handles to null. clear_data skips null slots, so it can clean
  // up an array that was filled only in part.
  m_buffer_handles = new (std::nothrow) BUFFER_HANDLE[count]();
  if (!m_buffer_handles) {
    kcap::say("[KCAP ERROR] Malloc buffer handle out of memory：%d", 0);
    return start_failed(GC_ERR_OUT_OF_MEMORY);
  }
  m_buffer_handle_count = static_cast<int32_t>(count);

  // Registered before any buffer is queued or the stream starts, so that the first finished buffer
  // already has an event to report to.
  rc = CStdLoadCti::m_GCRegisterEvent(m_h_stream, EVENT_NEW_BUFFER, &m_event);
  if (rc != GC_ERR_SUCCESS) {
    // A null event tells clear_data that there is nothing to kill or unregister.
    m_event = nullptr;
    kcap::say("[KCAP ERROR]  GCRegisterEvent(%d)", rc);
    return start_failed(rc);
  }

  // For kind 0 the producer allocates the memory itself. For the other kinds it is given the
  // caller's memory plus the element's address as private pointer, which comes back with each
  // filled buffer; get_vi_one_buffer finds its record that way.
  for (unsigned i = 0; i < count; ++i) {
    BUFFER_HANDLE* slot = &m_buffer_handles[i];
    if (kind == 0) {
      rc = CStdLoadCti::m_DSAllocAndAnnounceBuffer(m_h_stream, m_payload_size, nullptr, slot);
    } else if (kind == 1) {
      auto* r = &static_cast<vi_record*>(m_buf_array)[i];
      rc = CStdLoadCti::m_DSAnnounceBuffer(m_h_stream, r->base, r->length, r, slot);
    } else if (kind == 2) {
      auto* r = &static_cast<_sim_cuda_data_*>(m_buf_array)[i];
      rc = CStdLoadCti::m_DSAnnounceBuffer(m_h_stream, r->base, r->length, r, slot);
    } else {
      auto* r = &static_cast<_sim_user_data_*>(m_buf_array)[i];
      void* base = nullptr;
      uint64_t length = 0;
      std::memcpy(&base, &r->base, sizeof base);
      std::memcpy(&length, &r->length, sizeof length);
      rc = CStdLoadCti::m_DSAnnounceBuffer(m_h_stream, base, length, r, slot);
    }
    if (rc == GC_ERR_SUCCESS) continue;
    // Nulls the failed slot and those after it, so that only announced buffers are revoked. With 4
    // buffers and a failure at i = 2, slots 2 and 3 become null and clear_data revokes 0 and 1.
    for (unsigned j = i; j < count; ++j) {
      m_buffer_handles[j] = nullptr;
      if (kind == 0)
        kcap::say("[KCAP ERROR] [KCAP] DSAllocAndAnnounceBuffer error i=%d", j);
      else if (kind == 3)
        kcap::say("[KCAP ERROR] [KCAP] AnnounceBuffer %d error: gentl_res(%d)", j, rc);
      else
        kcap::say("[KCAP] AnnounceBuffer %d error: gentl_res(%d)", j, rc);
    }
    return start_failed(rc);
  }

  // Announcing only makes a buffer known; the producer fills just those that are queued. If one is
  // refused, start_failed still flushes and revokes the whole set.
  for (unsigned i = 0; i < count; ++i) {
    rc = CStdLoadCti::m_DSQueueBuffer(m_h_stream, m_buffer_handles[i]);
    if (rc == GC_ERR_SUCCESS) continue;
    for (unsigned j = i; j < count; ++j)
      kcap::say("[KCAP ERROR] DSQueueBuffer %p : gentl_res(%d)", m_buffer_handles[j], rc);
    return start_failed(rc);
  }

  // Set before the frame thread exists: the thread reads it for every frame.
  m_user_requeue = user_requeue;
  if (with_thread) {
    // Held across the creation of the thread. play_get_threader takes the same mutex first, so it
    // cannot read m_callback, m_cap_count or m_running before they are set.
    lock_guard lock(m_mutex);
    // A vi registration gets no callback: the frame thread then fetches and counts frames without
    // calling out.
    m_callback = kind == 1 ? nullptr : callback;
    m_cap_count = cap_count;
    m_running = true;
    if (!create_get_thread(user)) {
      m_running = false;
      kcap::say("[KCAP ERROR]  create_get_thread(%d)", GC_ERR_ERROR);
      return start_failed(GC_ERR_ERROR);
    }
  }

  // The stream is started without a frame limit, as cap_count is enforced by the frame thread
  // alone. When that thread reaches its count, the stream keeps running until a stop or the next
  // start.
  rc = CStdLoadCti::m_DSStartAcquisition(m_h_stream, ACQ_START_FLAGS_DEFAULT, GENTL_INFINITE);
  if (rc != GC_ERR_SUCCESS) {
    kcap::say("[KCAP ERROR]  DSStartAcquisition(%d)", rc);
    return start_failed(rc);
  }
  m_stream_started = true;

  // The camera comes last, when the stream and its queued buffers are ready to receive. The stop
  // command first ends an acquisition that may still be running in the camera. With
  // keep_camera_commands set to 1, starting the camera is left to the caller.
  if (m_start_param.keep_camera_commands == 0) {
    CStdLoadCti::m_zt_genapi_call_command(m_h_remote, "AcquisitionStop");
    CStdLoadCti::m_zt_genapi_call_command(m_h_remote, "AcquisitionStart");
    kcap::say("[KCAP]  Kcap set command: AcquisitionStart %d", 0);
  }
  {
    lock_guard lock(m_mutex);
    // For a polled start this is where the flag first becomes true; kcap_get_buf and
    // get_vi_one_buffer hand out nothing without it.
    m_running = true;
    m_threaded = with_thread;
  }
  kcap::say("[KCAP INFO] start_gentl_capture result: (%d)", 0);
  return true;
}

// Undoes a start: nothing keeps running and the camera is not started.
bool CGentlCap::start_failed(GC_ERROR code) {
  {
    // Cleared first so that a frame thread already created leaves its loop, which lets clear_data
    // join it.
    lock_guard lock(m_mutex);
    m_running = false;
  }
  clear_data();
  kcap::say("[KCAP INFO] start_gentl_capture result: (%d)", code);
  // The throw comes after the cleanup, so a caller that catches it finds the capture released and
  // can start again.
  if (g_enable_seh) {
    kcap::say_inline("[KCAP ERROR] [KCAP]start_gentl_capture error");
    throw kcap_gentl_error(code, "[KCAP]start_gentl_capture error");
  }
  return false;
}

// Polled mode: there is no thread and no callback, and the caller fetches frames with kcap_get_buf
// and hands them back with back_buffer. GENTL_INFINITE serves as a frame count that passes the
// zero check.
bool CGentlCap::kcap_start(unsigned count) {
  return start_gentl_capture(nullptr, nullptr, count, GENTL_INFINITE, true, false);
}

bool CGentlCap::kcap_stop() { return stop_gentl_capture(); }

// Can be called repeatedly: with nothing running and nothing left over it returns true without
// touching the producer.
bool CGentlCap::stop_gentl_capture() {
  kcap::say("[KCAP]stop_gentl_capture");
  if (!m_api_is_init) return false;
  bool was_running = false;
  {
    // The lock ends with this block because clear_data waits for the frame thread, which needs the
    // same mutex for every frame. Holding it during that wait would deadlock.
    lock_guard lock(m_mutex);
    was_running = m_running;
    m_running = false;
  }
  if (on_frame_thread()) {
    // The thread cannot wait for itself: it leaves its loop after this
    // callback; the buffers are released by the next stop, start or close.
    return true;
  }
  if (!was_running && !has_leftovers()) return true;
  clear_data();
  return true;
}

// Shared teardown for stop, failed starts and leftovers. Each step checks its own state, so it
// works after a start that stopped at any point. The thread must be gone before the event is
// forgotten and the buffers are revoked, since it uses both.
void CGentlCap::clear_data() {
  if (!m_api_is_init) return;
  // Also keeps the producer's last error the refused start's (another program acquiring), which
  // stopping a camera this object never started would replace.
  if (m_stream_started) {
    CStdLoadCti::m_DSStopAcquisition(m_h_stream, ACQ_STOP_FLAGS_DEFAULT);
    if (m_start_param.keep_camera_commands == 0 && m_h_remote)
      CStdLoadCti::m_zt_genapi_call_command(m_h_remote, "AcquisitionStop");
    m_stream_started = false;
  }
  if (m_event) {
    // Wakes a frame thread blocked in EventGetData, which with an infinite timeout might otherwise
    // never return and would hold up the join below.
    if (m_thread_active.load()) CStdLoadCti::m_EventKill(m_event);
    CStdLoadCti::m_GCUnregisterEvent(m_h_stream, EVENT_NEW_BUFFER);
  }
  if (m_thread.joinable() && !on_frame_thread()) m_thread.join();
  m_event = nullptr;
  if (m_buffer_handles) {
    // Takes the buffers out of the producer's queues first, because a buffer that is still queued
    // cannot be revoked.
    CStdLoadCti::m_DSFlushQueue(m_h_stream, ACQ_QUEUE_ALL_DISCARD);
    for (int32_t i = 0; i < m_buffer_handle_count; ++i) {
      // For kind 0 revoking also frees the memory the producer allocated, so base pointers handed
      // out earlier are invalid from here on. Registered memory stays with the caller.
      if (m_buffer_handles[i]) CStdLoadCti::m_DSRevokeBuffer(m_h_stream, m_buffer_handles[i], nullptr, nullptr);
      m_buffer_handles[i] = nullptr;
    }
  }
  delete[] m_buffer_handles;
  m_buffer_handles = nullptr;
  m_buffer_handle_count = 0;
  lock_guard lock(m_mutex);
  m_callback = nullptr;
  m_cap_count = 0;
  m_threaded = false;
}

// Expects m_mutex to be held. Assigning to a std::thread that is still joinable would end the
// process, hence the refusal at the top.
bool CGentlCap::create_get_thread(void* user) {
  if (m_thread.joinable()) return false;
  arm_exit_release();
  m_thread_arg = {this, user};
  // Set before the thread exists. Set afterwards, it could overwrite the false written by a thread
  // that had already finished, and the capture would look alive for good.
  m_thread_active = true;
  // std::thread reports a lack of system resources by throwing; here that becomes a false result,
  // which start_gentl_capture turns into a failed start.
  try {
    m_thread = std::thread(PlayThreaderWork, &m_thread_arg);
  } catch (...) {
    m_thread_active = false;
    return false;
  }
  return true;
}

// Used where a failed requeue must not disturb the caller. On the frame thread an escaping
// exception would end the process, so an exception and a false result both become one log line.
bool CGentlCap::requeue_quietly(void* buffer) {
  try {
    if (back_buffer(buffer)) return true;
  } catch (const std::exception&) {
  }
  kcap::say("[KCAP ERROR] card %d: buffer %p could not be queued again", m_card_index, buffer);
  return false;
}

// Body of the frame thread: wait for a filled buffer, look up its address, call the callback,
// requeue. It ends when the count is reached, when m_running turns false or when a fetch fails, a
// timeout included. The mutex is never held during the wait or the callback, so another thread can
// stop the capture meanwhile.
void CGentlCap::play_get_threader(void* user) {
  uint64_t cap_count = 0;
  uint64_t timeout = 0;
  {
    lock_guard lock(m_mutex);
    cap_count = m_cap_count;
    timeout = m_timeout;
    m_new_buffer = {};
  }
  // The casts are for the log only; a count of GENTL_INFINITE, all bits set, prints as -1.
  kcap::say("[KCAP]start cap (catch %d), m_timeout(%d)", static_cast<int32_t>(cap_count),
            static_cast<int32_t>(timeout));
  uint64_t delivered = 0;
  for (;;) {
    // The frame limit applies only when a user pointer was given. With cap_count 3 the loop ends
    // after the third delivery, before a fourth wait; with a null user it runs until a stop or a
    // failed fetch.
    if (user && delivered >= cap_count) break;
    kcap_frame_callback callback = nullptr;
    {
      lock_guard lock(m_mutex);
      if (!m_running) break;
      timeout = m_timeout;
      callback = m_callback;
    }
    kcap_new_buffer got;
    size_t size = sizeof got;
    GC_ERROR rc = CStdLoadCti::m_EventGetData(m_event, &got, &size, timeout);
    if (rc != GC_ERR_SUCCESS) {
      kcap::say("[KCAP]card %d: get no data(%d), break get data thread", m_card_index, rc);
      break;
    }
    {
      lock_guard lock(m_mutex);
      m_new_buffer = got;
    }
    void* base = nullptr;
    rc = buffer_info(m_h_stream, got.buffer, BUFFER_INFO_BASE, &base);
    if (rc != GC_ERR_SUCCESS) {
      // Not delivered, but not lost either: the producer gets it back.
      kcap::say("[KCAP]card %d: buffer %p unreadable(%d), queued again", m_card_index, got.buffer, rc);
      requeue_quietly(got.buffer);
      // Skips the counter, so an unreadable buffer does not use up one of the requested frames.
      continue;
    }
    if (callback && m_buf_kind != 1) {
      // The bytes of this frame: a frame cut short fills less than the payload.
      size_t filled = 0;
      if (buffer_info(m_h_stream, got.buffer, BUFFER_INFO_SIZE_FILLED, &filled) != GC_ERR_SUCCESS)
        filled = m_payload_size;
      // An exception from the caller's code stops here; the frame still counts as delivered and is
      // requeued as usual.
      try {
        callback(user, got.buffer, base, filled);
      } catch (...) {
        kcap::say("[KCAP ERROR] card %d: frame callback threw", m_card_index);
      }
    }
    ++delivered;
    // With user_requeue set, returning the buffer is the receiver's duty, through back_buffer. If
    // 4 buffers are announced and none comes back, the producer has nothing left to fill after 4
    // frames.
    if (!m_user_requeue) requeue_quietly(got.buffer);
  }
  kcap::say("[KCAP]exit get buf thread");
  // Last statement of the thread. Together with m_running still being true, it tells the next
  // start that the thread ended by itself.
  m_thread_active = false;
}

// Waits until the frame thread has ended, however long that takes; the argument is not used. Event
// and buffers stay in place until a stop. Inside the callback it returns at once.
bool CGentlCap::capture_wait(uint64_t) {
  kcap::say("wait for thread");
  if (m_thread.joinable() && !on_frame_thread()) m_thread.join();
  return true;
}

// Once queued, the buffer may be overwritten by the next frame at any moment, so the caller must
// have finished with its contents.
bool CGentlCap::back_buffer(void* buffer) {
  if (!m_api_is_init) return false;
  GC_ERROR rc = CStdLoadCti::m_DSQueueBuffer(m_h_stream, buffer);
  if (rc == GC_ERR_SUCCESS) return true;
  return kcap::fail(rc, "[KCAP]back_buffer error");
}

// The size given is the payload size measured at the last start, not the bytes this frame filled;
// kcap_get_buf_fill reports those. When the query fails, both outputs are cleared before the error
// is passed on.
bool CGentlCap::get_buffer(void* buffer, void** base, size_t* size) {
  if (!buffer || !base || !size || !m_api_is_init) return false;
  GC_ERROR rc = buffer_info(m_h_stream, buffer, BUFFER_INFO_BASE, base);
  if (rc == GC_ERR_SUCCESS) {
    *size = m_payload_size;
    return true;
  }
  kcap::say("get buf res = %d", rc);
  *base = nullptr;
  *size = 0;
  return kcap::fail(rc, "[KCAP]get_buffer error");
}

bool CGentlCap::get_buf_pixformat(void* buffer, uint64_t* format) {
  if (!buffer || !format || !m_api_is_init) return false;
  GC_ERROR rc = buffer_info(m_h_stream, buffer, BUFFER_INFO_PIXELFORMAT, format);
  if (rc == GC_ERR_SUCCESS) return true;
  return kcap::fail(rc, "[KCAP]get_buf_pixformat error");
}

// Returns the buffer's position in announcement order, which for registered memory is also its
// index in the registered array, or -1 for an unknown handle.
int CGentlCap::check_buffer_index(void* buffer) {
  for (int32_t i = 0; i < m_buffer_handle_count; ++i)
    if (m_buffer_handles && m_buffer_handles[i] == buffer) return i;
  return -1;
}

// Common wait of the polled calls; the label only marks the log lines. The last-buffer record is
// emptied before the wait and filled on success, so after a failure it holds no old frame. The
// mutex is free during the wait, so a stop can come in between, and callers check m_running again
// afterwards.
bool CGentlCap::fetch(uint64_t timeout, kcap_new_buffer& got, const char* who) {
  {
    lock_guard lock(m_mutex);
    m_new_buffer = {};
  }
  kcap::say("[%s] EventGetData wait, i_timeout=%llu", who, static_cast<unsigned long long>(timeout));
  if (!m_api_is_init || !m_event) {
    kcap::say("[%s] card %d: get no data, i_timeout=%llu, res=%d", who, m_card_index,
              static_cast<unsigned long long>(timeout), GC_ERR_NOT_INITIALIZED);
    return false;
  }
  size_t size = sizeof got;
  GC_ERROR rc = CStdLoadCti::m_EventGetData(m_event, &got, &size, timeout);
  if (rc != GC_ERR_SUCCESS) {
    kcap::say("[%s] card %d: get no data, i_timeout=%llu, res=%d", who, m_card_index,
              static_cast<unsigned long long>(timeout), rc);
    return false;
  }
  lock_guard lock(m_mutex);
  m_new_buffer = got;
  return true;
}

// Writes the three outputs only when everything has succeeded. The caller then holds the buffer
// until it returns it with back_buffer. The size is that of the whole buffer, even if the frame
// filled less.
bool CGentlCap::kcap_get_buf(uint64_t timeout, void** buffer, void** base, size_t* size) {
  if (!buffer || !base || !size) {
    kcap::say_inline("[kcap_get_buf] get failed, pp_base(%p),p_buf_size(%p),p_hbuf(%p)", static_cast<void*>(base),
                     static_cast<void*>(size), static_cast<void*>(buffer));
    return false;
  }
  kcap_new_buffer got;
  if (!fetch(timeout, got, "kcap_get_buf")) return false;
  void* found_base = nullptr;
  size_t found_size = 0;
  GC_ERROR rc = buffer_info(m_h_stream, got.buffer, BUFFER_INFO_BASE, &found_base);
  if (rc == GC_ERR_SUCCESS) {
    kcap::say("[kcap_get_buf] get data ok, i_timeout=%llu", static_cast<unsigned long long>(timeout));
    rc = buffer_info(m_h_stream, got.buffer, BUFFER_INFO_SIZE, &found_size);
  }
  if (rc != GC_ERR_SUCCESS) {
    kcap::say("[kcap_get_buf] buffer %p unreadable(%d), queued again", got.buffer, rc);
    requeue_quietly(got.buffer);
    return false;
  }
  // Held while the outputs are written, so that a stop cannot clear m_running between the check
  // and the handover.
  lock_guard lock(m_mutex);
  if (!m_running) return false;  // stopped meanwhile: the buffer is revoked with the stream
  *buffer = got.buffer;
  *base = found_base;
  *size = found_size;
  return true;
}

// The length is the destination's capacity on entry and the buffer's size on return. It is left
// untouched when no buffer could be fetched.
bool CGentlCap::kcap_copy_one_buffer(uint64_t timeout, void* destination, size_t* length) {
  if (!destination || !length) return false;
  void* buffer = nullptr;
  void* base = nullptr;
  size_t size = 0;
  if (!kcap_get_buf(timeout, &buffer, &base, &size)) return false;
  // Too small a destination costs this frame: with room for 1000 bytes and a buffer of 4096, the
  // length becomes 4096, the buffer is requeued and the next call delivers a later frame.
  if (size > *length) {
    kcap::say("[KCAP ERROR] kcap_copy_one_buffer: destination holds %llu bytes, the buffer %llu",
              static_cast<unsigned long long>(*length), static_cast<unsigned long long>(size));
    *length = size;
    requeue_quietly(buffer);
    return false;
  }
  // The copy has to be complete before the buffer goes back, as the producer may refill it at
  // once.
  std::memcpy(destination, base, size);
  *length = size;
  back_buffer(buffer);
  return true;
}

// Only the vi records were allocated by this object. For the other kinds the array belongs to the
// caller and is merely forgotten. The kind decides this, so it is read before it is reset.
void CGentlCap::release_registration() {
  if (m_buf_kind == 1) delete[] static_cast<vi_record*>(m_buf_array);
  m_buf_array = nullptr;
  m_buf_kind = 0;
  m_buf_count = 0;
}

// Splits one contiguous block into equal elements and builds a record for each; the block itself
// stays with the caller and must remain valid while registered.
bool CGentlCap::register_vi_buffer(char* base, size_t total, int count) {
  kcap::say("[KCAP] begin register_vi_buffer!");
  lock_guard lock(m_mutex);
  if (m_running) {
    kcap::say("[KCAP: %d] Snapcor is running, You need stop capture first!", GC_ERR_RESOURCE_IN_USE);
    kcap::say("[KCAP: %d] register_vi_buffer Error!", GC_ERR_RESOURCE_IN_USE);
    // Refused as well while the capture runs, so the current registration stays as it was.
    unregister_vi_buffer();
    return false;
  }
  // The old registration goes before the new arguments are checked, so a refused call leaves none
  // at all.
  if (m_buf_array) release_registration();
  // Each element's length travels in a 32-bit field of its record.
  if (!base || count <= 0 || total < static_cast<size_t>(count) || total / static_cast<size_t>(count) > UINT32_MAX) {
    // A total smaller than the count would give elements of zero bytes, and an element above
    // UINT32_MAX would not fit its record.
    kcap::say("[KCAP: %d] register_vi_buffer Error!", GC_ERR_INVALID_PARAMETER);
    return false;
  }
  auto* records = new (std::nothrow) vi_record[count]();
  if (!records) {
    kcap::say("[KCAP: %d] register_vi_buffer Error!", GC_ERR_OUT_OF_MEMORY);
    return false;
  }
  // Integer division leaves the remainder unused at the end: 1000 bytes for 3 elements gives 333
  // each, at offsets 0, 333 and 666, and the last byte belongs to none.
  size_t length = total / static_cast<size_t>(count);
  for (int i = 0; i < count; ++i) {
    records[i].base = base + static_cast<size_t>(i) * length;
    records[i].length = static_cast<uint32_t>(length);
    records[i].index = static_cast<uint32_t>(i);
  }
  m_buf_array = records;
  m_buf_count = count;
  m_buf_kind = 1;
  return true;
}

namespace {
bool refuse_while_running(const char* what) {
  kcap::say_inline("[KCAP: %d] Snapcor is running, You need stop capture first!", GC_ERR_RESOURCE_IN_USE);
  (void)what;
  return false;
}
}  // namespace

bool CGentlCap::unregister_vi_buffer() {
  // The register functions call this with the mutex already held, which works only because it is
  // recursive.
  lock_guard lock(m_mutex);
  // The announced buffers carry the addresses of the array's elements, so the array must not go
  // away during a capture.
  if (m_running) return refuse_while_running("vi");
  release_registration();
  return true;
}

// One release routine serves all three kinds, so this drops whatever is registered, not just cuda
// elements.
bool CGentlCap::unregister_cuda_buffer() { return unregister_vi_buffer(); }

bool CGentlCap::unregister_user_buffer() { return unregister_vi_buffer(); }

// Keeps the caller's pointer instead of a copy: the array and the memory it describes must stay
// valid until they are unregistered or replaced, as each start reads them again. Bad arguments are
// refused first and leave an earlier registration in place.
bool CGentlCap::register_cuda_buffer(_sim_cuda_data_* array, int count) {
  if (!array || count <= 0) {
    kcap::say_inline("[register_cuda_buffer] get failed, cuda_data_array(%p), buf_count(%d)", static_cast<void*>(array),
                     count);
    return false;
  }
  lock_guard lock(m_mutex);
  if (m_running) {
    kcap::say("[KCAP: %d] Snapcor is running, You need stop capture first!", GC_ERR_RESOURCE_IN_USE);
    unregister_cuda_buffer();
    return false;
  }
  release_registration();
  m_buf_array = array;
  m_buf_count = count;
  m_buf_kind = 2;
  return true;
}

// Follows the same ownership rule as register_cuda_buffer. Kind 3 makes start_gentl_capture read
// the elements' base and length bytewise.
bool CGentlCap::register_user_buffer(_sim_user_data_* array, int count) {
  if (!array || count <= 0) {
    kcap::say_inline("[register_user_buffer] get failed, user_data_array(%p), buf_count(%d)", static_cast<void*>(array),
                     count);
    return false;
  }
  lock_guard lock(m_mutex);
  if (m_running) {
    kcap::say("[KCAP: %d] Snapcor is running, You need stop capture first!", GC_ERR_RESOURCE_IN_USE);
    unregister_user_buffer();
    return false;
  }
  release_registration();
  m_buf_array = array;
  m_buf_count = count;
  m_buf_kind = 3;
  return true;
}

// Polled fetch for a vi registration that also tells which element was filled. The caller returns
// the buffer afterwards; the array argument appears only in the log.
bool CGentlCap::get_vi_one_buffer(uint64_t timeout, void** buffer, void* array, unsigned* index) {
  if (!buffer || !index) {
    kcap::say_inline("[get_vi_one_buffer] get failed, p_hbuf(%p), p_index(%p)", static_cast<void*>(buffer),
                     static_cast<void*>(index));
    return false;
  }
  {
    lock_guard lock(m_mutex);
    if (m_buf_kind != 1) {
      kcap::say("[get_vi_one_buffer] Not register_vi_buffer");
      return false;
    }
  }
  kcap_new_buffer got;
  if (!fetch(timeout, got, "get_vi_one_buffer")) return false;
  void* base = nullptr;
  size_t size = 0;
  GC_ERROR rc = buffer_info(m_h_stream, got.buffer, BUFFER_INFO_BASE, &base);
  if (rc == GC_ERR_SUCCESS) rc = buffer_info(m_h_stream, got.buffer, BUFFER_INFO_SIZE, &size);
  if (rc != GC_ERR_SUCCESS) {
    requeue_quietly(got.buffer);
    return false;
  }
  lock_guard lock(m_mutex);
  // After a stop the buffers are revoked and the records may be gone, so neither is touched.
  if (!m_running) return false;
  // The user pointer must be one of this registration's records.
  auto* records = static_cast<vi_record*>(m_buf_array);
  auto* record = static_cast<vi_record*>(got.user_pointer);
  // Checked before the record is read, because the pointer comes from outside. With records at
  // address 1000 and a pointer of 1160 the offset is 160: it divides evenly by 80 and gives
  // element 2, valid for a count of 3 or more.
  auto offset = reinterpret_cast<uintptr_t>(record) - reinterpret_cast<uintptr_t>(records);
  if (m_buf_kind != 1 || !records || reinterpret_cast<uintptr_t>(record) < reinterpret_cast<uintptr_t>(records) ||
      offset % sizeof(vi_record) != 0 || offset / sizeof(vi_record) >= static_cast<uintptr_t>(m_buf_count)) {
    kcap::say("[get_vi_one_buffer] buffer %p carries no record of this registration", got.buffer);
    requeue_quietly(got.buffer);
    return false;
  }
  *buffer = got.buffer;
  *index = record->index;
  kcap::say("[get_vi_one_buffer] get data ok, handle:%p, buf:%p, index:%d, buf_array(%p)", got.buffer, record->base,
            static_cast<int>(record->index), array);
  return true;
}

bool CGentlCap::kcap_get_data_stream_info(_cxp_ds_info_* info, bool) {
  if (!info || !m_api_is_init) return false;
  *info = {};
  // Local variables have exactly the types the producer writes; the values are converted to the
  // structure's own field types afterwards.
  size_t announced = 0, queued = 0, payload = 0, minimum = 0;
  bool8_t grabbing = 0, defines = 0;
  bool ok = stream_info(m_h_stream, STREAM_INFO_NUM_ANNOUNCED, &announced) == GC_ERR_SUCCESS;
  // Having ok last means the query runs even when an earlier one failed. The result is true only
  // if all succeed, and values that could not be read normally stay 0.
  ok = stream_info(m_h_stream, STREAM_INFO_NUM_QUEUED, &queued) == GC_ERR_SUCCESS && ok;
  ok = stream_info(m_h_stream, STREAM_INFO_PAYLOAD_SIZE, &payload) == GC_ERR_SUCCESS && ok;
  ok = stream_info(m_h_stream, STREAM_INFO_IS_GRABBING, &grabbing) == GC_ERR_SUCCESS && ok;
  ok = stream_info(m_h_stream, STREAM_INFO_DEFINES_PAYLOADSIZE, &defines) == GC_ERR_SUCCESS && ok;
  ok = stream_info(m_h_stream, STREAM_INFO_BUF_ANNOUNCE_MIN, &minimum) == GC_ERR_SUCCESS && ok;
  info->num_announced = announced;
  info->num_queued = queued;
  info->payload_size = payload;
  info->is_grabbing = grabbing;
  info->defines_payload_size = defines;
  info->buf_announce_min = minimum;
  return ok;
}

// Collects as much as the producer offers, like kcap_get_data_stream_info: false means that at
// least one value is missing, not that the structure is empty. With skip_offsets both offsets stay
// 0 and are not counted as failures.
bool CGentlCap::kcap_get_buf_info(void* buffer, _cxp_buf_info_* info, bool skip_offsets) {
  if (!buffer || !info || !m_api_is_init) return false;
  *info = {};
  size_t x = 0, y = 0, width = 0, height = 0, size = 0;
  bool ok = true;
  if (!skip_offsets) {
    ok = buffer_info(m_h_stream, buffer, BUFFER_INFO_XOFFSET, &x) == GC_ERR_SUCCESS && ok;
    ok = buffer_info(m_h_stream, buffer, BUFFER_INFO_YOFFSET, &y) == GC_ERR_SUCCESS && ok;
  }
  ok = buffer_info(m_h_stream, buffer, BUFFER_INFO_WIDTH, &width) == GC_ERR_SUCCESS && ok;
  ok = buffer_info(m_h_stream, buffer, BUFFER_INFO_HEIGHT, &height) == GC_ERR_SUCCESS && ok;
  INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
  size_t text_size = sizeof info->tl_type;
  ok = CStdLoadCti::m_DSGetBufferInfo(m_h_stream, buffer, BUFFER_INFO_TLTYPE, &type, info->tl_type, &text_size) ==
           GC_ERR_SUCCESS &&
       ok;
  // Guarantees a terminated string even if the producer filled the array to its last byte.
  info->tl_type[sizeof info->tl_type - 1] = '\0';
  ok = buffer_info(m_h_stream, buffer, BUFFER_INFO_BASE, &info->base) == GC_ERR_SUCCESS && ok;
  ok = buffer_info(m_h_stream, buffer, BUFFER_INFO_SIZE, &size) == GC_ERR_SUCCESS && ok;
  ok = buffer_info(m_h_stream, buffer, BUFFER_INFO_USER_PTR, &info->user_pointer) == GC_ERR_SUCCESS && ok;
  ok = buffer_info(m_h_stream, buffer, BUFFER_INFO_TIMESTAMP, &info->timestamp) == GC_ERR_SUCCESS && ok;
  ok = buffer_info(m_h_stream, buffer, BUFFER_INFO_FRAMEID, &info->frame_id) == GC_ERR_SUCCESS && ok;
  ok = buffer_info(m_h_stream, buffer, BUFFER_INFO_PIXELFORMAT, &info->pixel_format) == GC_ERR_SUCCESS && ok;
  info->x_offset = x;
  info->y_offset = y;
  info->width = width;
  info->height = height;
  info->size = size;
  return ok;
}

// Unlike kcap_get_buf_info it gives up at the first failed query and leaves the structure zeroed,
// so partial numbers are never returned.
bool CGentlCap::kcap_get_buf_fill(void* buffer, _cxp_buf_fill_* fill) {
  if (!buffer || !fill || !m_api_is_init) return false;
  *fill = {};
  size_t filled = 0, height = 0;
  bool8_t incomplete = 0;
  GC_ERROR rc = buffer_info(m_h_stream, buffer, BUFFER_INFO_SIZE_FILLED, &filled);
  if (rc == GC_ERR_SUCCESS) rc = buffer_info(m_h_stream, buffer, BUFFER_INFO_DELIVERED_IMAGEHEIGHT, &height);
  if (rc == GC_ERR_SUCCESS) rc = buffer_info(m_h_stream, buffer, BUFFER_INFO_IS_INCOMPLETE, &incomplete);
  if (rc != GC_ERR_SUCCESS) return kcap::fail(rc, "[KCAP]kcap_get_buf_fill error");
  fill->size_filled = filled;
  fill->delivered_height = height;
  fill->is_incomplete = incomplete ? 1 : 0;
  return true;
}

namespace {
// Checks the caller's untyped handle before the cast. The exported functions below treat a null
// result as a refusal and return false without calling the object.
CGentlCap* capture_of(void* p) { return CGentlCap::is_capture(p) ? static_cast<CGentlCap*>(p) : nullptr; }
}  // namespace

extern "C" {

KCAP_API bool kcap_set_callback_param(void* capture, _cxp_callback_param_* param) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->kcap_set_callback_param(param);
}

KCAP_API bool kcap_set_start_param(void* capture, _cap_start_stream_param_* param) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->set_start_param(param);
}

// The final true selects the frame thread. With g_enable_seh set, a failed start leaves this
// function as an exception instead of false.
KCAP_API bool kcap_start_capture(void* capture, kcap_frame_callback callback, void* user, unsigned buffer_count,
                                 uint64_t capture_count, bool user_requeue) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->start_gentl_capture(callback, user, buffer_count, capture_count, user_requeue, true);
}

KCAP_API bool kcap_stop_capture(void* capture) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->stop_gentl_capture();
}

// Starts without a frame thread; frames are then fetched with kcap_get_buf, kcap_copy_one_buffer
// or kcap_get_vi_one_buffer.
KCAP_API bool kcap_start(void* capture, unsigned buffer_count) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->kcap_start(buffer_count);
}

KCAP_API bool kcap_stop(void* capture) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->kcap_stop();
}

KCAP_API bool kcap_get_buf(void* capture, uint64_t timeout, void** buffer, void** base, size_t* size) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->kcap_get_buf(timeout, buffer, base, size);
}

// The null check sits here because back_buffer passes its argument straight to the producer.
KCAP_API bool kcap_back_buffer(void* capture, void* buffer) {
  CGentlCap* cap = capture_of(capture);
  return cap && buffer && cap->back_buffer(buffer);
}

KCAP_API bool kcap_copy_one_buffer(void* capture, uint64_t timeout, void* destination, size_t* length) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->kcap_copy_one_buffer(timeout, destination, length);
}

KCAP_API bool kcap_get_data_stream_info(void* capture, _cxp_ds_info_* info, bool unused) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->kcap_get_data_stream_info(info, unused);
}

KCAP_API bool kcap_get_buf_info(void* capture, void* buffer, _cxp_buf_info_* info, bool skip_offsets) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->kcap_get_buf_info(buffer, info, skip_offsets);
}

KCAP_API bool kcap_get_buf_fill(void* capture, void* buffer, _cxp_buf_fill_* fill) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->kcap_get_buf_fill(buffer, fill);
}

KCAP_API bool kcap_register_vi_buffer(void* capture, char* base, size_t total_length, int count) {
  kcap::say("[KCAP] in kcap_register_vi_buffer");
  CGentlCap* cap = capture_of(capture);
  // Refusing bad arguments here keeps the existing registration, which register_vi_buffer itself
  // would drop before its own check.
  if (!cap || !base || total_length == 0 || count <= 0) return false;
  return cap->register_vi_buffer(base, total_length, count);
}

KCAP_API bool kcap_unregister_vi_buffer(void* capture) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->unregister_vi_buffer();
}

KCAP_API bool kcap_get_vi_one_buffer(void* capture, uint64_t timeout, void** buffer, unsigned* index) {
  CGentlCap* cap = capture_of(capture);
  if (!cap || !index) return false;
  return cap->get_vi_one_buffer(timeout, buffer, nullptr, index);
}

KCAP_API bool kcap_register_cuda_buffer(void* capture, _sim_cuda_data_* array, int count) {
  CGentlCap* cap = capture_of(capture);
  if (!cap || !array || count <= 0) return false;
  return cap->register_cuda_buffer(array, count);
}

KCAP_API bool kcap_unregister_cuda_buffer(void* capture) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->unregister_cuda_buffer();
}

KCAP_API bool kcap_register_user_buffer(void* capture, _sim_user_data_* array, int count) {
  CGentlCap* cap = capture_of(capture);
  if (!cap || !array || count <= 0) return false;
  return cap->register_user_buffer(array, count);
}

KCAP_API bool kcap_unregister_user_buffer(void* capture) {
  CGentlCap* cap = capture_of(capture);
  return cap && cap->unregister_user_buffer();
}

// The memory is not initialised, and the output stays unchanged on failure. It must be released
// with kcap_destroy_buffer, which uses the matching operator delete; free would not match.
KCAP_API bool kcap_create_buffer(size_t size, void** out) {
  if (!out) return false;
  void* p = ::operator new(size, std::nothrow);
  if (!p) return false;
  *out = p;
  return true;
}

// Null is allowed and does nothing. A block that is still registered must not be destroyed while a
// capture uses it.
KCAP_API bool kcap_destroy_buffer(void* p) {
  ::operator delete(p);
  return true;
}

KCAP_API bool kcap_user_malloc(void) { return true; }

KCAP_API void kcap_user_free(void) {}

}  // extern "C"
