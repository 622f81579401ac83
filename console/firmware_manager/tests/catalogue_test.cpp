// The firmware catalogue on temporary folder trees.
#include "card.hpp"
#include "fwflash_test_util.hpp"

using namespace fwtest;

namespace {

// Has two members, a string and an integer, so a description read in full gives two rows; the
// tests below check info.size() against 2 to tell that a neighbour's description survived.
const std::string kInfo = R"({"name": "x", "version": 3})";

// A std::map iterates in key order, so the expected lists are written sorted and do not depend on
// the order in which the directory walk meets the folders.
std::vector<std::string> keys(const std::map<std::string, fm_info>& m) {
  std::vector<std::string> k;
  for (const auto& [key, v] : m) k.push_back(key);
  return k;
}

std::vector<std::string> stage2_keys(const fm_info& e) {
  std::vector<std::string> k;
  for (const auto& [key, v] : e.stage2s) k.push_back(key);
  return k;
}

}  // namespace

// The _static folder is not listed as a stage-two entry; it sets the version's image path instead.
// No image is written into it here, yet alpha still gets the path, joined from the folder and the
// given file name. A version without _static, like beta, keeps an empty path.
TEST(StageTwoCatalogue, AlphaAndBeta) {
  temp_folder t;
  write_file(t / "alpha/A/firmware_info.dat", kInfo);
  fs::create_directories(t / "alpha/_static");
  write_file(t / "beta/B/firmware_info.dat", kInfo);
  const auto map = fm_stage2_info(t.path, "p_tp1.bin");
  ASSERT_EQ(keys(map), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(map.at("alpha").path, t / "alpha/_static/p_tp1.bin");
  EXPECT_EQ(stage2_keys(map.at("alpha")), std::vector<std::string>{"A"});
  EXPECT_TRUE(map.at("beta").path.empty());
  EXPECT_EQ(stage2_keys(map.at("beta")), std::vector<std::string>{"B"});
  EXPECT_EQ(map.at("beta").stage2s.at("B").path, t / "beta/B");
}

// A broken description costs only its own rows; every folder is still listed.
struct description_case {
  // Also becomes the suffix of the generated test name, so it must be unique and hold only
  // letters, digits and underscores.
  const char* name;
  const char* text;  // nullptr: no file at all; "DIR": a folder
  // Compared whole and in order; an empty inner row stands for a member that is listed without a
  // name or value.
  std::vector<std::vector<std::string>> rows;
  const char* logged;  // message prefix, or nullptr
};

// GoogleTest finds this by argument-dependent lookup and prints the case name where it would
// otherwise dump the struct's bytes.
void PrintTo(const description_case& c, std::ostream* os) { *os << c.name; }

class Description : public testing::TestWithParam<description_case> {};

TEST_P(Description, Rows) {
  const auto& c = GetParam();
  temp_folder t;
  // "a" is visited first in directory order or not: both neighbours must survive either way.
  write_file(t / "v1/a_first/firmware_info.dat", kInfo);
  // Made for every case, so "missing" still has a folder to list, only without a description in
  // it.
  fs::create_directories(t / "v1/m_case");
  if (c.text != nullptr && std::string(c.text) == "DIR")
    fs::create_directories(t / "v1/m_case/firmware_info.dat");
  else if (c.text != nullptr)
    write_file(t / "v1/m_case/firmware_info.dat", c.text);
  write_file(t / "v1/z_last/firmware_info.dat", kInfo);
  write_file(t / "v2/s/firmware_info.dat", kInfo);
  // The result is dropped on purpose: lines logged before the call under test must not satisfy the
  // prefix check below.
  take_log();
  const auto map = fm_stage2_info(t.path, "p_tp1.bin");
  const auto log = take_log();
  ASSERT_EQ(keys(map), (std::vector<std::string>{"v1", "v2"}));
  ASSERT_EQ(stage2_keys(map.at("v1")), (std::vector<std::string>{"a_first", "m_case", "z_last"}));
  EXPECT_EQ(map.at("v1").stage2s.at("m_case").info, c.rows);
  EXPECT_EQ(map.at("v1").stage2s.at("z_last").info.size(), 2u);
  EXPECT_EQ(map.at("v2").stage2s.size(), 1u);
  // Starts true when no message is expected, so such a case passes whatever is logged; its rows
  // alone decide.
  bool found = c.logged == nullptr;
  for (const auto& l : log)
    if (c.logged != nullptr && l.rfind(c.logged, 0) == 0) found = true;
  EXPECT_TRUE(found) << c.name;
}

using R = std::vector<std::vector<std::string>>;
// Integers come out reduced to 32 unsigned bits: -1 gives 4294967295, and 4294967297 (2^32 + 1)
// gives 1. Fractions, booleans, null, arrays and objects each keep an empty row, so the row count
// still matches the member count. The log prefix tells the failures apart: "load " for text that
// is not strict JSON, "parse " for valid JSON whose root is not an object, "no description " when
// there is no regular file to read.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Description,
    testing::Values(description_case{"members", R"({"name": "x", "size": 5, "ratio": 1.5, "flag": true})",
                                     R{{"name", ":", "x"}, {"size", ":", "5"}, {}, {}}, nullptr},
                    description_case{"order_kept", R"({"z": "1", "a": "2"})", R{{"z", ":", "1"}, {"a", ":", "2"}},
                                     nullptr},
                    description_case{"minus_one", R"({"n": -1})", R{{"n", ":", "4294967295"}}, nullptr},
                    description_case{"big", R"({"n": 4294967297})", R{{"n", ":", "1"}}, nullptr},
                    description_case{"nested", R"({"o": {"a": 1}, "l": [1], "z": null})", R{{}, {}, {}}, nullptr},
                    description_case{"empty_file", "", R{}, nullptr},
                    description_case{"not_json", "{name: x}", R{}, "load "},
                    description_case{"comment", "{\"a\": 1 /* c */}", R{}, "load "},
                    description_case{"trailing_comma", R"({"a": 1,})", R{}, "load "},
                    description_case{"array_root", R"([1, 2])", R{}, "parse "},
                    description_case{"missing", nullptr, R{}, "no description "},
                    description_case{"folder", "DIR", R{}, "no description "}),
    [](const testing::TestParamInfo<description_case>& i) { return std::string(i.param.name); });

// Directory order is unspecified, so each version gets a broken folder; whichever is visited
// first, a walk that stopped at the failure would lose entries checked here.
TEST(StageTwoCatalogue, MissingDescriptionInFirstFolderVisitedKeepsTheRest) {
  temp_folder t;
  // Whatever folder the walk visits first lacks its description.
  for (const char* v : {"v1", "v2", "v3"}) {
    fs::create_directories(t / (std::string(v) + "/broken"));
    write_file(t / (std::string(v) + "/good/firmware_info.dat"), kInfo);
  }
  const auto map = fm_stage2_info(t.path, "x");
  ASSERT_EQ(keys(map), (std::vector<std::string>{"v1", "v2", "v3"}));
  for (const auto& [k, e] : map) {
    EXPECT_EQ(stage2_keys(e), (std::vector<std::string>{"broken", "good"})) << k;
    EXPECT_TRUE(e.stage2s.at("broken").info.empty());
    EXPECT_EQ(e.stage2s.at("good").info.size(), 2u);
  }
}

// Both catalogues give an empty map for a directory that does not exist; an exception would fail
// the test.
TEST(StageTwoCatalogue, MissingDirectoryIsEmpty) {
  temp_folder t;
  EXPECT_TRUE(fm_stage2_info(t / "nothing", "x").empty());
  EXPECT_TRUE(fm_static_info(t / "nothing", "p").empty());
}

// A plain file at the top level is no version, while a link to a folder counts as one under the
// link's own name.
TEST(StageTwoCatalogue, FilesAndLinksBesideFolders) {
  temp_folder t;
  write_file(t / "readme.txt", "x");
  write_file(t / "real/s/firmware_info.dat", kInfo);
  fs::create_directory_symlink(t / "real", t / "linked");
  const auto map = fm_stage2_info(t.path, "x");
  EXPECT_EQ(keys(map), (std::vector<std::string>{"linked", "real"}));
}

// Keys are file names with the prefix cut off, so P1.bin becomes "1.bin", while path keeps the
// full name. Q.bin lacks the prefix, the .sha256 file and the folder P3 are left out, and a link
// to a file is listed like a file.
TEST(FlatCatalogue, PrefixFilesLinksAndFolders) {
  temp_folder t;
  write_file(t / "P1.bin", "1");
  write_file(t / "P2.bin", "2");
  write_file(t / "Q.bin", "q");
  write_file(t / "P2.bin.sha256", "0");
  fs::create_directories(t / "P3");
  fs::create_symlink(t / "P1.bin", t / "P4.bin");
  const auto map = fm_static_info(t.path, "P");
  EXPECT_EQ(keys(map), (std::vector<std::string>{"1.bin", "2.bin", "4.bin"}));
  EXPECT_EQ(map.at("1.bin").path, t / "P1.bin");
  EXPECT_TRUE(map.at("1.bin").stage2s.empty());
}

// With nothing to cut, the keys are the whole file names, and "b" shows that no extension is
// needed.
TEST(FlatCatalogue, EmptyPrefixListsEveryFile) {
  temp_folder t;
  write_file(t / "a.bin", "1");
  write_file(t / "b", "2");
  EXPECT_EQ(keys(fm_static_info(t.path, "")), (std::vector<std::string>{"a.bin", "b"}));
}

TEST(FillFmInfo, DirectoryFromTheRootAndTheCardsName) {
  temp_folder t;
  write_file(t / "cards/c_1.bin", "1");
  write_file(t / "top.bin", "1");
  dev_info d;
  std::strcpy(d.channel.fw_dir, "cards");
  std::strcpy(d.channel.fw_prefix, "c_");
  // With 130 here the flat catalogue is filled, as the key "1.bin" shows; the 129 set further down
  // selects the stage-two one.
  d.device.word[1] = 130;
  fill_fm_info(d, t.path);
  EXPECT_EQ(d.fw_dir, t / "cards");
  EXPECT_EQ(d.prefix, "c_");
  EXPECT_EQ(keys(d.fw_map), std::vector<std::string>{"1.bin"});

  dev_info root_only;  // an empty directory name reads the root itself
  fill_fm_info(root_only, t.path);
  // Only the root's own files are listed; cards/c_1.bin, one level down, is not.
  EXPECT_EQ(keys(root_only.fw_map), (std::vector<std::string>{"top.bin"}));

  dev_info stage2;
  std::strcpy(stage2.channel.fw_prefix, "c_");
  stage2.device.word[1] = 129;
  // The image name looked for is the card's prefix followed by "tp1.bin", here "c_tp1.bin".
  write_file(t / "v/_static/c_tp1.bin", "x");
  fill_fm_info(stage2, t.path);
  // Stops the test before at() would throw on a missing key. Only "v" is asked for, as the root
  // still holds the cards folder from the first part.
  ASSERT_TRUE(stage2.fw_map.count("v"));
  EXPECT_EQ(stage2.fw_map.at("v").path, t / "v/_static/c_tp1.bin");
}
