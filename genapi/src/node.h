// The base of every node: common properties, access-mode evaluation, the dependency graph that
// carries invalidation and callbacks, and the typed value protocol the node kinds implement.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "genapi/exceptions.h"
#include "genapi/interfaces.h"

namespace genapi::detail {

class NodeMapImpl;
class CategoryNode;
class Loader;
class PortNode;
struct XmlElement;

struct CallbackRecord {
  class Node* node;
  NodeCallbackFunction function;
  ECallbackType type;
};

// The longest chain of value references (weighted by eval_weight) or of categories a description may
// hold; reads recurse along the chain, so this bounds the stack they take.
constexpr int kMaxChain = 256;

// Combines two access modes: the weaker of both. Inline: every read combines a few along its chain.
inline EAccessMode combine_access(EAccessMode a, EAccessMode b) {
  if (a == NI || b == NI) return NI;
  if (a == NA || b == NA) return NA;
  bool r = (a == RO || a == RW) && (b == RO || b == RW);
  bool w = (a == WO || a == RW) && (b == WO || b == RW);
  return r && w ? RW : r ? RO : w ? WO : NA;
}

class Node : public virtual INode, public virtual IValue, public virtual ISelector {
 public:
  // The name is a view of text the node map keeps (the description or the map's storage).
  Node(NodeMapImpl* map, std::string_view name) : map_(map), name_(name) {}
  ~Node() override = default;

  // --- configuration (the loader) ---
  void configure_common(const XmlElement& el, Loader& loader);
  // Reads the node kind's own elements.
  virtual void configure(const XmlElement& el, Loader& loader) = 0;
  // After every node is configured: checks that need the referenced nodes' kinds.
  virtual void finish(Loader&) {}

  // --- IBase / INode ---
  EAccessMode GetAccessMode() const override;
  gcstring GetName(bool FullQualified = false) const override;
  ENameSpace GetNameSpace() const override { return name_space_; }
  EVisibility GetVisibility() const override { return visibility_; }
  ECachingMode GetCachingMode() const override;
  bool IsCachable() const override { return GetCachingMode() != NoCache; }
  bool IsStreamable() const override { return streamable_; }
  bool IsFeature() const override { return is_feature_; }
  bool IsDeprecated() const override { return deprecated_; }
  int64_t GetPollingTime() const override { return polling_time_; }
  gcstring GetToolTip() const override { return gcstring(tool_tip_); }
  gcstring GetDescription() const override { return gcstring(description_.empty() ? tool_tip_ : description_); }
  gcstring GetDisplayName() const override { return gcstring(display_name_.empty() ? name_ : display_name_); }
  gcstring GetDocuURL() const override { return gcstring(docu_url_); }
  uint64_t GetEventID() const override { return event_id_; }
  void GetChildren(NodeList_t& children) const override;
  void GetParents(NodeList_t& parents) const override;
  INode* GetAlias() const override { return alias_; }
  INode* GetCastAlias() const override { return cast_alias_; }
  INodeMap* GetNodeMap() const override;
  void InvalidateNode() override;
  CallbackHandleType RegisterCallback(NodeCallbackFunction callback, ECallbackType type) override;
  bool DeregisterCallback(CallbackHandleType handle) override;
  bool GetProperty(const gcstring& property_name, gcstring& value_str, gcstring& attribute_str) const override;
  void GetPropertyNames(gcstring_vector& names) const override;

  // --- IValue ---
  INode* GetNode() override { return this; }
  gcstring ToString(bool Verify = false, bool IgnoreCache = false) override;
  void FromString(const gcstring& value, bool Verify = true) override;
  bool IsValueCacheValid() const override;

  // --- ISelector ---
  bool IsSelector() const override { return !selected_.empty(); }
  void GetSelectedFeatures(FeatureList_t& features) const override;
  void GetSelectingFeatures(FeatureList_t& features) const override;

  // --- engine protocol (callers hold the node map lock; no access checks here) ---
  std::string_view name() const { return name_; }
  NodeMapImpl* map() const { return map_; }
  EAccessMode access() const;
  virtual EAccessMode own_access() const { return RW; }
  virtual std::string to_string(bool verify, bool ignore_cache);
  virtual void from_string(const std::string& text, bool verify);
  virtual void set_int(int64_t value, bool verify);
  virtual void set_float(double value, bool verify);
  virtual bool float_valued() const { return false; }
  // The node as a category (null for others): cheaper than dynamic_cast through the virtual bases.
  virtual CategoryNode* as_category() { return nullptr; }
  // The same for ports: every register asks it of its pPort while loading.
  virtual PortNode* as_port() { return nullptr; }
  // Values and limits, answered from the node's memo while it holds (see Memo below); the node's
  // own kind (integer or float) is kept, the other converted from it. An Integer limit of a float
  // node is the float limit rounded inwards.
  int64_t get_int(bool verify, bool ignore_cache);
  double get_float(bool verify, bool ignore_cache);
  int64_t int_min();
  int64_t int_max();
  int64_t int_inc();
  double float_min();
  double float_max();
  double float_inc();
  virtual bool own_cache_valid() const { return true; }
  // Drops the node's own cached register bytes (value nodes keep nothing).
  virtual void drop_cache() {}
  virtual ECachingMode own_caching_mode() const { return _UndefinedCachingMode; }
  // Value of an enumeration's entry by symbolic name (formula variables "X.Entry.Name").
  virtual int64_t entry_value(std::string_view symbolic);
  // The worst (lowest) caching mode of the registers below, and whether all their caches are valid:
  // each node visited once, however often the references join again.
  ECachingMode caching_mode_below();
  bool caches_valid_below();

  // The dependency graph: reads are the nodes this one reads; dependents are the nodes that read
  // this one or are invalidated by it (pInvalidator, pSelected). The node map gathers the links
  // while loading and settles them at the end (NodeMapImpl::settle_links): each link once, in the
  // order first met.
  // Inline (defined with the node map, node_map_impl.h): a load adds a link for every reference.
  inline void add_read(Node* n);
  inline void add_invalidation_target(Node* n);
  std::span<Node* const> reads() const { return reads_; }
  std::span<Node* const> dependents() const { return dependents_; }
  void set_links(std::span<Node* const> reads, std::span<Node* const> dependents) {
    reads_ = reads;
    dependents_ = dependents;
  }
  uint32_t id = 0;  // position in the node map
  const std::vector<std::shared_ptr<CallbackRecord>>& callbacks() const { return callbacks_; }
  uint32_t mark = 0;  // visit mark of graph walks
  int color = 0;      // cycle check
  int chain = 0;      // the longest reference (or category) chain from here, found at load
  // After loading, children first: notes when the access mode is a constant combined with a port's
  // mode (no availability, lock or index anywhere below), so a read need not walk the chain.
  void settle_access();
  // After loading, children first: notes whether the value may change without the node map being
  // told (a NoCache register below, a formula reading an access mode), so that it is kept no longer
  // than one access.
  void settle_volatile();
  bool access_settled(EAccessMode& mode, const PortNode*& port) const {
    if (!settled_) return false;
    mode = settled_mode_;
    port = settled_port_;
    return true;
  }
  // Levels of recursion a read of this node adds (formulas with Expressions add more).
  virtual int eval_weight() const { return 1; }
  // True when the node's own value may change unseen (see settle_volatile).
  virtual bool own_volatile() const { return false; }
  int64_t poll_elapsed = 0;
  // Polling is suspended while pBlockPolling reads non-zero.
  bool polling_blocked() { return p_block_polling_ && p_block_polling_->get_int(false, false) != 0; }

  void set_selected(std::vector<Node*> selected) { selected_ = std::move(selected); }
  void add_selecting(Node* n) { selecting_.push_back(n); }
  const std::vector<Node*>& selected() const { return selected_; }
  const std::vector<Node*>& selecting() const { return selecting_; }
  void set_feature(bool f) { is_feature_ = f; }
  void set_name_space(ENameSpace ns) { name_space_ = ns; }

 protected:
  // What each kind computes; get_int, int_min... above call these when their memo does not hold.
  // Integer kinds override the int ones, float kinds (float_valued) the float ones.
  virtual int64_t compute_int(bool verify, bool ignore_cache);
  virtual double compute_float(bool verify, bool ignore_cache) {
    return static_cast<double>(compute_int(verify, ignore_cache));
  }
  virtual int64_t compute_int_min() { return INT64_MIN; }
  virtual int64_t compute_int_max() { return INT64_MAX; }
  virtual int64_t compute_int_inc() { return 1; }
  virtual double compute_float_min() { return -1.7976931348623157e308; }
  virtual double compute_float_max() { return 1.7976931348623157e308; }
  virtual double compute_float_inc() { return 1; }

  // The settled form of access(): mode combined with port's (none: mode alone). Kinds whose mode
  // can be settled say so here; false keeps the general walk.
  virtual bool settled_access(EAccessMode& mode, const PortNode*& port) const {
    (void)mode;
    (void)port;
    return false;
  }
  // ImposeMin/ImposeMax: a limit of the application's; what was computed with the old one is stale.
  void impose(int64_t& limit, int64_t value);
  void impose(double& limit, double value);
  void check_readable() const;
  // After a write: the pError enumeration (read from the device) must hold 0, else its entry is thrown.
  void check_device_error();
  void check_writable() const;
  [[noreturn]] void throw_not_kind(const char* what) const;
  // Reports a change of this node (its value or cache) to the node map: dependents' caches are
  // dropped and the callbacks fire.
  void changed();

  NodeMapImpl* map_;
  std::string_view name_;
  ENameSpace name_space_ = Custom;
  // Texts and properties are views into the description, which the node map keeps.
  std::string_view tool_tip_, description_, display_name_, docu_url_;
  EVisibility visibility_ = Beginner;
  bool deprecated_ = false;
  bool streamable_ = false;
  bool is_feature_ = false;
  uint64_t event_id_ = 0;
  int64_t polling_time_ = -1;
  EAccessMode imposed_ = RW;
  bool settled_ = false;
  EAccessMode settled_mode_ = RW;
  const PortNode* settled_port_ = nullptr;
  Node* p_is_implemented_ = nullptr;
  Node* p_is_available_ = nullptr;
  Node* p_is_locked_ = nullptr;
  Node* p_block_polling_ = nullptr;
  std::vector<Node*> p_errors_;
  Node* alias_ = nullptr;
  Node* cast_alias_ = nullptr;
  std::span<Node*const> reads_, dependents_;
  std::vector<Node*> selected_, selecting_;
  std::vector<std::shared_ptr<CallbackRecord>> callbacks_;
  // The leaf elements' names and texts, kept by the node map (NodeMapImpl::properties).
  uint32_t properties_begin_ = 0, properties_count_ = 0;

 private:
  // One remembered answer: the generation it was computed in (shifted left by two) with the read's
  // verify and ignore-cache flags in the low bits, and the value. It holds until the next change
  // of the node map (a write, an invalidation, refreshed register bytes); a volatile node's, or one
  // read past the caches, only until the access ends. So one access computes each node once,
  // however often the references join again, and a repeated read of an unchanged feature is
  // answered at once.
  struct Memo {
    uint64_t stamp = 0;
    union {
      int64_t i;
      double f;
    };
    Memo() : i(0) {}
  };
  enum Slot {
    kValue,
    kMin,
    kMax,
    kInc,
    kSlots
  };
  Memo memo_[kSlots];
  bool volatile_ = false;
  // The memo entry that answers a query with these flags now, or null.
  Memo* recall(Slot slot, unsigned flags);
  Memo& remember(Slot slot, unsigned flags);
  // The answer from the memo, else computed (one evaluation against the node map's budget) and kept.
  template <class T, class Compute>
  T memoized(Slot slot, unsigned flags, T Memo::*field, Compute compute);
};

// A number given either as a constant or by another node.
struct IntSource {
  Node* node = nullptr;
  int64_t value = 0;
  bool present = false;
  int64_t get(bool ignore_cache = false) const { return node ? node->get_int(false, ignore_cache) : value; }
};
struct FloatSource {
  Node* node = nullptr;
  double value = 0;
  bool present = false;
  double get(bool ignore_cache = false) const { return node ? node->get_float(false, ignore_cache) : value; }
};

// Text forms shared by the value nodes.
std::string format_int(int64_t v, ERepresentation repr);
int64_t parse_int_text(const std::string& text, ERepresentation repr);  // throws InvalidArgumentException
std::string format_float(double v);
double parse_float_text(const std::string& text);
bool parse_bool_text(const std::string& text);

}  // namespace genapi::detail

namespace genapi::detail {
// Write checks shared by the numeric nodes: OutOfRangeException naming the node and the limit.
void check_int_range(std::string_view node, int64_t v, int64_t min, int64_t max, int64_t inc);
void check_float_range(std::string_view node, double v, double min, double max);
}  // namespace genapi::detail
