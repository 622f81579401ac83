/*
 * Delivers new-buffer and device events from rings to threads that wait in get_data. A subject
 * keeps its listeners in an idle and an active list: registering moves one to active, and notify
 * binds a ring to the matching active listener, which signals its data event. get_data admits one
 * thread at a time, tries the bound ring, and sleeps on that event when there is nothing to fetch.
 * Kills and aborts set the same event, so a sleeper wakes and answers GC_ERR_ABORT. Callers
 * bracket their waits with begin_wait and end_wait, which is what wait_idle counts.
 */
#include "cl_producer/listeners.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "cl_producer/log_line.hpp"
#include "zt_gentl_api.h"

namespace clwin {

// --- listeners ------------------------------------------------------------------------

bool CListennerBase::make_events() {
  if (!created_) created_ = data_event_.Create(false, false, nullptr) && idle_event_.Create(false, false, nullptr);
  return created_;
}

void CListennerBase::reset_data() {
  if (created_) data_event_.Reset();
}

std::size_t CListennerBase::queued() {
  std::lock_guard lock(lock_);
  return ring_ ? ring_->out_count() : 0;
}

// Killed is tested again under the lock, since a kill can land after the first test. A null ring
// also signals: the sleeper wakes and its fetch answers GC_ERR_NOT_INITIALIZED instead of sleeping
// on.
void CListennerBase::bind(CRingBase* ring) {
  if (!created_ || is_killed()) return;
  std::lock_guard lock(lock_);
  if (killed_) return;
  ring_ = ring;
  if (!ring || ring_has_data(ring)) data_event_.Set();
}

// False means either a time-out or a kill; get_data asks is_killed to tell them apart. The
// predicate reads the atomic killed_now_ because turn_mu_, not lock_, is held here.
bool CListennerBase::take_turn(unsigned timeout_ms) {
  std::unique_lock lk(turn_mu_);
  auto free_or_killed = [&] { return !turn_taken_ || killed_now_.load(); };
  if (timeout_ms == kInfinite)
    turn_cv_.wait(lk, free_or_killed);
  else if (!turn_cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), free_or_killed))
    return false;
  // The wait also ends on a kill, so a free turn alone is not enough to go on.
  if (killed_now_.load()) return false;
  turn_taken_ = true;
  return true;
}

void CListennerBase::give_turn() {
  {
    std::lock_guard lk(turn_mu_);
    turn_taken_ = false;
  }
  // One freed turn can serve one waiter, so one is woken; a kill wakes them all in set_killed.
  turn_cv_.notify_one();
}

int CListennerBase::get_data(void* destination, unsigned timeout_ms) {
  if (!created_) return GC_ERR_NOT_INITIALIZED;
  if (is_killed()) return GC_ERR_ABORT;
  // One fetch at a time: a second thread waits its turn (its wait counts against its time-out).
  const auto asked = std::chrono::steady_clock::now();
  if (!take_turn(timeout_ms)) {
    if (is_killed()) return GC_ERR_ABORT;
    CLW_LOG(kInfo, kLangAll, "EventGetData: another thread fetched from this event for the whole time-out\n");
    return GC_ERR_TIMEOUT;
  }
  if (timeout_ms != kInfinite) {
    // What the turn cost is taken off the fetch's own wait: with 1000 ms asked and 300 ms spent
    // queueing, 700 ms remain; with 1000 ms or more spent, 0 remains and the fetch only looks.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    timeout_ms = spent.count() >= timeout_ms ? 0 : timeout_ms - static_cast<unsigned>(spent.count());
  }
  // fetch_in_turn turns exceptions into GC_ERR_ERROR, so the turn is given back on the failing
  // path too. Letting one escape would leave turn_taken_ set and block later fetches.
  const int result = fetch_in_turn(destination, timeout_ms);
  give_turn();
  return result;
}

// Runs with the turn held, in three stages: a look at the ring, a short spin if frames have been
// coming quickly, then a sleep on data_event_. lock_ is held for the looks but not for the spin or
// the sleep, since bind and the kills need it to signal.
int CListennerBase::fetch_in_turn(void* destination, unsigned timeout_ms) {
  try {
    CRingBase* ring = nullptr;
    std::uint64_t seen = 0;
    // The fetch's answer without a wait, or kWait when there is nothing to fetch yet.
    constexpr int kWait = 1;
    const auto at_once = [&]() -> int {
      std::lock_guard lock(lock_);
      if (killed_) return GC_ERR_ABORT;
      if (take_abort()) {
        data_event_.Reset();  // the kill's signal: it is answered here, no wait consumes it
        return GC_ERR_ABORT;
      }
      ring = ring_;
      if (!ring) return kWait;
      // Read before the fetch, so a frame that arrives after an empty look shows up as a changed
      // count in the spin.
      seen = ring->arrivals();
      // Any non-zero answer counts as nothing yet; a real fetch error can only be returned by the
      // fetch after the sleep.
      return fetch(ring, destination, 0) == 0 ? 0 : kWait;
    };
    int result = at_once();
    if (result != kWait) return result;
    const auto empty_since = frame_spin::clock::now();
    // Frames came within a wake-up's time at the last wait: look again before sleeping.
    if (kind_ == 1 && ring && timeout_ms != 0 &&
        spin_.spin([&] { return ring->arrivals() != seen || killed_now_.load() || abort_.load(); })) {
      result = at_once();
      if (result != kWait) return result;
    }
    result = data_event_.Wait(timeout_ms) ? 0 : GC_ERR_TIMEOUT;
    std::lock_guard lock(lock_);
    // A kill or abort wins over a frame that came at the same time; the frame is not fetched and
    // stays in the ring.
    if (killed_ || take_abort()) result = GC_ERR_ABORT;
    // Uses ring_ rather than the local copy, because bind may have put another ring in place
    // during the sleep.
    if (result == 0) result = fetch(ring_, destination, 1);
    if (result == 0)
      spin_.slept(frame_spin::clock::now() - empty_since);
    else
      spin_.came_nothing();
    return result;
  } catch (...) {
    CLW_LOG(kError, kLangAll, "get buf exception\n");
    return GC_ERR_ERROR;
  }
}

int CListennerBase::get_type() { return kind_; }

bool CListennerBase::is_killed() {
  std::lock_guard lock(lock_);
  return killed_;
}

// A kill lasts until set_killed(false), while abort_wait ends a single fetch. killed_now_ mirrors
// killed_ for the turn wait and the spin, which read it without lock_.
void CListennerBase::set_killed(bool killed) {
  {
    std::lock_guard lock(lock_);
    killed_ = killed;
    killed_now_ = killed;
    if (killed)
      data_event_.Set();
    else
      abort_ = false;  // registered afresh: an old kill does not end the first fetch
  }
  if (killed) {
    std::lock_guard lk(turn_mu_);  // a waiter between its check and its wait sees the kill
    turn_cv_.notify_all();
  }
}

// With no fetch running, the flag stays up and ends the next one, unless a fresh registration
// clears it first.
void CListennerBase::abort_wait() {
  std::lock_guard lock(lock_);
  abort_ = true;
  data_event_.Set();
}

// The exchange lets one fetch alone consume the abort; two aborts before a fetch count as one.
bool CListennerBase::take_abort() { return abort_.exchange(false); }

// Call end_wait only after a true answer, otherwise busy_ drops below the real number of waiters.
// The first one in resets the idle event and the last one out sets it.
bool CListennerBase::begin_wait() {
  if (is_killed()) return false;
  std::lock_guard lock(busy_lock_);
  if (busy_++ == 0) idle_event_.Reset();
  return true;
}

void CListennerBase::end_wait() {
  std::lock_guard lock(busy_lock_);
  if (--busy_ == 0) idle_event_.Set();
}

bool CListennerBase::wait_idle(unsigned timeout_ms) {
  {
    std::lock_guard lock(busy_lock_);
    // Zero is answered from the count, so a listener nobody has waited on does not depend on a
    // signal that end_wait gives.
    if (busy_ == 0) return true;
  }
  // Waited outside the busy lock: end_wait needs it to signal the end.
  return idle_event_.Wait(timeout_ms);
}

bool CNewBufListenner::create(int) { return make_events(); }

bool CNewBufListenner::ring_has_data(CRingBase* ring) { return !ring->out_empty(); }

// Called with lock_ held. The ring must be a CIoVector, as the cast is unchecked, and destination
// must have room for sizeof last_ bytes: the entry's address, then its user pointer.
int CNewBufListenner::fetch(CRingBase* ring, void* destination, unsigned wait_ms) {
  if (!ring || !destination) {
    CLW_LOG(kError, kLangAll, "get_gentl_data res(-1002), m_event(%d), buf_data(%d)\n", ring ? 1 : 0,
            destination ? 1 : 0);
    return GC_ERR_NOT_INITIALIZED;
  }
  buffer_entry* entry = nullptr;
  const int r = static_cast<CIoVector*>(ring)->get_out(&entry, wait_ms);
  if (r == 0) {
    ++delivered_;
    last_entry_ = entry;
    last_ = {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entry)),
             static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entry->user_pointer))};
    std::memcpy(destination, &last_, sizeof last_);
  } else if (r == GC_ERR_NO_DATA) {
    // Reset only while the ring is still empty, so a queued frame keeps its signal. bind needs
    // lock_, so a bind that follows sets the event after this reset.
    if (ring->out_empty()) data_event_.Reset();
  } else {
    CLW_LOG(kError, kLangAll, "get_gentl_data de_ring error(%d)\n", r);
  }
  return r;
}

// The kind is fixed once the events exist; a later call with another kind changes nothing.
bool CDevListenner::create(int kind) {
  if (!created_) kind_ = kind;
  return make_events();
}

namespace {
// Kind 4005 can be registered but has no queue: binding a ring to it gives no signal, and its
// fetch answers GC_ERR_NOT_IMPLEMENTED.
bool queued_kind(int kind) { return kind == 4001 || kind == 4003 || kind == 4004; }
}  // namespace

bool CDevListenner::ring_has_data(CRingBase* ring) { return queued_kind(kind_) && !ring->out_empty(); }

int CDevListenner::fetch(CRingBase* ring, void* destination, unsigned wait_ms) {
  if (!ring || !destination) {
    CLW_LOG(kError, kLangAll, "get_data res(-1002), m_event(%p), buf_data(%p)\n", static_cast<void*>(ring),
            destination);
    return GC_ERR_NOT_INITIALIZED;
  }
  if (!queued_kind(kind_)) return GC_ERR_NOT_IMPLEMENTED;
  const int r = static_cast<CEventVector*>(ring)->get(destination, wait_ms);
  if (r == 0)
    ++delivered_;
  else if (r == GC_ERR_NO_DATA && ring->out_empty())
    data_event_.Reset();
  else if (r != GC_ERR_NO_DATA)
    CLW_LOG(kError, kLangAll, "event(%d) get_data de_ring error(%d)\n", kind_, r);
  CLW_LOG(kDebug, kLangAll, "event(%d) get_data de_ring error(%d)\n", kind_, r);
  return r;
}

// --- the data stream's subject ---------------------------------------------------------

CBufNotifyEvent::~CBufNotifyEvent() {
  std::lock_guard guard(lock_);
  if (!created_) return;
  notify(1, nullptr, true);
  CGentlListenner* gone = nullptr;
  // Waits for running fetches before the lists are emptied. It takes lock_ again under the guard
  // above, so that lock must be recursive.
  unregister_listener(1, &gone);
  active_.clear();
  idle_.clear();
  created_ = false;
}

// Makes the stream's single listener, so a second registration without an unregister between them
// gets GC_ERR_RESOURCE_IN_USE.
bool CBufNotifyEvent::create() {
  std::lock_guard guard(lock_);
  if (created_) return true;
  auto* l = new (std::nothrow) CNewBufListenner;
  if (!l) return false;
  listener_.reset(l);
  if (!l->create(1)) {
    listener_.reset();
    return false;
  }
  idle_.push_back(l);
  created_ = true;
  return true;
}

int CBufNotifyEvent::register_listener(int kind, CGentlListenner** listener) {
  std::lock_guard guard(lock_);
  if (kind != 1) return GC_ERR_NOT_IMPLEMENTED;
  if (!created_) return GC_ERR_NOT_INITIALIZED;
  if (idle_.empty()) return GC_ERR_RESOURCE_IN_USE;
  CNewBufListenner* l = idle_.front();
  try {
    l->set_killed(false);
    l->reset_data();
    // Added to active_ before leaving idle_: if the push throws, the listener is still idle and is
    // marked killed again, so a later registration can use it.
    active_.push_back(l);
    idle_.pop_front();
  } catch (...) {
    l->set_killed(true);
    return GC_ERR_OUT_OF_MEMORY;
  }
  if (listener) *listener = l;
  return 0;
}

int CBufNotifyEvent::unregister_listener(int kind, CGentlListenner** listener) {
  std::lock_guard guard(lock_);
  CLW_LOG(kInfo, kLangAll, "_GCUnregisterEvent listenners num(%lld)\n", static_cast<long long>(active_.size()));
  notify(1, nullptr, true);
  // Unregistering with nothing registered is an error here, while the device's subject answers 0.
  if (active_.empty()) return GC_ERR_ERROR;
  try {
    for (auto it = active_.begin(); it != active_.end();) {
      CNewBufListenner* l = *it;
      if (!l) {
        it = active_.erase(it);
        continue;
      }
      if (l->get_type() != kind) {
        ++it;
        continue;
      }
      if (listener) *listener = l;
      // Killed first so that waiting threads leave, then waited for, and only then offered to the
      // next registration.
      l->set_killed(true);
      if (!l->wait_idle(5000)) CLW_LOG(kError, kLangAll, "_GCUnregisterEvent remove iEventID timeout!\n");
      it = active_.erase(it);
      idle_.push_back(l);
    }
  } catch (...) {
    created_ = false;
    return GC_ERR_OUT_OF_MEMORY;
  }
  return 0;
}

int CBufNotifyEvent::notify(int, CRingBase* ring, bool kill) {
  std::lock_guard guard(lock_);
  for (CNewBufListenner* l : active_) {
    if (!l || l->get_type() != 1) continue;
    if (kill)
      l->kill();
    else
      l->bind(ring);
  }
  return 0;
}

// --- the device's subject ----------------------------------------------------------------

CDevLinkSubject::~CDevLinkSubject() {
  std::lock_guard guard(lock_);
  if (!created_) return;
  for (CDevListenner* l : active_) {
    l->kill();
    l->set_killed(true);
  }
  // The members go with the subject: no fetch may still be running in them.
  for (CDevListenner& l : members_) l.wait_idle(5000);
  active_.clear();
  idle_.clear();
  created_ = false;
}

bool CDevLinkSubject::init() {
  std::lock_guard guard(lock_);
  if (initialised_) return false;
  initialised_ = true;
  const int kinds[4] = {4001, 4003, 4004, 4005};
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    // create stands before && so that it runs for each member even after one has failed; the other
    // way round, the rest would be skipped.
    ok = members_[i].create(kinds[i]) && ok;
    idle_.push_back(&members_[i]);
  }
  created_ = ok;
  return ok;
}

int CDevLinkSubject::register_listener(int kind, CGentlListenner** listener) {
  std::lock_guard guard(lock_);
  // 4002 passes this range test but no member has that kind, so it ends in GC_ERR_RESOURCE_IN_USE,
  // the same answer as a kind already registered.
  if (kind < 4001 || kind > 4005) return GC_ERR_NOT_IMPLEMENTED;
  if (idle_.empty()) return GC_ERR_RESOURCE_IN_USE;
  auto it = std::find_if(idle_.begin(), idle_.end(), [kind](CDevListenner* l) { return l->get_type() == kind; });
  if (it == idle_.end()) return GC_ERR_RESOURCE_IN_USE;
  CDevListenner* l = *it;
  try {
    l->set_killed(false);
    l->reset_data();
    active_.push_back(l);
    idle_.erase(it);
  } catch (...) {
    l->set_killed(true);
    return GC_ERR_OUT_OF_MEMORY;
  }
  if (listener) *listener = l;
  return 0;
}

// Answers 0 even when the kind was not registered. It does not wait for a running fetch; the
// members live as long as the subject, and its destructor does that wait.
int CDevLinkSubject::unregister_listener(int kind, CGentlListenner** listener) {
  std::lock_guard guard(lock_);
  if (active_.empty()) return 0;
  notify(kind, nullptr, true);
  auto it = std::find_if(active_.begin(), active_.end(), [kind](CDevListenner* l) { return l->get_type() == kind; });
  if (it == active_.end()) return 0;
  CDevListenner* l = *it;
  if (listener) *listener = l;
  l->set_killed(true);
  active_.erase(it);
  idle_.push_back(l);
  return 0;
}

int CDevLinkSubject::notify(int kind, CRingBase* ring, bool kill) {
  std::lock_guard guard(lock_);
  for (CDevListenner* l : active_)
    if (l->get_type() == kind) {
      if (kill)
        l->kill();
      else
        l->bind(ring);
      // There is one member per kind, so the first match is the only one.
      return 0;
    }
  return 0;
}

}  // namespace clwin
