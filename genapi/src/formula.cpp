/*
 * Compiles a formula string into postfix code and runs that code on a value stack.
 * Formula::compile hands the text to FormulaParser, whose methods call one another from the
 * loosest operator down to the operand, append instructions and track the deepest stack needed.
 * Formula::evaluate walks the instructions and leaves the arithmetic to arith and func, which pick
 * integer or float rules from the operands. Formula::names scans a text for identifiers without
 * compiling it. Syntax errors surface as std::invalid_argument, integer division or modulo by zero
 * as std::domain_error.
 */
#include "formula.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "genapi/exceptions.h"
#include "numtext/numtext.hpp"

namespace genapi::detail {

// Cuts toward zero and clamps, because casting a double outside the int64_t range is undefined:
// -2.9 gives -2, 1e30 the maximum, NaN 0.
int64_t FormulaValue::as_int() const {
  if (!is_float) return i;
  if (std::isnan(f)) return 0;
  // The bound is 2^63, one above the largest int64_t, which has no exact double; hence >= and not
  // >.
  if (f >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  if (f <= -9.2233720368547758e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(f);
}

// Recursive descent with one method per precedence level. It refers to the caller's text, lookup
// and Formula without owning them, so it must not outlive the compile call. p_ never passes the
// end of s_, which the substr calls rely on.
class FormulaParser {
 public:
  FormulaParser(std::string_view text, const std::function<int(std::string_view)>& lookup, Formula& out)
      : s_(text), lookup_(lookup), out_(out) {}

  void run() {
    parse_ternary();
    skip();
    // Leftover text is an error, so "1 2" fails at the 2 instead of yielding 1.
    if (p_ != s_.size()) fail("unexpected '" + std::string(1, s_[p_]) + "'");
  }

 private:
  using Op = Formula::Op;
  using Fn = Formula::Fn;

  [[noreturn]] void fail(const std::string& what) const {
    throw std::invalid_argument("formula \"" + std::string(s_) + "\" at position " + std::to_string(p_) + ": " + what);
  }
  void skip() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\r' || s_[p_] == '\n')) ++p_;
  }
  bool accept(std::string_view tok) {
    skip();
    if (s_.substr(p_, tok.size()) == tok) {
      p_ += tok.size();
      return true;
    }
    return false;
  }
  // Accepts an operator unless it is the start of a longer one.
  bool accept_op(std::string_view tok, std::string_view not_followed_by = {}) {
    skip();
    if (s_.substr(p_, tok.size()) != tok) return false;
    // With token "|" and exclusion "|", the operator in "a||b" is refused here and left for
    // parse_or.
    if (!not_followed_by.empty() && p_ + tok.size() < s_.size() &&
        not_followed_by.find(s_[p_ + tok.size()]) != std::string_view::npos)
      return false;
    p_ += tok.size();
    return true;
  }
  // Returns an index, not a reference, because code_ may move when it grows; parse_ternary needs
  // the index later to fill in jump targets.
  size_t emit(Op op) {
    out_.code_.push_back({op});
    return out_.code_.size() - 1;
  }
  // Must mirror what the emitted instruction does to the stack at run time, since evaluate sizes
  // its stack from max_stack_.
  void push(int n) {
    depth_ += n;
    if (depth_ > out_.max_stack_) out_.max_stack_ = depth_;
  }

  void parse_ternary() {
    // Nesting is bounded so a hostile description cannot exhaust the stack.
    if (++nesting_ > 256) fail("formula nested too deeply");
    parse_or();
    if (accept("?")) {
      // Targets are absolute indexes, filled in once known. "a ? 1 : 2" becomes 0 PushVar, 1
      // JumpIfZero to 4, 2 PushInt 1, 3 Jump to 5, 4 PushInt 2.
      size_t jz = emit(Op::JumpIfZero);
      push(-1);
      parse_ternary();
      if (!accept(":")) fail("':' expected");
      size_t jmp = emit(Op::Jump);
      // Only one branch runs, so the first branch's value leaves the count before the second is
      // parsed.
      push(-1);
      out_.code_[jz].arg = static_cast<int32_t>(out_.code_.size());
      parse_ternary();
      out_.code_[jmp].arg = static_cast<int32_t>(out_.code_.size());
    }
    --nesting_;
  }
  // Characters that start a binary operator: an operand followed by anything else ends every level
  // at a glance.
  static bool binary_operator_start(char c) {
    // Must hold the first character of each operator given to binary_level; one missing here would
    // never be matched.
    switch (c) {
      case '|':
      case '&':
      case '^':
      case '=':
      case '<':
      case '>':
      case '!':
      case '+':
      case '-':
      case '*':
      case '/':
      case '%': return true;
      default: return false;
    }
  }
  template <class Next>
  void binary_level(Next next,
                    std::initializer_list<std::pair<std::pair<std::string_view, std::string_view>, Op>> ops) {
    // The loop makes operators left associative: 10-3-2 emits 10, 3, Sub, 2, Sub and gives 5.
    next();
    for (;;) {
      skip();
      if (p_ >= s_.size() || !binary_operator_start(s_[p_])) return;
      bool matched = false;
      // Tried in table order, so a longer token stands before its own prefix, as "==" before "=".
      for (const auto& [tok, op] : ops) {
        if (accept_op(tok.first, tok.second)) {
          next();
          emit(op);
          push(-1);
          matched = true;
          break;
        }
      }
      // An operator of a looser level stays unread for the caller to match.
      if (!matched) return;
    }
  }
  void parse_or() {
    binary_level([&] { parse_and(); }, {{{"||", ""}, Op::Or}});
  }
  void parse_and() {
    binary_level([&] { parse_bitor(); }, {{{"&&", ""}, Op::And}});
  }
  void parse_bitor() {
    binary_level([&] { parse_bitxor(); }, {{{"|", "|"}, Op::BitOr}});
  }
  void parse_bitxor() {
    binary_level([&] { parse_bitand(); }, {{{"^", ""}, Op::BitXor}});
  }
  // Comparisons bind tighter than the bit operators, as in C: "a & 1 = 1" means a & (1 = 1).
  void parse_bitand() {
    binary_level([&] { parse_equality(); }, {{{"&", "&"}, Op::BitAnd}});
  }
  void parse_equality() {
    binary_level([&] { parse_relational(); },
                 {{{"==", ""}, Op::Eq}, {{"=", ""}, Op::Eq}, {{"<>", ""}, Op::Ne}, {{"!=", ""}, Op::Ne}});
  }
  void parse_relational() {
    binary_level([&] { parse_shift(); },
                 {{{"<=", ""}, Op::Le}, {{">=", ""}, Op::Ge}, {{"<", "<>"}, Op::Lt}, {{">", ">"}, Op::Gt}});
  }
  void parse_shift() {
    binary_level([&] { parse_additive(); }, {{{"<<", ""}, Op::Shl}, {{">>", ""}, Op::Shr}});
  }
  void parse_additive() {
    binary_level([&] { parse_multiplicative(); }, {{{"+", ""}, Op::Add}, {{"-", ""}, Op::Sub}});
  }
  void parse_multiplicative() {
    binary_level([&] { parse_unary(); }, {{{"*", "*"}, Op::Mul}, {{"/", ""}, Op::Div}, {{"%", ""}, Op::Mod}});
  }
  void parse_unary() {
    // A bracket passes through here and through parse_ternary, so it uses two of the 256 levels.
    // Leave gives this one back on every way out.
    if (++nesting_ > 256) fail("formula nested too deeply");
    struct Leave {
      int& n;
      ~Leave() { --n; }
    } leave{nesting_};
    if (accept_op("-")) {
      parse_unary();
      emit(Op::Neg);
    } else if (accept_op("+")) {
      parse_unary();
    } else if (accept_op("~")) {
      parse_unary();
      emit(Op::BitNot);
    } else if (accept_op("!", "=")) {
      parse_unary();
      emit(Op::Not);
    } else {
      parse_power();
    }
  }
  // Binds tighter than a sign on its left but accepts one on its right: -2**2 is -4 and 2**-1 is
  // 0.5.
  void parse_power() {
    parse_primary();
    if (accept("**")) {
      parse_unary();  // right associative: 2**3**2 = 2**9
      emit(Op::Pow);
      push(-1);
    }
  }
  static bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '.'; }

  // A point or an exponent makes the literal a float, which matters in integer evaluation: 7/2 is
  // 3, 7.0/2 is 3.5.
  void parse_number() {
    size_t b = p_;
    if (s_.substr(p_, 2) == "0x" || s_.substr(p_, 2) == "0X") {
      p_ += 2;
      uint64_t v = 0;
      size_t digits = 0;
      while (p_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[p_]))) {
        char c = s_[p_++];
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        // Sixteen digits fill 64 bits; leading zeros count too. 0xFFFFFFFFFFFFFFFF is stored as
        // -1.
        if (++digits > 16) fail("hexadecimal number too long");
        v = v * 16 + static_cast<uint64_t>(d);
      }
      if (!digits) fail("hexadecimal digits expected");
      auto& in = out_.code_[emit(Op::PushInt)];
      in.i = static_cast<int64_t>(v);
      push(1);
      return;
    }
    bool is_float = false;
    while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    if (p_ < s_.size() && s_[p_] == '.') {
      is_float = true;
      ++p_;
      while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      // The "e" belongs to the number only if a digit follows, with or without a sign; otherwise
      // p_ stays before it.
      size_t q = p_ + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) {
        is_float = true;
        p_ = q;
        while (p_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p_]))) ++p_;
      }
    }
    std::string num(s_.substr(b, p_ - b));
    if (num == ".") fail("number expected");
    // The C form whatever the process locale: "0.5" is a half under a decimal comma too.
    if (is_float) {
      const auto v = numtext::parse_real(num);
      if (!v) fail(numtext::refusal(num, v.why));
      auto& in = out_.code_[emit(Op::PushFloat)];
      in.f = v.value;
    } else {
      const auto v = numtext::parse_integer<uint64_t>(num);
      if (!v) fail(numtext::refusal(num, v.why));
      auto& in = out_.code_[emit(Op::PushInt)];
      in.i = static_cast<int64_t>(v.value);
    }
    push(1);
  }

  void parse_primary() {
    skip();
    if (p_ >= s_.size()) fail("operand expected");
    char c = s_[p_];
    if (c == '(') {
      ++p_;
      parse_ternary();
      if (!accept(")")) fail("')' expected");
      return;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      parse_number();
      return;
    }
    if (!ident_start(c)) fail("unexpected '" + std::string(1, c) + "'");
    size_t b = p_;
    while (p_ < s_.size() && ident_char(s_[p_])) ++p_;
    std::string_view name = s_.substr(b, p_ - b);
    size_t after = p_;
    // Looks past spaces for a bracket, then steps back, so "SIN (x)" is still a call.
    skip();
    bool call = p_ < s_.size() && s_[p_] == '(';
    p_ = after;
    if (call) {
      static const std::pair<std::string_view, Fn> fns[] = {
          {"SGN", Fn::Sgn},   {"NEG", Fn::Neg},    {"ABS", Fn::Abs},   {"SQRT", Fn::Sqrt},   {"EXP", Fn::Exp},
          {"LN", Fn::Ln},     {"LG", Fn::Lg},      {"SIN", Fn::Sin},   {"COS", Fn::Cos},     {"TAN", Fn::Tan},
          {"ASIN", Fn::Asin}, {"ACOS", Fn::Acos},  {"ATAN", Fn::Atan}, {"TRUNC", Fn::Trunc}, {"FLOOR", Fn::Floor},
          {"CEIL", Fn::Ceil}, {"ROUND", Fn::Round}};
      for (const auto& [fname, fn] : fns) {
        // Names match exactly, case included. A one-argument function replaces its argument on the
        // stack, so the depth does not change.
        if (fname != name) continue;
        accept("(");
        parse_ternary();
        if (fn == Fn::Round && accept(",")) {
          parse_ternary();
          emit(Op::Round2);
          push(-1);
        } else {
          out_.code_[emit(Op::Func1)].fn = fn;
        }
        if (!accept(")")) fail("')' expected after the argument of " + std::string(name));
        return;
      }
      fail("unknown function " + std::string(name));
    }
    // Variables are looked up before the constants, so one named PI or E hides the constant.
    int idx = lookup_(name);
    if (idx >= 0) {
      out_.code_[emit(Op::PushVar)].arg = idx;
      push(1);
      bool seen = false;
      // used_ holds each variable index once, in order of first appearance.
      for (int u : out_.used_) seen |= u == idx;
      if (!seen) out_.used_.push_back(idx);
      return;
    }
    if (name == "PI") {
      out_.code_[emit(Op::PushFloat)].f = 3.14159265358979323846;
      push(1);
      return;
    }
    if (name == "E") {
      out_.code_[emit(Op::PushFloat)].f = 2.71828182845904523536;
      push(1);
      return;
    }
    // Steps back so the reported position is the start of the name.
    p_ = b;
    fail("unknown variable " + std::string(name));
  }

  std::string_view s_;
  size_t p_ = 0;
  const std::function<int(std::string_view)>& lookup_;
  Formula& out_;
  int depth_ = 0;
  int nesting_ = 0;
};

// Calls lookup only while compiling; the finished code knows its variables by index.
Formula Formula::compile(std::string_view text, const std::function<int(std::string_view)>& lookup) {
  Formula f;
  f.text_ = std::string(text);
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) throw std::invalid_argument("formula is empty");
  FormulaParser(text, lookup, f).run();
  return f;
}

// Reports names in text order, repeats as well as PI and E included, and checks no syntax. The
// views passed to fn point into text.
void Formula::names(std::string_view text, const std::function<void(std::string_view)>& fn) {
  auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  auto part = [&](char c) { return start(c) || (c >= '0' && c <= '9') || c == '.'; };
  size_t p = 0;
  while (p < text.size()) {
    char c = text[p];
    // Skipping the whole run keeps the x1F of 0x1F from being reported as a name.
    if ((c >= '0' && c <= '9') || c == '.') {
      // A number, hexadecimal digits and exponents included; the sign of an exponent is an operator
      // here, and the digits after it another number.
      while (p < text.size() && part(text[p])) ++p;
      continue;
    }
    if (!start(c)) {
      ++p;
      continue;
    }
    size_t b = p;
    while (p < text.size() && part(text[p])) ++p;
    size_t after = p;
    while (after < text.size() &&
           (text[after] == ' ' || text[after] == '\t' || text[after] == '\r' || text[after] == '\n'))
      ++after;
    if (after < text.size() && text[after] == '(') continue;  // a function
    fn(text.substr(b, p - b));
  }
}

namespace {

using V = FormulaValue;

// Squares the base for each bit of the exponent: 3**5 multiplies 3 by 81. Unsigned arithmetic
// makes overflow wrap modulo 2^64, where signed overflow would be undefined.
int64_t ipow(int64_t base, int64_t exp) {
  int64_t r = 1;
  while (exp > 0) {
    if (exp & 1) r = static_cast<int64_t>(static_cast<uint64_t>(r) * static_cast<uint64_t>(base));
    base = static_cast<int64_t>(static_cast<uint64_t>(base) * static_cast<uint64_t>(base));
    exp >>= 1;
  }
  return r;
}

// NaN is unequal to zero and so counts as true.
bool truth(const V& v) { return v.is_float ? v.f != 0.0 : v.i != 0; }

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Integer +, -, * and ** that stop at the limits; the sign of the exact result picks the limit.
V saturated(Formula::Op op, int64_t a, int64_t b) {
  using Op = Formula::Op;
  int64_t r = 0;
  switch (op) {
    case Op::Add:
      // A sum overflows only if both signs agree, a difference only if they differ; either way the
      // sign of a is that of the exact result.
      if (__builtin_add_overflow(a, b, &r)) r = a < 0 ? kMin : kMax;
      return V::of(r);
    case Op::Sub:
      if (__builtin_sub_overflow(a, b, &r)) r = a < 0 ? kMin : kMax;
      return V::of(r);
    case Op::Mul:
      if (__builtin_mul_overflow(a, b, &r)) r = (a < 0) != (b < 0) ? kMin : kMax;
      return V::of(r);
    default: {  // Pow, b >= 0
      // These bases never overflow, so the loop below would run b times for them.
      if (a == 0) return V::of(int64_t(b == 0 ? 1 : 0));
      if (a == 1) return V::of(int64_t(1));
      if (a == -1) return V::of(int64_t(b & 1 ? -1 : 1));
      r = 1;
      for (int64_t e = 0; e < b; ++e)  // |a| >= 2: overflows within 64 steps
        if (__builtin_mul_overflow(r, a, &r)) return V::of(a < 0 && (b & 1) ? kMin : kMax);
      return V::of(r);
    }
  }
}

// One float operand makes the arithmetic float. Integers wrap unless saturate is set: the maximum
// plus 1 gives the minimum, or stays at the maximum when saturating.
V arith(Formula::Op op, const V& a, const V& b, bool saturate) {
  using Op = Formula::Op;
  bool fl = a.is_float || b.is_float;
  if (saturate && !fl && (op == Op::Add || op == Op::Sub || op == Op::Mul || (op == Op::Pow && b.i >= 0)))
    return saturated(op, a.i, b.i);
  if (saturate && !fl && op == Op::Div && a.i == kMin && b.i == -1) return V::of(kMax);
  switch (op) {
    case Op::Add:
      return fl ? V::of(a.as_float() + b.as_float())
                : V::of(static_cast<int64_t>(static_cast<uint64_t>(a.i) + static_cast<uint64_t>(b.i)));
    case Op::Sub:
      return fl ? V::of(a.as_float() - b.as_float())
                : V::of(static_cast<int64_t>(static_cast<uint64_t>(a.i) - static_cast<uint64_t>(b.i)));
    case Op::Mul:
      return fl ? V::of(a.as_float() * b.as_float())
                : V::of(static_cast<int64_t>(static_cast<uint64_t>(a.i) * static_cast<uint64_t>(b.i)));
    case Op::Div:
      if (fl) return V::of(a.as_float() / b.as_float());
      if (b.i == 0) throw std::domain_error("division by zero");
      // The minimum divided by -1 does not fit and can trap, so -1 is handled by a wrapping
      // negation; modulo has its own case for the same reason.
      if (b.i == -1) return V::of(static_cast<int64_t>(0 - static_cast<uint64_t>(a.i)));
      return V::of(a.i / b.i);
    case Op::Mod:
      if (fl) return V::of(std::fmod(a.as_float(), b.as_float()));
      if (b.i == 0) throw std::domain_error("modulo by zero");
      if (b.i == -1) return V::of(int64_t(0));
      return V::of(a.i % b.i);
    case Op::Pow:
      if (!fl && b.i >= 0) return V::of(ipow(a.i, b.i));
      return V::of(std::pow(a.as_float(), b.as_float()));
    // Two integers are compared as such, which stays exact beyond 2^53, where doubles merge
    // neighbours.
    case Op::Lt: return V::of(int64_t(fl ? a.as_float() < b.as_float() : a.i < b.i));
    case Op::Gt: return V::of(int64_t(fl ? a.as_float() > b.as_float() : a.i > b.i));
    case Op::Le: return V::of(int64_t(fl ? a.as_float() <= b.as_float() : a.i <= b.i));
    case Op::Ge: return V::of(int64_t(fl ? a.as_float() >= b.as_float() : a.i >= b.i));
    case Op::Eq: return V::of(int64_t(fl ? a.as_float() == b.as_float() : a.i == b.i));
    case Op::Ne: return V::of(int64_t(fl ? a.as_float() != b.as_float() : a.i != b.i));
    case Op::BitAnd: return V::of(a.as_int() & b.as_int());
    case Op::BitOr: return V::of(a.as_int() | b.as_int());
    case Op::BitXor: return V::of(a.as_int() ^ b.as_int());
    case Op::Shl: {
      int64_t n = b.as_int();
      return V::of(n < 0 || n > 63 ? int64_t(0) : static_cast<int64_t>(static_cast<uint64_t>(a.as_int()) << n));
    }
    // A logical shift: zeros enter at the top, so -1 >> 1 is the largest int64_t. Counts outside 0
    // to 63 give 0, since C++ leaves them undefined.
    case Op::Shr: {
      int64_t n = b.as_int();
      return V::of(n < 0 || n > 63 ? int64_t(0) : static_cast<int64_t>(static_cast<uint64_t>(a.as_int()) >> n));
    }
    // Both operands have been evaluated by now. Only ?: skips a branch, so "b ? a/b : 0" avoids
    // the division while "b && a/b" does not.
    case Op::And: return V::of(int64_t(truth(a) && truth(b)));
    case Op::Or: return V::of(int64_t(truth(a) || truth(b)));
    default: break;
  }
  return V::of(int64_t(0));
}

V func(Formula::Fn fn, const V& a, bool saturate = false) {
  using Fn = Formula::Fn;
  double x = a.as_float();
  // The minimum has no positive counterpart; without saturate, the negation below wraps back to
  // it.
  if (saturate && !a.is_float && a.i == kMin && (fn == Fn::Neg || fn == Fn::Abs)) return V::of(kMax);
  switch (fn) {
    case Fn::Sgn:
      if (a.is_float) return V::of(x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0);
      return V::of(int64_t(a.i > 0 ? 1 : a.i < 0 ? -1 : 0));
    case Fn::Neg: return a.is_float ? V::of(-x) : V::of(static_cast<int64_t>(0 - static_cast<uint64_t>(a.i)));
    case Fn::Abs:
      return a.is_float ? V::of(std::fabs(x))
                        : V::of(a.i < 0 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a.i)) : a.i);
    case Fn::Sqrt: return V::of(std::sqrt(x));
    case Fn::Exp: return V::of(std::exp(x));
    case Fn::Ln: return V::of(std::log(x));
    case Fn::Lg: return V::of(std::log10(x));
    case Fn::Sin: return V::of(std::sin(x));
    case Fn::Cos: return V::of(std::cos(x));
    case Fn::Tan: return V::of(std::tan(x));
    case Fn::Asin: return V::of(std::asin(x));
    case Fn::Acos: return V::of(std::acos(x));
    case Fn::Atan: return V::of(std::atan(x));
    // Integers pass through unchanged, as a trip through double would alter large ones.
    case Fn::Trunc: return a.is_float ? V::of(std::trunc(x)) : a;
    case Fn::Floor: return a.is_float ? V::of(std::floor(x)) : a;
    case Fn::Ceil: return a.is_float ? V::of(std::ceil(x)) : a;
    case Fn::Round: return a.is_float ? V::of(std::round(x)) : a;
  }
  return a;
}

}  // namespace

FormulaValue Formula::evaluate(FormulaVariables& vars, bool float_mode, bool saturate) const {
  // Formulas up to 32 values deep run without a heap allocation.
  V small[32];
  std::vector<V> big;
  V* st = small;
  if (max_stack_ > 32) {
    big.resize(static_cast<size_t>(max_stack_));
    st = big.data();
  }
  int sp = 0;
  const size_t n = code_.size();
  for (size_t pc = 0; pc < n;) {
    const Instr& in = code_[pc++];
    switch (in.op) {
      // In float mode integer constants become doubles, so 1/2 gives 0.5, not 0.
      case Op::PushInt: st[sp++] = float_mode ? V::of(static_cast<double>(in.i)) : V::of(in.i); break;
      case Op::PushFloat: st[sp++] = V::of(in.f); break;
      case Op::PushVar: st[sp++] = vars.read_variable(in.arg, float_mode); break;
      case Op::Neg: st[sp - 1] = func(Fn::Neg, st[sp - 1], saturate); break;
      case Op::Plus: break;
      case Op::Not: st[sp - 1] = V::of(int64_t(!truth(st[sp - 1]))); break;
      case Op::BitNot: st[sp - 1] = V::of(~st[sp - 1].as_int()); break;
      case Op::Func1: st[sp - 1] = func(in.fn, st[sp - 1], saturate); break;
      case Op::Round2: {
        double digits = st[sp - 1].as_float();
        double x = st[sp - 2].as_float();
        // ROUND(3.14159, 2) scales to 314.159, rounds to 314 and divides back to 3.14.
        double scale = std::pow(10.0, digits);
        st[sp - 2] = V::of(std::round(x * scale) / scale);
        --sp;
        break;
      }
      case Op::JumpIfZero:
        // Pops the condition whether or not it jumps, matching the parser's count.
        if (!truth(st[--sp])) pc = static_cast<size_t>(in.arg);
        break;
      case Op::Jump: pc = static_cast<size_t>(in.arg); break;
      default:
        st[sp - 2] = arith(in.op, st[sp - 2], st[sp - 1], saturate);
        --sp;
        break;
    }
  }
  if (sp != 1) throw std::logic_error("formula evaluation left a bad stack");
  V r = st[0];
  // Comparisons and bit operators give integers even in float mode, so the final result is
  // converted here.
  if (float_mode && !r.is_float) r = V::of(static_cast<double>(r.i));
  return r;
}

}  // namespace genapi::detail
