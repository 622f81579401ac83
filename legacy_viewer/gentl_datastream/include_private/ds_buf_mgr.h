// zentrova::buf_mgr: the frame records of one data stream on two intrusive
// lists, idle (queued in the producer or not delivered yet) and ready
// (delivered frames, oldest first).  Consumers retain ready records by
// reference count and read the buffer in place; a retained record is never
// given back to the producer.
//
// Threads: the capture thread calls prepare, start, deliver, recycle and
// stop and is the only one that moves records between the lists; consumers
// call retain, retainLatest, release and wakeWaiters.  One mutex guards both
// lists, the counters, every ref_cnt and m_running; `checker` runs under it
// and must not call the manager.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "dlist.h"
#include "legacy_log/zt_check.h"

namespace zentrova {

template <class T>
class buf_mgr {
 public:
  // Negative: stop looking, give nothing; 0: skip this frame; positive: take it.
  using checker_t = std::function<int(const T&)>;

  struct node {
    list_head link;
    uint32_t ref_cnt = 0;
    uint32_t follow_cnt = 0;  // of ref_cnt, the holds taken by retain (consumers that walk on)
    T buf{};
  };

  buf_mgr() = default;
  buf_mgr(const buf_mgr&) = delete;
  buf_mgr& operator=(const buf_mgr&) = delete;
  ~buf_mgr() { ZT_REQUIRE(!m_running); }

  size_t size() const { return m_nodes.size(); }
  T& at(size_t i) { return m_nodes[i].buf; }
  uint64_t nready() {
    std::lock_guard lock(m_mutex);
    return m_nready;
  }
  uint32_t nusing() {
    std::lock_guard lock(m_mutex);
    return m_nusing;
  }

  // The buffer count; at least 3 (the capture refuses smaller counts before this).
  void prepare(size_t s) {
    ZT_REQUIRE(s > 2);
    std::lock_guard lock(m_mutex);
    ZT_REQUIRE(list_empty(&m_ready) && !m_nready && !m_nusing && !m_running);
    if (s == m_nodes.size()) return;
    m_nodes.resize(s);
    list_init(&m_idle);
    for (auto& i : m_nodes) {
      ZT_REQUIRE(i.ref_cnt == 0 && i.follow_cnt == 0);
      list_init(&i.link);
      list_push_front(&m_idle, &i.link);
    }
  }

  void start() {
    std::lock_guard lock(m_mutex);
    ZT_REQUIRE(!m_running);
    ZT_REQUIRE(list_empty(&m_ready) && !m_nready && !m_nusing && !m_running);
    m_running = true;
  }

  // Waits until every retained record was released, then makes every record idle.
  void stop() {
    std::unique_lock lock(m_mutex);
    ZT_REQUIRE(m_running);
    m_running = false;
    m_readyCv.notify_all();
    m_releaseCv.wait(lock, [this] { return m_nusing == 0; });
    while (!list_empty(&m_ready)) {
      list_head* h = m_ready.next;
      list_remove(h);
      ZT_REQUIRE(m_nready > 0);
      --m_nready;
      list_push_back(&m_idle, h);
    }
    ZT_REQUIRE(m_nready == 0);
  }

  // A just-filled buffer's record goes to the tail of the ready list.
  void deliver(T* p) {
    std::lock_guard lock(m_mutex);
    node* n = node_of(p);
    list_remove(&n->link);
    list_push_back(&m_ready, &n->link);
    ++m_nready;
    m_readyCv.notify_all();
  }

  // Unreferenced old ready records go back to idle (the newest always stays);
  // fn gets each moved record, outside the lock.  While a consumer that walks
  // on from a frame it holds (the saver) holds one, nothing moves until more
  // than half the records are ready, so the frames after its own are still
  // there when it comes back; otherwise only what consumers hold stays.
  template <class F, class C>
  void recycle(F&& fn, C* capture) {
    list_head* tail = m_idle.prev;
    {
      std::lock_guard lock(m_mutex);
      if (m_nready < 2 || (m_nfollowing > 0 && m_nodes.size() >= 2 * m_nready)) return;
      // The newest frame never moves, also when an older one is retained.
      list_head* h = m_ready.next;
      while (m_nready >= 2 && h != &m_ready && h != m_ready.prev) {
        list_head* next = h->next;
        node* n = node_of_link(h);
        if (n->ref_cnt == 0) {
          list_remove(h);
          --m_nready;
          list_push_back(&m_idle, h);
        }
        h = next;
      }
      ZT_REQUIRE(m_nready >= 1);
    }
    for (list_head* h = tail->next; h != &m_idle; h = h->next) fn(node_of_link(h)->buf, capture);
  }

  // Gives back prev (may be null) and retains the first acceptable frame after
  // it, waiting for new frames when none is; null when stopped or refused.
  T* retain(T* prev, const checker_t& checker) {
    ZT_REQUIRE(checker);
    std::unique_lock lock(m_mutex);
    list_head* h = m_ready.next;
    if (prev) {
      node* pn = node_of(prev);
      release_locked(pn, true);
      if (!m_running) return nullptr;
      h = pn->link.next;
    } else if (!m_running) {
      return nullptr;
    }
    for (; h != &m_ready; h = h->next) {
      node* n = node_of_link(h);
      const int r = checker(n->buf);
      if (r < 0) return nullptr;
      if (r > 0) return take_locked(n, true);
    }
    for (;;) {
      if (!m_running || list_empty(&m_ready)) return nullptr;
      node* n = node_of_link(m_ready.prev);
      const int r = checker(n->buf);
      if (r < 0) return nullptr;
      if (r > 0) {
        ZT_REQUIRE(!list_empty(&m_ready));
        ZT_REQUIRE(&n->link == m_ready.prev);
        ZT_REQUIRE(&n->link != &m_ready);
        return take_locked(n, true);
      }
      m_readyCv.wait(lock);
    }
  }

  // The newest ready record retained (bound 0), or null when none is ready.
  T* retainLatest() {
    std::lock_guard lock(m_mutex);
    if (list_empty(&m_ready)) return nullptr;
    return take_locked(node_of_link(m_ready.prev), false);
  }

  void release(T* p) {
    std::lock_guard lock(m_mutex);
    release_locked(node_of(p), false);
  }

  void wakeWaiters() {
    std::lock_guard lock(m_mutex);
    m_readyCv.notify_all();
  }

 private:
  // The node around a link or a record (T need not be standard-layout, so no offsetof).
  template <class M>
  static std::ptrdiff_t offset_of(M node::*member) {
    static const node probe{};
    return reinterpret_cast<const char*>(&(probe.*member)) - reinterpret_cast<const char*>(&probe);
  }
  static node* node_of_link(list_head* h) {
    return reinterpret_cast<node*>(reinterpret_cast<char*>(h) - offset_of(&node::link));
  }
  static node* node_of(T* p) { return reinterpret_cast<node*>(reinterpret_cast<char*>(p) - offset_of(&node::buf)); }

  T* take_locked(node* n, bool follows) {
    ++n->ref_cnt;
    ++m_nusing;
    if (follows) {
      ++n->follow_cnt;
      ++m_nfollowing;
    }
    return &n->buf;
  }
  // A plain release does not say whose hold ends: a walker's counts on until
  // the record has fewer holds than walkers.
  void release_locked(node* n, bool follows) {
    ZT_REQUIRE(n->ref_cnt > 0);
    ZT_REQUIRE(m_nusing > 0);
    --n->ref_cnt;
    --m_nusing;
    if ((follows && n->follow_cnt > 0) || n->follow_cnt > n->ref_cnt) {
      --n->follow_cnt;
      --m_nfollowing;
    }
    if (!m_running) m_releaseCv.notify_one();
  }

  std::vector<node> m_nodes;
  list_head m_idle;
  bool m_running = false;
  std::mutex m_mutex;
  std::condition_variable m_readyCv;
  list_head m_ready;
  std::condition_variable m_releaseCv;
  uint32_t m_nusing = 0;
  uint32_t m_nfollowing = 0;  // holds taken by retain, over all records
  uint64_t m_nready = 0;
};

}  // namespace zentrova
