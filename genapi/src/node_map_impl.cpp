#include "node_map_impl.h"

#include "nodes.h"

namespace genapi::detail {

NodeMapImpl::Guard::Guard(const NodeMapImpl* map) : map_(const_cast<NodeMapImpl*>(map)) {
  map_->lock_.Lock();
  if (map_->depth_++ == 0) map_->begin_operation();
}

NodeMapImpl::Guard::~Guard() {
  if (--map_->depth_ == 0 && !map_->pending_outside_.empty()) {
    auto pending = std::move(map_->pending_outside_);
    map_->pending_outside_.clear();
    map_->lock_.Unlock();
    for (auto& cb : pending) {
      try {
        cb->function(cb->node);
      } catch (...) {
        // A failing callback must not undo a write that has already happened.
      }
    }
    return;
  }
  map_->lock_.Unlock();
}

NodeMapImpl::~NodeMapImpl() {
  // The nodes' own members (callbacks, caches, lists) go with them; their storage with the map.
  for (Node* n : nodes_)
    if (n) n->~Node();
}

namespace {
// Groups (node, other) pairs by node into `out`, keeping their order and each pair once; answers
// where each node's group starts (one more entry than nodes, for the end of the last).
std::vector<uint32_t> group_links(const std::vector<std::pair<Node*, Node*>>& pairs, size_t nodes, Node** out,
                                  uint32_t& epoch) {
  std::vector<uint32_t> start(nodes + 1, 0);
  for (const auto& [n, other] : pairs) ++start[n->id + 1];
  for (size_t i = 0; i < nodes; ++i) start[i + 1] += start[i];
  std::vector<uint32_t> next(start.begin(), start.end() - 1);
  for (const auto& [n, other] : pairs) out[next[n->id]++] = other;
  // Each group once over, dropping repeats: marks of one epoch per group.
  size_t w = 0;
  for (size_t i = 0; i < nodes; ++i) {
    ++epoch;
    uint32_t b = start[i];
    start[i] = static_cast<uint32_t>(w);
    for (uint32_t r = b; r < start[i + 1]; ++r) {
      Node* o = out[r];
      if (o->mark == epoch) continue;
      o->mark = epoch;
      out[w++] = o;
    }
  }
  start[nodes] = static_cast<uint32_t>(w);
  return start;
}
}  // namespace

void NodeMapImpl::settle_links() {
  size_t n = nodes_.size();
  // Both lists in the map's storage: filled here, not cleared first.
  Node** reads = storage_.array<Node*>(read_links_.size()).data();
  Node** dependents = storage_.array<Node*>(dependent_links_.size()).data();
  std::vector<uint32_t> reads_at = group_links(read_links_, n, reads, epoch_);
  std::vector<uint32_t> dependents_at = group_links(dependent_links_, n, dependents, epoch_);
  for (size_t i = 0; i < n; ++i)
    nodes_[i]->set_links({reads + reads_at[i], reads_at[i + 1] - reads_at[i]},
                         {dependents + dependents_at[i], dependents_at[i + 1] - dependents_at[i]});
  read_links_ = {};
  dependent_links_ = {};
}

void NodeMapImpl::GetNodes(NodeList_t& nodes) const {
  MapGuard g(this);
  nodes.clear();
  for (Node* n : nodes_)
    if (find(n->name()) == n) nodes.push_back(n);
}

INode* NodeMapImpl::GetNode(const gcstring& name) const {
  MapGuard g(this);
  return find(name);
}

void NodeMapImpl::InvalidateNodes() const {
  MapGuard g(this);
  auto* self = const_cast<NodeMapImpl*>(this);
  std::vector<Node*> origins;
  for (Node* n : nodes_) {
    if (n->own_caching_mode() != _UndefinedCachingMode) {
      n->drop_cache();
      origins.push_back(n);
    }
  }
  self->propagate(origins);
}

bool NodeMapImpl::Connect(IPort* port, const gcstring& port_name) const {
  MapGuard g(this);
  if (port_name.empty()) return Connect(port);
  Node* n = find(port_name);
  auto* pn = dynamic_cast<PortNode*>(n);
  if (!pn) return false;
  pn->SetPortImpl(port);
  return true;
}

bool NodeMapImpl::Connect(IPort* port) const {
  MapGuard g(this);
  if (Node* n = find("Device"); n && dynamic_cast<PortNode*>(n)) return Connect(port, "Device");
  if (ports_.size() == 1) {
    ports_.front()->SetPortImpl(port);
    return true;
  }
  return false;
}

void NodeMapImpl::Poll(int64_t elapsed_time) {
  MapGuard g(this);
  for (Node* n : polled_) {
    n->poll_elapsed += elapsed_time;
    if (n->poll_elapsed >= n->GetPollingTime() && !n->polling_blocked()) {
      n->poll_elapsed = 0;
      n->InvalidateNode();
    }
  }
}

void NodeMapImpl::over_budget() {
  over_budget_ = true;
  std::string name(first_ ? first_->name() : std::string_view("?"));
  GENAPI_THROW(RuntimeException, "Node '" + name + "': access stopped after " + std::to_string(budget()) +
                                     " node evaluations; the description's references fan out too far");
}

void NodeMapImpl::propagate(const std::vector<Node*>& origins, Node* keep) {
  // A change: what was computed before may be stale.
  note_change();
  uint32_t epoch = next_epoch();
  walk_.clear();
  for (Node* o : origins) {
    if (o->mark == epoch) continue;
    o->mark = epoch;
    walk_.push_back(o);
  }
  for (size_t i = 0; i < walk_.size(); ++i) {
    Node* n = walk_[i];
    if (i >= origins.size() && n != keep) n->drop_cache();
    for (Node* d : n->dependents()) {
      if (d->mark == epoch) continue;
      d->mark = epoch;
      walk_.push_back(d);
    }
  }
  size_t reached = walk_.size();
  // Callbacks may re-enter the node map (and propagate again): work on a copy.
  std::vector<Node*> order;
  for (Node* n : walk_)
    if (!n->callbacks().empty()) order.push_back(n);
  for (Node* n : order) {
    auto cbs = n->callbacks();
    for (auto& cb : cbs) {
      if (cb->type == cbPostOutsideLock) {
        queue_outside(cb);
        continue;
      }
      try {
        cb->function(n);
      } catch (...) {
        // See Guard: a callback failure is not the writer's failure.
      }
    }
  }
  // A change costs the nodes it reached, so writes that fan out (pValueCopy joining again and
  // again) run into the budget as reads do; counted last, when the change is complete.
  spend(origins.empty() ? nullptr : origins.front(), reached);
}

}  // namespace genapi::detail
