// Implementations behind the exported GenTL functions, and the guard every
// export runs them in.
#pragma once

#include <cstdio>
#include <exception>
#include <new>

#include "gentl_state.h"
#include "zt_gentl_api.h"
#include "zt_log.h"

namespace gentl {

// No exception ever leaves an export: it is logged and answered as a GenTL
// code (-1021 for memory exhaustion, -1001 otherwise), recorded as the last error.
template <typename F>
GC_ERROR guarded(const char* name, F&& body) noexcept {
  GC_ERROR code = GC_ERR_ERROR;
  // The exception's text is copied inside its catch block: the exception is
  // gone once the block ends. A fixed buffer, since memory may be short.
  char what[256] = "unknown exception";
  // Calls made from inside another export (register access of a node map)
  // belong to the outer call.
  struct call_scope {
    bool outer = current_call() == 0;
    call_scope() {
      if (outer) current_call() = next_call_id();
    }
    ~call_scope() {
      if (outer) current_call() = 0;
    }
  } scope;
  try {
    ZT_LOG_DEBUG("_{}", name);
    const GC_ERROR answer = body();
    ZT_LOG_DEBUG("_{} end with {}", name, answer);
    return answer;
  } catch (const std::bad_alloc&) {
    code = GC_ERR_OUT_OF_MEMORY;
    std::snprintf(what, sizeof what, "%s", "out of memory");
  } catch (const std::exception& e) {
    std::snprintf(what, sizeof what, "%s", e.what());
  } catch (...) {
  }
  record_error(code);
  try {
    ZT_LOG_ERROR("{}: exception: {}", name, static_cast<const char*>(what));
  } catch (...) {
  }
  return code;
}

namespace impl {
GC_ERROR GCInitLib();
GC_ERROR GCCloseLib();
GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE source, EVENT_TYPE type, EVENT_HANDLE* event);
GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE source, EVENT_TYPE type);
}  // namespace impl

}  // namespace gentl
