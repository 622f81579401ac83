// The port exports: route a port handle to the module that serves it, with
// the port kind, under the port lock.
#include <mutex>

#include "gentl_base.h"
#include "gentl_modules.h"
#include "zt_gentl.h"

namespace gentl {
namespace {

// Every export here runs inside guarded, takes the port lock and passes port_call a lambda that
// names the module method to run. port_call itself takes no lock, so its caller must already hold
// one. It tests the library state before the handle, so a null handle on an uninitialised library
// reports GC_ERR_NOT_INITIALIZED. It then resolves the handle to a kind and a module, runs the
// lambda on that module's port and records the result, success included.
template <typename Op>
GC_ERROR port_call(PORT_HANDLE port, bool, Op&& op, const char* read_trace = nullptr, uint64_t address = 0) {
  producer_state& s = state();
  if (!s.initialised.load()) {
    // Only GCReadPort passes a trace name, so the other calls fail here without a log line. An
    // address of 4096 is logged as 0x1000.
    if (read_trace) ZT_LOG_ERROR("_GCReadPort: handle {}, addr 0x{:X} init flag", port, address);
    record_error(GC_ERR_NOT_INITIALIZED);
    return GC_ERR_NOT_INITIALIZED;
  }
  if (!s.system.load()) {
    if (read_trace) ZT_LOG_ERROR("_GCReadPort: handle {}, addr 0x{:X} g_p_system", port, address);
    record_error(GC_ERR_NOT_INITIALIZED);
    return GC_ERR_NOT_INITIALIZED;
  }
  if (!port) {
    record_error(GC_ERR_INVALID_HANDLE);
    return GC_ERR_INVALID_HANDLE;
  }
  void* module = nullptr;
  const int32_t kind = get_handle_type(port, &module);
  module_port* target = module_port::of(kind, module);
  // A handle that resolves to no port ends here without running op, which is why op can take its
  // target by reference.
  const GC_ERROR rc = target ? op(*target, kind) : GC_ERR_NOT_AVAILABLE;
  record_error(rc);
  return rc;
}

}  // namespace
}  // namespace gentl

using namespace gentl;

extern "C" {

ZT_EXPORT GC_ERROR GCGetPortInfo(PORT_HANDLE port, PORT_INFO_CMD command, INFO_DATATYPE* type, void* buffer,
                                 size_t* size) {
  return guarded("GCGetPortInfo", [&] {
    // Held inside the lambda, so the lock is released before guarded returns, also when the module
    // call throws.
    std::lock_guard<std::recursive_mutex> p(state().port_lock);
    return port_call(port, false,
                     [&](auto& s, int32_t kind) { return s.GCGetPortInfo(kind, command, type, buffer, size); });
  });
}

ZT_EXPORT GC_ERROR GCGetNumPortURLs(PORT_HANDLE port, uint32_t* count) {
  return guarded("GCGetNumPortURLs", [&] {
    std::lock_guard<std::recursive_mutex> p(state().port_lock);
    return port_call(port, false, [&](auto& s, int32_t kind) { return s.GCGetNumPortURLs(kind, count); });
  });
}

ZT_EXPORT GC_ERROR GCGetPortURLInfo(PORT_HANDLE port, uint32_t url_index, URL_INFO_CMD command, INFO_DATATYPE* type,
                                    void* buffer, size_t* size) {
  return guarded("GCGetPortURLInfo", [&] {
    std::lock_guard<std::recursive_mutex> p(state().port_lock);
    // The return type is spelled out because deduction would need all return expressions to have
    // exactly the same type.
    return port_call(port, false, [&](auto& s, int32_t kind) -> GC_ERROR {
      uint32_t count = 0;
      const GC_ERROR counted = s.GCGetNumPortURLs(kind, &count);
      if (counted != GC_ERR_SUCCESS) return counted;
      // With a count of 2, indexes 0 and 1 pass and 2 is refused; with a count of 0 every index is
      // refused.
      if (url_index >= count) return GC_ERR_INVALID_INDEX;
      return s.GCGetPortURLInfo(kind, url_index, command, type, buffer, size);
    });
  });
}

ZT_EXPORT GC_ERROR GCGetPortURL(PORT_HANDLE port, char* url, size_t* size) {
  return guarded("GCGetPortURL", [&] {
    std::lock_guard<std::recursive_mutex> p(state().port_lock);
    return port_call(port, false, [&](auto& s, int32_t kind) {
      // This call has no type output, but the module method takes one, so the value lands in a
      // local and is dropped.
      INFO_DATATYPE discarded = 0;
      return s.GCGetPortURLInfo(kind, 0, URL_INFO_URL, &discarded, url, size);
    });
  });
}

ZT_EXPORT GC_ERROR GCReadPort(PORT_HANDLE port, uint64_t address, void* buffer, size_t* size) {
  return guarded("GCReadPort", [&] {
    std::lock_guard<std::recursive_mutex> p(state().port_lock);
    // The address is given twice: the lambda reads from it, while port_call uses its own copy only
    // for the log.
    return port_call(
        port, false, [&](auto& s, int32_t kind) { return s.GCReadPort(kind, address, buffer, size); }, "_GCReadPort",
        address);
  });
}

ZT_EXPORT GC_ERROR GCWritePort(PORT_HANDLE port, uint64_t address, const void* buffer, size_t* size) {
  return guarded("GCWritePort", [&] {
    // A write can reach the user-set load and save, which need the API lock:
    // take both together here, in the one order every other call uses, so a
    // thread holding the API lock and waiting for the port lock cannot
    // deadlock against it.
    std::scoped_lock locks(state().api_lock, state().port_lock);
    return port_call(port, true, [&](auto& s, int32_t kind) { return s.GCWritePort(kind, address, buffer, size); });
  });
}

}  // extern "C"
