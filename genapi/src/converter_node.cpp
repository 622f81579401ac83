// Converter and IntConverter: the value is FormulaFrom evaluated with TO = pValue's value; a write
// evaluates FormulaTo with FROM = the new value and writes the result to pValue.
#include <algorithm>
#include <cmath>
#include <limits>

#include "loader.h"
#include "node_map_impl.h"
#include "nodes.h"
#include "xml_reader.h"

namespace genapi::detail {

void ConverterCore::configure(const XmlElement& el, Node& owner, Loader& loader) {
  vars.configure(el, owner, loader, true);
  const XmlElement* to = el.child(Tag::FormulaTo);
  const XmlElement* from = el.child(Tag::FormulaFrom);
  const XmlElement* pv = el.child(Tag::pValue);
  if (!to || !from) loader.fail(owner, "converter without FormulaTo and FormulaFrom");
  if (!pv) loader.fail(owner, "converter without pValue");
  formula_to = vars.defer(to->text, "FormulaTo");
  formula_from = vars.defer(from->text, "FormulaFrom");
  p_value = loader.ref(*pv, owner);
  owner.add_read(p_value);
  for (const auto& c : el.children()) {
    if (c.tag == Tag::Unit)
      unit = c.text;
    else if (c.tag == Tag::Representation)
      representation = loader.representation(c, owner);
    else if (c.tag == Tag::DisplayNotation)
      notation = c.text == "Fixed" ? fnFixed : c.text == "Scientific" ? fnScientific : fnAutomatic;
    else if (c.tag == Tag::DisplayPrecision)
      precision = loader.to_int(c, owner);
    else if (c.tag == Tag::Min || c.tag == Tag::pMin) {
      loader.float_source(c, owner, own_min);
      if (own_min.node) owner.add_read(own_min.node);
    } else if (c.tag == Tag::Max || c.tag == Tag::pMax) {
      loader.float_source(c, owner, own_max);
      if (own_max.node) owner.add_read(own_max.node);
    } else if (c.tag == Tag::Slope) {
      std::string_view t = Loader::text(c);
      if (t == "Increasing")
        slope = Increasing;
      else if (t == "Decreasing")
        slope = Decreasing;
      else if (t == "Varying")
        slope = Varying;
      else if (t == "Automatic")
        slope = Automatic;
      else
        loader.fail(owner, "unknown Slope '" + std::string(t) + "'");
    }
  }
}

FormulaValue ConverterCore::convert_from(FormulaValue raw, bool float_mode, bool saturate) {
  vars.set_to(raw);
  return vars.evaluate(formula_from, float_mode, saturate);
}

FormulaValue ConverterCore::from_raw(bool float_mode, bool ignore_cache) {
  FormulaValue raw = p_value->float_valued() ? FormulaValue::of(p_value->get_float(false, ignore_cache))
                                             : FormulaValue::of(p_value->get_int(false, ignore_cache));
  return convert_from(raw, float_mode);
}

void ConverterCore::write(FormulaValue value, bool float_mode, bool verify) {
  vars.set_from(value);
  FormulaValue raw = vars.evaluate(formula_to, float_mode);
  if (p_value->float_valued()) {
    double r = raw.as_float();
    // The converter's limits are the target's converted: converted back, a limit may miss the
    // target's by a rounding error, and the target would refuse the limit it reported.
    double a = p_value->float_min(), b = p_value->float_max();
    double slack = 1e-9 * std::max(std::fabs(a), std::fabs(b));
    if (r < a && a - r <= slack) r = a;
    if (r > b && r - b <= slack) r = b;
    p_value->set_float(r, verify);
  } else if (raw.is_float) {
    if (!std::isfinite(raw.f)) GENAPI_THROW(OutOfRangeException, "converted value is not a finite number");
    // Beyond 64 bits the target refuses its own limit rather than a wrapped number.
    p_value->set_int(FormulaValue::of(std::round(raw.f)).as_int(), verify);
  } else {
    p_value->set_int(raw.i, verify);
  }
}

std::pair<FormulaValue, FormulaValue> ConverterCore::limits(bool float_mode) {
  constexpr double kHuge = 1.7976931348623157e308;
  FormulaValue lo = float_mode ? FormulaValue::of(-kHuge) : FormulaValue::of(std::numeric_limits<int64_t>::min());
  FormulaValue hi = float_mode ? FormulaValue::of(kHuge) : FormulaValue::of(std::numeric_limits<int64_t>::max());
  // Integers compare exactly (a double loses the low bits of large values).
  auto less = [](const FormulaValue& a, const FormulaValue& b) {
    return a.is_float || b.is_float ? a.as_float() < b.as_float() : a.i < b.i;
  };
  // The target's limits and, unless the slope is declared, three points between them: a formula
  // whose values there leave the span of the limits' values is not monotonic (a guarded pole, a
  // fold) and maps the limits to numbers that bound nothing; then only the target's own check of
  // the converted value refuses. Cameras declare Varying for plain monotonic formulas too, so
  // Varying is sampled as Automatic is.
  FormulaValue points[5];
  int64_t target_lo = 0, target_hi = 0;
  // Compiled before the tries below, which take a failed conversion for a pole: a formula that
  // does not parse is reported, not read as an unbounded range.
  vars.prepare(formula_from);
  vars.prepare(formula_to);
  try {
    if (p_value->float_valued()) {
      double a = p_value->float_min(), b = p_value->float_max();
      for (int i = 0; i < 5; ++i) points[i] = FormulaValue::of(a + (b / 4 - a / 4) * i);
      points[4] = FormulaValue::of(b);
    } else {
      target_lo = p_value->int_min();
      target_hi = p_value->int_max();
      uint64_t span = static_cast<uint64_t>(target_hi) - static_cast<uint64_t>(target_lo);
      for (int i = 0; i < 5; ++i)
        points[i] = FormulaValue::of(
            static_cast<int64_t>(static_cast<uint64_t>(target_lo) + span / 4 * static_cast<uint64_t>(i)));
      points[4] = FormulaValue::of(target_hi);
    }
  } catch (const std::exception&) {
    // The target's limits cannot be read (its device fails): the converter's own, when it has both.
    if (p_value->map()->is_over_budget() || !own_min.present || !own_max.present) throw;
    return {FormulaValue::of(own_min.get()), FormulaValue::of(own_max.get())};
  }
  int count = slope == Increasing || slope == Decreasing ? 2 : 5;
  if (count == 2) points[1] = points[4];
  bool usable = true;
  FormulaValue y[5];
  try {
    for (int i = 0; i < count; ++i) y[i] = convert_from(points[i], float_mode, true);
  } catch (const std::exception&) {
    if (p_value->map()->is_over_budget()) throw;
    usable = false;  // a pole (division by zero)
  }
  FormulaValue low = y[0], high = y[count - 1];
  if (less(high, low)) std::swap(low, high);
  for (int i = 0; i < count && usable; ++i)
    usable = std::isfinite(y[i].as_float()) && !less(y[i], low) && !less(high, y[i]);
  if (usable) {
    lo = low;
    hi = high;
    if (!float_mode && !p_value->float_valued()) {
      lo = FormulaValue::of(reachable_limit(lo.i, +1, target_lo, target_hi));
      hi = FormulaValue::of(reachable_limit(hi.i, -1, target_lo, target_hi));
    }
  }
  // A converter's own Min and Max narrow the range further; they do not widen what the target takes.
  if (own_min.present) {
    FormulaValue m = FormulaValue::of(own_min.get());
    if (less(lo, m)) lo = m;
  }
  if (own_max.present) {
    FormulaValue m = FormulaValue::of(own_max.get());
    if (less(m, hi)) hi = m;
  }
  return {lo, hi};
}

int64_t ConverterCore::reachable_limit(int64_t limit, int step, int64_t target_lo, int64_t target_hi) {
  // An integer formula truncates (TO / 1000 over [1500, 9000] gives 1 and 9): a limit that converts
  // back outside the target's range is moved one step inwards. Where the target's range is
  // narrower than one step, nothing converts into it, and the range reported turns empty (Min > Max).
  auto within = [&](int64_t v) {
    vars.set_from(FormulaValue::of(v));
    FormulaValue raw = vars.evaluate(formula_to, false);
    if (raw.is_float && !(std::fabs(raw.f) < 9.2e18)) return false;
    int64_t r = raw.is_float ? std::llround(raw.f) : raw.i;
    return r >= target_lo && r <= target_hi;
  };
  if ((step > 0 && limit == INT64_MAX) || (step < 0 && limit == INT64_MIN)) return limit;
  try {
    if (!within(limit)) return limit + step;
  } catch (const std::exception&) {
    if (p_value->map()->is_over_budget()) throw;
  }
  return limit;
}

namespace {
template <class F>
auto guarded(std::string_view node, F f) -> decltype(f()) {
  try {
    return f();
  } catch (const GenericException&) {
    throw;
  } catch (const std::exception& e) {
    GENAPI_THROW(LogicalErrorException, "Node '" + std::string(node) + "': formula evaluation failed: " + e.what());
  }
}
}  // namespace

// ---- Converter (floating point)

double ConverterNode::compute_float(bool, bool ignore_cache) {
  return guarded(name_, [&] { return core_.from_raw(true, ignore_cache).as_float(); });
}

int64_t ConverterNode::compute_int(bool verify, bool ignore_cache) {
  return FormulaValue::of(get_float(verify, ignore_cache)).as_int();
}

void ConverterNode::set_float(double value, bool verify) {
  if (verify) check_float_range(name_, value, float_min(), float_max());
  guarded(name_, [&] {
    core_.write(FormulaValue::of(value), true, verify);
    return 0;
  });
}

double ConverterNode::GetValue(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_float(Verify, IgnoreCache);
}

void ConverterNode::SetValue(double value, bool Verify) {
  MapGuard g(map_);
  check_writable();
  set_float(value, Verify);
  check_device_error();
}

double ConverterNode::GetMin() {
  MapGuard g(map_);
  return float_min();
}

double ConverterNode::GetMax() {
  MapGuard g(map_);
  return float_max();
}

ERepresentation ConverterNode::GetRepresentation() {
  return core_.representation == _UndefinedRepresentation ? PureNumber : core_.representation;
}

std::string ConverterNode::to_string(bool verify, bool ignore_cache) {
  return format_float(get_float(verify, ignore_cache));
}

void ConverterNode::from_string(const std::string& text, bool verify) { set_float(parse_float_text(text), verify); }

// ---- IntConverter (64-bit integer)

int64_t IntConverterNode::compute_int(bool, bool ignore_cache) {
  return guarded(name_, [&] { return core_.from_raw(false, ignore_cache).as_int(); });
}

void IntConverterNode::set_int(int64_t value, bool verify) {
  if (verify) check_int_range(name_, value, int_min(), int_max(), 1);
  guarded(name_, [&] {
    core_.write(FormulaValue::of(value), false, verify);
    return 0;
  });
}

int64_t IntConverterNode::compute_int_min() { return core_.limits(false).first.as_int(); }
int64_t IntConverterNode::compute_int_max() { return core_.limits(false).second.as_int(); }

int64_t IntConverterNode::GetValue(bool Verify, bool IgnoreCache) {
  MapGuard g(map_);
  check_readable();
  return get_int(Verify, IgnoreCache);
}

void IntConverterNode::SetValue(int64_t value, bool Verify) {
  MapGuard g(map_);
  check_writable();
  set_int(value, Verify);
  check_device_error();
}

ERepresentation IntConverterNode::GetRepresentation() {
  return core_.representation == _UndefinedRepresentation ? PureNumber : core_.representation;
}

std::string IntConverterNode::to_string(bool verify, bool ignore_cache) {
  return format_int(get_int(verify, ignore_cache), GetRepresentation());
}

void IntConverterNode::from_string(const std::string& text, bool verify) {
  set_int(parse_int_text(text, GetRepresentation()), verify);
}

}  // namespace genapi::detail
