// The node kinds. Each is implemented in its own file; each file says what the node reads and writes.
#pragma once

#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formula.h"
#include "node.h"

namespace genapi::detail {

class PortNode;

// ---- Category: lists features (pFeature); reads nothing.
class CategoryNode : public Node, public virtual ICategory {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfICategory; }
  EAccessMode own_access() const override { return RO; }
  CategoryNode* as_category() override { return this; }
  void GetFeatures(FeatureList_t& features) const override;
  std::string to_string(bool, bool) override { return {}; }
  std::span<Node* const> features() const { return features_; }

 private:
  std::span<Node*> features_;  // in the node map's storage
};

// ---- Plain "Node" elements: properties only.
class PlainNode : public Node {
 public:
  using Node::Node;
  void configure(const XmlElement&, Loader&) override {}
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIBase; }
  EAccessMode own_access() const override { return RO; }
};

// ---- Port: the connection to the application's port, or to event data delivered by an adapter.
class PortNode : public Node, public virtual IPortConstruct {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIPort; }
  PortNode* as_port() override { return this; }
  EAccessMode own_access() const override { return port_access(); }
  bool settled_access(EAccessMode& mode, const PortNode*& port) const override {
    mode = RW;
    port = this;
    return true;
  }
  // The connected port's mode (RO over event data, NA with neither), asked at every access: it may change.
  EAccessMode port_access() const {
    if (impl_) return impl_->GetAccessMode();
    return has_event_data_ ? RO : NA;
  }
  void Read(void* buffer, int64_t address, int64_t length) override;
  void Write(const void* buffer, int64_t address, int64_t length) override;
  void SetPortImpl(IPort* port) override;
  IPort* GetPortImpl() const override { return impl_; }
  // Engine side: register traffic. After a write every register of this port that overlaps the
  // written bytes is invalidated (the writer excepted).
  void read(void* buffer, int64_t address, int64_t length);
  void write(const void* buffer, int64_t address, int64_t length, Node* writer);
  void write_raw(const void* buffer, int64_t address, int64_t length);
  void after_write(int64_t address, int64_t length, Node* writer);
  void add_register(class RegisterBase* reg) { registers_.push_back(reg); }
  void attach_event_data(const uint8_t* data, size_t size);
  bool has_event_id() const { return has_event_id_; }
  const std::vector<RegisterBase*>& registers() const { return registers_; }

 private:
  IPort* impl_ = nullptr;
  bool has_event_id_ = false;
  bool has_event_data_ = false;
  std::vector<uint8_t> event_data_;
  std::vector<RegisterBase*> registers_;
  // Overlap lookup after writes: registers with a fixed address sorted by address, the others apart.
  void build_index();
  bool indexed_ = false;
  std::vector<std::pair<int64_t, RegisterBase*>> fixed_index_;
  int64_t max_fixed_length_ = 0;
  std::vector<RegisterBase*> moving_;
  std::vector<Node*> origins_;  // scratch
};

// ---- Register base: address (Address, pAddress, inline IntSwissKnife, pIndex with Offset/pOffset),
// length, access mode, port, caching mode, polling time. Reads and writes whole registers.
class RegisterBase : public Node, public virtual IRegister {
 public:
  using Node::Node;
  // IRegister: every register kind gives its raw bytes as well.
  void Set(const uint8_t* buffer, int64_t length, bool Verify = true) override;
  void Get(uint8_t* buffer, int64_t length, bool Verify = false, bool IgnoreCache = false) override;
  int64_t GetLength() override;
  int64_t GetAddress() override;
  void configure_register(const XmlElement& el, Loader& loader);
  // Inline for the common register with a constant address and length (checked at load).
  int64_t address() { return fixed_ ? fixed_address_ : computed_address(); }
  int64_t length() { return length_.node ? computed_length() : length_.value; }
  EAccessMode own_access() const override;
  ECachingMode own_caching_mode() const override { return caching_; }
  bool settled_access(EAccessMode& mode, const PortNode*& port) const override;
  bool own_volatile() const override { return caching_ == NoCache; }
  bool own_cache_valid() const override { return cache_valid_; }
  void drop_cache() override { cache_valid_ = false; }
  // The register's bytes (cached unless ignore_cache or NoCache).
  const std::vector<uint8_t>& read_bytes(bool ignore_cache);
  void write_bytes(const uint8_t* data, int64_t length);
  bool overlaps(int64_t address, int64_t length) const {
    return last_address_ >= 0 && last_address_ < address + length && address < last_address_ + last_length_;
  }
  PortNode* port() const { return port_; }
  // True when the cached bytes of a register at a constant address are what a read would return;
  // with the generation they were filled in, a value decoded from them can be kept.
  bool cache_current(bool ignore_cache) const { return fixed_ && !ignore_cache && cache_valid_ && caching_ != NoCache; }
  uint64_t cache_generation() const { return cache_generation_; }
  // True (with the range) when neither address nor length depend on other nodes.
  bool fixed_range(int64_t& address, int64_t& length) const {
    if (!p_addresses_.empty() || !indexes_.empty() || length_.node) return false;
    address = fixed_address_;
    length = length_.value;
    return true;
  }

 protected:
  EAccessMode access_mode_ = RO;
  ECachingMode caching_ = WriteThrough;
  PortNode* port_ = nullptr;

 private:
  struct Index {
    Node* index;
    int64_t offset;
    Node* p_offset;
  };
  int64_t computed_address();
  int64_t computed_length();
  bool fixed_ = false;  // neither address nor length depend on other nodes
  int64_t fixed_address_ = 0;
  std::vector<Node*> p_addresses_;
  std::vector<Index> indexes_;
  IntSource length_;
  std::vector<uint8_t> cache_, fresh_;  // fresh_: bytes read past a valid cache, to compare
  int64_t cache_address_ = 0;
  bool cache_valid_ = false;
  uint64_t cache_generation_ = 0;  // changes whenever cache_ is filled or written
  int64_t last_address_ = -1;
  int64_t last_length_ = 0;
};

// ---- IntReg / MaskedIntReg / StructEntry: an integer in a register, with endianness, sign and bit range.
class IntRegNode : public RegisterBase, public virtual IInteger {
 public:
  IntRegNode(NodeMapImpl* map, std::string_view name, bool masked) : RegisterBase(map, name), masked_(masked) {}
  void configure(const XmlElement& el, Loader& loader) override;
  // StructEntry: the register part comes from the StructReg, the rest from the entry.
  void configure_struct_entry(const XmlElement& reg, const XmlElement& entry, Loader& loader);
  void finish(Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }

  void SetValue(int64_t value, bool Verify = true) override;
  int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
  int64_t GetMin() override;
  int64_t GetMax() override;
  EIncMode GetIncMode() override { return fixedIncrement; }
  int64_t GetInc() override { return 1; }
  int64_autovector_t GetListOfValidValues(bool) override { return {}; }
  ERepresentation GetRepresentation() override { return representation_; }
  gcstring GetUnit() const override { return gcstring(unit_); }
  void ImposeMin(int64_t value) override { impose(imposed_min_, value); }
  void ImposeMax(int64_t value) override { impose(imposed_max_, value); }

  std::string to_string(bool verify, bool ignore_cache) override;
  void from_string(const std::string& text, bool verify) override;
  int64_t compute_int(bool verify, bool ignore_cache) override;
  void set_int(int64_t value, bool verify) override;
  int64_t compute_int_min() override;
  int64_t compute_int_max() override;

 private:
  // The value decoded from the cached bytes of generation decoded_generation_ (0: none).
  int64_t decoded_ = 0;
  uint64_t decoded_generation_ = 0;
  void configure_bits(const XmlElement& el, Loader& loader);
  int bit_width();
  int bit_shift();
  bool masked_;
  ESign sign_ = Unsigned;
  EEndianess endianess_ = LittleEndian;
  int64_t lsb_ = 0, msb_ = 0;
  bool has_bits_ = false;
  std::string_view unit_;  // a view of the description
  ERepresentation representation_ = PureNumber;
  int64_t imposed_min_ = INT64_MIN, imposed_max_ = INT64_MAX;
};

// ---- What Integer and Float share: the value held here, from pValue, or chosen by pIndex among
// the (p)ValueIndexed entries else (p)ValueDefault; Min/Max/Inc as constants or pointers; Unit.
template <class V, class Source>
class NumericValue {
 protected:
  struct Indexed {
    int64_t index;
    Node* node;
    V value;
  };
  // Takes one child element of the node's description; false for one it does not know.
  bool configure_value_child(const XmlElement& c, Node& self, Loader& loader);
  Indexed* current_indexed();
  // The access of pValue or of the indexed node selected now; RW for a value held here.
  EAccessMode value_access() const;

  V value_ = 0;
  Node* p_value_ = nullptr;
  Node* p_index_ = nullptr;
  std::vector<Indexed> indexed_;
  Indexed default_{0, nullptr, 0};
  Source min_, max_, inc_;
  std::string_view unit_;  // a view of the description
};

// ---- Integer: a value held here, taken from pValue, or chosen by pIndex among ValueIndexed entries.
class IntegerNode : public Node, public virtual IInteger, private NumericValue<int64_t, IntSource> {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
  EAccessMode own_access() const override;
  bool settled_access(EAccessMode& mode, const PortNode*& port) const override;

  void SetValue(int64_t value, bool Verify = true) override;
  int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
  int64_t GetMin() override;
  int64_t GetMax() override;
  EIncMode GetIncMode() override { return valid_values_.empty() ? fixedIncrement : listIncrement; }
  int64_t GetInc() override;
  int64_autovector_t GetListOfValidValues(bool bounded = true) override;
  ERepresentation GetRepresentation() override;
  gcstring GetUnit() const override { return gcstring(unit_); }
  void ImposeMin(int64_t value) override { impose(imposed_min_, value); }
  void ImposeMax(int64_t value) override { impose(imposed_max_, value); }

  std::string to_string(bool verify, bool ignore_cache) override;
  void from_string(const std::string& text, bool verify) override;
  int64_t compute_int(bool verify, bool ignore_cache) override;
  void set_int(int64_t value, bool verify) override;
  int64_t compute_int_min() override;
  int64_t compute_int_max() override;
  int64_t compute_int_inc() override;

 private:
  // The node whose range applies when none is given here: pValue, or the indexed node selected now.
  Node* range_source();
  std::vector<int64_t> valid_values_;  // ValidValueSet: the only values a write accepts
  std::vector<Node*> copies_;
  ERepresentation representation_ = _UndefinedRepresentation;
  int64_t imposed_min_ = INT64_MIN, imposed_max_ = INT64_MAX;
};

// ---- Float: like Integer with double values, display notation and precision.
class FloatNode : public Node, public virtual IFloat, private NumericValue<double, FloatSource> {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
  EAccessMode own_access() const override;

  void SetValue(double value, bool Verify = true) override;
  double GetValue(bool Verify = false, bool IgnoreCache = false) override;
  double GetMin() override;
  double GetMax() override;
  bool HasInc() override { return inc_.present; }
  EIncMode GetIncMode() override { return inc_.present ? fixedIncrement : noIncrement; }
  double GetInc() override;
  double_autovector_t GetListOfValidValues(bool) override { return {}; }
  ERepresentation GetRepresentation() override { return representation_; }
  gcstring GetUnit() const override { return gcstring(unit_); }
  EDisplayNotation GetDisplayNotation() const override { return notation_; }
  int64_t GetDisplayPrecision() const override { return precision_; }
  void ImposeMin(double value) override { impose(imposed_min_, value); }
  void ImposeMax(double value) override { impose(imposed_max_, value); }

  std::string to_string(bool verify, bool ignore_cache) override;
  void from_string(const std::string& text, bool verify) override;
  bool float_valued() const override { return true; }
  double compute_float(bool verify, bool ignore_cache) override;
  void set_float(double value, bool verify) override;
  int64_t compute_int(bool verify, bool ignore_cache) override;
  void set_int(int64_t value, bool verify) override { set_float(static_cast<double>(value), verify); }
  double compute_float_min() override;
  double compute_float_max() override;
  double compute_float_inc() override;

 private:
  Node* range_source();  // as IntegerNode's
  ERepresentation representation_ = PureNumber;
  EDisplayNotation notation_ = fnAutomatic;
  int64_t precision_ = 6;
  double imposed_min_ = -std::numeric_limits<double>::infinity();
  double imposed_max_ = std::numeric_limits<double>::infinity();
};

// ---- FloatReg: an IEEE float or double in a register.
class FloatRegNode : public RegisterBase, public virtual IFloat {
 public:
  using RegisterBase::RegisterBase;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }

  void SetValue(double value, bool Verify = true) override;
  double GetValue(bool Verify = false, bool IgnoreCache = false) override;
  double GetMin() override { return float_min(); }
  double GetMax() override { return float_max(); }
  bool HasInc() override { return false; }
  EIncMode GetIncMode() override { return noIncrement; }
  double GetInc() override { return 0; }
  double_autovector_t GetListOfValidValues(bool) override { return {}; }
  ERepresentation GetRepresentation() override { return representation_; }
  gcstring GetUnit() const override { return gcstring(unit_); }
  EDisplayNotation GetDisplayNotation() const override { return notation_; }
  int64_t GetDisplayPrecision() const override { return precision_; }
  void ImposeMin(double) override {}
  void ImposeMax(double) override {}

  std::string to_string(bool verify, bool ignore_cache) override;
  void from_string(const std::string& text, bool verify) override;
  bool float_valued() const override { return true; }
  double compute_float(bool verify, bool ignore_cache) override;
  void set_float(double value, bool verify) override;
  int64_t compute_int(bool verify, bool ignore_cache) override;
  void set_int(int64_t value, bool verify) override { set_float(static_cast<double>(value), verify); }
  // A 4-byte register holds a single: its limits are the single's.
  double compute_float_min() override;
  double compute_float_max() override;

 private:
  EEndianess endianess_ = LittleEndian;
  std::string_view unit_;  // a view of the description
  ERepresentation representation_ = PureNumber;
  EDisplayNotation notation_ = fnAutomatic;
  int64_t precision_ = 6;
};

// A formula as the description gives it, compiled when first evaluated: a camera's description
// holds hundreds of formulas, most never read, so loading keeps only the text (a view of the
// description, which the node map keeps). Evaluation runs under the node map's lock, which also
// guards the compilation.
struct LazyFormula {
  std::string_view text;
  const char* element = "Formula";  // where the text stood, for messages
  size_t visible = 0;               // the variables it may name: those declared before it
  Formula code;
  bool compiled = false;
};

// ---- Formula variables shared by the swiss knives and the converters: pVariable (with the
// .Value .Min .Max .Inc .AccessMode .Visibility .CachingMode .Entry.<name> suffixes), Constant,
// Expression, and the converters' FROM and TO.
class FormulaVariableSet : public FormulaVariables {
 public:
  // Reads pVariable, Constant and Expression children of el; owner gets the variable nodes as reads.
  void configure(const XmlElement& el, Node& owner, Loader& loader, bool with_from_to);
  // A formula of the owner over every variable declared; compiled when first evaluated.
  LazyFormula defer(std::string_view text, const char* element) const {
    LazyFormula f;
    f.text = text;
    f.element = element;
    f.visible = vars_.size();
    return f;
  }
  // Compiles the formula and every Expression it reads, if not done yet. A text that does not parse
  // throws a RuntimeException naming the node, the element and the problem, each time it is read.
  void prepare(LazyFormula& formula);
  FormulaValue read_variable(int index, bool as_float) override;
  // Evaluates one of the owner's formulas. Each Expression it reads is evaluated once per call,
  // however many times the formula and the other Expressions name it.
  FormulaValue evaluate(LazyFormula& formula, bool float_mode, bool saturate = false);
  // Recursion levels an evaluation may take here: one, plus nested Expressions (at most kMaxExpressionDepth).
  int nesting() const;
  // True when a variable reads an access mode, which a port may change unseen.
  bool reads_access_mode() const;
  void set_from(FormulaValue v) { from_ = v; }
  void set_to(FormulaValue v) { to_ = v; }

 private:
  const Formula& compiled(LazyFormula& formula, std::string_view label);
  void prepare(LazyFormula& formula, std::string_view label, int depth);
  // The index of the variable called name among the first `visible`, or -1.
  int find(std::string_view name, size_t visible) const;
  int find(std::string_view name, uint32_t hash, size_t visible) const;

  enum class Kind {
    Value,
    Min,
    Max,
    Inc,
    AccessMode,
    Visibility,
    CachingMode,
    Entry,
    Constant,
    Expression,
    From,
    To
  };
  struct Var {
    std::string_view name;  // a view of the description
    uint32_t hash = 0;      // of the name
    Kind kind;
    Node* node = nullptr;
    std::string_view entry;  // a view of the description
    double constant = 0;
    LazyFormula* expression = nullptr;  // Expressions only (in expressions_)
    bool expression_float = true;
    int nesting = 0;  // Expressions: 1 + the deepest Expression it reads
    // An Expression's value in the evaluation numbered `evaluation` (with the float mode it was read in).
    uint64_t evaluation = 0;
    bool memo_float = false;
    FormulaValue memo{};
  };
  const Node* owner_ = nullptr;
  std::span<Var> vars_;                                    // in the node map's storage, made once when configured
  std::vector<std::unique_ptr<LazyFormula>> expressions_;  // their compiled code goes with the node
  FormulaValue from_{}, to_{};
  int depth_ = 0;
  uint64_t evaluation_ = 0;  // numbers the calls of evaluate()
};

// ---- SwissKnife (float) and IntSwissKnife (integer): a read-only value computed by a formula.
struct KnifeCore {
  FormulaVariableSet vars;
  LazyFormula formula;
  std::string_view unit;  // a view of the description
  ERepresentation representation = _UndefinedRepresentation;
  EDisplayNotation notation = fnAutomatic;
  int64_t precision = 6;
  void configure(const XmlElement& el, Node& owner, Loader& loader);
};

class IntSwissKnifeNode : public Node, public virtual IInteger {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override { core_.configure(el, *this, loader); }
  int eval_weight() const override { return core_.vars.nesting(); }
  bool own_volatile() const override { return core_.vars.reads_access_mode(); }
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
  EAccessMode own_access() const override { return RO; }
  void SetValue(int64_t, bool) override;
  int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
  int64_t GetMin() override { return INT64_MIN; }
  int64_t GetMax() override { return INT64_MAX; }
  EIncMode GetIncMode() override { return fixedIncrement; }
  int64_t GetInc() override { return 1; }
  int64_autovector_t GetListOfValidValues(bool) override { return {}; }
  ERepresentation GetRepresentation() override;
  gcstring GetUnit() const override { return gcstring(core_.unit); }
  void ImposeMin(int64_t) override {}
  void ImposeMax(int64_t) override {}
  std::string to_string(bool verify, bool ignore_cache) override;
  int64_t compute_int(bool verify, bool ignore_cache) override;

 private:
  KnifeCore core_;
};

class SwissKnifeNode : public Node, public virtual IFloat {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override { core_.configure(el, *this, loader); }
  int eval_weight() const override { return core_.vars.nesting(); }
  bool own_volatile() const override { return core_.vars.reads_access_mode(); }
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
  EAccessMode own_access() const override { return RO; }
  void SetValue(double, bool) override;
  double GetValue(bool Verify = false, bool IgnoreCache = false) override;
  double GetMin() override { return float_min(); }
  double GetMax() override { return float_max(); }
  bool HasInc() override { return false; }
  EIncMode GetIncMode() override { return noIncrement; }
  double GetInc() override { return 0; }
  double_autovector_t GetListOfValidValues(bool) override { return {}; }
  ERepresentation GetRepresentation() override;
  gcstring GetUnit() const override { return gcstring(core_.unit); }
  EDisplayNotation GetDisplayNotation() const override { return core_.notation; }
  int64_t GetDisplayPrecision() const override { return core_.precision; }
  void ImposeMin(double) override {}
  void ImposeMax(double) override {}
  std::string to_string(bool verify, bool ignore_cache) override;
  bool float_valued() const override { return true; }
  double compute_float(bool verify, bool ignore_cache) override;
  int64_t compute_int(bool verify, bool ignore_cache) override;
  double compute_float_min() override { return -1.7976931348623157e308; }
  double compute_float_max() override { return 1.7976931348623157e308; }

 private:
  KnifeCore core_;
};

// ---- Converter (float) and IntConverter (integer): FormulaFrom turns pValue's value (TO) into this
// node's value; FormulaTo turns a value written here (FROM) into what is written to pValue.
struct ConverterCore {
  FormulaVariableSet vars;
  LazyFormula formula_to, formula_from;
  Node* p_value = nullptr;
  std::string_view unit;  // a view of the description
  ERepresentation representation = _UndefinedRepresentation;
  EDisplayNotation notation = fnAutomatic;
  int64_t precision = 6;
  ESlope slope = Automatic;
  FloatSource own_min, own_max;  // Min/pMin, Max/pMax given on the converter itself
  void configure(const XmlElement& el, Node& owner, Loader& loader);
  FormulaValue from_raw(bool float_mode, bool ignore_cache);
  FormulaValue convert_from(FormulaValue raw, bool float_mode, bool saturate = false);
  void write(FormulaValue value, bool float_mode, bool verify);
  // The limits: pValue's limits converted (in either order) when the formula is monotonic over
  // them, else unbounded (the target then checks the converted write); within the converter's own
  // Min/Max where given.
  std::pair<FormulaValue, FormulaValue> limits(bool float_mode);
  // An integer limit, moved one step (+1 or -1) inwards when it converts back outside the target's range.
  int64_t reachable_limit(int64_t limit, int step, int64_t target_lo, int64_t target_hi);
};

class ConverterNode : public Node, public virtual IFloat {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override { core_.configure(el, *this, loader); }
  int eval_weight() const override { return core_.vars.nesting(); }
  bool own_volatile() const override { return core_.vars.reads_access_mode(); }
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIFloat; }
  EAccessMode own_access() const override { return core_.p_value->access(); }
  void SetValue(double value, bool Verify = true) override;
  double GetValue(bool Verify = false, bool IgnoreCache = false) override;
  double GetMin() override;
  double GetMax() override;
  bool HasInc() override { return false; }
  EIncMode GetIncMode() override { return noIncrement; }
  double GetInc() override { return 0; }
  double_autovector_t GetListOfValidValues(bool) override { return {}; }
  ERepresentation GetRepresentation() override;
  gcstring GetUnit() const override { return gcstring(core_.unit); }
  EDisplayNotation GetDisplayNotation() const override { return core_.notation; }
  int64_t GetDisplayPrecision() const override { return core_.precision; }
  void ImposeMin(double) override {}
  void ImposeMax(double) override {}
  std::string to_string(bool verify, bool ignore_cache) override;
  void from_string(const std::string& text, bool verify) override;
  bool float_valued() const override { return true; }
  double compute_float(bool verify, bool ignore_cache) override;
  void set_float(double value, bool verify) override;
  int64_t compute_int(bool verify, bool ignore_cache) override;
  void set_int(int64_t value, bool verify) override { set_float(static_cast<double>(value), verify); }
  double compute_float_min() override { return core_.limits(true).first.as_float(); }
  double compute_float_max() override { return core_.limits(true).second.as_float(); }

 private:
  ConverterCore core_;
};

class IntConverterNode : public Node, public virtual IInteger {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override { core_.configure(el, *this, loader); }
  int eval_weight() const override { return core_.vars.nesting(); }
  bool own_volatile() const override { return core_.vars.reads_access_mode(); }
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIInteger; }
  EAccessMode own_access() const override { return core_.p_value->access(); }
  void SetValue(int64_t value, bool Verify = true) override;
  int64_t GetValue(bool Verify = false, bool IgnoreCache = false) override;
  int64_t GetMin() override { return int_min(); }
  int64_t GetMax() override { return int_max(); }
  EIncMode GetIncMode() override { return fixedIncrement; }
  int64_t GetInc() override { return 1; }
  int64_autovector_t GetListOfValidValues(bool) override { return {}; }
  ERepresentation GetRepresentation() override;
  gcstring GetUnit() const override { return gcstring(core_.unit); }
  void ImposeMin(int64_t) override {}
  void ImposeMax(int64_t) override {}
  std::string to_string(bool verify, bool ignore_cache) override;
  void from_string(const std::string& text, bool verify) override;
  int64_t compute_int(bool verify, bool ignore_cache) override;
  void set_int(int64_t value, bool verify) override;
  int64_t compute_int_min() override;
  int64_t compute_int_max() override;

 private:
  ConverterCore core_;
};

// ---- EnumEntry: one value of an enumeration; its own availability; read-only.
class EnumEntryNode : public Node, public virtual IEnumEntry {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumEntry; }
  EAccessMode own_access() const override { return RO; }
  int64_t GetValue() override { return value_; }
  gcstring GetSymbolic() const override { return gcstring(symbolic_); }
  double GetNumericValue() override { return has_numeric_ ? numeric_ : static_cast<double>(value_); }
  bool IsSelfClearing() override { return self_clearing_; }
  std::string to_string(bool, bool) override { return std::string(symbolic_); }
  int64_t compute_int(bool, bool) override { return value_; }
  int64_t value() const { return value_; }
  std::string_view symbolic() const { return symbolic_; }
  void set_symbolic(std::string_view s) { symbolic_ = s; }

 private:
  int64_t value_ = 0;
  double numeric_ = 0;
  bool has_numeric_ = false;
  bool self_clearing_ = false;
  std::string_view symbolic_;  // a view of the description
};

// ---- Enumeration: an integer value (held here or in pValue) named by its entries.
class EnumerationNode : public Node, public virtual IEnumeration {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIEnumeration; }
  EAccessMode own_access() const override { return p_value_ ? p_value_->access() : RW; }
  void GetSymbolics(StringList_t& symbolics) override;
  void GetEntries(NodeList_t& entries) override;
  void SetIntValue(int64_t value, bool Verify = true) override;
  int64_t GetIntValue(bool Verify = false, bool IgnoreCache = false) override;
  IEnumEntry* GetEntryByName(const gcstring& symbolic) override;
  IEnumEntry* GetEntry(int64_t value) override;
  IEnumEntry* GetCurrentEntry(bool Verify = false, bool IgnoreCache = false) override;

  std::string to_string(bool verify, bool ignore_cache) override;
  void from_string(const std::string& text, bool verify) override;
  int64_t compute_int(bool verify, bool ignore_cache) override;
  void set_int(int64_t value, bool verify) override;
  int64_t compute_int_min() override;
  int64_t compute_int_max() override;
  int64_t entry_value(std::string_view symbolic) override;
  // The entries, in the node map's storage (the loader fills them in).
  void set_entries(std::span<EnumEntryNode*> entries) { entries_ = entries; }
  std::span<EnumEntryNode* const> entries() const { return entries_; }

 private:
  EnumEntryNode* find_value(int64_t v) const;
  EnumEntryNode* find_symbolic(std::string_view s) const;
  int64_t value_ = 0;
  Node* p_value_ = nullptr;
  std::span<EnumEntryNode*> entries_;
};

// ---- Boolean: OnValue/OffValue over a value held here or in pValue.
class BooleanNode : public Node, public virtual IBoolean {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIBoolean; }
  EAccessMode own_access() const override { return p_value_ ? p_value_->access() : RW; }
  void SetValue(bool value, bool Verify = true) override;
  bool GetValue(bool Verify = false, bool IgnoreCache = false) const override;
  std::string to_string(bool verify, bool ignore_cache) override;
  void from_string(const std::string& text, bool verify) override;
  int64_t compute_int(bool verify, bool ignore_cache) override;
  void set_int(int64_t value, bool verify) override;
  int64_t compute_int_min() override { return 0; }
  int64_t compute_int_max() override { return 1; }

 private:
  bool get_bool(bool ignore_cache);
  void set_bool(bool value, bool verify);
  bool value_ = false;
  Node* p_value_ = nullptr;
  int64_t on_ = 1, off_ = 0;
};

// ---- Command: writes CommandValue to pValue; done when pValue no longer reads CommandValue.
class CommandNode : public Node, public virtual ICommand {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfICommand; }
  EAccessMode own_access() const override;
  void Execute(bool Verify = true) override;
  bool IsDone(bool Verify = true) override;
  std::string to_string(bool, bool) override;
  void from_string(const std::string& text, bool verify) override;

 private:
  Node* p_value_ = nullptr;
  int64_t value_ = 0;
  IntSource command_value_;
};

// ---- StringReg: a NUL-terminated (or register-long) text in a register.
class StringRegNode : public RegisterBase, public virtual IString {
 public:
  using RegisterBase::RegisterBase;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
  void SetValue(const gcstring& value, bool Verify = true) override;
  gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
  int64_t GetMaxLength() override;
  std::string to_string(bool, bool ignore_cache) override { return get_string(ignore_cache); }
  void from_string(const std::string& text, bool verify) override { set_string(text, verify); }
  std::string get_string(bool ignore_cache);
  void set_string(const std::string& text, bool verify);
};

// ---- String: a text held here or taken from pValue.
class StringNode : public Node, public virtual IString {
 public:
  using Node::Node;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIString; }
  EAccessMode own_access() const override { return p_value_ ? p_value_->access() : RW; }
  void SetValue(const gcstring& value, bool Verify = true) override;
  gcstring GetValue(bool Verify = false, bool IgnoreCache = false) override;
  int64_t GetMaxLength() override;
  std::string to_string(bool verify, bool ignore_cache) override { return get_string(verify, ignore_cache); }
  void from_string(const std::string& text, bool verify) override { set_string(text, verify); }
  std::string get_string(bool verify, bool ignore_cache);
  void set_string(const std::string& text, bool verify);

 private:
  std::string value_;
  StringRegNode* p_value_ = nullptr;
  StringNode* p_string_ = nullptr;
};

// ---- Register: raw bytes.
class RegisterNode : public RegisterBase {
 public:
  using RegisterBase::RegisterBase;
  void configure(const XmlElement& el, Loader& loader) override;
  EInterfaceType GetPrincipalInterfaceType() const override { return intfIRegister; }
  std::string to_string(bool verify, bool ignore_cache) override;
  void from_string(const std::string& text, bool verify) override;
};

}  // namespace genapi::detail
