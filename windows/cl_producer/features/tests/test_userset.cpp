// User-set files: the save walk, the loader and its application rules, the parser, the entry buffers.
#include <gtest/gtest.h>

#include <card_lock/card_lock.hpp>
#include <fileout/fileout.hpp>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "cl_features/module_features.hpp"
#include "cl_features/userset.hpp"
#include "register_file.hpp"
#include "temp_folder.hpp"

using namespace clwin;
using clwin_test::fixture_map;
using clwin_test::read_file;
using clwin_test::temp_folder;
using clwin_test::write_file;

namespace {

// Saves, loads and parses user-set text files against a fixture node map whose registers lie in
// plain memory. Most tests put values into registers, run a save or a load, and then compare the
// registers, the returned entries or the file text; the parser test needs no map at all. Console
// and log lines are caught in two globals that the fixture clears before each of its tests. A
// register put straight through the port bypasses the node map, so tests call _InvalidateNodes
// where a node might still answer with an older value.
std::vector<std::string> g_log;
// The level goes in front of the text, so a message of level 3 that begins with "[ini]" is stored
// as "3 [ini] ...".
void capture_log(unsigned level, const char* text) { g_log.push_back(std::to_string(level) + " " + text); }
std::vector<std::string> g_console;
void capture_console(const char* text) { g_console.emplace_back(text); }

// The start that a save writes and that the load tests put before their own entries. It leaves the
// brace open, so a complete file still needs the closing one after the last entry.
const char* kHeader = "{\n\"saver\":\"vantix_1_0\" ,\n";

// Members are built in the order they are declared, and two depend on that: module is made from
// features, and file asks folder for its path. Moving either above the member it uses would read
// an object that does not exist yet.
class Userset : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    g_console.clear();
    set_feature_output(capture_console, capture_log);
    features.attach(f.map(), &handle);
  }
  // The hooks are set through a free function and not on an object of the fixture, so they are
  // taken off again here before another test runs.
  void TearDown() override { set_feature_output(nullptr, nullptr); }

  // Each call overwrites the same file and loads it under the same handle, so a second call within
  // one test meets the buffer that the first one left. Both output pointers may stay null when a
  // test looks only at the registers.
  gc_error load_text(const std::string& text, userset_entry** entries = nullptr, std::uint32_t* count = nullptr) {
    write_file(file, text);
    return userset_load(module, &handle, &buffers, file.wstring().c_str(), entries, count);
  }
  // Starts at -1 so that a failed read is not mistaken for a register holding 0. A failure is
  // reported with the feature name and the test goes on.
  std::int64_t integer(const char* name) {
    std::int64_t v = -1;
    EXPECT_EQ(features.get_integer(name, &v), 0) << name;
    return v;
  }

  // Only the address counts: it is the key under which the buffers keep this module's entries.
  int handle = 0;
  fixture_map f{"userset.xml"};
  module_features features;
  module_features_userset module{features};
  userset_buffers buffers;
  temp_folder folder;
  std::filesystem::path file = folder.file("set.txt");
};

TEST_F(Userset, SaveWritesEveryReadWriteValueInWalkOrder) {
  f.port.put<std::int32_t>(0x4, -42);
  f.port.put<std::int32_t>(0x8, 1);
  f.port.put<double>(0x10, 2.5);
  // Six bytes are the five letters and the closing zero, which the string needs to end where it
  // should.
  std::memcpy(f.port.memory.data() + 0x20, "front", 6);
  f.port.put<std::int32_t>(0x60, 1);
  f.port.put<std::int32_t>(0x68, 77);
  // 0x84 and 0x88 hold the configuration of devices 0 and 1, 0x8C and 0x90 their tags. The
  // expected text therefore pairs 10 with 20 and 11 with 21. The lone tag after the pairs shows 21
  // again, the value of the selector position used last.
  f.port.put<std::int32_t>(0x84, 10);
  f.port.put<std::int32_t>(0x88, 11);
  f.port.put<std::int32_t>(0x8C, 20);
  f.port.put<std::int32_t>(0x90, 21);
  // Floats come out with six decimals, so 2.5 reads 2.500000, and enumerations are saved by entry
  // name. Counter, which a load refuses as not writable, does not appear in the expected text.
  ASSERT_EQ(userset_save(module, file.wstring().c_str()), 0);
  EXPECT_EQ(read_file(file), std::string(kHeader) +
                                 "\"Lock\":0 ,\n"
                                 "\"Gain\":-42 ,\n"
                                 "\"Enabled\":1 ,\n"
                                 "\"Exposure\":2.500000 ,\n"
                                 "\"Label\":\"front\" ,\n"
                                 "\"Mode\":\"Continuous\" ,\n"
                                 "\"ConnectionConfig\":77 ,\n"
                                 // one selector value, configuration and following node per device
                                 "\"DeviceSelector\":0 ,\n\"ZarEvarConfiguration\":10 ,\n\"DeviceTag\":20 ,\n"
                                 "\"DeviceSelector\":1 ,\n\"ZarEvarConfiguration\":11 ,\n\"DeviceTag\":21 ,\n"
                                 "\"DeviceTag\":21 ,\n"
                                 "}");
}

// A consumer that switched to a decimal-comma locale (as Qt programs and many MFC programs do)
// writes and reads the same file: the parser takes "2.500000" only.
TEST_F(Userset, ADecimalCommaLocaleWritesTheSameFile) {
#ifdef _WIN32
  const char* const decimal_comma = "German_Germany.1252";
#else
  const char* const decimal_comma = "de_DE.UTF-8";
#endif
  // setlocale answers null and changes nothing when the locale is missing, so the skip has nothing
  // to restore.
  if (!std::setlocale(LC_ALL, decimal_comma))
    GTEST_SKIP() << "the locale " << decimal_comma << " is not installed (scripts/install-deps.sh makes de_DE.UTF-8)";
  f.port.put<double>(0x10, 2.5);
  // The two results are kept and tested only after the "C" locale is back. An ASSERT that failed
  // in between would leave the function early, and the tests after it would run with a decimal
  // comma.
  const gc_error saved = userset_save(module, file.wstring().c_str());
  // Puts another value in the register, so that the 2.5 expected at the end can only come from the
  // file.
  f.port.put<double>(0x10, 1);
  f.ref._InvalidateNodes();
  userset_entry* entries = nullptr;
  std::uint32_t count = 0;
  const gc_error loaded = userset_load(module, &handle, &buffers, file.wstring().c_str(), &entries, &count);
  std::setlocale(LC_ALL, "C");
  ASSERT_EQ(saved, 0);
  EXPECT_NE(read_file(file).find("\"Exposure\":2.500000 ,\n"), std::string::npos) << read_file(file);
  ASSERT_EQ(loaded, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::strcmp(entries[i].name, "Exposure") == 0) {
      EXPECT_EQ(userset_apply(module, entries[i]), 1);
    }
  }
  EXPECT_EQ(f.port.get<double>(0x10), 2.5);
}

TEST_F(Userset, SaveThenLoadRestoresEveryValue) {
  f.port.put<std::int32_t>(0x4, 123);
  f.port.put<double>(0x10, -7.25);
  std::memcpy(f.port.memory.data() + 0x20, "back", 5);
  f.port.put<std::int32_t>(0x84, 10);
  f.port.put<std::int32_t>(0x88, 11);
  ASSERT_EQ(userset_save(module, file.wstring().c_str()), 0);
  const auto saved = f.port.memory;
  // Another module state.
  f.port.put<std::int32_t>(0x4, 5);
  f.port.put<double>(0x10, 1);
  std::memcpy(f.port.memory.data() + 0x20, "other", 6);
  f.port.put<std::int32_t>(0x84, 0);
  f.port.put<std::int32_t>(0x88, 0);
  f.port.put<std::int32_t>(0x80, 0);
  // Without this a node could still answer with its saved value from the cache. The loader does
  // not write a value that is already equal, so the changed register would then stay as it is.
  f.ref._InvalidateNodes();
  userset_entry* entries = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(userset_load(module, &handle, &buffers, file.wstring().c_str(), &entries, &count), 0);
  // Seven single values, two groups of selector, configuration and tag, and the lone tag at the
  // end: 7 + 6 + 1 = 14. The saver line is not counted.
  ASSERT_EQ(count, 14u);
  ASSERT_NE(entries, nullptr);
  EXPECT_STREQ(entries[0].name, "Lock");  // the header entry is overwritten
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(entries[i].result, 0) << entries[i].name;
    // A load never writes this feature, so its read-back is left out. Its result was still
    // required to be 0 just above.
    if (std::strcmp(entries[i].name, "ConnectionConfig") == 0) continue;
    // Every entry now reads back as stored.
    EXPECT_EQ(userset_apply(module, entries[i]), 1) << entries[i].name;
  }
  EXPECT_EQ(f.port.get<std::int32_t>(0x4), 123);
  EXPECT_EQ(f.port.get<double>(0x10), -7.25);
  EXPECT_STREQ(reinterpret_cast<const char*>(f.port.memory.data() + 0x20), "back");
  EXPECT_EQ(f.port.get<std::int32_t>(0x84), 10);
  EXPECT_EQ(f.port.get<std::int32_t>(0x88), 11);
}

// The first entry must be a saver with one of two known texts. A number in its place, another
// first entry, an empty file or a saver text cut off before its quote all turn the file away
// before a feature is written.
TEST_F(Userset, OnlyKnownSaversAreRead) {
  struct row {
    std::string text;
    gc_error rc;
  };
  const row rows[] = {
      {"{\n\"saver\":\"zentrova_1_0\" ,\n\"Gain\":9 ,\n}", 0},
      {"{\n\"saver\":\"vantix_1_0\" ,\n\"Gain\":8 ,\n}", 0},
      {"{\n\"saver\":\"other_1_0\" ,\n\"Gain\":7 ,\n}", ZT_ERR_NOT_CARD_FILE},
      {"{\n\"saver\":1 ,\n\"Gain\":7 ,\n}", ZT_ERR_NOT_CARD_FILE},
      {"{\n\"Gain\":7 ,\n}", ZT_ERR_NOT_CARD_FILE},
      {"", ZT_ERR_NOT_CARD_FILE},
      {"{\n\"saver\":\"vantix_1_0", ZT_ERR_NOT_CARD_FILE},
      {"\x01\x02 binary", ZT_ERR_NOT_CARD_FILE},
  };
  for (const auto& r : rows) {
    f.port.writes = 0;
    // Both outputs start with junk, so the checks below show that a refused load resets them to
    // null and 0 and does not just leave them alone.
    userset_entry* entries = reinterpret_cast<userset_entry*>(&handle);
    std::uint32_t count = 99;
    EXPECT_EQ(load_text(r.text, &entries, &count), r.rc) << r.text;
    if (r.rc != 0) {
      EXPECT_EQ(f.port.writes, 0) << r.text;  // no feature touched
      EXPECT_EQ(entries, nullptr);
      EXPECT_EQ(count, 0u);
    }
  }
  // The accepted rows wrote 9 and then 8. Each refused row that names Gain carries 7, so a 7 here
  // would mean that one of them got through.
  EXPECT_EQ(integer("Gain"), 8);
}

TEST_F(Userset, SyntaxErrorsStopTheLoad) {
  struct row {
    const char* entry;
  };
  // In turn: letters inside a number, a second decimal point, a missing colon, a value that is
  // neither number nor quoted text, a semicolon for the comma, and text after the closing quote.
  const row rows[] = {{"\"Gain\":12x34 ,"}, {"\"Gain\":1.2.3 ,"}, {"\"Gain\" 5 ,"},
                      {"\"Gain\":x ,"},     {"\"Gain\":5 ;"},     {"\"Gain\":\"a\" x"}};
  for (const auto& r : rows) {
    // The broken entry stands between two good ones, so Enabled and Lock show how far the load
    // came. Entries are applied up to the error and are not rolled back.
    const std::string text = std::string(kHeader) + "\"Enabled\":1 ,\n" + r.entry + "\n\"Lock\":1 ,\n}";
    // The row before left Enabled at 1, which would hide a load that stopped too early.
    f.port.put<std::int32_t>(0x8, 0);
    f.ref._InvalidateNodes();
    EXPECT_EQ(load_text(text), ZT_ERR_NOT_CARD_FILE) << r.entry;
    EXPECT_EQ(integer("Enabled"), 1) << r.entry;  // applied before the error
    EXPECT_EQ(integer("Lock"), 0) << r.entry;     // never reached
  }
  // With position 0, rfind can match only at the very start, so this tests the beginning of the
  // line. The rest of it is left open.
  EXPECT_TRUE(g_log.back().rfind("4 [ini] zt_xml_load_file(", 0) == 0) << g_log.back();
}

TEST_F(Userset, AFileOf1030EntriesAppliesTheFirst1024) {
  std::string text = kHeader;
  for (int i = 0; i < 1030; ++i) text += "\"Gain\":" + std::to_string(i) + " ,\n";
  text += "}";
  userset_entry* entries = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(load_text(text, &entries, &count), 0);
  EXPECT_EQ(count, 1024u);
  EXPECT_EQ(std::int64_t{entries[1023].value.i}, 1023);
  // The entries carry 0 to 1029, and the 1024th has the value 1023. Had the last six been applied
  // too, Gain would read 1029.
  EXPECT_EQ(integer("Gain"), 1023);
}

TEST_F(Userset, EntriesSplitAtTheReadBoundaryAreParsedAfterTheNextRead) {
  for (std::size_t shift = 0; shift < 24; ++shift) {
    std::string text = kHeader;
    // Fill so that the Label entry straddles byte 2048 at a different place each time.
    text += "\"Gain\":" + std::string(2048 - 40 - text.size() + shift, '0') + "1 ,\n";
    // The header takes 25 bytes and the Gain entry ends at 2019 + shift, where Label begins.
    // Offset 2048 thus falls on character 29 - shift of the Label entry: the last letter of the
    // text for shift 0, the closing quote of the name for shift 23. Leading zeros do the filling,
    // so Gain is 1 whatever the shift.
    text += "\"Label\":\"crossing the boundary\" ,\n\"Enabled\":1 ,\n}";
    ASSERT_GT(text.size(), 2048u);
    // Clears the text that the previous shift loaded, which would otherwise satisfy the check
    // without any write.
    std::memset(f.port.memory.data() + 0x20, 0, 64);
    f.port.put<std::int32_t>(0x8, 0);
    f.ref._InvalidateNodes();
    userset_entry* entries = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(load_text(text, &entries, &count), 0) << shift;
    EXPECT_EQ(count, 3u) << shift;
    EXPECT_STREQ(entries[1].value.text, "crossing the boundary") << shift;
    EXPECT_STREQ(reinterpret_cast<const char*>(f.port.memory.data() + 0x20), "crossing the boundary") << shift;
    EXPECT_EQ(integer("Gain"), 1);
    EXPECT_EQ(integer("Enabled"), 1);
  }
}

// A run of blanks longer than the read window used to make the loader read 0
// bytes into a full buffer for ever.
TEST_F(Userset, AWindowWithoutAnyEntryFailsInsteadOfLooping) {
  // The parser skips blanks as well as plain letters while it looks for the opening quote of a
  // name. With either filler it keeps answering that no entry is complete, even once the window is
  // full and no further byte fits.
  for (const std::string& filler : {std::string(3000, ' '), std::string(5000, 'x')}) {
    const std::string text = std::string(kHeader) + "\"Gain\":3 ," + filler + "\"Enabled\":1 ,\n}";
    EXPECT_EQ(load_text(text), ZT_ERR_NOT_CARD_FILE);
  }
  // Just under the window still loads.
  const std::string text = std::string(kHeader) + "\"Gain\":3 ," + std::string(1900, ' ') + "\"Enabled\":1 ,\n}";
  // Header 25, Gain entry 10, blanks 1900 and Enabled entry 13 bytes make 1948, so the second
  // entry is complete before byte 2048.
  EXPECT_EQ(load_text(text), 0);
  EXPECT_EQ(integer("Enabled"), 1);
}

// A quote ends a text for the parser. Written as it is, this value would end after "say " and the
// h behind it would be a syntax error, which stops the load and loses the entries that follow. So
// the save drops the one value, logs it and still answers 0.
TEST_F(Userset, AQuoteInsideAValueIsLeftOutOfTheSave) {
  std::memcpy(f.port.memory.data() + 0x20, "say \"hi\"", 9);
  f.port.put<std::int32_t>(0x84, 10);
  ASSERT_EQ(userset_save(module, file.wstring().c_str()), 0);
  const std::string saved = read_file(file);
  EXPECT_EQ(saved.find("Label"), std::string::npos);
  ASSERT_FALSE(g_log.empty());
  EXPECT_EQ(g_log.back(), "3 [ini] Label: value holds a quote, not saved\n");
  // The file stays loadable: entries after the left-out value are applied.
  f.port.put<std::int32_t>(0x84, 0);
  f.ref._InvalidateNodes();
  ASSERT_EQ(userset_load(module, &handle, &buffers, file.wstring().c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(f.port.get<std::int32_t>(0x84), 10);
}

TEST_F(Userset, CommandValuesExecuteTheFeature) {
  // Either word runs the command, which shows as a 1 in register 0x64. The register is zeroed for
  // each word, so the second cannot pass on what the first one wrote.
  for (const char* word : {"zentrova_command", "vantix_command"}) {
    f.port.put<std::int32_t>(0x64, 0);
    ASSERT_EQ(load_text(std::string(kHeader) + "\"Reset\":\"" + word + "\" ,\n}"), 0);
    EXPECT_EQ(f.port.get<std::int32_t>(0x64), 1) << word;
  }
}

TEST_F(Userset, ConnectionConfigIsNeverWrittenAndMakesASecondPass) {
  f.port.put<std::int32_t>(0x68, 5);
  f.port.put<std::int32_t>(0x0, 1);  // Gain locked until the file unlocks it
  f.ref._InvalidateNodes();
  userset_entry* entries = nullptr;
  std::uint32_t count = 0;
  // In the first pass Gain comes up while Lock is still 1 and cannot be set; the last entry then
  // clears Lock. ConnectionConfig in the file brings a second pass, which finds Gain unlocked and
  // writes 44.
  ASSERT_EQ(load_text(std::string(kHeader) + "\"ConnectionConfig\":9 ,\n\"ConnectionConfig\":\"x\" ,\n"
                                             "\"Gain\":44 ,\n\"Lock\":0 ,\n}",
                      &entries, &count),
            0);
  // Neither the 9 nor the ill-typed "x" reaches the register, which keeps its 5.
  EXPECT_EQ(f.port.get<std::int32_t>(0x68), 5);
  EXPECT_EQ(integer("Gain"), 44);   // applied by the second pass
  EXPECT_EQ(entries[2].result, 0);  // the second pass's read-back
}

// One refused entry does not fail the load: it answers 0, each entry carries its own code, and
// Gain after the three refused ones is still applied. Callers have to look at the results to learn
// what was not set.
TEST_F(Userset, AFeatureThatCannotBeSetKeepsItsCode) {
  userset_entry* entries = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(load_text(std::string(kHeader) + "\"Counter\":4 ,\n\"Nope\":1 ,\n\"Mode\":\"Sometimes\" ,\n"
                                             "\"Gain\":2 ,\n}",
                      &entries, &count),
            0);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(entries[0].result, ZT_ERR_NOT_WRITABLE);
  EXPECT_EQ(entries[1].result, ZT_ERR_NOT_FOUND);
  // Mode exists, but "Sometimes" is not one of its entries. That gives a different code from the
  // unknown feature above.
  EXPECT_EQ(entries[2].result, ZT_ERR_NOT_FOUND_BY_GENAPI);
  EXPECT_EQ(entries[3].result, 0);
  EXPECT_EQ(integer("Gain"), 2);
}

// An integer shown in hexadecimal was shown with no "0x" before, and a file may hold that text: it
// loads as it was written, although the same digits typed now are a decimal number.
TEST_F(Userset, HexShownIntegersLoadAsTheFileWroteThem) {
  struct row {
    const char* entry;
    std::uint32_t pixel_code;  // register 0x94 after the load
    const char* label;         // the string Label after the load
  };
  // Quoted digits for PixelCode are read as hexadecimal, with or without "0x" and after a leading
  // blank. An unquoted number is decimal: 17301505 is 0x1080001. The last row leaves PixelCode at
  // its preset 0x5A and must change Label alone.
  const row rows[] = {
      {"\"PixelCode\":\"1080001\"", 0x1080001u, "0x5"},  // the old shown form
      {"\"PixelCode\":\" 1100003\"", 0x1100003u, "0x5"},
      {"\"PixelCode\":\"0x1100003\"", 0x1100003u, "0x5"},
      {"\"PixelCode\":\"ff\"", 0xFFu, "0x5"},
      {"\"PixelCode\":17301505", 0x1080001u, "0x5"},  // what the save writes: the number
      // A string that reads "0x..." keeps the digits it is given.
      {"\"Label\":\"1080001\"", 0x5Au, "1080001"},
  };
  for (const auto& r : rows) {
    f.port.put<std::uint32_t>(0x94, 0x5A);
    // Label starts out with a text that looks like a hexadecimal number. A loader that went by the
    // current text alone would take the digits of the last row for a number too.
    std::memcpy(f.port.memory.data() + 0x20, "0x5", 4);
    f.ref._InvalidateNodes();
    userset_entry* entries = nullptr;
    std::uint32_t count = 0;
    ASSERT_EQ(load_text(std::string(kHeader) + r.entry + " ,\n}", &entries, &count), 0) << r.entry;
    ASSERT_EQ(count, 1u) << r.entry;
    EXPECT_EQ(entries[0].result, 0) << r.entry;
    EXPECT_EQ(userset_apply(module, entries[0]), 1) << r.entry;  // reads back as the file holds it
    EXPECT_EQ(f.port.get<std::uint32_t>(0x94), r.pixel_code) << r.entry;
    EXPECT_STREQ(reinterpret_cast<const char*>(f.port.memory.data() + 0x20), r.label) << r.entry;
  }
  buffers.clear();
}

TEST_F(Userset, FloatsWithinATolerance) {
  // The file holds six decimals, so 1.0000004 would be saved as 1.000000. The two differ by
  // 0.0000004, and without a tolerance loading one's own save would write the rounded value back.
  f.port.put<double>(0x10, 1.0000004);
  f.ref._InvalidateNodes();
  // Set to zero after the put, so that only writes made by the load are counted.
  f.port.writes = 0;
  ASSERT_EQ(load_text(std::string(kHeader) + "\"Exposure\":1.000000 ,\n}"), 0);
  EXPECT_EQ(f.port.writes, 0);  // equal: not written
  ASSERT_EQ(load_text(std::string(kHeader) + "\"Exposure\":-1.5 ,\n}"), 0);
  EXPECT_EQ(f.port.get<double>(0x10), -1.5);
}

// One node more than the 64 that a save takes from a category. It answers an error and does not
// write a shortened set.
TEST(UsersetSave, ACategoryOf65NodesStopsTheSave) {
  fixture_map f{"userset_65.xml"};
  module_features features;
  features.attach(f.map(), nullptr);
  module_features_userset module{features};
  temp_folder folder;
  const auto file = folder.file("big.txt");
  const std::string before = std::string(kHeader) + "\"Exposure\":2.500000 ,\n}";
  write_file(file, before);
  g_console.clear();
  set_feature_output(capture_console, nullptr);
  EXPECT_EQ(userset_save(module, file.wstring().c_str()), GC_ERR_BUFFER_TOO_SMALL);
  set_feature_output(nullptr, nullptr);
  // The save that stopped leaves the user's set as it was, and nothing beside it.
  EXPECT_EQ(read_file(file), before);
  // Counts what the folder holds; the empty braces are the end iterator. Just 1 means that the set
  // is there and no temporary file was left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("")), {}), 1);
  EXPECT_EQ(g_console, std::vector<std::string>{"zt_get_features fail return -1016\n"});
}

TEST_F(Userset, SaveFailures) {
  EXPECT_EQ(userset_save(module, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(userset_save(module, folder.file("no/such/folder/x.txt").wstring().c_str()), GC_ERR_IO);
  EXPECT_EQ(g_console.back(), "save: user set " + folder.file("no/such/folder/x.txt").string() +
                                  " cannot be written: its folder does not exist (" +
                                  folder.file("no/such/folder").string() + ")\n");
  // A feature set that was never attached has no node map, so the save fails as soon as it asks
  // for the feature list.
  module_features none;
  module_features_userset empty{none};
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(userset_save(empty, file.wstring().c_str()), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(g_console.back(), "zt_get_features fail return -1014\n");
  // Nothing half-written is left where there was nothing.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("")), {}), 0);
}

TEST_F(Userset, AFailedSaveLeavesTheSavedSetWhole) {
  f.port.put<double>(0x10, 2.5);
  ASSERT_EQ(userset_save(module, file.wstring().c_str()), 0);
  const std::string saved = read_file(file);
  module_features none;
  module_features_userset empty{none};
  EXPECT_EQ(userset_save(empty, file.wstring().c_str()), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(read_file(file), saved);
  // A later save replaces it whole.
  f.port.put<double>(0x10, -1.5);
  ASSERT_EQ(userset_save(module, file.wstring().c_str()), 0);
  EXPECT_NE(read_file(file).find("\"Exposure\":-1.500000 ,\n"), std::string::npos) << read_file(file);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("")), {}), 1);
}

// A save that cannot be written whole (a full disk, a file system gone read-only) or whose file
// another program is writing says why, answers an error, and leaves the saved set as it was with
// nothing beside it.
TEST_F(Userset, ASaveThatCannotBeWrittenSaysWhyAndKeepsTheSavedSet) {
  struct row {
    fileout::testing::step at;
    int error;  // 0: another program holds the file
    gc_error rc;
    std::string said;  // after "save: "
  };
  const std::string name = file.string();
  // The first row fails while the new text is being written, the second when it is to take the
  // place of the old file, the third because the file is locked. The old set must survive all
  // three, and the message must name the cause.
  const row rows[] = {
      {fileout::testing::step::write, ENOSPC, GC_ERR_IO,
       "user set " + name + " was not written: the disk is full; the old file is kept as it was"},
      {fileout::testing::step::rename, EROFS, GC_ERR_IO,
       "user set " + name + " was not replaced: the file system is read-only; the old file is kept as it was"},
      {fileout::testing::step::write, 0, GC_ERR_RESOURCE_IN_USE, name + " is being written by another program"},
  };
  f.port.put<double>(0x10, 2.5);
  ASSERT_EQ(userset_save(module, file.wstring().c_str()), 0);
  const std::string saved = read_file(file);
  // Exposure now differs from the saved 2.5, so a save that did replace the file would show in the
  // comparison.
  f.port.put<double>(0x10, -1.5);
  for (const row& r : rows) {
    SCOPED_TRACE(r.said);
    // Declared outside the branch so that the lock is still held during the save, and inside the
    // loop so that it ends with this row.
    cardlock::lock other;
    if (r.error)
      fileout::testing::fail_at(r.at, 1, r.error);
    else
      other = cardlock::take(cardlock::file_target(name), 0, cardlock::mode::exclusive);
    EXPECT_EQ(userset_save(module, file.wstring().c_str()), r.rc);
    // Takes the injected failure off again, before the next row or another test writes a file.
    fileout::testing::fail_at(r.at, 0, 0);
    ASSERT_FALSE(g_console.empty());
    // The holder names itself in its note: this program, with its process number.
    EXPECT_EQ(g_console.back().rfind("save: " + r.said + (r.error ? "\n" : " ("), 0), 0u) << g_console.back();
    EXPECT_EQ(read_file(file), saved);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.file("")), {}), 1);
  }
}

TEST_F(Userset, LoadFailuresAndBuffers) {
  EXPECT_EQ(userset_load(module, &handle, &buffers, nullptr, nullptr, nullptr), GC_ERR_INVALID_PARAMETER);
  EXPECT_EQ(userset_load(module, &handle, nullptr, file.wstring().c_str(), nullptr, nullptr), GC_ERR_NOT_INITIALIZED);
  EXPECT_EQ(userset_load(module, &handle, &buffers, folder.file("missing").wstring().c_str(), nullptr, nullptr),
            GC_ERR_IO);
  EXPECT_EQ(buffers.size(), 0u);  // a failed first load keeps no buffer
  userset_entry* first = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(load_text(std::string(kHeader) + "\"Gain\":1 ,\n}", &first, &count), 0);
  EXPECT_EQ(buffers.size(), 1u);
  userset_entry* second = nullptr;
  // A handle has one buffer, so this load fills the block that first already points to. Entries
  // from an earlier load of the same module are overwritten and must be used or copied before.
  ASSERT_EQ(load_text(std::string(kHeader) + "\"Gain\":2 ,\n\"Enabled\":1 ,\n}", &second, &count), 0);
  EXPECT_EQ(second, first);  // reused
  EXPECT_EQ(count, 2u);
  // A failed load over a kept buffer keeps it.
  EXPECT_EQ(load_text("junk", &second, &count), ZT_ERR_NOT_CARD_FILE);
  // The caller gets null after the failure, although the buffer itself stays under its handle, as
  // find shows next.
  EXPECT_EQ(second, nullptr);
  bool present = false;
  EXPECT_EQ(buffers.find(&handle, &present), first);
  EXPECT_TRUE(buffers.release(&handle));
  EXPECT_FALSE(buffers.release(&handle));
  // An entry holding no buffer is dropped.
  buffers.insert(&handle, nullptr);
  // The load that meets the null buffer fails with an I/O error and removes it, so the same load
  // works further down and makes a new one.
  EXPECT_EQ(load_text(std::string(kHeader) + "}"), GC_ERR_IO);
  EXPECT_EQ(g_console.back(), "g_map_ini_buf erase\n");
  EXPECT_EQ(buffers.size(), 0u);
  int other = 0;
  ASSERT_EQ(load_text(std::string(kHeader) + "}"), 0);
  // The same file under another handle gets a buffer of its own, which makes two.
  ASSERT_EQ(userset_load(module, &other, &buffers, file.wstring().c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(buffers.size(), 2u);
  buffers.clear();
  EXPECT_EQ(buffers.size(), 0u);
}

TEST_F(Userset, TruncatedFileKeepsTheCompleteEntries) {
  userset_entry* entries = nullptr;
  std::uint32_t count = 0;
  // The last entry has no comma or brace after its value, so the 1 could be the start of a longer
  // number. It is dropped without an error, and the entries before it count.
  ASSERT_EQ(load_text(std::string(kHeader) + "\"Gain\":6 ,\n\"Enabled\":1", &entries, &count), 0);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(integer("Gain"), 6);
  EXPECT_EQ(integer("Enabled"), 0);
}

TEST(UsersetParser, OneEntry) {
  struct row {
    const char* text;
    // Bytes used up to and including the closing comma or brace; 0 when the text ends before the
    // entry is complete; -1 for a syntax error.
    std::ptrdiff_t used;
    std::int32_t type;
    const char* name;
    const char* value;
  };
  // The first text uses 11 bytes: name 6, colon 1, digits 2, blank 1, comma 1; the newline is left
  // for the next call. A doubled minus still gives a negative number, while a plus sign is an
  // error.
  const row rows[] = {
      {"\"Gain\":12 ,\n", 11, kEntryInteger, "Gain", "12"},
      {"  junk \"Gain\" : -12}", 20, kEntryInteger, "Gain", "-12"},
      {"\"G\":--5,", 8, kEntryInteger, "G", "-5"},
      {"\"F\":1.5 \r\n\t,", 12, kEntryFloat, "F", "1.5"},
      {"\"F\":-0.25,", 10, kEntryFloat, "F", "-0.25"},
      {"\"S\":\"a b:c\" ,", 13, kEntryText, "S", "a b:c"},
      {"\"S\":\"\",", 7, kEntryText, "S", ""},
      {"\"Gain\":12", 0, 0, nullptr, nullptr},
      {"\"Gain\":12 ", 0, 0, nullptr, nullptr},
      {"\"Gai", 0, 0, nullptr, nullptr},
      {"no quote at all", 0, 0, nullptr, nullptr},
      {"\"S\":\"open", 0, 0, nullptr, nullptr},
      {"\"Gain\":12x34 ,", -1, 0, nullptr, nullptr},
      {"\"Gain\":1.2.3 ,", -1, 0, nullptr, nullptr},
      {"\"Gain\";1 ,", -1, 0, nullptr, nullptr},
      {"\"Gain\":+1 ,", -1, 0, nullptr, nullptr},
      {"\"Gain\":1 x", -1, 0, nullptr, nullptr},
  };
  for (const auto& r : rows) {
    userset_entry e{};
    EXPECT_EQ(userset_parse_entry(r.text, std::strlen(r.text), &e), r.used) << r.text;
    // Rows with 0 or -1 have null for name and value, which the comparisons below could not take.
    if (r.used <= 0) continue;
    EXPECT_EQ(e.type, r.type) << r.text;
    EXPECT_STREQ(e.name, r.name);
    if (r.type == kEntryInteger) {
      EXPECT_EQ(std::int64_t{e.value.i}, std::stoll(r.value)) << r.text;
    } else if (r.type == kEntryFloat) {
      // Exact comparison works here because 1.5 and 0.25 have exact binary forms.
      EXPECT_EQ(double{e.value.f}, std::stod(r.value)) << r.text;
    } else {
      EXPECT_STREQ(e.value.text, r.value) << r.text;
    }
  }
  // Names and texts of up to 255 characters.
  userset_entry e{};
  const std::string ok = "\"" + std::string(255, 'n') + "\":\"" + std::string(255, 'v') + "\",";
  EXPECT_EQ(userset_parse_entry(ok.data(), ok.size(), &e), static_cast<std::ptrdiff_t>(ok.size()));
  EXPECT_EQ(std::strlen(e.name), 255u);
  EXPECT_EQ(std::strlen(e.value.text), 255u);
  const std::string long_name = "\"" + std::string(256, 'n') + "\":1,";
  // One character too many is refused as a syntax error; the name is not cut to fit.
  EXPECT_EQ(userset_parse_entry(long_name.data(), long_name.size(), &e), -1);
  const std::string long_text = "\"n\":\"" + std::string(256, 'v') + "\",";
  EXPECT_EQ(userset_parse_entry(long_text.data(), long_text.size(), &e), -1);
}

}  // namespace
