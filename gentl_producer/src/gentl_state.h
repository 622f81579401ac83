// Producer-wide state behind the exports: the initialised flag, the one
// system module, the last error and the four entry-layer locks.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "handle_kind.h"
#include "zt_gentl_api.h"

class CTLSystem;

namespace gentl {

struct producer_state {
  std::recursive_mutex api_lock;
  std::recursive_mutex port_lock;
  std::recursive_mutex event_lock;
  std::recursive_mutex device_lock;
  std::atomic<bool> initialised{false};
  std::atomic<CTLSystem*> system{nullptr};
  std::atomic<int32_t> last_error{0};
};

producer_state& state();

inline void record_error(GC_ERROR code) {
  if (code != GC_ERR_SUCCESS) state().last_error.store(code, std::memory_order_relaxed);
}

// Kind of a handle and the module that serves it (see the table in
// zt_gentl.cpp); -1 when unknown, not initialised or no system is open.
int32_t get_handle_type(const void* handle, void** module);

}  // namespace gentl
