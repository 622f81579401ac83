// The pool of frame buffers of one data stream, shared by one acquisition thread and any number
// of consumers. Every buffer is on exactly one of two intrusive lists: queued (held by the
// producer, or out of circulation) or ready (published, oldest first). Consumers hold ready
// buffers by reference count; only free ready buffers go back to the producer.
//
// Threads: the acquisition thread calls prepare, start, publish, recycle, ready_list and stop;
// consumers call retain, retain_latest, release and wake_all. One mutex guards lists and counts;
// a consumer reads the ds_buf it holds without the lock (it cannot be re-queued meanwhile).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "dlist.h"
#include "gentl_datastream/ds_buf.h"

namespace zentrova {

template <class T>
class buf_mgr {
 public:
  using checker_t = std::function<int(const T&)>;
  using queue_fn = void (*)(T&, void*);

  struct node {
    list_head link;
    int32_t ref_cnt = 0;
    int32_t follow_cnt = 0;  // of ref_cnt, the holds taken by retain (consumers that walk on)
    T buf{};
  };

  buf_mgr() = default;
  buf_mgr(const buf_mgr&) = delete;
  buf_mgr& operator=(const buf_mgr&) = delete;
  ~buf_mgr() = default;  // the owner stops the manager first; nodes hold no resources

  size_t size() const { return m_nodes.size(); }
  T& at(size_t i) { return m_nodes[i].buf; }
  // True when `b` is the record of one of the pool's buffers (checked by address, no walk).
  bool contains(const T* b) const {
    if (m_nodes.empty() || !b) return false;
    const auto first = reinterpret_cast<std::uintptr_t>(&m_nodes.front().buf);
    const auto p = reinterpret_cast<std::uintptr_t>(b);
    return p >= first && (p - first) % sizeof(node) == 0 && (p - first) / sizeof(node) < m_nodes.size();
  }

  void prepare(size_t n) {
    ds_require(n > 2, "s > 2");
    std::lock_guard lock(m_mutex);
    ds_require(idle(), "list_empty(&m_ready) && !m_nready && !m_nusing && !m_running");
    if (n == m_nodes.size()) return;
    m_nodes.resize(n);
    list_init(&m_queued);
    for (auto& i : m_nodes) {
      ds_require(i.ref_cnt == 0 && i.follow_cnt == 0, "i.ref_cnt == 0 && i.follow_cnt == 0");
      list_push_front(&m_queued, &i.link);
    }
  }

  void start() {
    std::lock_guard lock(m_mutex);
    ds_require(!m_running, "!m_running");
    ds_require(idle(), "list_empty(&m_ready) && !m_nready && !m_nusing && !m_running");
    m_running = true;
  }

  // Blocks until every consumer has released what it holds.
  void stop() {
    std::unique_lock lock(m_mutex);
    ds_require(m_running, "m_running");
    m_running = false;
    m_ready_cv.notify_all();
    while (!m_release_cv.wait_for(lock, stop_wait_log_period, [&] { return m_nusing == 0; })) {
      const int32_t held = m_nusing;
      lock.unlock();
      on_stop_waiting(held);
      lock.lock();
    }
    while (!list_empty(&m_ready)) {
      list_head* p = m_ready.next;
      ds_require(m_nready > 0, "m_nready > 0");
      list_remove(p);
      list_push_back(&m_queued, p);
      --m_nready;
    }
    ds_require(m_nready == 0, "m_nready == 0");
  }

  bool running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
  }
  int32_t using_count() const {
    std::lock_guard lock(m_mutex);
    return m_nusing;
  }
  uint64_t ready_count() const {
    std::lock_guard lock(m_mutex);
    return m_nready;
  }

  // Acquisition thread: a filled buffer becomes the newest ready one.
  void publish(T& b) {
    std::lock_guard lock(m_mutex);
    list_head* n = &node_of(&b)->link;
    list_remove(n);
    list_push_back(&m_ready, n);
    ++m_nready;
    m_ready_cv.notify_all();
  }

  // Acquisition thread: hand the oldest free ready buffers back to the producer; the newest
  // `keep` (at least the newest one, whatever its use) stay ready. While a consumer that walks on
  // from a frame it holds (a saver, a recorder) holds one, nothing goes back until more than half
  // of the pool is ready, so that the frames after its own are still there when it comes back.
  void recycle(size_t keep, queue_fn queue, void* ctx) {
    const size_t total = m_nodes.size();
    // The newest frame stays ready whatever is held: handed back while a consumer still holds an
    // older one, it would never reach the display. Only this thread changes m_nready.
    const size_t newest = keep > 0 ? keep : 1;
    if (m_nready <= newest) return;
    list_head* tail = m_queued.prev;
    bool moved = false, holding = false;
    uint64_t nready = 0;
    {
      std::lock_guard lock(m_mutex);
      if (m_nfollowing > 0 && total >= 2 * m_nready) return;
      const uint64_t examine = m_nready - newest;
      list_head* p = m_ready.next;
      for (uint64_t i = 0; i < examine && p != &m_ready; ++i) {
        list_head* next = p->next;
        moved |= requeue_if_free(p);
        p = next;
      }
      nready = m_nready;
      holding = !m_holds.empty();
      ds_require(m_nready >= 1, "m_nready >= 1");
    }
    // A consumer holding frames back starves the producer on purpose.
    if (!moved && !holding && total < nready + 2) on_starving(nready, total);
    // Only this thread appends to the queued list, so the moved nodes follow the old tail.
    for (list_head* p = tail->next; p != &m_queued; p = p->next) queue(node_of(p)->buf, ctx);
  }

  // The ready list, oldest first, without references (acquisition thread, before stop).
  std::vector<T*> ready_list() {
    std::lock_guard lock(m_mutex);
    ds_require(m_running, "m_running");
    std::vector<T*> out;
    out.reserve(m_nready);
    for (list_head* p = m_ready.next; p != &m_ready; p = p->next) out.push_back(&node_of(p)->buf);
    return out;
  }

  // Releases `previous` (when given), then offers newer ready buffers to the checker:
  // < 0 ends with null, > 0 takes the buffer, 0 passes on; past the newest it waits.
  const T* retain(const T* previous, const checker_t& checker) {
    ds_require(static_cast<bool>(checker), "f");
    std::unique_lock lock(m_mutex);
    list_head* p;
    // The newest frame offered so far (or `previous`): nothing older is offered again.
    bool offered = previous != nullptr;
    uint64_t last_offered = previous ? previous->seq : 0;
    if (previous) {
      release_node(previous, true);
      if (!m_running) return nullptr;
      p = node_of(previous)->link.next;
    } else {
      if (!m_running) return nullptr;
      p = m_ready.next;
    }
    for (; p != &m_ready; p = p->next) {
      const int r = checker(node_of(p)->buf);
      if (r < 0) return nullptr;
      if (r > 0) return retain_node(p, true);
      offered = true;
      last_offered = node_of(p)->buf.seq;
    }
    for (;;) {
      if (!m_running || list_empty(&m_ready)) return nullptr;
      // After a wake-up the newest frame is offered, and before it the new frames a hold keeps:
      // they are kept to be looked at, and passed over unseen the hold would keep them for nothing.
      list_head* newest = m_ready.prev;
      for (p = m_ready.next; p != newest; p = p->next) {
        const T& b = node_of(p)->buf;
        if ((offered && b.seq <= last_offered) || !held_locked(b)) continue;
        const int r = checker(b);
        if (r < 0) return nullptr;
        if (r > 0) return retain_node(p, true);
        offered = true;
        last_offered = b.seq;
      }
      const int r = checker(node_of(newest)->buf);
      if (r < 0) return nullptr;
      if (r > 0) {
        ds_require(!list_empty(&m_ready), "!list_empty(&m_ready)");
        ds_require(newest == m_ready.prev, "p == m_ready.prev");
        return retain_node(newest, true);
      }
      offered = true;
      last_offered = node_of(newest)->buf.seq;
      m_ready_cv.wait(lock);
    }
  }

  // The newest ready buffer, or null when none is ready. Once the manager is stopping it hands
  // out nothing: a player ticking on would otherwise keep stop() waiting for ever.
  const T* retain_latest() {
    std::lock_guard lock(m_mutex);
    if (!m_running || list_empty(&m_ready)) return nullptr;
    return retain_node(m_ready.prev, false);
  }

  void release(const T* p) {
    std::lock_guard lock(m_mutex);
    release_node(p, false);
  }

  void wake_all() {
    std::lock_guard lock(m_mutex);
    m_ready_cv.notify_all();
  }

  // Any thread: ready buffers of sequence number `*from` and later are not handed back to the
  // producer for `who` (a consumer that must see every frame it asked for, such as a saver of
  // every frame) until it lets go. The consumer moves `*from` on as it goes, also from inside its
  // checker; the producer meanwhile waits for buffers, and the stream slows to the consumer's
  // pace instead of the consumer losing frames. `*from` lives until let_go(who).
  void hold(const void* who, const std::atomic<uint64_t>* from) {
    std::lock_guard lock(m_mutex);
    m_holds[who] = from;
  }
  void let_go(const void* who) {
    std::lock_guard lock(m_mutex);
    m_holds.erase(who);
  }

  // Called (without the lock) while stop waits for consumers, once per period.
  std::function<void(int32_t held)> on_stop_waiting = [](int32_t) {};
  std::chrono::milliseconds stop_wait_log_period{2000};
  // Called (without the lock) when recycling found nothing free to hand back.
  std::function<void(uint64_t nready, size_t total)> on_starving = [](uint64_t, size_t) {};

 private:
  static node* node_of(const T* b) {
    return reinterpret_cast<node*>(reinterpret_cast<char*>(const_cast<T*>(b)) - offsetof(node, buf));
  }
  static node* node_of(list_head* l) { return reinterpret_cast<node*>(l); }

  bool idle() const { return list_empty(&m_ready) && !m_nready && !m_nusing && !m_running; }

  // Whether a hold keeps `b` from the producer.
  bool held_locked(const T& b) const {
    for (const auto& [who, from] : m_holds)
      if (b.seq >= from->load()) return true;
    return false;
  }

  bool requeue_if_free(list_head* p) {
    if (node_of(p)->ref_cnt != 0) return false;
    if (held_locked(node_of(p)->buf)) return false;
    list_remove(p);
    --m_nready;
    list_push_back(&m_queued, p);
    return true;
  }

  const T* retain_node(list_head* h, bool follows) {
    ds_require(h != &m_ready, "h != &m_ready");
    node* n = node_of(h);
    ++n->ref_cnt;
    ++m_nusing;
    if (follows) {
      ++n->follow_cnt;
      ++m_nfollowing;
    }
    return &n->buf;
  }

  // A plain release does not say whose hold ends: a follower's counts on until the frame has
  // fewer holds than followers (at worst a display's hold keeps the window open a frame longer).
  void release_node(const T* p, bool follows) {
    node* n = node_of(p);
    ds_require(n->ref_cnt > 0, "p->ref_cnt > 0");
    ds_require(m_nusing > 0, "m_nusing > 0");
    --n->ref_cnt;
    --m_nusing;
    if ((follows && n->follow_cnt > 0) || n->follow_cnt > n->ref_cnt) {
      --n->follow_cnt;
      --m_nfollowing;
    }
    if (!m_running) m_release_cv.notify_one();
  }

  std::vector<node> m_nodes;
  list_head m_queued;
  bool m_running = false;
  mutable std::mutex m_mutex;
  std::condition_variable m_ready_cv;
  list_head m_ready;
  std::condition_variable m_release_cv;
  int32_t m_nusing = 0;
  int32_t m_nfollowing = 0;  // holds taken by retain, over all buffers
  uint64_t m_nready = 0;
  std::map<const void*, const std::atomic<uint64_t>*> m_holds;
};

}  // namespace zentrova
