// SwissKnife and IntSwissKnife: read-only values computed by Formula from pVariable nodes,
// Constants and Expressions (floating point or 64-bit integer arithmetic). Also the variable set
// the converters share.
#include <algorithm>
#include <stdexcept>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

namespace {
// Bounds both the recursion of prepare and that of read_variable through Expressions that read
// other Expressions.
constexpr int kMaxExpressionDepth = 64;
}

namespace {
// Variable names are compared by this hash first: a formula's names meet only the few variables
// whose hash matches, not every name character by character.
uint32_t name_hash(std::string_view name) { return static_cast<uint32_t>(NameIndex::hash(name)); }
}  // namespace

// Builds the variable table in document order, since an index into it is what compiled formulas
// use and what read_variable receives. Two passes are made over the children: one to size the
// table, one to fill it.
void FormulaVariableSet::configure(const XmlElement& el, Node& owner, Loader& loader, bool with_from_to) {
  owner_ = &owner;
  // FROM and TO, when asked for, take indexes 0 and 1, so a declared variable with either name is
  // refused as a duplicate.
  size_t count = with_from_to ? 2 : 0;
  for (const auto& c : el.children())
    count += c.tag == Tag::pVariable || c.tag == Tag::Constant || c.tag == Tag::Expression;
  // Every variable counted: the list is made once, in the node map's storage, and filled in order
  // (the variables declared so far are the first `declared`).
  vars_ = loader.map().storage().made_array<Var>(count);
  size_t declared = 0;
  if (with_from_to) {
    Var& from = vars_[declared++];
    from.name = "FROM";
    from.hash = name_hash(from.name);
    from.kind = Kind::From;
    Var& to = vars_[declared++];
    to.name = "TO";
    to.hash = name_hash(to.name);
    to.kind = Kind::To;
  }
  for (const auto& c : el.children()) {
    if (c.tag != Tag::pVariable && c.tag != Tag::Constant && c.tag != Tag::Expression) continue;
    std::string_view name = c.attribute("Name");
    if (name.empty()) loader.fail(owner, std::string(c.name) + " without Name");
    const uint32_t hash = name_hash(name);
    // Only the first `declared` entries are searched; the rest of the table is not filled yet.
    if (find(name, hash, declared) >= 0) loader.fail(owner, "variable '" + std::string(name) + "' declared twice");
    Var& v = vars_[declared];
    v.name = name;
    v.hash = hash;
    v.kind = Kind::Value;
    if (c.tag == Tag::pVariable) {
      v.node = loader.ref(c, owner);
      // Makes the variable's node part of the owner's value references, which the load's chain
      // check and access settling follow.
      owner.add_read(v.node);
      // The suffix selects which property is read, while v.name keeps the whole text: "Gain.Max"
      // is looked up as "Gain.Max" and reads the maximum of its node. A name without a dot stays
      // Kind::Value.
      size_t dot = name.find('.');
      if (dot != std::string_view::npos) {
        std::string_view suffix = name.substr(dot + 1);
        if (suffix == "Value")
          v.kind = Kind::Value;
        else if (suffix == "Min")
          v.kind = Kind::Min;
        else if (suffix == "Max")
          v.kind = Kind::Max;
        else if (suffix == "Inc")
          v.kind = Kind::Inc;
        else if (suffix == "AccessMode")
          v.kind = Kind::AccessMode;
        else if (suffix == "Visibility")
          v.kind = Kind::Visibility;
        else if (suffix == "CachingMode")
          v.kind = Kind::CachingMode;
        else if (suffix.rfind("Entry.", 0) == 0) {
          v.kind = Kind::Entry;
          // Skips the six characters of "Entry.", so "Mode.Entry.Fast" leaves "Fast" even though
          // it holds two dots.
          v.entry = suffix.substr(6);
        } else {
          loader.fail(owner, "variable '" + std::string(name) + "' has an unknown suffix");
        }
      }
    } else if (c.tag == Tag::Constant) {
      v.kind = Kind::Constant;
      v.constant = loader.to_float(c, owner);
    } else {
      // Compiled when read; its depth, which the load's chain bound counts, comes from the names
      // it reads.
      v.kind = Kind::Expression;
      // Each formula is allocated on its own because v.expression keeps a raw pointer to it, which
      // must survive the growth of expressions_.
      expressions_.push_back(std::make_unique<LazyFormula>(defer(c.text, "Expression")));
      v.expression = expressions_.back().get();
      // The Expression sees only the variables before it, not itself, so no declared set can form
      // a loop. The fourth variable, for example, gets visible = 3 and can use indexes 0 to 2.
      v.expression->visible = declared;
      v.nesting = 1;
      Formula::names(c.text, [&](std::string_view used) {
        int i = find(used, declared);
        // An Expression that reads no other has nesting 1; one that reads it has 2, and a third
        // reading that one has 3. Unknown names are passed over here and left to compilation.
        if (i >= 0) v.nesting = std::max(v.nesting, 1 + vars_[static_cast<size_t>(i)].nesting);
      });
    }
    ++declared;
  }
}

// Returns the index into vars_, or -1 when no variable among the first `visible` has the name.
int FormulaVariableSet::find(std::string_view name, size_t visible) const {
  return find(name, name_hash(name), visible);
}

int FormulaVariableSet::find(std::string_view name, uint32_t h, size_t visible) const {
  for (size_t i = 0; i < visible; ++i)
    if (vars_[i].hash == h && vars_[i].name == name) return static_cast<int>(i);
  return -1;
}

// Compiles on first use and returns the stored code afterwards. The label adds the Expression's
// name to the error text, as in "Expression Foo"; the main formula passes an empty one.
const Formula& FormulaVariableSet::compiled(LazyFormula& formula, std::string_view label) {
  if (formula.compiled) return formula.code;
  try {
    formula.code = Formula::compile(formula.text, [&](std::string_view name) { return find(name, formula.visible); });
  } catch (const std::invalid_argument& e) {
    std::string where(formula.element);
    if (!label.empty()) where.append(" ").append(label);
    GENAPI_THROW(RuntimeException, "Node '" + std::string(owner_->name()) + "': " + where + ": " + e.what());
  }
  // Set only after success, so a formula that fails to compile throws again on the next call
  // instead of yielding empty code.
  formula.compiled = true;
  return formula.code;
}

// Compiles a formula and the Expressions it depends on without reading any node, so that errors
// surface before the first evaluation.
void FormulaVariableSet::prepare(LazyFormula& formula) { prepare(formula, {}, 0); }

void FormulaVariableSet::prepare(LazyFormula& formula, std::string_view label, int depth) {
  if (formula.compiled) return;
  // The Expressions it reads first: they name only variables declared before them, so this ends;
  // past the depth an evaluation may reach, the evaluation itself reports the chain.
  if (depth <= kMaxExpressionDepth)
    Formula::names(formula.text, [&](std::string_view name) {
      int i = find(name, formula.visible);
      // A name that is not found is skipped, because compiled() below meets it again.
      if (i < 0) return;
      Var& v = vars_[static_cast<size_t>(i)];
      if (v.kind == Kind::Expression) prepare(*v.expression, v.name, depth + 1);
    });
  compiled(formula, label);
}

// Levels of evaluation needed: 1 for the formula itself plus the deepest Expression chain. A chain
// of two Expressions gives 3, and the cap keeps the result at 65 or less.
int FormulaVariableSet::nesting() const {
  int deepest = 0;
  for (const Var& v : vars_) deepest = std::max(deepest, v.nesting);
  return 1 + std::min(deepest, kMaxExpressionDepth);
}

bool FormulaVariableSet::reads_access_mode() const {
  for (const Var& v : vars_)
    if (v.kind == Kind::AccessMode) return true;
  return false;
}

// Called back by Formula::evaluate with an index that find returned at compile time. With as_float
// every result is a floating point value; otherwise integers and floats keep their own kind.
FormulaValue FormulaVariableSet::read_variable(int index, bool as_float) {
  Var& v = vars_[static_cast<size_t>(index)];
  auto num = [&](int64_t i, double f, bool is_f) {
    if (as_float) return FormulaValue::of(is_f ? f : static_cast<double>(i));
    return is_f ? FormulaValue::of(f) : FormulaValue::of(i);
  };
  switch (v.kind) {
    case Kind::Value:
      // In integer mode a floating point node still delivers its float, so its fraction is not
      // lost before the formula has used it.
      if (as_float || v.node->float_valued()) return num(0, v.node->get_float(false, false), true);
      return num(v.node->get_int(false, false), 0, false);
    case Kind::Min:
      return v.node->float_valued() ? num(0, v.node->float_min(), true) : num(v.node->int_min(), 0, false);
    case Kind::Max:
      return v.node->float_valued() ? num(0, v.node->float_max(), true) : num(v.node->int_max(), 0, false);
    case Kind::Inc:
      return v.node->float_valued() ? num(0, v.node->float_inc(), true) : num(v.node->int_inc(), 0, false);
    case Kind::AccessMode: return num(v.node->access(), 0, false);
    case Kind::Visibility: return num(v.node->GetVisibility(), 0, false);
    case Kind::CachingMode: return num(v.node->caching_mode_below(), 0, false);
    case Kind::Entry: return num(v.node->entry_value(v.entry), 0, false);
    case Kind::Constant: {
      double c = v.constant;
      // In integer mode a whole constant such as 4.0 is handed over as the integer 4, while 2.5
      // stays floating point.
      if (!as_float && c == static_cast<double>(static_cast<int64_t>(c)))
        return FormulaValue::of(static_cast<int64_t>(c));
      return FormulaValue::of(c);
    }
    case Kind::Expression: {
      // An Expression used several times in one evaluation is computed once. The mode is part of
      // the key because the same Expression can give an integer in one mode and a float in the
      // other.
      if (v.evaluation == evaluation_ && v.memo_float == as_float) return v.memo;
      if (++depth_ > kMaxExpressionDepth) {
        depth_ = 0;
        GENAPI_THROW(LogicalErrorException, "Expression '" + std::string(v.name) + "' refers to itself");
      }
      struct Leave {
        int& depth;
        ~Leave() { --depth; }
      } leave{depth_};
      FormulaValue value = compiled(*v.expression, v.name).evaluate(*this, as_float);
      // Stored only once the value exists, so an evaluation that throws leaves no memo behind for
      // this round.
      v.evaluation = evaluation_;
      v.memo_float = as_float;
      v.memo = value;
      return value;
    }
    // FROM and TO have no node behind them: from_ and to_ must hold the operands before evaluate
    // is called.
    case Kind::From: return as_float ? FormulaValue::of(from_.as_float()) : from_;
    case Kind::To: return as_float ? FormulaValue::of(to_.as_float()) : to_;
  }
  return FormulaValue::of(int64_t(0));
}

FormulaValue FormulaVariableSet::evaluate(LazyFormula& formula, bool float_mode, bool saturate) {
  const Formula& code = compiled(formula, {});
  // Outdates every memo at once, without walking the variables, so node values are read afresh in
  // each evaluation.
  ++evaluation_;
  return code.evaluate(*this, float_mode, saturate);
}

void KnifeCore::configure(const XmlElement& el, Node& owner, Loader& loader) {
  vars.configure(el, owner, loader, false);
  const XmlElement* f = el.child(Tag::Formula);
  // A missing Formula stops the load here; one that is present but malformed is reported when it
  // is compiled.
  if (!f) loader.fail(owner, "no Formula");
  formula = vars.defer(f->text, "Formula");
  // An unrecognised DisplayNotation silently becomes automatic, whereas an unknown Representation
  // fails the load.
  for (const auto& c : el.children()) {
    if (c.tag == Tag::Unit)
      unit = c.text;
    else if (c.tag == Tag::Representation)
      representation = loader.representation(c, owner);
    else if (c.tag == Tag::DisplayNotation)
      notation = c.text == "Fixed" ? fnFixed : c.text == "Scientific" ? fnScientific : fnAutomatic;
    else if (c.tag == Tag::DisplayPrecision)
      precision = loader.to_int(c, owner);
  }
}

namespace {
[[noreturn]] void rethrow_eval(std::string_view node, const std::exception& e) {
  GENAPI_THROW(LogicalErrorException, "Node '" + std::string(node) + "': formula evaluation failed: " + e.what());
}
}  // namespace

// Evaluates in integer mode. Both arguments are ignored: read_variable asks the variables' nodes
// for their values with both flags false.
int64_t IntSwissKnifeNode::compute_int(bool, bool) {
  try {
    return core_.vars.evaluate(core_.formula, false).as_int();
  } catch (const GenericException&) {
    // GenApi exceptions pass unchanged, keeping their type and the node they name; other standard
    // exceptions are wrapped with this node's name.
    throw;
  } catch (const std::exception& e) {
    rethrow_eval(name_, e);
  }
}

int64_t IntSwissKnifeNode::GetValue(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_int(Verify, IgnoreCache);
}

// The value is dropped; nothing happens beyond the access check under the lock.
void IntSwissKnifeNode::SetValue(int64_t, bool) {
  MapGuard g(map_);
  check_writable();
}

ERepresentation IntSwissKnifeNode::GetRepresentation() {
  return core_.representation == _UndefinedRepresentation ? PureNumber : core_.representation;
}

std::string IntSwissKnifeNode::to_string(bool verify, bool ignore_cache) {
  return format_int(get_int(verify, ignore_cache), GetRepresentation());
}

double SwissKnifeNode::compute_float(bool, bool) {
  try {
    return core_.vars.evaluate(core_.formula, true).as_float();
  } catch (const GenericException&) {
    throw;
  } catch (const std::exception& e) {
    rethrow_eval(name_, e);
  }
}

// Runs the formula in floating point through get_float and converts only the final result, so
// intermediate fractions count.
int64_t SwissKnifeNode::compute_int(bool verify, bool ignore_cache) {
  return FormulaValue::of(get_float(verify, ignore_cache)).as_int();
}

double SwissKnifeNode::GetValue(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_float(Verify, IgnoreCache);
}

void SwissKnifeNode::SetValue(double, bool) {
  MapGuard g(map_);
  check_writable();
}

ERepresentation SwissKnifeNode::GetRepresentation() {
  return core_.representation == _UndefinedRepresentation ? PureNumber : core_.representation;
}

std::string SwissKnifeNode::to_string(bool verify, bool ignore_cache) {
  return format_float(get_float(verify, ignore_cache));
}

}  // namespace genapi::detail
