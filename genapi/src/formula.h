// Formula evaluator of SwissKnife, IntSwissKnife, Converter and IntConverter nodes.
// Operators (lowest to highest): ?:  ||  &&  |  ^  &  = <>  < > <= >=  << >>  + -  * / %  unary - + ~ !  **
// Functions: SGN NEG ABS SQRT EXP LN LG SIN COS TAN ASIN ACOS ATAN TRUNC FLOOR CEIL ROUND(x[,digits]);
// constants PI and E. Numbers: decimal, 0x hexadecimal, with fraction or exponent.
// Integer formulas work on 64-bit integers and switch to floating point only where a floating
// operand appears; floating formulas work on doubles (bit operators on the values truncated to integers).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace genapi::detail {

struct FormulaValue {
  bool is_float = false;
  int64_t i = 0;
  double f = 0;
  double as_float() const { return is_float ? f : static_cast<double>(i); }
  int64_t as_int() const;
  static FormulaValue of(int64_t v) { return {false, v, 0}; }
  static FormulaValue of(double v) { return {true, 0, v}; }
};

class FormulaVariables {
 public:
  virtual ~FormulaVariables() = default;
  virtual FormulaValue read_variable(int index, bool as_float) = 0;
};

class Formula {
 public:
  Formula() = default;
  // lookup answers the index of a variable name, or -1 when unknown. Throws std::invalid_argument
  // with the position and the problem when the text does not parse.
  static Formula compile(std::string_view text, const std::function<int(std::string_view)>& lookup);
  // Calls fn with each name the text would read as a variable or constant (not numbers, not function
  // names), without parsing it: what a formula reads is known before it is compiled.
  static void names(std::string_view text, const std::function<void(std::string_view)>& fn);

  bool empty() const { return code_.empty(); }
  // saturate: integer +, -, *, ** and negation stop at the int64 limits instead of wrapping (for
  // ranges, where a wrapped limit would turn the range upside down).
  FormulaValue evaluate(FormulaVariables& vars, bool float_mode, bool saturate = false) const;
  int64_t evaluate_int(FormulaVariables& vars) const { return evaluate(vars, false).as_int(); }
  double evaluate_float(FormulaVariables& vars) const { return evaluate(vars, true).as_float(); }
  const std::string& text() const { return text_; }
  // Indices of the variables the formula reads.
  const std::vector<int>& variables() const { return used_; }

  enum class Op : uint8_t {
    PushInt,
    PushFloat,
    PushVar,
    Neg,
    Plus,
    Not,
    BitNot,
    Pow,
    Mul,
    Div,
    Mod,
    Add,
    Sub,
    Shl,
    Shr,
    Lt,
    Gt,
    Le,
    Ge,
    Eq,
    Ne,
    BitAnd,
    BitXor,
    BitOr,
    And,
    Or,
    JumpIfZero,
    Jump,
    Func1,
    Round2
  };
  enum class Fn : uint8_t {
    Sgn,
    Neg,
    Abs,
    Sqrt,
    Exp,
    Ln,
    Lg,
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Trunc,
    Floor,
    Ceil,
    Round
  };
  struct Instr {
    Op op;
    Fn fn = Fn::Sgn;
    int32_t arg = 0;  // variable index or jump target
    int64_t i = 0;
    double f = 0;
  };

 private:
  friend class FormulaParser;
  std::string text_;
  std::vector<Instr> code_;
  std::vector<int> used_;
  int max_stack_ = 0;
};

}  // namespace genapi::detail
