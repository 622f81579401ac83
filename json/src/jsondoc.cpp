#include "jsondoc/jsondoc.hpp"

#include <fileout/fileout.hpp>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/mman.h>
#endif
#include <unistd.h>

namespace jsondoc {

namespace detail {

enum class kind : std::uint8_t {
  null_v,
  bool_v,
  uint_v,
  sint_v,
  real_v,
  str_v,
  arr_v,
  obj_v
};

struct node;

// Blocks of 2 MiB and more ask for transparent huge pages: one page fault per 2 MiB instead of one
// per 4 KiB.  Reading a large document touches tens of megabytes of new memory, and where page
// faults are dear (a virtual machine) they are most of its cost.  Elsewhere: plain new.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

void* allocate_block(std::size_t bytes) {
#ifdef __linux__
  if (bytes >= kHugePage) {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    ::madvise(p, rounded, MADV_HUGEPAGE);  // advice only: without it the pages are ordinary ones
    return p;
  }
#endif
  return ::operator new(bytes);
}

void free_block(void* p, std::size_t bytes) noexcept {
#ifdef __linux__
  if (bytes >= kHugePage) {
    std::free(p);
    return;
  }
#else
  (void)bytes;
#endif
  ::operator delete(p);
}

template <class T>
struct block_allocator {
  using value_type = T;
  block_allocator() = default;
  template <class U>
  block_allocator(const block_allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_block(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { free_block(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const block_allocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using block_vector = std::vector<T, block_allocator<T>>;
using elements = block_vector<node*>;
using members = block_vector<std::pair<node*, node*>>;  // (name string node, value)

// An array's elements or an object's members; only containers have them, which keeps every other
// value (most of a large document) small.
struct children {
  elements arr;
  members obj;
};

struct node {
  kind k = kind::null_v;
  bool linked = false;  // part of the tree (the root or a member/element)
  bool b = false;
  union {
    std::uint64_t u = 0;
    std::int64_t i;
    double d;
  } num;
  std::string s;
  std::unique_ptr<children> kids;  // created when the first element or member goes in
  document* owner = nullptr;

  elements& arr() { return own_kids().arr; }
  members& obj() { return own_kids().obj; }
  const elements& arr() const { return kids ? kids->arr : none().arr; }
  const members& obj() const { return kids ? kids->obj : none().obj; }

 private:
  children& own_kids() {
    if (!kids) kids = std::make_unique<children>();
    return *kids;
  }
  static const children& none() {
    static const children empty;
    return empty;
  }
};

// Values are never freed before the document, so handles stay valid however
// the tree changes.  They live in chunks that double in size (a handful of
// allocations for a large document, never moved).
struct document {
  std::deque<std::string> strings;
  node* root = nullptr;
  // Documents replaced by a later read; kept so older handles stay valid.
  std::vector<std::unique_ptr<document>> retired;

  document() = default;
  document(const document&) = delete;
  document& operator=(const document&) = delete;
  ~document() {
    for (std::size_t c = 0; c < chunks_.size(); ++c) {
      const std::size_t used = c + 1 == chunks_.size() ? used_ : chunk_size(c);
      std::destroy_n(chunks_[c], used);
      block_allocator<node>().deallocate(chunks_[c], chunk_size(c));
    }
  }

  node* make(kind k = kind::null_v) {
    if (chunks_.empty() || used_ == chunk_size(chunks_.size() - 1)) {
      chunks_.reserve(chunks_.size() + 1);
      chunks_.push_back(block_allocator<node>().allocate(chunk_size(chunks_.size())));
      used_ = 0;
    }
    node* n = std::construct_at(chunks_.back() + used_++);
    n->k = k;
    n->owner = this;
    return n;
  }
  node* make_str(std::string_view text) {
    node* n = make(kind::str_v);
    n->s.assign(text);
    return n;
  }

 private:
  static std::size_t chunk_size(std::size_t c) { return std::size_t{16} << std::min<std::size_t>(c, 12); }
  std::vector<node*> chunks_;
  std::size_t used_ = 0;  // nodes made in the last chunk
};

namespace {

// Arrays grown by index stop here; larger indexes answer the empty handle.
constexpr std::size_t max_grow_index = std::size_t{1} << 24;
// Deeper nesting is refused when reading, which bounds every recursion.
constexpr std::size_t max_depth = 1000;

void unlink_children(node* n) {
  if (!n->kids) return;
  for (node* e : n->kids->arr) e->linked = false;
  for (auto& m : n->kids->obj) m.second->linked = false;
}

void clear(node* n, kind k) {
  unlink_children(n);
  n->kids.reset();
  n->s.clear();
  n->k = k;
}

node* deep_copy(document& into, const node* src) {
  node* n = into.make(src->k);
  n->b = src->b;
  n->num = src->num;
  n->s = src->s;
  if (!src->kids) return n;
  const auto& elements = src->arr();
  if (!elements.empty()) {
    auto& to = n->arr();
    to.reserve(elements.size());
    for (const node* e : elements) {
      node* c = deep_copy(into, e);
      c->linked = true;
      to.push_back(c);
    }
  }
  const auto& members = src->obj();
  if (!members.empty()) {
    auto& to = n->obj();
    to.reserve(members.size());
    for (const auto& m : members) {
      node* c = deep_copy(into, m.second);
      c->linked = true;
      to.emplace_back(into.make_str(m.first->s), c);
    }
  }
  return n;
}

// Copies kind and content of `src` into `dst` (dst keeps its place).
void assign_from(node* dst, const node* src) {
  if (dst == src) return;
  node* tmp = deep_copy(*dst->owner, src);
  clear(dst, tmp->k);
  dst->b = tmp->b;
  dst->num = tmp->num;
  dst->s = std::move(tmp->s);
  dst->kids = std::move(tmp->kids);
}

node* find_member(node* obj, std::string_view name) {
  for (auto& m : obj->obj())
    if (m.first->s == name) return m.second;
  return nullptr;
}

// The places of an object's members by name while it is read or merged: a name must be found
// without a scan per member, which would make a large object quadratic.  Small objects are scanned;
// larger ones get an open-addressed table of member places (one allocation per growth).
class name_index {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t find(const members& m, std::string_view name) const {
    if (slots_.empty()) {
      for (std::size_t i = 0; i < m.size(); ++i)
        if (m[i].first->s == name) return i;
      return npos;
    }
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t h = hash(name);
    for (std::size_t at = h & mask;; at = (at + 1) & mask) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) return npos;
      // Only a slot with the same hash tag leads to the member's name, a cache miss of its own.
      const std::size_t place = static_cast<std::uint32_t>(slot) - 1;
      if ((slot >> 32) == tag(h) && m[place].first->s == name) return place;
    }
  }
  // Indexes the members `m` holds already, sized for `expected` members in all (no rebuild
  // while it grows to them).
  void index_all(const members& m, std::size_t expected) {
    slots_.clear();
    if (std::max(m.size(), expected) <= kScan) return;
    slots_.assign(std::bit_ceil(std::max(m.size(), expected) * 2), 0);
    for (std::size_t i = 0; i < m.size(); ++i) insert(m, i);
  }
  // Records the member just appended to `m`.
  void added(const members& m) {
    if (m.size() <= kScan) return;
    if (m.size() * 4 > slots_.size() * 3) {
      slots_.assign(std::bit_ceil(m.size() * 2), 0);
      for (std::size_t i = 0; i < m.size(); ++i) insert(m, i);
    } else {
      insert(m, m.size() - 1);
    }
  }

 private:
  static constexpr std::size_t kScan = 8;
  static std::uint64_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  static std::uint64_t tag(std::uint64_t h) { return h >> 32; }
  void insert(const members& m, std::size_t i) {
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t h = hash(m[i].first->s);
    std::size_t at = h & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = tag(h) << 32 | static_cast<std::uint32_t>(i + 1);
  }
  // The high half of the name's hash, then the member place + 1 (0 is empty).
  block_vector<std::uint64_t> slots_;
};

// Value of MergePatch(null, patch): the patch with nulls inside objects dropped.
node* patched_copy(document& into, const node* patch) {
  if (patch->k != kind::obj_v) return deep_copy(into, patch);
  node* n = into.make(kind::obj_v);
  for (const auto& m : patch->obj()) {
    if (m.second->k == kind::null_v) continue;
    node* c = patched_copy(into, m.second);
    c->linked = true;
    n->obj().emplace_back(into.make_str(m.first->s), c);
  }
  return n;
}

// RFC 7386 in place; `patch` must not share nodes with `target`'s tree.  Names are looked up
// through an index of the target's members, and removed members are dropped in one pass at the
// end, so merging a large object stays linear.  An object holds each name once (reading keeps the
// last of a repeated name), so a name of the patch meets at most one member.
void merge_into(node* target, const node* patch) {
  if (patch->k != kind::obj_v) {
    assign_from(target, patch);
    return;
  }
  if (target->k != kind::obj_v) clear(target, kind::obj_v);
  document& d = *target->owner;
  members& into = target->obj();
  const members& from = patch->obj();
  // A patch of a few names scans the target once per name: cheaper than indexing a large target.
  name_index names;
  const bool indexed = from.size() > 8;
  if (indexed) {
    names.index_all(into, into.size() + from.size());
    into.reserve(into.size() + from.size());
  }
  std::vector<bool> removed;
  bool any_removed = false;
  for (const auto& m : from) {
    const std::string& name = m.first->s;
    const std::size_t at = names.find(into, name);
    const bool present = at != name_index::npos && !(at < removed.size() && removed[at]);
    if (m.second->k == kind::null_v) {
      if (!present) continue;
      if (removed.size() < into.size()) removed.resize(into.size(), false);
      removed[at] = true;
      any_removed = true;
      into[at].second->linked = false;
      continue;
    }
    if (present) {
      merge_into(into[at].second, m.second);
    } else {
      node* c = patched_copy(d, m.second);
      c->linked = true;
      into.emplace_back(d.make_str(name), c);
      if (indexed) names.added(into);
    }
  }
  if (!any_removed) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < into.size(); ++i)
    if (i >= removed.size() || !removed[i]) into[kept++] = into[i];
  into.resize(kept);
}

void merge_value(node* target, const node* patch) {
  if (!target || !patch) return;
  // A patch from the same document may overlap the target: copy it first.
  if (patch->owner == target->owner) patch = deep_copy(*target->owner, patch);
  merge_into(target, patch);
}

// RFC 6901 reference tokens; false for a malformed pointer.
bool split_pointer(std::string_view p, std::vector<std::string>& tokens) {
  tokens.clear();
  if (p.empty()) return true;
  if (p.front() != '/') return false;
  std::size_t pos = 1;
  while (true) {
    std::size_t end = p.find('/', pos);
    std::string_view raw = p.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string tok;
    tok.reserve(raw.size());
    for (std::size_t k = 0; k < raw.size(); ++k) {
      if (raw[k] != '~') {
        tok.push_back(raw[k]);
        continue;
      }
      if (k + 1 >= raw.size()) return false;
      if (raw[k + 1] == '0')
        tok.push_back('~');
      else if (raw[k + 1] == '1')
        tok.push_back('/');
      else
        return false;
      ++k;
    }
    tokens.push_back(std::move(tok));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return true;
}

// Array index token: "0" or digits without a leading zero; "-" is past the end.
bool parse_index(std::string_view tok, std::size_t size, std::size_t& index) {
  if (tok == "-") {
    index = size;
    return true;
  }
  if (tok.empty() || tok.size() > 19) return false;
  if (tok.size() > 1 && tok[0] == '0') return false;
  std::size_t v = 0;
  for (char c : tok) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::size_t>(c - '0');
  }
  index = v;
  return true;
}

node* child(node* n, std::string_view tok) {
  if (n->k == kind::obj_v) return find_member(n, tok);
  if (n->k == kind::arr_v) {
    std::size_t idx = 0;
    if (!parse_index(tok, n->arr().size(), idx) || idx >= n->arr().size()) return nullptr;
    return n->arr()[idx];
  }
  return nullptr;
}

// Walks the pointer without copying tokens that need no unescaping.
node* resolve(node* base, std::string_view pointer) {
  if (!base) return nullptr;
  if (pointer.empty()) return base;
  if (pointer.front() != '/') return nullptr;
  node* n = base;
  std::string unescaped;
  std::size_t pos = 1;
  while (true) {
    const std::size_t end = std::min(pointer.find('/', pos), pointer.size());
    std::string_view tok = pointer.substr(pos, end - pos);
    if (tok.find('~') != std::string_view::npos) {
      std::vector<std::string> one;
      if (!split_pointer(std::string("/").append(tok), one) || one.size() != 1) return nullptr;
      unescaped = std::move(one.front());
      tok = unescaped;
    }
    n = child(n, tok);
    if (!n) return nullptr;
    if (end == pointer.size()) return n;
    pos = end + 1;
  }
}

// Where a pointer's target goes: its parent container and slot.
struct slot {
  node* parent = nullptr;
  std::string name;         // object parent
  std::size_t index = 0;    // array parent
  node* current = nullptr;  // what is there now, if anything
};

// Walks to the parent of the last token.  Missing parents are created as
// objects when `create`; nothing is created unless the whole walk succeeds,
// since failures can only occur at values that already exist.
bool locate(node* base, const std::vector<std::string>& tokens, bool create, slot& out) {
  node* n = base;
  std::size_t k = 0;
  for (; k + 1 < tokens.size(); ++k) {
    if (n->k != kind::obj_v && n->k != kind::arr_v) return false;
    node* c = child(n, tokens[k]);
    if (!c) break;
    n = c;
  }
  if (k + 1 < tokens.size()) {
    // tokens[k] is missing under n.
    if (!create) return false;
    if (n->k == kind::arr_v) {
      std::size_t idx = 0;
      if (!parse_index(tokens[k], n->arr().size(), idx) || idx != n->arr().size()) return false;
    }
    document& d = *n->owner;
    for (; k + 1 < tokens.size(); ++k) {
      node* c = d.make(kind::obj_v);
      c->linked = true;
      if (n->k == kind::arr_v)
        n->arr().push_back(c);
      else
        n->obj().emplace_back(d.make_str(tokens[k]), c);
      n = c;
    }
  }
  const std::string& last = tokens.back();
  out.parent = n;
  if (n->k == kind::obj_v) {
    out.name = last;
    out.current = find_member(n, last);
    return true;
  }
  if (n->k == kind::arr_v) {
    if (!parse_index(last, n->arr().size(), out.index) || out.index > n->arr().size()) return false;
    out.current = out.index < n->arr().size() ? n->arr()[out.index] : nullptr;
    return true;
  }
  return false;
}

void put(slot& s, node* v) {
  v->linked = true;
  if (s.parent->k == kind::obj_v) {
    for (auto& m : s.parent->obj()) {
      if (m.first->s == s.name) {
        m.second->linked = false;
        m.second = v;
        return;
      }
    }
    s.parent->obj().emplace_back(s.parent->owner->make_str(s.name), v);
  } else if (s.index < s.parent->arr().size()) {
    s.parent->arr()[s.index]->linked = false;
    s.parent->arr()[s.index] = v;
  } else {
    s.parent->arr().push_back(v);
  }
}

void remove(slot& s) {
  if (!s.current) return;
  s.current->linked = false;
  if (s.parent->k == kind::obj_v) {
    auto& members = s.parent->obj();
    for (auto it = members.begin(); it != members.end(); ++it) {
      if (it->second == s.current) {
        members.erase(it);
        return;
      }
    }
  } else {
    s.parent->arr().erase(s.parent->arr().begin() + static_cast<std::ptrdiff_t>(s.index));
  }
}

bool contains(const node* tree, const node* target) {
  std::vector<const node*> todo{tree};
  while (!todo.empty()) {
    const node* c = todo.back();
    todo.pop_back();
    if (c == target) return true;
    for (const node* e : c->arr()) todo.push_back(e);
    for (const auto& m : c->obj()) todo.push_back(m.second);
  }
  return false;
}

// Puts `v` (or removes, when null) at `pointer` below `base`.  `base` is
// created lazily by `make_base` when the walk needs it.
template <class MakeBase>
void set_at(node* base, MakeBase&& make_base, std::string_view pointer, node* v) {
  std::vector<std::string> tokens;
  if (pointer.empty() || !split_pointer(pointer, tokens)) return;
  if (!base) {
    if (!v) return;
    base = make_base();
  }
  if (v) {
    if (v->owner != base->owner) return;
    // A value already in the tree (or one holding the base) goes in as a
    // copy, so the tree never shares a value or contains itself.
    if (v->linked || contains(v, base)) v = deep_copy(*base->owner, v);
  }
  slot s;
  if (!locate(base, tokens, v != nullptr, s)) return;
  if (v)
    put(s, v);
  else
    remove(s);
}

// Builds the tree while nlohmann's parser reads the input.
class builder final : public nlohmann::json_sax<nlohmann::ordered_json> {
 public:
  explicit builder(document& d) : m_doc(d) {}

  node* root = nullptr;
  std::string error;
  std::size_t error_pos = 0;
  bool too_deep = false;

  bool null() override { return add(m_doc.make(kind::null_v)); }
  bool boolean(bool v) override {
    node* n = m_doc.make(kind::bool_v);
    n->b = v;
    return add(n);
  }
  bool number_integer(number_integer_t v) override {
    node* n = m_doc.make(kind::sint_v);
    n->num.i = v;
    return add(n);
  }
  bool number_unsigned(number_unsigned_t v) override {
    node* n = m_doc.make(kind::uint_v);
    n->num.u = v;
    return add(n);
  }
  bool number_float(number_float_t v, const string_t&) override {
    node* n = m_doc.make(kind::real_v);
    n->num.d = v;
    return add(n);
  }
  // Texts are copied, not moved: the copy takes exactly its size, and the parser keeps its buffer
  // for the next text instead of growing a new one for each.
  bool string(string_t& v) override {
    node* n = m_doc.make(kind::str_v);
    n->s.assign(v);
    return add(n);
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(kind::obj_v); }
  bool key(string_t& v) override {
    m_key.assign(v);
    return true;
  }
  bool end_object() override {
    m_stack.pop_back();
    m_names.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(kind::arr_v); }
  bool end_array() override {
    m_stack.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!error.empty() && error.front() == '[') {
      auto close = error.find("] ");
      if (close != std::string::npos) error.erase(0, close + 2);
    }
    error_pos = position > 0 ? position - 1 : 0;
    return false;
  }

 private:
  bool open(kind k) {
    if (m_stack.size() >= max_depth) {
      too_deep = true;
      return false;
    }
    node* n = m_doc.make(k);
    if (!add(n)) return false;
    m_stack.push_back(n);
    if (k == kind::obj_v) m_names.emplace_back();
    return true;
  }
  bool add(node* n) {
    if (m_stack.empty()) {
      root = n;
      n->linked = true;
      return true;
    }
    node* parent = m_stack.back();
    n->linked = true;
    if (parent->k == kind::arr_v) {
      parent->arr().push_back(n);
    } else {
      // A repeated name keeps its first place and takes the last value.
      name_index& names = m_names.back();
      if (const std::size_t seen = names.find(parent->obj(), m_key); seen != name_index::npos) {
        auto& m = parent->obj()[seen];
        m.second->linked = false;
        m.second = n;
        return true;
      }
      node* name = m_doc.make(kind::str_v);
      name->s.assign(m_key);
      parent->obj().emplace_back(name, n);
      names.added(parent->obj());
    }
    return true;
  }

  document& m_doc;
  std::vector<node*> m_stack;
  std::vector<name_index> m_names;  // one per open object
  std::string m_key;
};

// Offset of a comma that directly precedes the closing bracket at `pos`, if any.
bool trailing_comma(std::string_view text, std::size_t pos, std::size_t& comma) {
  if (pos >= text.size() || (text[pos] != '}' && text[pos] != ']')) return false;
  std::size_t k = pos;
  while (k > 0) {
    --k;
    char c = text[k];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c != ',') return false;
    comma = k;
    return true;
  }
  return false;
}

// Parses `text` into a new document; null and `message`/`pos` on failure.
std::unique_ptr<document> parse(std::string_view text, std::string& message, std::size_t& pos) {
  auto d = std::make_unique<document>();
  builder b(*d);
  bool ok = false;
  try {
    ok = nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &b);
  } catch (const std::exception& e) {
    b.error = e.what();
  }
  if (ok && b.root) {
    d->root = b.root;
    return d;
  }
  if (b.too_deep) {
    message = "nesting deeper than " + std::to_string(max_depth) + " levels";
    // The position is not tracked by the builder; scan for it.
    std::size_t depth = 0;
    bool in_str = false;
    pos = 0;
    for (std::size_t k = 0; k < text.size(); ++k) {
      char c = text[k];
      if (in_str) {
        if (c == '\\')
          ++k;
        else if (c == '"')
          in_str = false;
      } else if (c == '"') {
        in_str = true;
      } else if (c == '{' || c == '[') {
        if (++depth > max_depth) {
          pos = k;
          break;
        }
      } else if (c == '}' || c == ']') {
        --depth;
      }
    }
    return nullptr;
  }
  std::size_t comma = 0;
  if (trailing_comma(text, b.error_pos, comma)) {
    message = "trailing comma is not allowed";
    pos = comma;
    return nullptr;
  }
  message = b.error.empty() ? std::string("invalid JSON") : b.error;
  pos = b.error_pos;
  return nullptr;
}

nlohmann::ordered_json to_json(const node* n) {
  switch (n->k) {
    case kind::null_v: return nullptr;
    case kind::bool_v: return n->b;
    case kind::uint_v: return n->num.u;
    case kind::sint_v: return n->num.i;
    case kind::real_v: return n->num.d;
    case kind::str_v: return n->s;
    case kind::arr_v: {
      auto j = nlohmann::ordered_json::array();
      for (const node* e : n->arr()) j.push_back(to_json(e));
      return j;
    }
    case kind::obj_v: {
      // Appended, not looked up: ordered_json finds a name by a linear scan, which made writing a
      // large object quadratic. A repeated name keeps the last value, as the lookup did.
      auto j = nlohmann::ordered_json::object();
      auto& members = j.get_ref<nlohmann::ordered_json::object_t&>();
      auto& list = static_cast<nlohmann::ordered_json::object_t::Container&>(members);
      std::unordered_map<std::string_view, std::size_t> at;
      at.reserve(n->obj().size());
      for (const auto& m : n->obj()) {
        auto [it, fresh] = at.try_emplace(m.first->s, list.size());
        if (fresh)
          list.emplace_back(m.first->s, to_json(m.second));
        else
          list[it->second].second = to_json(m.second);
      }
      return j;
    }
  }
  return nullptr;
}

// False when the value holds text that is not UTF-8 or a non-finite number.
bool dump(const node* n, int indent, std::string& out) {
  try {
    nlohmann::ordered_json j = to_json(n);
    out = j.dump(indent);
    // nlohmann writes NaN and infinities as null; refuse them instead.
    std::vector<const node*> todo{n};
    while (!todo.empty()) {
      const node* c = todo.back();
      todo.pop_back();
      if (c->k == kind::real_v && !std::isfinite(c->num.d)) return false;
      for (const node* e : c->arr()) todo.push_back(e);
      for (const auto& m : c->obj()) todo.push_back(m.second);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool read_whole_file(const std::string& path, std::string& out) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = std::move(ss).str();
  return true;
}

}  // namespace
}  // namespace detail

using detail::kind;
using detail::node;

// ---------------------------------------------------------------- val

val::val(const char* text, const doc& d) {
  if (d.m_doc && text) m_val = d.m_doc->make_str(text);
}
val::val(const std::string& text, const doc& d) {
  if (d.m_doc) m_val = d.m_doc->make_str(text);
}
val::val(double number, const doc& d) {
  if (!d.m_doc) return;
  m_val = d.m_doc->make(kind::real_v);
  m_val->num.d = number;
}
val::val(bool flag, const doc& d) {
  if (!d.m_doc) return;
  m_val = d.m_doc->make(kind::bool_v);
  m_val->b = flag;
}
val val::make_sint(std::int64_t v, const doc& d) {
  if (!d.m_doc) return {};
  node* n = d.m_doc->make(kind::sint_v);
  n->num.i = v;
  return val(n);
}
val val::make_uint(std::uint64_t v, const doc& d) {
  if (!d.m_doc) return {};
  node* n = d.m_doc->make(kind::uint_v);
  n->num.u = v;
  return val(n);
}

val val::operator[](const char* name) {
  if (!m_val || !name) return {};
  if (m_val->k == kind::null_v) detail::clear(m_val, kind::obj_v);
  if (m_val->k != kind::obj_v) return {};
  if (node* found = detail::find_member(m_val, name)) return val(found);
  detail::document& d = *m_val->owner;
  node* v = d.make(kind::null_v);
  v->linked = true;
  m_val->obj().emplace_back(d.make_str(name), v);
  return val(v);
}
val val::get_by_name(const std::string& name) { return (*this)[name.c_str()]; }

const val val::operator[](const char* name) const {
  if (!m_val || !name || m_val->k != kind::obj_v) return {};
  return val(detail::find_member(m_val, name));
}
const val val::get_by_name(const std::string& name) const {
  if (!m_val || m_val->k != kind::obj_v) return {};
  return val(detail::find_member(m_val, name));
}

val val::at(std::size_t index) {
  if (!m_val) return {};
  if (m_val->k == kind::arr_v && index < m_val->arr().size()) return val(m_val->arr()[index]);
  if (index >= detail::max_grow_index) return {};
  if (m_val->k != kind::arr_v) detail::clear(m_val, kind::arr_v);
  detail::document& d = *m_val->owner;
  while (m_val->arr().size() <= index) {
    node* n = d.make(kind::null_v);
    n->linked = true;
    m_val->arr().push_back(n);
  }
  return val(m_val->arr()[index]);
}
const val val::at(std::size_t index) const {
  if (!m_val || m_val->k != kind::arr_v || index >= m_val->arr().size()) return {};
  return val(m_val->arr()[index]);
}

bool val::set_as_object() {
  if (!m_val) return false;
  if (m_val->k == kind::obj_v) return true;
  if (m_val->k != kind::null_v) return false;
  detail::clear(m_val, kind::obj_v);
  return true;
}
bool val::set_as_array() {
  if (!m_val) return false;
  if (m_val->k == kind::arr_v) return true;
  if (m_val->k != kind::null_v) return false;
  detail::clear(m_val, kind::arr_v);
  return true;
}

val& val::assign(const val& other) {
  if (m_val && other.m_val) detail::assign_from(m_val, other.m_val);
  return *this;
}

val& val::merge_patch(const val& patch) {
  detail::merge_value(m_val, patch.m_val);
  return *this;
}
val& val::merge_patch(const char* json_text) {
  if (!m_val || !json_text) return *this;
  std::string msg;
  std::size_t pos = 0;
  auto tmp = detail::parse(json_text, msg, pos);
  if (tmp) detail::merge_value(m_val, tmp->root);
  return *this;
}
val& val::merge_patch(const std::string& path, const char* pointer) {
  if (!m_val) return *this;
  std::string text, msg;
  std::size_t pos = 0;
  if (!detail::read_whole_file(path, text)) return *this;
  auto tmp = detail::parse(text, msg, pos);
  if (!tmp) return *this;
  node* src = pointer ? detail::resolve(tmp->root, pointer) : tmp->root;
  detail::merge_value(m_val, src);
  return *this;
}

void val::set(const char* pointer, const val& v) {
  if (!m_val || !pointer || pointer[0] != '/') return;
  detail::set_at(
      m_val, [] { return nullptr; }, pointer, v.m_val);
}

val& val::operator=(const char* text) {
  if (!m_val) return *this;
  if (!text) {
    detail::clear(m_val, kind::null_v);
    return *this;
  }
  std::string copy(text);  // the text may be this value's own
  detail::clear(m_val, kind::str_v);
  m_val->s = std::move(copy);
  return *this;
}
val& val::operator=(const std::string& text) { return *this = text.c_str(); }
val& val::assign_sint(std::int64_t v) {
  if (!m_val) return *this;
  detail::clear(m_val, kind::sint_v);
  m_val->num.i = v;
  return *this;
}
val& val::assign_uint(std::uint64_t v) {
  if (!m_val) return *this;
  detail::clear(m_val, kind::uint_v);
  m_val->num.u = v;
  return *this;
}
val& val::operator=(double number) {
  if (!m_val) return *this;
  detail::clear(m_val, kind::real_v);
  m_val->num.d = number;
  return *this;
}
val& val::operator=(bool flag) {
  if (!m_val) return *this;
  detail::clear(m_val, kind::bool_v);
  m_val->b = flag;
  return *this;
}
val& val::operator=(std::nullptr_t) {
  if (m_val) detail::clear(m_val, kind::null_v);
  return *this;
}

bool val::is_null() const { return m_val && m_val->k == kind::null_v; }
bool val::is_bool() const { return m_val && m_val->k == kind::bool_v; }
bool val::is_uint() const { return m_val && m_val->k == kind::uint_v; }
bool val::is_sint() const { return m_val && m_val->k == kind::sint_v; }
bool val::is_int() const { return is_uint() || is_sint(); }
bool val::is_real() const { return m_val && m_val->k == kind::real_v; }
bool val::is_number() const { return is_int() || is_real(); }
bool val::is_str() const { return m_val && m_val->k == kind::str_v; }
bool val::is_array() const { return m_val && m_val->k == kind::arr_v; }
bool val::is_object() const { return m_val && m_val->k == kind::obj_v; }
std::size_t val::size() const {
  if (is_array()) return m_val->arr().size();
  if (is_object()) return m_val->obj().size();
  return 0;
}

bool val::get_int_to(int& out) const {
  if (is_uint() && m_val->num.u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    out = static_cast<int>(m_val->num.u);
    return true;
  }
  if (is_sint() && m_val->num.i >= std::numeric_limits<int>::min() && m_val->num.i <= std::numeric_limits<int>::max()) {
    out = static_cast<int>(m_val->num.i);
    return true;
  }
  return false;
}
bool val::get_int64_to(std::int64_t& out) const {
  if (is_sint()) {
    out = m_val->num.i;
    return true;
  }
  if (is_uint() && m_val->num.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(m_val->num.u);
    return true;
  }
  return false;
}
bool val::get_uint64_to(std::uint64_t& out) const {
  if (is_uint()) {
    out = m_val->num.u;
    return true;
  }
  if (is_sint() && m_val->num.i >= 0) {
    out = static_cast<std::uint64_t>(m_val->num.i);
    return true;
  }
  return false;
}
bool val::get_double_to(double& out) const {
  if (is_real())
    out = m_val->num.d;
  else if (is_uint())
    out = static_cast<double>(m_val->num.u);
  else if (is_sint())
    out = static_cast<double>(m_val->num.i);
  else
    return false;
  return true;
}
bool val::get_bool_to(bool& out) const {
  if (!is_bool()) return false;
  out = m_val->b;
  return true;
}
bool val::get_str_to(std::string& out) const {
  if (!is_str()) return false;
  out = m_val->s;
  return true;
}
bool val::move_str_to(std::string& out) {
  if (!is_str()) return false;
  out = std::move(m_val->s);
  m_val->s.clear();  // a moved-from string is valid but unspecified
  return true;
}
bool val::get_str_to(const char*& out) const {
  if (!is_str()) return false;
  out = m_val->s.c_str();
  return true;
}

int val::get_int() const { return get_int(0); }
std::int64_t val::get_int64() const {
  if (is_sint()) return m_val->num.i;
  if (is_uint()) return static_cast<std::int64_t>(m_val->num.u);
  return 0;
}
std::uint64_t val::get_uint64() const {
  if (is_uint()) return m_val->num.u;
  if (is_sint()) return static_cast<std::uint64_t>(m_val->num.i);
  return 0;
}
double val::get_double() const { return get_double(0.0); }
bool val::get_bool() const { return is_bool() && m_val->b; }
const char* val::get_str() const { return is_str() ? m_val->s.c_str() : nullptr; }

int val::get_int(int fallback) const {
  get_int_to(fallback);
  return fallback;
}
std::int64_t val::get_int64(std::int64_t fallback) const {
  get_int64_to(fallback);
  return fallback;
}
std::uint64_t val::get_uint64(std::uint64_t fallback) const {
  get_uint64_to(fallback);
  return fallback;
}
double val::get_double(double fallback) const {
  get_double_to(fallback);
  return fallback;
}
bool val::get_bool(bool fallback) const {
  get_bool_to(fallback);
  return fallback;
}
const char* val::get_str(const char* fallback) const { return is_str() ? m_val->s.c_str() : fallback; }

val val::iterator::key() const {
  if (!m_obj || m_pos >= m_count || m_pos >= m_obj->obj().size()) return {};
  return val(m_obj->obj()[m_pos].first);
}
val val::iterator::value() const {
  if (!m_obj || m_pos >= m_count || m_pos >= m_obj->obj().size()) return {};
  return val(m_obj->obj()[m_pos].second);
}
val::iterator& val::iterator::next() {
  if (m_pos < m_count) ++m_pos;
  return *this;
}
val::iterator val::begin() const {
  if (!is_object()) return {};
  return iterator(m_val, 0, m_val->obj().size());
}
val::iterator val::end() const {
  if (!is_object()) return {};
  return iterator(m_val, m_val->obj().size(), m_val->obj().size());
}

std::string val::to_string() const {
  std::string out;
  if (m_val) detail::dump(m_val, -1, out);
  return out;
}

// ---------------------------------------------------------------- doc

doc::doc() = default;
doc::doc(const char* json_text) {
  std::string e;
  if (!read(json_text, e)) err = e;
}
doc::doc(const std::string& json_text) {
  std::string e;
  if (!read(json_text, e)) err = e;
}
doc doc::from_file(const std::string& path) {
  doc d;
  std::string e;
  if (!d.read_file(path, e)) d.err = e;
  return d;
}
doc::~doc() = default;
doc::doc(doc&&) noexcept = default;
doc& doc::operator=(doc&&) noexcept = default;

void doc::reset() {
  auto fresh = std::make_unique<detail::document>();
  if (m_doc) fresh->retired.push_back(std::move(m_doc));
  m_doc = std::move(fresh);
}

val doc::root() {
  if (!m_doc) return {};
  if (!m_doc->root) {
    m_doc->root = m_doc->make(kind::obj_v);
    m_doc->root->linked = true;
  }
  return val(m_doc->root);
}
const val doc::root() const {
  if (!m_doc) return {};
  return val(m_doc->root);
}

val doc::get(const char* pointer) {
  if (!pointer || !m_doc) return {};
  if (pointer[0] == '\0') return root();
  if (pointer[0] != '/') return {};
  if (node* found = detail::resolve(m_doc->root, pointer)) return val(found);
  std::vector<std::string> tokens;
  if (!detail::split_pointer(pointer, tokens)) return {};
  val r = root();
  detail::slot s;
  if (!detail::locate(r.m_val, tokens, true, s) || s.current) return {};
  node* fresh = m_doc->make(kind::obj_v);
  detail::put(s, fresh);
  return val(fresh);
}

const val doc::get_const(const char* pointer) const {
  if (!pointer || !m_doc || !m_doc->root) return {};
  if (pointer[0] != '\0' && pointer[0] != '/') return {};
  return val(detail::resolve(m_doc->root, pointer));
}

val doc::dup(const char* pointer) const {
  if (!m_doc) return {};
  node* found = nullptr;
  if (pointer && (pointer[0] == '\0' || pointer[0] == '/')) found = detail::resolve(m_doc->root, pointer);
  if (!found) return val(m_doc->make(kind::null_v));
  return val(detail::deep_copy(*m_doc, found));
}

void doc::set(const char* pointer, const val& v) {
  if (!m_doc || !pointer) return;
  node* n = v.m_val;
  if (pointer[0] == '\0') {
    if (!n) {
      if (m_doc->root) m_doc->root->linked = false;
      m_doc->root = nullptr;
      return;
    }
    if (n->owner != m_doc.get()) return;
    if (n->linked && n != m_doc->root) n = detail::deep_copy(*m_doc, n);
    if (m_doc->root) m_doc->root->linked = false;
    n->linked = true;
    m_doc->root = n;
    return;
  }
  if (pointer[0] != '/') return;
  if (n && n->owner != m_doc.get()) return;
  detail::set_at(
      m_doc->root, [this] { return root().m_val; }, pointer, n);
}

bool doc::read(const std::string& json_text, std::string& error) {
  std::string msg;
  std::size_t pos = 0;
  auto parsed = detail::parse(json_text, msg, pos);
  if (!parsed) {
    error = "yyjson read string error: " + msg + " at " + std::to_string(pos);
    return false;
  }
  if (m_doc) parsed->retired.push_back(std::move(m_doc));
  m_doc = std::move(parsed);
  return true;
}
bool doc::read(const char* json_text, std::string& error) {
  if (!json_text) {
    error = "yyjson read string error: input data is null at 0";
    return false;
  }
  return read(std::string(json_text), error);
}

bool doc::read_file(const std::string& path, std::string& error) {
  std::string text;
  if (!detail::read_whole_file(path, text)) {
    error = "yyjson read file " + path + " error: file opening failed at 0";
    return false;
  }
  std::string msg;
  std::size_t pos = 0;
  auto parsed = detail::parse(text, msg, pos);
  if (!parsed) {
    error = "yyjson read file " + path + " error: " + msg + " at " + std::to_string(pos);
    return false;
  }
  if (m_doc) parsed->retired.push_back(std::move(m_doc));
  m_doc = std::move(parsed);
  return true;
}

std::string doc::to_string() const {
  std::string out;
  if (m_doc && m_doc->root) detail::dump(m_doc->root, 4, out);
  return out;
}

bool doc::write_file(const std::string& path) const {
  std::string why;
  return write_file(path, why);
}

bool doc::write_file(const std::string& path, std::string& why) const {
  why.clear();
  std::string text;
  if (!m_doc || !m_doc->root) {
    why = "no document to write";
    return false;
  }
  if (!detail::dump(m_doc->root, 4, text)) {
    why = "the document holds text that is not UTF-8 or a number JSON cannot hold";
    return false;
  }
  // A link at the name is the user's way of keeping the file elsewhere: it is replaced there.
  fileout::options o;
  o.noun = "JSON file";
  o.follow_target_link = true;
  fileout::failure failed;
  if (fileout::replace(path, text, failed, o)) return true;
  why = failed.words;
  return false;
}

void doc::merge_file(const std::string& path) {
  if (!m_doc) return;
  std::string text, msg;
  std::size_t pos = 0;
  if (!detail::read_whole_file(path, text)) return;
  auto tmp = detail::parse(text, msg, pos);
  if (tmp) detail::merge_value(root().m_val, tmp->root);
}
void doc::merge(const char* json_text) {
  if (!m_doc || !json_text) return;
  std::string msg;
  std::size_t pos = 0;
  auto tmp = detail::parse(json_text, msg, pos);
  if (tmp) detail::merge_value(root().m_val, tmp->root);
}
void doc::merge(const doc& other) {
  if (!m_doc || !other.m_doc || !other.m_doc->root) return;
  detail::merge_value(root().m_val, other.m_doc->root);
}

const char* doc::copy_str(const char* text) {
  if (!m_doc || !text) return nullptr;
  return m_doc->strings.emplace_back(text).c_str();
}

}  // namespace jsondoc
