// The formula evaluator: operators, precedence, functions, integer versus floating arithmetic,
// and the variables the swiss knives and converters give it.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "formula.h"
#include "register_port.h"

using genapi::detail::Formula;
using genapi::detail::FormulaValue;
using genapi::detail::FormulaVariables;

namespace {

// X = 5, Y = -3, F = 2.5
class Vars : public FormulaVariables {
 public:
  // The index is the one lookup hands out, and any index other than 0 or 2 reads as Y, so the two
  // functions must change together. F comes back as a double even when as_float is false, which
  // lets an integer formula meet a floating operand.
  FormulaValue read_variable(int index, bool as_float) override {
    if (index == 2) return FormulaValue::of(2.5);
    int64_t v = index == 0 ? 5 : -3;
    return as_float ? FormulaValue::of(static_cast<double>(v)) : FormulaValue::of(v);
  }
};

// The returned index is what read_variable later receives. The -1 for an unknown name is what the
// "Z + 1" case relies on to make compile fail.
int lookup(std::string_view n) { return n == "X" ? 0 : n == "Y" ? 1 : n == "F" ? 2 : -1; }

// Truncation to an integer happens at the end, not per operand: "X * 1.5" is 7.5 and gives 7,
// where cutting 1.5 to 1 first would give 5.
int64_t eval_int(const char* text) {
  Vars v;
  return Formula::compile(text, lookup).evaluate_int(v);
}
// The compile call is the same as in eval_int, so the evaluate call alone picks the arithmetic: "7
// / 2" is 3 there and 3.5 here.
double eval_float(const char* text) {
  Vars v;
  return Formula::compile(text, lookup).evaluate_float(v);
}

// Several rows fix the grouping. "2 ** 3 ** 2" is 2 ** 9 = 512, so the power operator groups from
// the right; "-2 ** 2" is -4 because the minus applies after the power; "1 | 2 & 0" is 1 | 0. "-7
// / 2" rounds towards zero, and the last row requires wrapping on overflow.
TEST(Formula, IntegerTable) {
  struct Case {
    const char* text;
    int64_t expect;
  } cases[] = {
      {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9},
      {"7 / 2", 3},
      {"-7 / 2", -3},
      {"7 % 3", 1},
      {"2 ** 10", 1024},
      {"2 ** 3 ** 2", 512},
      {"-2 ** 2", -4},
      {"0x10 + 1", 17},
      {"0xFF & 0x0F", 15},
      {"1 << 4", 16},
      {"256 >> 4", 16},
      {"6 & 3", 2},
      {"6 | 3", 7},
      {"6 ^ 3", 5},
      {"~0", -1},
      {"3 = 3", 1},
      {"3 == 3", 1},
      {"3 <> 3", 0},
      {"3 != 4", 1},
      {"2 < 3", 1},
      {"3 <= 3", 1},
      {"4 > 5", 0},
      {"4 >= 5", 0},
      {"1 && 0", 0},
      {"1 || 0", 1},
      {"!0", 1},
      {"!5", 0},
      {"X > 2 ? 10 : 20", 10},
      {"X > 9 ? 10 : 20", 20},
      {"-X", -5},
      {"X * Y", -15},
      {"ABS(Y)", 3},
      {"SGN(Y)", -1},
      {"NEG(3)", -3},
      {"1 + 2 < 4", 1},
      {"1 < 2 = 1", 1},
      {"1 | 2 & 0", 1},
      {"X * 1.5", 7},
      {"F * 2", 5},
      {"(X + Y) * (X - Y)", 16},
      {"X >= 5 && Y < 0 ? X - Y : 0", 8},
      {"1 ? 2 ? 3 : 4 : 5", 3},
      {"9223372036854775807 + 1", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(eval_int(c.text), c.expect) << c.text;
}

// Bit operators still work on whole numbers here, so "6 & 3" stays 2. ROUND takes an optional
// count of decimals as its second argument, and ROUND(2.5) goes up to 3.
TEST(Formula, FloatTable) {
  const double pi = 3.14159265358979323846;
  struct Case {
    const char* text;
    double expect;
  } cases[] = {
      {"7 / 2", 3.5},    {"SQRT(16)", 4},     {"ROUND(2.567, 2)", 2.57},
      {"ROUND(2.5)", 3}, {"TRUNC(-2.5)", -2}, {"FLOOR(-2.5)", -3},
      {"CEIL(2.1)", 3},  {"LN(E)", 1},        {"LG(1000)", 3},
      {"SIN(0)", 0},     {"COS(0)", 1},       {"ATAN(1) * 4", pi},
      {"PI", pi},        {"1.5e3", 1500},     {"ASIN(1)", pi / 2},
      {"ACOS(1)", 0},    {"EXP(0)", 1},       {"TAN(0)", 0},
      {"F * X", 12.5},   {"6 & 3", 2},        {"ABS(-2.25)", 2.25},
      {".5 + 1", 1.5},   {"X / 2", 2.5},      {"2 ** 0.5", std::sqrt(2.0)},
  };
  // The tolerance is needed because results such as ATAN(1) * 4 need not match the expected
  // constant to the last bit.
  for (const auto& c : cases) EXPECT_NEAR(eval_float(c.text), c.expect, 1e-12) << c.text;
}

TEST(Formula, ParseErrorsNameThePosition) {
  // The texts cover input that ends too early, tokens left over after a complete expression,
  // unknown names and functions, blank text, a hex prefix without digits and a stray character.
  const char* bad[] = {"1 +", "(1", "FOO(2)", "Z + 1", "1 2", "", "   ", "0x", "1 ? 2", "SQRT(1", "* 2", "1 $ 2"};
  for (const char* text : bad) {
    try {
      Formula::compile(text, lookup);
      // This records the failure without throwing, so the remaining texts are still tried.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()), "") << text;
    }
  }
}

TEST(Formula, DeepNestingIsRefusedNotOverflowed) {
  // Brackets and unary minus are tried separately, since each can drive the nesting on its own.
  // The 50 levels further down must still compile, so the limit on brackets lies somewhere from 50
  // up to below 5000.
  std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
  EXPECT_THROW(Formula::compile(deep, lookup), std::invalid_argument);
  std::string minus(5000, '-');
  EXPECT_THROW(Formula::compile(minus + "1", lookup), std::invalid_argument);
  std::string fine = std::string(50, '(') + "1" + std::string(50, ')');
  EXPECT_EQ(eval_int(fine.c_str()), 1);
}

TEST(Formula, IntegerDivisionByZeroFails) {
  EXPECT_THROW(eval_int("1 / 0"), std::domain_error);
  // X is 5, so the divisor becomes zero only once the variable is read.
  EXPECT_THROW(eval_int("1 % (X - 5)"), std::domain_error);
  // The same text in floating arithmetic follows the IEEE rule and gives infinity instead of an
  // exception.
  EXPECT_TRUE(std::isinf(eval_float("1 / 0")));
}

// The weights in Limits put each property in its own decimal places, so a mixed-up suffix changes
// the sum visibly. Mode holds 7, the value of its entry Fast, which makes the comparison 1.
constexpr const char* kKnives = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="K" VendorName="V" StandardNameSpace="None" SchemaMajorVersion="1"
  SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0"
  ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="11111111-2222-3333-4444-555555555555">
  <Integer Name="A"><Value>12</Value><Min>2</Min><Max>40</Max><Inc>2</Inc></Integer>
  <Enumeration Name="Mode">
    <EnumEntry Name="Off"><Value>0</Value></EnumEntry>
    <EnumEntry Name="Fast"><Value>7</Value></EnumEntry>
    <Value>7</Value>
  </Enumeration>
  <IntSwissKnife Name="Limits">
    <pVariable Name="A.Min">A</pVariable>
    <pVariable Name="A.Max">A</pVariable>
    <pVariable Name="A.Inc">A</pVariable>
    <pVariable Name="M">Mode</pVariable>
    <pVariable Name="M.Entry.Fast">Mode</pVariable>
    <Formula>A.Min * 10000 + A.Max * 100 + A.Inc + (M = M.Entry.Fast) * 1000000</Formula>
  </IntSwissKnife>
  <SwissKnife Name="WithExpression">
    <pVariable Name="A">A</pVariable>
    <Constant Name="K">0.5</Constant>
    <Expression Name="Half">A * K</Expression>
    <Formula>Half + 1</Formula>
  </SwissKnife>
  <IntSwissKnife Name="AccessOfA">
    <pVariable Name="A.AccessMode">A</pVariable>
    <Formula>A.AccessMode</Formula>
  </IntSwissKnife>
</RegisterDescription>)";

TEST(Formula, VariablesWithSuffixesConstantsAndExpressions) {
  genapi::CNodeMapRef map;
  map._LoadXMLFromString(kKnives);
  // With A at 12 the suffixes must still deliver 2, 40 and 2, giving 1024002 in all.
  EXPECT_EQ(genapi::CIntegerPtr(map._GetNode("Limits"))->GetValue(), 1000000 + 2 * 10000 + 40 * 100 + 2);
  // The named expression is worked out first: 12 * 0.5 = 6, then 6 + 1.
  EXPECT_DOUBLE_EQ(genapi::CFloatPtr(map._GetNode("WithExpression"))->GetValue(), 7.0);
  EXPECT_EQ(genapi::CIntegerPtr(map._GetNode("AccessOfA"))->GetValue(), genapi::RW);
  // The write must reach the knife through its variable: 20 * 0.5 + 1 = 11. A kept result would
  // still be 7.
  genapi::CIntegerPtr(map._GetNode("A"))->SetValue(20);
  EXPECT_DOUBLE_EQ(genapi::CFloatPtr(map._GetNode("WithExpression"))->GetValue(), 11.0);
}

}  // namespace
