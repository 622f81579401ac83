// Producer-wide state behind the exports: the initialised flag, the one
// system module, the last error and the four entry-layer locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <gentl_common/handle_kind.h>
#include "zt_gentl_api.h"

class CTLSystem;

namespace gentl {

struct producer_state {
  // Recursive: an export reached from inside another export under it (a
  // module applying its user set through its own handle, a node map's
  // register reads coming back through GCReadPort).
  std::recursive_mutex api_lock;
  std::recursive_mutex port_lock;
  // Taken only at the event-related exports, around list and table work
  // that never enters another export: a plain mutex.
  std::mutex event_lock;
  // Recursive: device and stream node-map operations hold it while the
  // map's register reads come back through GCReadPort to the device.
  std::recursive_mutex device_lock;
  std::atomic<bool> initialised{false};
  std::atomic<CTLSystem*> system{nullptr};
  std::atomic<int32_t> last_error{0};
  std::atomic<uint64_t> last_error_call{0};
  // Words for the last error when the failing call said why (guarded by text_mutex).
  std::mutex text_mutex;
  std::string error_text;
  int32_t text_code = 0;
  uint64_t text_call = 0;
};

producer_state& state();

// The outermost export call running on this thread (see guarded), 0 outside
// one: words recorded for one call never describe an error of a later one.
inline uint64_t& current_call() {
  thread_local uint64_t id = 0;
  return id;
}
uint64_t next_call_id();

inline void record_error(GC_ERROR code) {
  if (code == GC_ERR_SUCCESS) return;
  state().last_error.store(code, std::memory_order_relaxed);
  state().last_error_call.store(current_call(), std::memory_order_relaxed);
}

// Records a failure together with why it happened; GCGetLastError answers
// these words while this stays the last error.
void record_error_text(GC_ERROR code, const std::string& text);
// The same for a refusal that is a normal answer on a sound machine (a Camera Link camera that
// speaks no GenCP has no port): recorded alike, logged as information, not as an error.
void record_normal_refusal(GC_ERROR code, const std::string& text);
// A back end's int answer as every export answers it: the GenTL code of
// to_gentl() (card_backend.h), recorded with `words` or, when the back end
// gave none, the words of answer_text(). 0 passes; a GenTL code passes with
// the back end's words, if any.
GC_ERROR backend_answer(int answer, const std::string& words = {});
// The words of the last error, or "" when its call gave none.
std::string last_error_text();

// Kind of a handle and the module that serves it (see the table in
// zt_gentl.cpp); -1 when unknown, not initialised or no system is open.
int32_t get_handle_type(const void* handle, void** module);

}  // namespace gentl
