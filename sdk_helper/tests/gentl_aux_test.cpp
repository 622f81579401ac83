/*
 * Checks how the helper library turns a producer or configuration file name into a path, and
 * covers its string splitting, environment reading and free-memory query. The SearchPath fixture
 * gives a test its own temporary folder and clears the path variables first; the test then creates
 * folders and files, sets variables and compares the returned path. Environment variables belong
 * to the whole process and outlive a test, so clearing them in SetUp is what keeps the tests
 * independent of their order.
 */
#include "sdk_helper/zt_gentl_aux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using zentrova::get_cti_path;

namespace {

// The first four are in search order, which VariablesAreReadInTheirOrder relies on by index. The
// fifth belongs to the configuration path and is listed so that SetUp clears it too.
constexpr const char* path_variables[] = {"GENICAM_GENTL64_PATH_CTI", "GENICAM_GENTL64_PATH_ZENTROVA",
                                          "GENICAM_GENTL64_PATH_2ND", "GENICAM_GENTL64_PATH",
                                          "GENICAM_GENTL64_PATH_CONFIG"};

class SearchPath : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sdk_helper_test_XXXXXX";
    // mkdtemp writes the folder's real name over the X characters, so the template has to be a
    // writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    for (const char* v : path_variables) ::unsetenv(v);
  }
  void TearDown() override {
    std::error_code ec;
    // A test may leave this folder without permissions, and remove_all could then not list it. The
    // error code overload ignores the folder being absent.
    fs::permissions(m_root / "locked", fs::perms::owner_all, ec);
    fs::remove_all(m_root, ec);
  }
  std::string dir(const std::string& name) {
    fs::create_directories(m_root / name);
    return (m_root / name).string();
  }
  std::string file(const std::string& folder, const std::string& name) {
    std::ofstream(folder + "/" + name) << "x";
    return folder + "/" + name;
  }
  fs::path m_root;
};

TEST_F(SearchPath, AbsoluteEmptyAndNullNamesAreNotSearched) {
  ::setenv("GENICAM_GENTL64_PATH", dir("a").c_str(), 1);
  EXPECT_EQ(get_cti_path("/opt/x/p.cti"), "/opt/x/p.cti");
  EXPECT_EQ(get_cti_path(""), "");
  EXPECT_EQ(get_cti_path(nullptr), "");
}

TEST_F(SearchPath, EmptyPiecesAreSkippedAndEarlierFoldersTriedFirst) {
  const std::string a = dir("a"), b = dir("b");
  file(b, "p.cti");
  ::setenv("GENICAM_GENTL64_PATH_CTI", "", 1);
  ::setenv("GENICAM_GENTL64_PATH_ZENTROVA", (":" + a + "::" + b + ":").c_str(), 1);
  EXPECT_EQ(get_cti_path("p.cti"), b + "/p.cti");
  // The variables stay as they were; the new file alone moves the answer from b to a.
  file(a, "p.cti");
  EXPECT_EQ(get_cti_path("p.cti"), a + "/p.cti");
}

TEST_F(SearchPath, VariablesAreReadInTheirOrder) {
  // The folder of the earlier variable wins whichever of them holds an empty folder.
  const std::string full = dir("full"), empty = dir("empty");
  file(full, "p.cti");
  // Twelve ordered pairs of distinct variables. With i before j the full folder is met first; with
  // j before i the empty folder is tried and the search goes on to the full one behind it.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      if (i == j) continue;
      for (const char* v : path_variables) ::unsetenv(v);
      ::setenv(path_variables[i], full.c_str(), 1);
      ::setenv(path_variables[j], (empty + ":" + full).c_str(), 1);
      EXPECT_EQ(get_cti_path("p.cti"), full + "/p.cti") << i << "," << j;
    }
}

TEST_F(SearchPath, UsrLibWhenNothingIsSet) {
  // The file does not exist, so this checks the fallback path that is built, not a file that was
  // found.
  EXPECT_EQ(get_cti_path("no_such_producer_here.cti"), "/usr/lib/no_such_producer_here.cti");
  ::setenv("GENICAM_GENTL64_PATH", "", 1);
  EXPECT_EQ(get_cti_path("no_such_producer_here.cti"), "/usr/lib/no_such_producer_here.cti");
}

TEST_F(SearchPath, ADirectoryInAnEarlierFolderWinsOverAFileLater) {
  const std::string a = dir("a"), b = dir("b");
  // p.cti is a folder here, which shows that existence decides and not the file type.
  fs::create_directories(a + "/p.cti");
  file(b, "p.cti");
  ::setenv("GENICAM_GENTL64_PATH", (a + ":" + b).c_str(), 1);
  EXPECT_EQ(get_cti_path("p.cti"), a + "/p.cti");
}

TEST_F(SearchPath, RelativeNamesWithASlashAreSearchedAndDanglingLinksSkipped) {
  const std::string a = dir("a"), b = dir("b");
  fs::create_directories(b + "/sub");
  file(b + "/sub", "p.cti");
  fs::create_directories(a + "/sub");
  // The target gone.cti is not created, so the link exists but following it fails.
  fs::create_symlink(a + "/gone.cti", a + "/sub/p.cti");
  ::setenv("GENICAM_GENTL64_PATH", (a + ":" + b).c_str(), 1);
  EXPECT_EQ(get_cti_path("sub/p.cti"), b + "/sub/p.cti");
}

TEST_F(SearchPath, AFolderThatCannotBeSearchedCountsAsAbsent) {
  const std::string b = dir("b");
  file(b, "p.cti");
  // A link loop cannot be examined whoever runs the test.
  const std::string loop = (m_root / "loop").string();
  // loop points to loop2 and loop2 back to loop, so resolving either one ends in an error.
  fs::create_symlink(m_root / "loop2", loop);
  fs::create_symlink(m_root / "loop", m_root / "loop2");
  ::setenv("GENICAM_GENTL64_PATH", (loop + ":" + b).c_str(), 1);
  EXPECT_EQ(get_cti_path("p.cti"), b + "/p.cti");

  // A folder without search permission (root may search anything).
  if (::geteuid() == 0) return;
  const std::string locked = dir("locked");
  file(locked, "p.cti");
  fs::permissions(locked, fs::perms::none);
  ::setenv("GENICAM_GENTL64_PATH", (locked + ":" + b).c_str(), 1);
  EXPECT_EQ(get_cti_path("p.cti"), b + "/p.cti");
}

TEST_F(SearchPath, NotFoundGivesTheCandidateInTheFirstFolder) {
  const std::string a = dir("a"), b = dir("b");
  ::setenv("GENICAM_GENTL64_PATH_2ND", (a + ":" + b).c_str(), 1);
  EXPECT_EQ(get_cti_path("p.cti"), a + "/p.cti");
}

TEST(Split, Table) {
  struct row {
    std::string text;
    char sep;
    std::vector<std::string> pieces;
  };
  const row rows[] = {
      {"", ':', {}},
      {":", ':', {}},
      {"a", ':', {"a"}},
      {"a::b:", ':', {"a", "b"}},
      {":/a::/b:", ':', {"/a", "/b"}},
      {"x,y,,z", ',', {"x", "y", "z"}},
      {"a:b", ',', {"a:b"}},
  };
  for (const auto& r : rows) {
    // The entry already present shows that split appends to its output and does not clear it.
    std::vector<std::string> out{"kept"};
    zentrova::split(out, r.text, r.sep);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), r.pieces.begin(), r.pieces.end());
    EXPECT_EQ(out, expected) << "'" << r.text << "'";
  }
}

TEST(GetEnv, UnsetReadsEmpty) {
  ::unsetenv("SDK_HELPER_TEST_VAR");
  EXPECT_EQ(zentrova::get_env("SDK_HELPER_TEST_VAR"), "");
  ::setenv("SDK_HELPER_TEST_VAR", "v", 1);
  // This goes through the overload that takes the address of a name pointer.
  const char* name = "SDK_HELPER_TEST_VAR";
  EXPECT_EQ(zentrova::get_env(&name), "v");
  EXPECT_EQ(zentrova::get_env(static_cast<const char*>(nullptr)), "");
}

TEST(FreeRam, IsFreeNotTotal) {
  const std::uint64_t got = zentrova::get_free_ram();
  EXPECT_GT(got, 0u);
  // /proc/meminfo's MemTotal bounds it from above.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  // The first line has the form key, number, unit; the number is in KiB, hence the factor 1024
  // below.
  meminfo >> key >> kib;
  ASSERT_EQ(key, "MemTotal:");
  EXPECT_LT(got, kib * 1024);
}

TEST_F(SearchPath, ConfigFolder) {
  EXPECT_EQ(zentrova::get_config_path("a.xml"), "//etc/framegrabber/a.xml");
  EXPECT_EQ(zentrova::get_config_path(nullptr), "//etc/framegrabber/");
  ::setenv("GENICAM_GENTL64_PATH", "/g:/h", 1);
  // The whole value is taken as one prefix here; the colon does not split it as it does in the
  // search for producers.
  EXPECT_EQ(zentrova::get_config_path("a.xml"), "/g:/h/etc/framegrabber/a.xml");
  ::setenv("GENICAM_GENTL64_PATH_2ND", "/second", 1);
  EXPECT_EQ(zentrova::get_config_path("a.xml"), "/second/etc/framegrabber/a.xml");
  ::setenv("GENICAM_GENTL64_PATH_CTI", "/cti", 1);  // not part of this rule
  EXPECT_EQ(zentrova::get_config_path("a.xml"), "/second/etc/framegrabber/a.xml");
  ::setenv("GENICAM_GENTL64_PATH_CONFIG", "/cfg/", 1);
  // This variable names the folder itself, so etc/framegrabber is not added.
  EXPECT_EQ(zentrova::get_config_path("a.xml"), "/cfg/a.xml");
}

}  // namespace
