// Names through the text library: folding under "C" and a Turkish locale (tr_TR.UTF-8, which
// scripts/install-deps.sh makes, or code page 1254 under wine; skipped with the reason where it is
// absent), conversions with their errors, and names that look alike told apart.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>
#include <vector>

#include "text/text.hpp"

namespace {

// Checks the text functions against tables of input and expected output. The folding tests run
// once for each locale given at the suite's instantiation; the fixture sets it before a test and
// puts "C" back afterwards, because the locale belongs to the whole process and would leak into
// later tests. The conversion tests hold the strict result, the wording of the error and the lossy
// result side by side. The name tests check both whether two names count as alike and how a list
// shows them.
class FoldingInLocale : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // setlocale returns null when the system lacks the locale. A skip raised in SetUp also keeps
    // the test body from running, so a missing locale never shows up as a failed expectation.
    if (!std::setlocale(LC_ALL, GetParam()))
      GTEST_SKIP() << "the locale " << GetParam() << " is not installed (scripts/install-deps.sh makes tr_TR.UTF-8)";
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

struct extension_case {
  const char* name;
  const char* extension;
  bool matches;
};

TEST_P(FoldingInLocale, ExtensionsMatchInAnyCase) {
  const extension_case cases[] = {
      {"y0001.TIF", ".tif", true},
      {"y0001.TIFF", ".tiff", true},
      {"shot.PIC", ".pic", true},
      {"raw.MRD", ".mrd", true},
      {"clip.H265", ".h265", true},
      {"clip.HEVC", ".hevc", true},
      {"clip.MoV", ".mov", true},
      {"x.tif", ".tiff", false},
      {"x.tiff", ".tif", false},
      {"tif", ".tif", false},
      {"", ".tif", false},
      {"x.T\xC4\xB0"
       "F",
       ".tif", false},  // İ
      {"x.t\xC4\xB1"
       "f",
       ".tif", false},                                            // dotless ı
      {"x.\xEF\xBC\xB4\xEF\xBC\xA9\xEF\xBC\xA6", ".tif", false},  // full-width ＴＩＦ
  };
  for (const extension_case& c : cases)
    EXPECT_EQ(txt::has_extension_ci(c.name, c.extension), c.matches) << c.name << " " << c.extension;
  // char16_t names go through an overload of their own, so it is checked here for a match and a
  // mismatch.
  EXPECT_TRUE(txt::has_extension_ci(u"CLIP.HEVC", u".hevc"));
  EXPECT_FALSE(txt::has_extension_ci(u"clip.mp4", u".hevc"));
}

TEST_P(FoldingInLocale, OnlyAsciiLettersChangeCase) {
#ifndef _WIN32
  // The parameter is a const char*; wrapping it in std::string compares the text and not the
  // addresses.
  if (std::string(GetParam()) != "C") {
    // The locale is in effect: glibc's folding leaves 'I' and 'i' as they are (wine's runtime
    // folds them as in English, so the win lane runs the rows without this witness).
    EXPECT_EQ(std::tolower('I'), 'I');
    EXPECT_EQ(std::toupper('i'), 'i');
  }
#endif
  EXPECT_EQ(txt::ascii_lower("FILE:///TMP/X.ZIP"), "file:///tmp/x.zip");
  EXPECT_EQ(txt::ascii_lower("I"), "i");                // tolower('I') is 'I' in Turkish: not here
  EXPECT_EQ(txt::ascii_upper("i"), "I");                // toupper('i') is not 'I' in Turkish
  EXPECT_EQ(txt::ascii_lower("\xC4\xB0"), "\xC4\xB0");  // İ is not ASCII: its bytes stay
  EXPECT_EQ(txt::ascii_upper("\xC4\xB1"), "\xC4\xB1");  // nor ı
  EXPECT_EQ(txt::ascii_lower("\xC3\x89"), "\xC3\x89");  // É
  EXPECT_TRUE(txt::iequals_ascii("ZIP", "zip"));
  EXPECT_TRUE(txt::iequals_ascii("Local:", "LOCAL:"));
  // The dotted capital takes two bytes, so the sizes are 6 and 5 and the comparison ends before
  // any letter is folded.
  EXPECT_FALSE(txt::iequals_ascii("F\xC4\xB0LE:", "file:"));
  EXPECT_FALSE(txt::iequals_ascii("zip", "zi"));
  EXPECT_TRUE(txt::istarts_with_ascii("FILE:///x.xml", "file:"));
  // A text shorter than the prefix has to give false, although all of its letters agree with the
  // start of the prefix.
  EXPECT_FALSE(txt::istarts_with_ascii("FIL", "file:"));
  EXPECT_EQ(txt::hex_digit_value('F'), 15);
  EXPECT_EQ(txt::hex_digit_value('a'), 10);
  EXPECT_EQ(txt::hex_digit_value('9'), 9);
  // The first letter past the hex digits; 'I' below checks a capital that is folded first and
  // still lies out of range.
  EXPECT_EQ(txt::hex_digit_value('g'), -1);
  EXPECT_EQ(txt::hex_digit_value('I'), -1);
}

// A Turkish locale: tr_TR.UTF-8 natively, code page 1254 in the win lane.
#ifdef _WIN32
constexpr const char* k_turkish = "Turkish_Turkey.1254";
#else
constexpr const char* k_turkish = "tr_TR.UTF-8";
#endif
// The lambda gives the runs the names C and Turkish, because googletest does not accept the dot
// and hyphen of "tr_TR.UTF-8" in a test name.
INSTANTIATE_TEST_SUITE_P(Locales, FoldingInLocale, ::testing::Values("C", k_turkish),
                         [](const auto& info) { return std::string(info.param[0] == 'C' ? "C" : "Turkish"); });

// The texts are string objects that carry their length, so the "nul" row can hold a zero byte in
// the middle; a plain pointer would end there.
struct utf_case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf, ConvertsBothWays) {
  const utf_case cases[] = {
      {"ascii", "cedar_2.0.bin", u"cedar_2.0.bin"},
      {"latin1", "caf\xC3\xA9", u"caf\u00E9"},
      {"turkish", "\xC4\xB0stanbul \xC4\xB1", u"\u0130stanbul \u0131"},
      {"zero-width",
       "a\xE2\x80\x8B"
       "b",
       u"a\u200Bb"},
      {"cjk", "\xE5\x8A\xA0\xE8\xBD\xBD", u"\u52A0\u8F7D"},
      {"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"empty", "", u""},
      {"nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  // Each direction starts from the table and not from the other's result, so two errors that
  // cancel out would still be seen.
  for (const utf_case& c : cases) {
    std::string error;
    const auto wide = txt::utf8_to_utf16(c.utf8, &error);
    // ASSERT leaves the test at once, which the next line needs: it dereferences the optional.
    ASSERT_TRUE(wide) << c.name << ": " << error;
    EXPECT_EQ(*wide, c.utf16) << c.name;
    const auto back = txt::utf16_to_utf8(c.utf16, &error);
    ASSERT_TRUE(back) << c.name << ": " << error;
    EXPECT_EQ(*back, c.utf8) << c.name;
  }
}

// `error` is the whole message, so the byte and the offset it reports are checked along with the
// words.
struct bad_utf8 {
  std::string bytes;
  const char* error;
  const char* lossy;  // as the lossy conversion gives it back in UTF-8
};

TEST(Utf, BadUtf8IsRefusedWithWhereAndWhat) {
  // The number of EF BF BD groups in the last column fixes how many bytes one fault uses up. E2 80
  // cut short by "a" gives one for both bytes, while the overlong C0 AF gives two and the four
  // bytes past U+10FFFF give four.
  const bad_utf8 cases[] = {
      {"a\xFF"
       "b",
       "the text is not UTF-8 (byte 0xFF at offset 1)",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "the text is not UTF-8 (byte 0xC3 at offset 0)", "\xEF\xBF\xBD"},                  // cut short
      {"\xC0\xAF", "the text is not UTF-8 (byte 0xC0 at offset 0)", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"x\xED\xA0\x80", "the text is not UTF-8 (byte 0xED at offset 1)",  // an encoded surrogate
       "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "the text is not UTF-8 (byte 0xF4 at offset 0)",  // past U+10FFFF
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x80"
       "a",
       "the text is not UTF-8 (byte 0xE2 at offset 0)",
       "\xEF\xBF\xBD"
       "a"},
  };
  for (const bad_utf8& c : cases) {
    std::string error;
    EXPECT_FALSE(txt::utf8_to_utf16(c.bytes, &error)) << c.error;
    EXPECT_EQ(error, c.error);
    // Going back to UTF-8 lets the table hold plain bytes. The way back adds no replacements of
    // its own, since the lossy UTF-16 holds no lone surrogates.
    EXPECT_EQ(txt::utf16_to_utf8_lossy(txt::utf8_to_utf16_lossy(c.bytes)), c.lossy) << c.error;
    EXPECT_NE(txt::utf8_fault(c.bytes), std::string::npos) << c.error;
  }
  EXPECT_EQ(txt::utf8_fault("caf\xC3\xA9"), std::string::npos);
}

TEST(Utf, LoneSurrogatesAreRefused) {
  struct {
    std::u16string units;
    const char* error;
  } cases[] = {
      {std::u16string(1, char16_t(0xD800)), "the text is not UTF-16 (a lone surrogate U+D800 at unit 0)"},
      {u"ab" + std::u16string(1, char16_t(0xDC00)), "the text is not UTF-16 (a lone surrogate U+DC00 at unit 2)"},
      {std::u16string{char16_t(0xD83D), u'x'}, "the text is not UTF-16 (a lone surrogate U+D83D at unit 0)"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(txt::utf16_to_utf8(c.units, &error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(txt::utf8_fault(txt::utf16_to_utf8_lossy(c.units)), std::string::npos);  // U+FFFD, not CESU bytes
  }
}

TEST(Utf, EncoderWritesEveryLengthAndReplacesNonCharacters) {
  // The rows sit on both sides of each change of length (7F and 80, 7FF and 800, FFFF and 10000),
  // then come the highest code point, a surrogate and the first value past the range.
  struct {
    char32_t c;
    std::string bytes;
  } cases[] = {{U'A', "A"},
               {0x7F, "\x7F"},
               {0x80, "\xC2\x80"},
               {0x7FF, "\xDF\xBF"},
               {0x800, "\xE0\xA0\x80"},
               {0xFFFF, "\xEF\xBF\xBF"},
               {0x10000, "\xF0\x90\x80\x80"},
               {0x10FFFF, "\xF4\x8F\xBF\xBF"},
               {0xD800, "\xEF\xBF\xBD"},
               {0x110000, "\xEF\xBF\xBD"}};
  for (const auto& c : cases) {
    std::string out;
    txt::append_utf8(out, c.c);
    EXPECT_EQ(out, c.bytes) << std::hex << static_cast<unsigned>(c.c);
    std::size_t pos = 0;
    char32_t back = 0;
    ASSERT_TRUE(txt::decode_utf8(out, pos, back));
    EXPECT_EQ(pos, out.size());
    // The two replaced inputs read back as U+FFFD and not as the value in the row, so the round
    // trip is compared only for the others.
    if (c.bytes != "\xEF\xBF\xBD") {
      EXPECT_EQ(back, c.c);
    }
  }
}

struct name_row {
  const char* what;
  std::string a, b;
  bool alike;
  const char* visible_a;
  const char* visible_b;
};

// The table of names: what a person reads, and what the library shows of each.
TEST(Names, LookAlikesAreFoundAndShownApart) {
  const name_row rows[] = {
      {"zero-width space", "cedar_2.0.bin", "cedar_2.0\xE2\x80\x8B.bin", true, "cedar_2.0.bin",
       "cedar_2.0\\u{200B}.bin"},
      {"zero-width joiner", "cedar",
       "ced\xE2\x80\x8D"
       "ar",
       true, "cedar", "ced\\u{200D}ar"},
      {"word joiner", "cedar",
       "\xE2\x81\xA0"
       "cedar",
       true, "cedar", "\\u{2060}cedar"},
      {"byte order mark", "cedar.bin",
       "\xEF\xBB\xBF"
       "cedar.bin",
       true, "cedar.bin", "\\u{FEFF}cedar.bin"},
      {"soft hyphen", "cedar",
       "ce\xC2\xAD"
       "dar",
       true, "cedar", "ce\\u{AD}dar"},
      {"e acute composed and decomposed", "caf\xC3\xA9.bin", "cafe\xCC\x81.bin", true, "caf\\u{E9}.bin",
       "cafe\\u{301}.bin"},
      {"capital I with dot composed and decomposed", "\xC4\xB0zmir", "I\xCC\x87zmir", true, "\\u{130}zmir",
       "I\\u{307}zmir"},
      {"dotted and dotless i", "\xC4\xB1zmir", "izmir", false, "\xC4\xB1zmir", "izmir"},
      {"capital I with dot and plain I", "\xC4\xB0zmir", "Izmir", false, "\xC4\xB0zmir", "Izmir"},
      {"full-width letters",
       "\xEF\xBC\xA1"
       "B",
       "AB", false,
       "\xEF\xBC\xA1"
       "B",
       "AB"},
      {"two marks on one letter", "e\xCC\x81\xCC\x81", "\xC3\xA9\xCC\x81", true, "e\\u{301}\\u{301}",
       "\\u{E9}\\u{301}"},
      {"case", "CEDAR.BIN", "cedar.bin", false, "CEDAR.BIN", "cedar.bin"},
      {"line break and escape text", "a\nb", "a\\nb", false, "a\\x0Ab", "a\\\\nb"},
      {"tab and DEL", "a\tb",
       "a\x7F"
       "b",
       false, "a\\x09b", "a\\x7Fb"},
      {"not UTF-8", "a\xFF", "a\xFE", false, "a\\xFF", "a\\xFE"},
      {"C1 control", "a\xC2\x85", "a", false, "a\\u{85}", "a"},
      {"line separator",
       "a\xE2\x80\xA8"
       "b",
       "ab", false, "a\\u{2028}b", "ab"},
  };
  for (const name_row& r : rows) {
    EXPECT_EQ(txt::looks_alike(r.a, r.b), r.alike) << r.what;
    const std::vector<std::string> shown = txt::shown_apart({r.a, r.b});
    EXPECT_EQ(shown[0], r.visible_a) << r.what;
    EXPECT_EQ(shown[1], r.visible_b) << r.what;
    // Different bytes alone are not enough, as the names in many rows differ in bytes and still
    // look alike; the next check asks that the shown forms have different reading keys too.
    EXPECT_NE(shown[0], shown[1]) << r.what;
    EXPECT_FALSE(txt::looks_alike(shown[0], shown[1])) << r.what;
  }
}

TEST(Names, VisibleTextIsOneLineAndReadsBackUnchanged) {
  EXPECT_EQ(txt::visible("plain name_1.bin"), "plain name_1.bin");
  EXPECT_EQ(txt::visible("caf\xC3\xA9 \xE5\x8A\xA0"), "caf\xC3\xA9 \xE5\x8A\xA0");  // drawn characters stay
  EXPECT_EQ(txt::visible("\\x0A"), "\\\\x0A");  // a name that holds the escape text is not read as one
  // The length is given because a string built from the bare literal would stop at the zero byte.
  EXPECT_EQ(txt::visible(std::string("a\0b", 3)), "a\\x00b");
  EXPECT_EQ(txt::visible("\xE2\x80\x8B\xE2\x80\x8C\xE2\x80\x8D\xE2\x81\xA0\xEF\xBB\xBF\xC2\xAD"),
            "\\u{200B}\\u{200C}\\u{200D}\\u{2060}\\u{FEFF}\\u{AD}");
  EXPECT_EQ(txt::visible("\xEF\xBF\xBD"), "\xEF\xBF\xBD");  // a real U+FFFD is a character
  // A line feed, a carriage return and the escape character that starts terminal sequences must
  // all be gone from the result, whatever they were turned into.
  for (const char* name : {"a\nb", "x\r\n", "\x1B[2J"})
    EXPECT_EQ(txt::visible(name).find_first_of("\r\n\x1B"), std::string::npos) << name;
}

TEST(Names, ListsKeepTheirOrderAndRepeatedNamesStayPlain) {
  // The two accented names are apart in the list, at 1 and 3, and are rewritten in their places.
  // The two "a.bin" share a key as well, but they are the same name, so they are left plain.
  const std::vector<std::string> names = {"b.bin", "caf\xC3\xA9.bin", "a.bin", "cafe\xCC\x81.bin", "a.bin"};
  const std::vector<std::string> shown = txt::shown_apart(names);
  const std::vector<std::string> expected = {"b.bin", "caf\\u{E9}.bin", "a.bin", "cafe\\u{301}.bin", "a.bin"};
  EXPECT_EQ(shown, expected);
}

}  // namespace
