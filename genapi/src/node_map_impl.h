// The node map: owns the nodes, the lock, name lookup, change propagation and polling.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <algorithm>
#include <vector>

#include "genapi/interfaces.h"
#include "node.h"
#include "xml_reader.h"

namespace genapi::detail {

class PortNode;

// Node names to nodes, open addressing: one array rather than an allocation per name, and a
// lookup that compares stored hashes before it looks at a name.
class NameIndex {
 public:
  // Eight characters a step: node names are long, and a load looks up every reference. The last
  // word overlaps the one before (a name of eight or more), or is read in two overlapping halves;
  // a full mix at the end, so that names told apart by their last characters (Int1, Int2...)
  // still spread over the slots the low bits pick.
  static size_t hash(std::string_view s) {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    const char* p = s.data();
    const size_t size = s.size();
    uint64_t w = 0;
    if (size >= 8) {
      for (size_t i = 0; i + 8 < size; i += 8) {
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
      }
      std::memcpy(&w, p + size - 8, 8);
    } else if (size >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + size - 4, 4);
      w = uint64_t(a) << 32 | b;
    } else {
      for (size_t i = 0; i < size; ++i) w |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 32;
    h *= 0xFF51AFD7ED558CCDull;
    return static_cast<size_t>(h ^ (h >> 29));
  }
  size_t size() const { return count_; }
  void reserve(size_t n) {
    if (n * 2 > slots_.size()) rehash(n * 2);
  }
  // False (and nothing changed) when the name is taken.
  bool insert(std::string_view name, Node* node) {
    if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(16, slots_.size() * 2));
    size_t h = hash(name);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (!s.node) {
        s = {h, name, node};
        ++count_;
        return true;
      }
      if (s.hash == h && same_text(s.name, name)) return false;
    }
  }
  Node* find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    size_t h = hash(name);
    for (size_t i = h & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& s = slots_[i];
      if (!s.node) return nullptr;
      if (s.hash == h && same_text(s.name, name)) return s.node;
    }
  }

 private:
  struct Slot {
    size_t hash = 0;
    std::string_view name;
    Node* node = nullptr;  // null: free
  };
  void rehash(size_t at_least) {
    size_t n = 16;
    while (n < at_least) n *= 2;
    std::vector<Slot> old(n);
    old.swap(slots_);
    for (const Slot& s : old)
      if (s.node)
        for (size_t i = s.hash & (n - 1);; i = (i + 1) & (n - 1))
          if (!slots_[i].node) {
            slots_[i] = s;
            break;
          }
  }
  std::vector<Slot> slots_;  // a power of two long, at most half full
  size_t count_ = 0;
};

// Storage for the nodes and what they keep for their life (composed names, short lists): taken in
// blocks that never move, and freed at once with the node map rather than an allocation each.
class MapStorage {
 public:
  // align: a power of two.
  void* take(size_t size, size_t align) {
    size_t pad = (0 - reinterpret_cast<uintptr_t>(at_)) & (align - 1);
    if (size + pad > left_) {
      grow(size + align);
      pad = (0 - reinterpret_cast<uintptr_t>(at_)) & (align - 1);
    }
    void* p = at_ + pad;
    at_ += pad + size;
    left_ -= pad + size;
    return p;
  }
  // Room for n items of a kind that needs no destructor (set by the caller).
  template <class T>
  std::span<T> array(size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n == 0) return {};
    return {static_cast<T*>(take(n * sizeof(T), alignof(T))), n};
  }
  // The same, each item made as T() makes it.
  template <class T>
  std::span<T> made_array(size_t n) {
    std::span<T> a = array<T>(n);
    for (T& t : a) new (&t) T();
    return a;
  }
  // Joins the pieces into text that lives as long as the storage.
  std::string_view join(std::initializer_list<std::string_view> pieces) {
    size_t n = 0;
    for (std::string_view p : pieces) n += p.size();
    char* out = static_cast<char*>(take(n, 1));
    size_t at = 0;
    for (std::string_view p : pieces) {
      std::memcpy(out + at, p.data(), p.size());
      at += p.size();
    }
    return {out, n};
  }
  // The size of the next block (a description's estimate saves small blocks).
  void expect(size_t bytes) { next_ = std::max(next_, bytes); }

 private:
  [[gnu::noinline]] void grow(size_t at_least) {
    size_t size = std::max(at_least, next_);
    blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
    at_ = blocks_.back().get();
    left_ = size;
    next_ = std::min<size_t>(2 * size, size_t(1) << 22);
  }
  std::vector<std::unique_ptr<std::byte[]>> blocks_;
  std::byte* at_ = nullptr;
  size_t left_ = 0;
  size_t next_ = 16384;
};

class NodeMapImpl : public INodeMap {
 public:
  explicit NodeMapImpl(std::string device_name) : device_name_(std::move(device_name)) {}
  ~NodeMapImpl() override;
  NodeMapImpl(const NodeMapImpl&) = delete;
  NodeMapImpl& operator=(const NodeMapImpl&) = delete;

  // INodeMap
  void GetNodes(NodeList_t& nodes) const override;
  INode* GetNode(const gcstring& name) const override;
  void InvalidateNodes() const override;
  bool Connect(IPort* port, const gcstring& port_name) const override;
  bool Connect(IPort* port) const override;
  gcstring GetDeviceName() override { return device_name_; }
  void Poll(int64_t elapsed_time) override;
  CLock& GetLock() const override { return lock_; }
  uint64_t GetNumNodes() const override { return by_name_.size(); }
  gcstring GetModelName() const override { return model_name_; }
  gcstring GetVendorName() const override { return vendor_name_; }
  gcstring GetToolTip() const override { return tool_tip_; }

  // Engine side.
  Node* find(std::string_view name) const { return by_name_.find(name); }
  // Makes a node in the map's storage, numbered in the order made; it lives as long as the map.
  template <class Kind, class... Args>
  Kind* make(Args&&... args) {
    void* at = storage_.take(sizeof(Kind), alignof(Kind));
    nodes_.push_back(nullptr);  // a node whose construction fails is not destroyed
    auto* n = new (at) Kind(this, std::forward<Args>(args)...);
    n->id = static_cast<uint32_t>(nodes_.size() - 1);
    nodes_.back() = n;
    return n;
  }
  // Makes a node visible by its name (false when the name is taken).
  bool add_name(Node* node) { return by_name_.insert(node->name(), node); }
  const std::vector<Node*>& all_nodes() const { return nodes_; }
  MapStorage& storage() { return storage_; }
  // Room for about n nodes read from a description of the given number of elements: growing
  // these while loading would copy them several times.
  void reserve(size_t n, size_t elements) {
    nodes_.reserve(n);
    by_name_.reserve(n);
    storage_.expect(n * 512);
    properties_.reserve(elements);
    // A link comes from one element (a reference); about half the elements of a description are.
    read_links_.reserve(elements / 2);
    dependent_links_.reserve(elements / 2);
  }
  void add_port(PortNode* port) { ports_.push_back(port); }
  const std::vector<PortNode*>& ports() const { return ports_; }
  void add_polled(Node* n) { polled_.push_back(n); }
  // Links while loading (Node::add_read, add_invalidation_target), in the order met; settle_links
  // gives every node its reads and dependents, contiguous in two arrays, each link once.
  void add_link(Node* reader, Node* read) {
    read_links_.emplace_back(reader, read);
    dependent_links_.emplace_back(read, reader);
  }
  void add_invalidation(Node* source, Node* target) { dependent_links_.emplace_back(source, target); }
  void settle_links();
  // The nodes' properties (leaf elements: name and text), each node's contiguous.
  size_t property_count() const { return properties_.size(); }
  void add_property(std::string_view name, std::string_view value) { properties_.emplace_back(name, value); }
  std::span<const std::pair<std::string_view, std::string_view>> properties(uint32_t begin, uint32_t count) const {
    return {properties_.data() + begin, count};
  }
  // The description's text: the nodes' texts and properties are views into it.
  void keep_text(std::unique_ptr<XmlText> text) { text_ = std::move(text); }
  void set_info(std::string model, std::string vendor, std::string tool_tip) {
    model_name_ = std::move(model);
    vendor_name_ = std::move(vendor);
    tool_tip_ = std::move(tool_tip);
  }

  // Drops the caches of every node that depends on the origins (not of `keep`, which has just
  // refreshed its own) and fires the callbacks: the origins first, then their dependents breadth first.
  void propagate(const std::vector<Node*>& origins, Node* keep = nullptr);
  uint32_t next_epoch() { return ++epoch_; }

  // Evaluation generations (Node::memoized): a new one starts with every access of a user (an
  // outermost call, a line of a feature bag) and with every change; last_change is the generation
  // the latest change started. A node's remembered value holds while no change follows it (or,
  // for a volatile node, for the generation it was computed in), so the cost of one access is
  // bounded by the size of the description, not by how often its references join again.
  uint64_t generation() const { return generation_; }
  uint64_t last_change() const { return last_change_; }
  // A change: a write, an invalidation, a new port, refreshed register bytes, an imposed limit.
  void note_change() { last_change_ = ++generation_; }
  // One access of a user: a new generation and a new evaluation budget.
  void begin_operation() {
    ++generation_;
    spent_ = 0;
    over_budget_ = false;
  }
  // Counts work done for `node` in this access: one evaluation, or the nodes a change reached.
  // Past the budget it throws a RuntimeException, and keeps throwing until the access ends, so
  // that nobody who catches it carries on. The budget grows with the description.
  void spend(const Node* node, uint64_t amount = 1) {
    if (spent_ == 0) first_ = node;
    evaluations_ += amount;
    spent_ += amount;
    if (spent_ > budget() || over_budget_) over_budget();
  }
  bool is_over_budget() const { return over_budget_; }
  uint64_t budget() const { return kBudgetBase + kBudgetPerNode * nodes_.size(); }
  // Evaluations since the node map was built (tests and diagnostics).
  uint64_t evaluations() const { return evaluations_; }
  static constexpr uint64_t kBudgetBase = 16384, kBudgetPerNode = 64;
  void queue_outside(std::shared_ptr<CallbackRecord> cb) { pending_outside_.push_back(std::move(cb)); }

  // Holds the node map's lock; outside-lock callbacks queued meanwhile run after the last release.
  class Guard {
   public:
    explicit Guard(const NodeMapImpl* map);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    NodeMapImpl* map_;
  };

 private:
  std::string device_name_;
  std::string model_name_, vendor_name_, tool_tip_;
  std::unique_ptr<XmlText> text_;
  std::vector<std::pair<std::string_view, std::string_view>> properties_;
  std::vector<std::pair<Node*, Node*>> read_links_, dependent_links_;  // while loading
  mutable CLock lock_;
  int depth_ = 0;
  std::vector<std::shared_ptr<CallbackRecord>> pending_outside_;
  MapStorage storage_;  // before the nodes it holds
  std::vector<Node*> nodes_;
  NameIndex by_name_;
  std::vector<PortNode*> ports_;
  std::vector<Node*> polled_;
  uint32_t epoch_ = 0;
  [[noreturn]] void over_budget();
  uint64_t generation_ = 1, last_change_ = 1;  // memo entries of generation 0 are empty
  uint64_t spent_ = 0;
  uint64_t evaluations_ = 0;
  bool over_budget_ = false;
  const Node* first_ = nullptr;  // the first node evaluated in this access: the one asked for
  std::vector<Node*> walk_;      // scratch list of propagate
};

using MapGuard = NodeMapImpl::Guard;

inline void Node::add_read(Node* n) { map_->add_link(this, n); }
inline void Node::add_invalidation_target(Node* n) { map_->add_invalidation(this, n); }

}  // namespace genapi::detail
