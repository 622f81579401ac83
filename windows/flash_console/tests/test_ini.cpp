// The INI reader: its rules, and the same keys and values as libiniparser on well-formed files.
#include <gtest/gtest.h>

#include "fake_card.hpp"
#include "flash_console/ini.hpp"

#ifdef FLASH_HAVE_INIPARSER
extern "C" {
#include <iniparser.h>
}
#endif

namespace flash_console {
namespace {

struct IniCase {
  const char* name;
  const char* text;
  bool loads;
};

const IniCase kIniCases[] = {
    {"plain", "[Header]\nProductID = 386\nFpgaPart = Versal\n", true},
    {"case_folded", "[HEADER]\nProductId=0x182\n[golden]\nFILEPATH = a.bin\n", true},
    {"comments", "# top\n; also\n[Header]\n  # indented\nMultiBoot = Yes ; trailing\nFpgaPart=Xilinx#x\n", true},
    {"double_quotes", "[S]\nPath = \"C:\\fw;1#2.bin\"\nEmpty = \"\"\n", true},
    {"single_quotes", "[S]\nPath = 'a b = c'\nEmpty = ''\n", true},
    {"unterminated_quote", "[S]\nPath = \"abc\n", true},
    {"empty_values", "[S]\nA =\nB = ;c\nC=#\n", true},
    {"crlf_and_blanks", "[S]\r\n\r\nA = 1\r\n   \r\nB= two words \r\n", true},
    {"duplicate_key_last_wins", "[S]\nA = 1\nA = 2\n", true},
    {"reopened_section", "[S]\nA = 1\n[T]\nB = 2\n[S]\nC = 3\n", true},
    {"key_outside_section", "A = 1\n[S]\nB = 2\n", true},
    {"equals_in_value", "[S]\nA = x=y\n", true},
    {"continuation", "[S]\nA = one\\\ntwo\n", true},
    {"section_spaces", "[ Update ]\nOffset = 0x200000\n", true},
    {"no_equals", "[S]\nA 1\n", false},
    {"empty_key", "[S]\n= 1\n", false},
    {"empty_section_name", "[]\nA = 1\n", true},
    {"open_bracket", "[S\nA = 1\n", false},
};

class IniTable : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniTable, MatchesLibiniparser) {
  const IniCase& c = GetParam();
  std::string error;
  const auto ours = IniFile::parse(c.text, &error);
  ASSERT_EQ(ours.has_value(), c.loads) << error;
  if (!c.loads) {
    EXPECT_FALSE(error.empty());
  }
#ifdef FLASH_HAVE_INIPARSER
  test::TempDir dir;
  const std::string path = dir.file("case.ini", std::string(c.text));
  // libiniparser reports syntax errors on stderr; the verdict is what counts here.
  dictionary* d = iniparser_load(path.c_str());
  ASSERT_EQ(d != nullptr, c.loads);
  if (!d) return;
  std::map<std::string, std::string> theirs;
  for (ssize_t i = 0; i < d->size; ++i) {
    if (d->key[i] && d->val[i]) theirs[d->key[i]] = d->val[i];
  }
  iniparser_freedict(d);
  EXPECT_EQ(ours->entries(), theirs);
#else
  GTEST_SKIP() << "libiniparser-dev is not installed";
#endif
}

INSTANTIATE_TEST_SUITE_P(Ini, IniTable, ::testing::ValuesIn(kIniCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Ini, LooksUpWithoutRegardToCase) {
  const auto ini = IniFile::parse("[Golden]\nFilePath = G.bin\n");
  ASSERT_TRUE(ini);
  ASSERT_NE(ini->get("GOLDEN:filepath"), nullptr);
  EXPECT_EQ(*ini->get("golden:FILEPATH"), "G.bin");  // values keep their case
  EXPECT_EQ(ini->get("Golden:Offset"), nullptr);
  EXPECT_EQ(ini->get("FilePath"), nullptr);
}

// What Windows editors save: a UTF-8 byte order mark, CRLF or CR-only line ends. The keys and values
// are those of the same file with LF ends (libiniparser takes neither, so it is not asked).
TEST(Ini, ByteOrderMarkAndAnyLineEnd) {
  const std::string lf = "[Header]\nProductID = 386\n\n[Update]\nFilePath = f\xC3\xBC.bin\nOffset = 0x200000\n";
  const auto expected = IniFile::parse(lf);
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->entries().size(), 3u);
  auto with_ends = [&](const std::string& end) {
    std::string t;
    for (char ch : lf) t += ch == '\n' ? end : std::string(1, ch);
    return t;
  };
  const std::string bom = "\xEF\xBB\xBF";
  for (const std::string& text : {bom + lf, with_ends("\r\n"), bom + with_ends("\r\n"), with_ends("\r"),
                                  bom + with_ends("\r"), with_ends("\r") + "\n"}) {
    std::string error;
    const auto ini = IniFile::parse(text, &error);
    ASSERT_TRUE(ini) << error;
    EXPECT_EQ(ini->entries(), expected->entries());
  }
  // A mark anywhere but first is text like any other: a line that is no key fails.
  std::string error;
  EXPECT_FALSE(IniFile::parse("[S]\n" + bom + "A\n", &error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  // Line numbers count CRLF once and CR alone once.
  EXPECT_FALSE(IniFile::parse("[S]\r\nA = 1\rB\r\n", &error));
  EXPECT_NE(error.find("line 3"), std::string::npos) << error;
}

// UTF-16 as Notepad saves "Unicode" (little-endian) and "Unicode big endian", with its byte order
// mark, read as the same keys and values as the UTF-8 file; characters beyond the BMP (a pair of
// surrogates) included. Other encodings are refused with the encoding named.
std::string utf16(const std::u16string& text, bool big_endian) {
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

TEST(Ini, Utf16WithByteOrderMark) {
  const std::u16string text =
      u"[Header]\r\nProductID = 386\r\n[Update]\r\nFilePath = f\u00fcr \u56fa\u4ef6 \U0001F600.bin\r\n";
  const auto expected = IniFile::parse(
      "[Header]\nProductID = 386\n[Update]\nFilePath = f\xC3\xBCr \xE5\x9B\xBA\xE4\xBB\xB6 "
      "\xF0\x9F\x98\x80.bin\n");
  ASSERT_TRUE(expected);
  for (bool big : {false, true}) {
    std::string error;
    const auto ini = IniFile::parse(utf16(text, big), &error);
    ASSERT_TRUE(ini) << big << ": " << error;
    EXPECT_EQ(ini->entries(), expected->entries()) << big;
  }
  struct Refused {
    std::string bytes;
    const char* says;
  };
  const Refused refused[] = {
      {std::string("\xFF\xFE\0\0[\0\0\0", 8), "the file is UTF-32 (little-endian) text: save it as UTF-8 or UTF-16"},
      {std::string("\0\0\xFE\xFF\0\0\0[", 8), "the file is UTF-32 (big-endian) text: save it as UTF-8 or UTF-16"},
      {utf16(u"[S]\nA = 1\n", false) + "x", "the file is UTF-16 (little-endian) text that ends in half a character"},
      {utf16(u"[S]\nA = \xD800 \n", true),
       "the file is UTF-16 (big-endian) text with a broken character (an unpaired surrogate) at byte 19"},
      {std::string("[\0S\0]\0", 6),
       "the file holds a NUL byte at byte 2 (UTF-16 without its byte order mark?), which is no INI text: save it as "
       "UTF-8 or UTF-16"},
  };
  for (const auto& r : refused) {
    std::string error;
    EXPECT_FALSE(IniFile::parse(r.bytes, &error)) << r.says;
    EXPECT_EQ(error, r.says);
  }
}

TEST(Ini, MissingFileFails) {
  std::string error;
  EXPECT_FALSE(IniFile::load("/nonexistent/flash.ini", &error));
  EXPECT_NE(error.find("cannot open"), std::string::npos);
}

struct NumberCase {
  const char* text;
  std::optional<int64_t> value;
};

TEST(Ini, NumbersWithBasePrefix) {
  const NumberCase cases[] = {
      {"0", 0},
      {"386", 386},
      {"0x182", 0x182},
      {"0X1f", 0x1F},
      {"010", 8},
      {"-1", -1},
      {"0xFFFFFFFF", 0xFFFFFFFFll},
      {"1M", std::nullopt},
      {"0x", std::nullopt},
      {"08", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x1g", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"+5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_number(c.text), c.value) << "'" << c.text << "'";
#ifdef FLASH_HAVE_INIPARSER
  // Where ours gives a number, libiniparser reads the same one (it also takes "1M" as 1, which
  // ours refuses).
  for (const auto& c : cases) {
    if (!c.value) continue;
    test::TempDir dir;
    dictionary* d = iniparser_load(dir.file("n.ini", std::string("[s]\nk = ") + c.text + "\n").c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(iniparser_getlongint(d, "s:k", 12345), *c.value) << c.text;
    iniparser_freedict(d);
  }
#endif
}

TEST(Ini, BooleansByFirstCharacter) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"1", true},
      {"T", true},
      {"true", true},
      {"Yes", true},
      {"y", true},
      {"0", false},
      {"F", false},
      {"no", false},
      {"N", false},
      {"false", false},
      {"maybe", std::nullopt},
      {"", std::nullopt},
      {"2", std::nullopt},
      {" yes", std::nullopt},
  };
  for (const auto& [text, value] : cases) {
    EXPECT_EQ(parse_boolean(text), value) << "'" << text << "'";
#ifdef FLASH_HAVE_INIPARSER
    if (!*text || *text == ' ') continue;
    test::TempDir dir;
    dictionary* d = iniparser_load(dir.file("b.ini", std::string("[s]\nk = ") + text + "\n").c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(iniparser_getboolean(d, "s:k", -1), value ? int(*value) : -1) << text;
    iniparser_freedict(d);
#endif
  }
}

}  // namespace
}  // namespace flash_console
