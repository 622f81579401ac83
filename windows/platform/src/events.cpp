// Kernel events and user-mode event handles. A driver's own event lives in its
// KEVENT alone and waits on one of a few shared condition variables. Natively a
// user handle and the driver's reference to it live in the layer's event table.
// In the Windows lane a user handle is a real Win32 event: the driver's
// reference is a duplicate of the caller's handle, set with SetEvent.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "platform_internal.hpp"

namespace plat {

namespace {

using wait_limit = std::optional<std::chrono::steady_clock::duration>;

// Waits until `signaled`, under `lk`; a synchronization event is taken by the
// waiter it releases. False at the time-out.
bool wait_signaled(sync::condition_variable& cv, std::unique_lock<sync::mutex>& lk, std::uint32_t& signaled,
                   bool synchronization, wait_limit timeout) {
  auto ready = [&] { return signaled != 0; };
  if (!timeout)
    cv.wait(lk, ready);
  else if (!cv.wait_for(lk, *timeout, ready))
    return false;
  if (synchronization) signaled = 0;
  return true;
}

// The condition variables the driver's own events wait on, chosen by the
// event's address. A set wakes every waiter of its slot; each checks its own event.
struct wait_slot {
  sync::mutex mu;
  sync::condition_variable cv;
};
constexpr std::size_t kWaitSlots = 16;

wait_slot& slot_of(const KEVENT* event) {
  static auto* slots = new wait_slot[kWaitSlots];  // lives for the process, reachable
  return slots[(reinterpret_cast<std::uintptr_t>(event) / alignof(KEVENT)) % kWaitSlots];
}

struct event_entry {
  bool synchronization = false;
  bool user = false;  // created through event_create (a client's handle)
  sync::mutex mu;
  sync::condition_variable cv;
  std::uint32_t signaled = 0;
  void* win = nullptr;  // a referenced Win32 event (Windows build)
  ~event_entry() {
    if (win) win32_close_handle(win);
  }

  void set() {
    if (win) {
      win32_set_event(win);
      return;
    }
    {
      std::lock_guard lk(mu);
      signaled = 1;
    }
    // Outside the lock, so the waiter it wakes does not block on it again at once.
    if (synchronization)
      cv.notify_one();
    else
      cv.notify_all();
  }
  void reset() {
    if (win) {
      win32_reset_event(win);
      return;
    }
    std::lock_guard lk(mu);
    signaled = 0;
  }
  bool wait(wait_limit timeout) {
    std::unique_lock lk(mu);
    return wait_signaled(cv, lk, signaled, synchronization, timeout);
  }
};

struct event_table {
  sync::mutex mu;
  std::uint64_t next = 0x100;
  std::map<std::uint64_t, std::shared_ptr<event_entry>> entries;
};

event_table& table() {
  static event_table* t = new event_table;  // lives for the process, reachable
  return *t;
}

std::shared_ptr<event_entry> find(std::uint64_t id) {
  event_table& t = table();
  std::lock_guard lk(t.mu);
  auto it = t.entries.find(id);
  return it == t.entries.end() ? nullptr : it->second;
}

std::uint64_t add(std::shared_ptr<event_entry> e) {
  event_table& t = table();
  std::lock_guard lk(t.mu);
  const std::uint64_t id = t.next;
  t.next += 4;  // looks like a handle value
  t.entries.emplace(id, std::move(e));
  return id;
}

// A driver's reference: keeps the entry alive after the client closed its handle.
struct referenced_event {
  KEVENT ev;  // first: the driver sees a PKEVENT
  std::shared_ptr<event_entry> entry;
  std::uint64_t own_id;
};

}  // namespace

std::uint64_t event_create(bool manual_reset, bool initial_state) {
  auto e = std::make_shared<event_entry>();
  e->synchronization = !manual_reset;
  e->user = true;
  e->signaled = initial_state ? 1 : 0;
  return add(std::move(e));
}

bool event_set(std::uint64_t handle) {
  auto e = find(handle);
  if (!e || !e->user) return false;
  e->set();
  return true;
}

std::uint32_t event_wait(std::uint64_t handle, std::uint32_t timeout_ms) {
  auto e = find(handle);
  if (!e || !e->user) return 0xFFFFFFFFu;
  if (timeout_ms == 0xFFFFFFFFu) return e->wait(std::nullopt) ? 0 : 258;
  return e->wait(std::chrono::milliseconds(timeout_ms)) ? 0 : 258;
}

bool event_close(std::uint64_t handle) {
  event_table& t = table();
  std::lock_guard lk(t.mu);
  auto it = t.entries.find(handle);
  if (it == t.entries.end() || !it->second->user) return false;
  t.entries.erase(it);
  return true;
}

}  // namespace plat

using plat::event_entry;

struct OBJECT_TYPE {
  int tag;
};
static OBJECT_TYPE g_event_type{1};
static POBJECT_TYPE g_event_type_ptr = &g_event_type;
POBJECT_TYPE* ExEventObjectType = &g_event_type_ptr;

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard lk(plat::slot_of(event).mu);
  event->id = 0;
  event->synchronization = type == SynchronizationEvent ? 1 : 0;
  event->signaled = state != 0 ? 1 : 0;
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  if (event->id != 0) {
    if (auto e = plat::find(event->id)) e->set();
    return 0;
  }
  plat::wait_slot& w = plat::slot_of(event);
  {
    std::lock_guard lk(w.mu);
    event->signaled = 1;
  }
  w.cv.notify_all();
  return 0;
}

LONG KeResetEvent(PRKEVENT event) {
  if (event->id != 0) {
    if (auto e = plat::find(event->id)) e->reset();
    return 0;
  }
  std::lock_guard lk(plat::slot_of(event).mu);
  event->signaled = 0;
  return 0;
}

void KeClearEvent(PRKEVENT event) { KeResetEvent(event); }

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* timeout) {
  auto* ev = static_cast<KEVENT*>(object);
  plat::wait_limit limit;
  if (timeout) {
    const LONG64 t = timeout->QuadPart < 0 ? -timeout->QuadPart : 0;  // relative only
    limit = std::chrono::nanoseconds(t * 100);
  }
  if (ev->id != 0) {
    auto e = plat::find(ev->id);
    if (!e) return STATUS_INVALID_HANDLE;
    return e->wait(limit) ? STATUS_SUCCESS : STATUS_TIMEOUT;
  }
  plat::wait_slot& w = plat::slot_of(ev);
  std::unique_lock lk(w.mu);
  return plat::wait_signaled(w.cv, lk, ev->signaled, ev->synchronization != 0, limit) ? STATUS_SUCCESS : STATUS_TIMEOUT;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* interval) {
  const LONG64 t = interval && interval->QuadPart < 0 ? -interval->QuadPart : 0;
  std::this_thread::sleep_for(std::chrono::nanoseconds(t * 100));
  return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK, POBJECT_TYPE type, KPROCESSOR_MODE, PVOID* object,
                                   OBJECT_HANDLE_INFORMATION*) {
  if (object == nullptr) return STATUS_INVALID_PARAMETER;
  *object = nullptr;
  if (type != *ExEventObjectType) return STATUS_OBJECT_TYPE_MISMATCH;
  std::shared_ptr<event_entry> entry;
#ifdef _WIN32
  void* dup = plat::win32_duplicate_event(handle);
  if (dup == nullptr) return STATUS_INVALID_HANDLE;
  entry = std::make_shared<event_entry>();
  entry->win = dup;
#else
  entry = plat::find(reinterpret_cast<std::uintptr_t>(handle));
  if (!entry) return STATUS_INVALID_HANDLE;
  if (!entry->user) return STATUS_OBJECT_TYPE_MISMATCH;  // kernel events have no user handle
#endif
  auto* ref = new plat::referenced_event{KEVENT{}, entry, 0};
  // The reference gets an id of its own that points to the same entry.
  ref->own_id = plat::add(entry);
  ref->ev.id = ref->own_id;
  *object = &ref->ev;
  return STATUS_SUCCESS;
}

void ObDereferenceObject(PVOID object) {
  if (object == nullptr) return;
  auto* ref = reinterpret_cast<plat::referenced_event*>(object);
  {
    plat::event_table& t = plat::table();
    std::lock_guard lk(t.mu);
    t.entries.erase(ref->own_id);
  }
  delete ref;
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

void KeMemoryBarrier() {
  static volatile LONG fence = 0;  // a locked operation orders like a full barrier
  __atomic_fetch_add(&fence, 0, __ATOMIC_SEQ_CST);
}

PVOID ReadPointerAcquire(PVOID const volatile* source) { return __atomic_load_n(source, __ATOMIC_ACQUIRE); }
