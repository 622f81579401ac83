// Intrusive doubly linked list links: a list is a head link, empty when both
// of the head's pointers point to the head itself.
#pragma once

#include "legacy_log/zt_check.h"

namespace zentrova {

struct list_head {
  list_head* next = this;
  list_head* prev = this;
};

inline void list_init(list_head* h) { h->next = h->prev = h; }
inline bool list_empty(const list_head* h) { return h->next == h; }

// Inserts n before h (at the tail of the list h).
inline void list_push_back(list_head* h, list_head* n) {
  ZT_REQUIRE(h != n && h && n);
  n->prev = h->prev;
  n->next = h;
  h->prev->next = n;
  h->prev = n;
}

// Inserts n right after h (at the front).
inline void list_push_front(list_head* h, list_head* n) {
  ZT_REQUIRE(h != n && h && n);
  n->next = h->next;
  n->prev = h;
  h->next->prev = n;
  h->next = n;
}

// Unlinks n from the list holding it.
inline void list_remove(list_head* n) {
  ZT_REQUIRE(n->next != n && n->prev != n);
  n->prev->next = n->next;
  n->next->prev = n->prev;
  n->next = n->prev = n;
}

}  // namespace zentrova
