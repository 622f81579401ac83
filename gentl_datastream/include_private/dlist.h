// Intrusive circular doubly linked list: nodes live inside the objects they link, so moving a frame
// between lists never allocates.
#pragma once

#include <stdexcept>

namespace zentrova {

// A broken precondition is a programming error; it throws so the caller's thread reports it
// instead of corrupting the lists.
inline void ds_require(bool ok, const char* expression) {
  if (!ok) throw std::logic_error(std::string("requirement failed: ") + expression);
}

struct list_head {
  list_head* next = this;
  list_head* prev = this;
  list_head() = default;
  list_head(const list_head&) : next(this), prev(this) {}  // a copied node starts unlinked
  list_head& operator=(const list_head&) { return *this; }
};

inline void list_init(list_head* h) { h->next = h->prev = h; }

inline bool list_empty(const list_head* h) { return h->next == h; }

// Links `n` between the neighbours `prev` and `next`.
inline void list_link(list_head* n, list_head* prev, list_head* next) {
  n->prev = prev;
  n->next = next;
  prev->next = n;
  next->prev = n;
}

inline void list_push_back(list_head* h, list_head* n) {
  ds_require(h != n && h && n, "h != n && h && n");
  list_link(n, h->prev, h);
}

inline void list_push_front(list_head* h, list_head* n) {
  ds_require(h != n && h && n, "h != n && h && n");
  list_link(n, h, h->next);
}

inline void list_remove(list_head* n) {
  ds_require(n->next != n && n->prev != n, "n->next != n && n->prev != n");
  n->prev->next = n->next;
  n->next->prev = n->prev;
}

}  // namespace zentrova
