// Numbers in machine text read and written alike under the "C" locale and a decimal-comma one
// (de_DE.UTF-8, which scripts/install-deps.sh makes; skipped with the reason where it is absent).
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "numtext/numtext.hpp"

namespace {

// Each TEST_P body below runs once per locale name. setlocale changes the whole process, so the
// numeric format is shared state and TearDown must put "C" back, or the German decimal comma would
// leak into whatever runs next.
class NumbersInLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // setlocale returns null when it cannot honour the name and leaves the current locale as it
    // was. Without the skip the test would then run under the old locale and pass without having
    // tried the comma.
    if (!std::setlocale(LC_ALL, GetParam()))
      GTEST_SKIP() << "the locale " << GetParam() << " is not installed (scripts/install-deps.sh makes de_DE.UTF-8)";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// One text and the expected outcome. `value` is compared only when `why` is none, so the 0 in the
// refused rows carries no meaning.
struct real_case {
  const char* text;
  numtext::fault why;
  double value;
};

TEST_P(NumbersInLocale, RealNumbersAreTheWholeTextInTheCForm) {
  // "29,97" must be refused under both locales, although a locale-aware strtod reads it as 29.97
  // under the German one. One leading sign is accepted, but a second sign or a blank at either end
  // is not.
  const real_case cases[] = {
      {"0.1", numtext::fault::none, 0.1},         {"1500.5", numtext::fault::none, 1500.5},
      {"29.97", numtext::fault::none, 29.97},     {"+2.5e-3", numtext::fault::none, 2.5e-3},
      {"-7", numtext::fault::none, -7},           {".5", numtext::fault::none, 0.5},
      {"29,97", numtext::fault::not_a_number, 0}, {"25abc", numtext::fault::not_a_number, 0},
      {"1e", numtext::fault::not_a_number, 0},    {" 1", numtext::fault::not_a_number, 0},
      {"1 ", numtext::fault::not_a_number, 0},    {"+-1", numtext::fault::not_a_number, 0},
      {"", numtext::fault::not_a_number, 0},      {"0x10", numtext::fault::not_a_number, 0},
      {"1e999", numtext::fault::out_of_range, 0}, {"inf", numtext::fault::not_finite, 0},
      {"nan", numtext::fault::not_finite, 0},
  };
  for (const auto& c : cases) {
    const auto got = numtext::parse_real(c.text);
    EXPECT_EQ(got.why, c.why) << "'" << c.text << "'";
    if (c.why == numtext::fault::none) {
      EXPECT_EQ(got.value, c.value) << "'" << c.text << "'";
    }
  }
  // What C's strtod reads besides, for the readers that took it: hexadecimal, INF, NaN.
  const numtext::real_rules c_rules{.hexadecimal = true, .non_finite = true};
  // Hexadecimal with a binary exponent: 0x1.8 is 1.5, and p1 doubles it to 3.
  EXPECT_EQ(numtext::parse_real("0x1.8p1", c_rules).value, 3.0);
  EXPECT_EQ(numtext::parse_real("-0x10", c_rules).value, -16.0);
  EXPECT_EQ(numtext::parse_real("INF", c_rules).value, std::numeric_limits<double>::infinity());
  EXPECT_EQ(numtext::parse_real("-infinity", c_rules).value, -std::numeric_limits<double>::infinity());
  // NaN compares unequal even to itself, so EXPECT_EQ could not check this one.
  EXPECT_TRUE(std::isnan(numtext::parse_real("NaN", c_rules).value));
  // strtod would read the "0" and stop at the x. Here the whole text has to be a number, and a
  // prefix without digits is none.
  EXPECT_FALSE(numtext::parse_real("0x", c_rules));
  // Beyond the range, as strtod: DBL_MAX written with 16 digits is infinity, 1e-400 is 0.
  const numtext::real_rules strtod_rules{.hexadecimal = true, .non_finite = true, .saturate = true};
  const double inf = std::numeric_limits<double>::infinity();
  // The 16-digit form is rounded up from 1.7976931348623157e+308 and lies more than half a step
  // above it, so the nearest result is infinity.
  EXPECT_EQ(numtext::parse_real("1.797693134862316e+308", strtod_rules).value, inf);
  EXPECT_EQ(numtext::parse_real("-1e999", strtod_rules).value, -inf);
  // The next rows need digits and exponent weighed together: 1000e-999 is 1e-996, and 0.0001e-320
  // is 1e-324, less than half the smallest subnormal (about 4.9e-324), so both become 0.
  EXPECT_EQ(numtext::parse_real("1000e-999", strtod_rules).value, 0.0);
  EXPECT_EQ(numtext::parse_real("0.0001e-320", strtod_rules).value, 0.0);
  // The exponent 303 alone would fit, but the value is 1e309 and overflows.
  EXPECT_EQ(numtext::parse_real("1000000e303", strtod_rules).value, inf);
  // This exponent does not fit a 64-bit integer itself, yet its sign still has to decide for 0.
  EXPECT_EQ(numtext::parse_real("1e-99999999999999999999", strtod_rules).value, 0.0);
  // The same text as above, but without `saturate` it is reported as a fault instead of turned
  // into infinity.
  EXPECT_EQ(numtext::parse_real("1.797693134862316e+308").why, numtext::fault::out_of_range);
  EXPECT_FALSE(numtext::parse_real("0x-1", c_rules));
}

TEST_P(NumbersInLocale, IntegersAreTheWholeTextAndInRange) {
  // The minimum has a magnitude one larger than the maximum, so reading the digits as a positive
  // int64_t and negating afterwards would fail here.
  EXPECT_EQ(numtext::parse_integer<int64_t>("-9223372036854775808").value, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(numtext::parse_integer<int64_t>("9223372036854775808").why, numtext::fault::out_of_range);
  EXPECT_EQ(numtext::parse_integer<int64_t>("99999999999999999999").why, numtext::fault::out_of_range);
  EXPECT_EQ(numtext::parse_integer<int32_t>("+17").value, 17);
  EXPECT_EQ(numtext::parse_integer<uint32_t>("4294967296").why, numtext::fault::out_of_range);
  // "-1" is a well-formed integer that an unsigned type cannot hold, hence out_of_range and not
  // not_a_number.
  EXPECT_EQ(numtext::parse_integer<uint32_t>("-1").why, numtext::fault::out_of_range);
  EXPECT_EQ(numtext::parse_integer<int64_t>("1500.5").why, numtext::fault::not_a_number);
  // With German grouping "1.500" means 1500; it must not be read that way in either locale.
  EXPECT_EQ(numtext::parse_integer<int64_t>("1.500").why, numtext::fault::not_a_number);
  EXPECT_EQ(numtext::parse_integer<int64_t>("0x20").why, numtext::fault::not_a_number);
  // In base 16 the 0x prefix is optional: 0x3E8 is 3*256 + 14*16 + 8 = 1000, and "-ff" below is
  // -255.
  EXPECT_EQ(numtext::parse_integer<int64_t>("0x3E8", 16).value, 1000);
  EXPECT_EQ(numtext::parse_integer<int64_t>("-ff", 16).value, -255);
  EXPECT_EQ(numtext::parse_integer<int64_t>("ff zz", 16).why, numtext::fault::not_a_number);
  EXPECT_EQ(numtext::parse_integer<int64_t>("0xFFFFFFFFFFFFFFFF", 16).why, numtext::fault::out_of_range);
  // The third argument admits the full 64-bit pattern for a signed type, so all ones become -1
  // where the line above is refused.
  EXPECT_EQ(numtext::parse_integer<int64_t>("0xFFFFFFFFFFFFFFFF", 16, true).value, -1);
}

// An integer shown in hexadecimal ("0x1080001") reads back as itself, and decimal text keeps its
// decimal meaning: "17301505" is 0x1080001, never 0x17301505.
TEST_P(NumbersInLocale, HexShownIntegersTakeBothForms) {
  struct row {
    const char* text;
    numtext::fault why;
    int64_t value;
  };
  // A prefix selects hexadecimal, digits alone stay decimal ("1080001" is not 0x1080001), and
  // "ff", which cannot be decimal, is taken as hexadecimal without a prefix.
  const row rows[] = {
      {"0x1080001", numtext::fault::none, 0x1080001},
      {"0X01080001", numtext::fault::none, 0x1080001},
      {"17301505", numtext::fault::none, 17301505},
      {"1080001", numtext::fault::none, 1080001},
      {"-10", numtext::fault::none, -10},
      {"ff", numtext::fault::none, 0xff},
      {"0xFFFFFFFFFFFFFFFF", numtext::fault::out_of_range, 0},
      {"99999999999999999999", numtext::fault::out_of_range, 0},
      {"0x0108000G", numtext::fault::not_a_number, 0},
      {"0x", numtext::fault::not_a_number, 0},
      {"", numtext::fault::not_a_number, 0},
      {"1e3 ", numtext::fault::not_a_number, 0},
  };
  for (const auto& r : rows) {
    const auto v = numtext::parse_hex_shown<int64_t>(r.text);
    EXPECT_EQ(v.why, r.why) << r.text;
    if (v) {
      EXPECT_EQ(v.value, r.value) << r.text;
    }
  }
  EXPECT_EQ(numtext::parse_hex_shown<int64_t>("0xFFFFFFFFFFFFFFFF", true).value, -1);
  // All ones pass through int64_t as -1, and the cast back to uint64_t restores the original bits.
  for (const uint64_t v : {uint64_t{0}, uint64_t{0x1080001}, ~uint64_t{0}}) {
    const std::string text = numtext::hex_text(v);
    EXPECT_EQ(static_cast<uint64_t>(numtext::parse_hex_shown<int64_t>(text, true).value), v) << text;
  }
  EXPECT_EQ(numtext::hex_text(0x1080001), "0x1080001");
  EXPECT_EQ(numtext::hex_text(~uint64_t{0}), "0xffffffffffffffff");
}

TEST_P(NumbersInLocale, WrittenInTheCFormAndReadBackExactly) {
  EXPECT_EQ(numtext::text_of(0.1), "0.1");
  EXPECT_EQ(numtext::text_of(1500.5), "1500.5");
  // The notation follows the magnitude: 1e6 is written out in full, while 1e300 gets an exponent.
  EXPECT_EQ(numtext::text_of(1e6), "1000000");
  EXPECT_EQ(numtext::text_of(-0.00002), "-0.00002");
  EXPECT_EQ(numtext::text_of(1e300), "1e+300");
  EXPECT_EQ(numtext::text_of(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(numtext::fixed(29.97, 2), "29.97");
  EXPECT_EQ(numtext::fixed(0.5, 6), "0.500000");
  // Compared for exact equality, not nearness: the text must carry enough digits to identify the
  // double, as 1.0 / 3 needs.
  for (double v : {0.1, 1.0 / 3, 29.97, 1e-300, 123456789.125, -2.5e17, 3e-5, 9.999999999999998e15})
    EXPECT_EQ(numtext::parse_real(numtext::text_of(v)).value, v) << numtext::text_of(v);
}

TEST_P(NumbersInLocale, RefusalsNameTheText) {
  // The hint about the separator appears for the text with a comma; "25abc" below gets the plain
  // sentence.
  EXPECT_EQ(numtext::refusal("29,97", numtext::parse_real("29,97").why),
            "'29,97' is not a number, the decimal separator is '.'");
  EXPECT_EQ(numtext::refusal("25abc", numtext::parse_real("25abc").why), "'25abc' is not a number");
  EXPECT_EQ(numtext::refusal("1e999", numtext::parse_real("1e999").why), "'1e999' is out of range");
  // The last argument replaces "a number" in the message, and an empty text is named in words
  // because quotes around nothing would tell the reader little.
  EXPECT_EQ(numtext::refusal("", numtext::fault::not_a_number, "an integer"), "an empty text is not an integer");
}

#ifdef _WIN32
constexpr const char* kDecimalComma = "German_Germany.1252";
#else
constexpr const char* kDecimalComma = "de_DE.UTF-8";
#endif
// gtest allows only letters, digits and underscores in a parameter name, so "de_DE.UTF-8" cannot
// serve as one. The index picks the label, which ties it to the order of the Values.
INSTANTIATE_TEST_SUITE_P(Locales, NumbersInLocale, ::testing::Values("C", kDecimalComma),
                         [](const auto& info) { return std::string(info.index == 0 ? "C" : "de_DE"); });

}  // namespace
