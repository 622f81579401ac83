// The producer binding: path rules, loading and unloading, dispatch of bound
// and missing entries, against the shared test producer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../../testing/child_run.h"
#include "legacy_log/viewer_logger.h"
#include "zt_cti_loader.h"

namespace {

// Checks how the producer binding builds file paths from environment variables, resolves its entry
// table and forwards calls. The path and table tests call pure lookups, while the loader tests go
// through one process-wide binding, so each must leave it unloaded for the next. Environment
// changes are undone per test or per table row. The failure log is read from a child run of this
// same program, which main() diverts into a scene before any test starts. The folder keeps its
// trailing slash because folder and file name are joined as they are.
const std::string kFakeDir = std::filesystem::path(TEST_PRODUCER_CTI).parent_path().string() + "/";
const std::string kFake = std::filesystem::path(TEST_PRODUCER_CTI).filename().string();
const std::string kPartial = std::filesystem::path(TEST_PRODUCER_PARTIAL_CTI).filename().string();

// Sets or clears environment variables for one test and restores them after.
class env_guard {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // Only the first change of a name records its old value. A test that sets the same variable
    // again after SetUp() therefore still restores what was there before the test.
    if (!m_saved.count(name)) {
      const char* old = std::getenv(name);
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~env_guard() {
    for (auto& [name, value] : m_saved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  // An empty optional means the variable was unset, so the destructor removes it instead of
  // setting it to an empty text.
  std::map<std::string, std::optional<std::string>> m_saved;
};

// Counts the table rows that currently have a producer function behind them; 0 means nothing is
// bound.
int bound_rows() {
  int n = 0;
  for (int i = 0; i < zt_cti::entry_count; ++i) n += zt_cti::entry_bound(i);
  return n;
}

class loader : public ::testing::Test {
 protected:
  void SetUp() override { env.set("GENICAM_GENTL64_PATH_CTI", kFakeDir); }
  // Runs before the env member is destroyed, so the producer is unloaded while the test's
  // environment still holds, even when an ASSERT ended the test early.
  void TearDown() override { zt_cti::unload_cti(); }
  env_guard env;
};

TEST(cti_path, table) {
  struct row {
    std::optional<std::string> var;
    const char* name;
    std::string want;
  } rows[] = {
      {std::nullopt, "cxp_producer.cti", "/usr/lib/cxp_producer.cti"},
      {std::nullopt, "cl_producer.cti", "/usr/lib/cl_producer.cti"},
      {std::string("/opt/cti/"), "cxp_producer.cti", "/opt/cti/cxp_producer.cti"},
      // Taken verbatim: no separator is added.
      {std::string("/opt/cti"), "cxp_producer.cti", "/opt/cticxp_producer.cti"},
      {std::string(""), "cxp_producer.cti", "cxp_producer.cti"},
      {std::string("/opt/cti/"), nullptr, "/opt/cti/"},
      {std::nullopt, nullptr, "/usr/lib/"},
  };
  for (const auto& r : rows) {
    // Declared inside the loop so each row starts from the restored environment and no variable
    // leaks into the next row.
    env_guard env;
    env.set("GENICAM_GENTL64_PATH_CTI", r.var);
    EXPECT_EQ(zt_cti::cti_path(r.name), r.want) << (r.var ? *r.var : "<unset>");
  }
}

// The first variable is used verbatim as a prefix, so "/cfg" and "a.json" give "/cfga.json". The
// other three are tried in the order of the fields, and the one found gets "/etc/framegrabber/"
// appended. With none set the base is "/", hence the double slash.
TEST(config_path, table) {
  struct row {
    std::optional<std::string> config, zentrova, second, base;
    const char* name;
    std::string want;
  } rows[] = {
      {std::string("/cfg/"), std::string("/z"), std::nullopt, std::nullopt, "a.json", "/cfg/a.json"},
      {std::string("/cfg"), std::nullopt, std::nullopt, std::nullopt, "a.json", "/cfga.json"},
      {std::nullopt, std::string("/z"), std::string("/s"), std::string("/b"), "a.json", "/z/etc/framegrabber/a.json"},
      {std::nullopt, std::nullopt, std::string("/s"), std::string("/b"), "a.json", "/s/etc/framegrabber/a.json"},
      {std::nullopt, std::nullopt, std::nullopt, std::string("/b"), "a.json", "/b/etc/framegrabber/a.json"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "a.json", "//etc/framegrabber/a.json"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr, "//etc/framegrabber/"},
      {std::nullopt, std::string(""), std::nullopt, std::nullopt, "a", "/etc/framegrabber/a"},
  };
  for (const auto& r : rows) {
    env_guard env;
    env.set("GENICAM_GENTL64_PATH_CONFIG", r.config);
    env.set("GENICAM_GENTL64_PATH_ZENTROVA", r.zentrova);
    env.set("GENICAM_GENTL64_PATH_2ND", r.second);
    env.set("GENICAM_GENTL64_PATH", r.base);
    EXPECT_EQ(zt_cti::config_path(r.name), r.want);
  }
}

TEST(entry_table, rows_in_order) {
  ASSERT_STREQ(zt_cti::entry_name(0), "GCGetInfo");
  EXPECT_STREQ(zt_cti::entry_name(2), "GCInitLib");
  EXPECT_STREQ(zt_cti::entry_name(15), "TLOpen");
  EXPECT_STREQ(zt_cti::entry_name(36), "DSAnnounceBuffer");
  EXPECT_STREQ(zt_cti::entry_name(59), "DSGetBufferSegmentInfo");
  EXPECT_STREQ(zt_cti::entry_name(60), "zt_genapi_call_command");
  EXPECT_STREQ(zt_cti::entry_name(73), "zt_get_xml_info");
  EXPECT_STREQ(zt_cti::entry_name(80), "zt_node_register");
  // Valid rows are 0 to 80; an index on either side of that range answers null.
  EXPECT_EQ(zt_cti::entry_name(81), nullptr);
  EXPECT_EQ(zt_cti::entry_name(-1), nullptr);
}

TEST_F(loader, calls_before_load_and_after_unload_answer_not_implemented) {
  TL_HANDLE tl = nullptr;
  EXPECT_EQ(zt_cti::GCInitLib(), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(zt_cti::TLOpen(&tl), GC_ERR_NOT_IMPLEMENTED);
  // The unbound call leaves the caller's output handle as it was.
  EXPECT_EQ(tl, nullptr);
  ASSERT_TRUE(zt_cti::load_cti(kFake.c_str()));
  EXPECT_EQ(zt_cti::GCInitLib(), GC_ERR_SUCCESS);
  EXPECT_EQ(zt_cti::GCCloseLib(), GC_ERR_SUCCESS);
  zt_cti::unload_cti();
  EXPECT_EQ(bound_rows(), 0);
  EXPECT_EQ(zt_cti::GCInitLib(), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(loader, dispatch_passes_arguments_and_results_unchanged) {
  ASSERT_TRUE(zt_cti::load_cti(kFake.c_str()));
  ASSERT_EQ(zt_cti::GCInitLib(), GC_ERR_SUCCESS);
  TL_HANDLE tl = nullptr;
  ASSERT_EQ(zt_cti::TLOpen(&tl), GC_ERR_SUCCESS);
  ASSERT_NE(tl, nullptr);
  uint32_t n = 0;
  EXPECT_EQ(zt_cti::TLGetNumInterfaces(tl, &n), GC_ERR_SUCCESS);
  EXPECT_EQ(n, 2u);
  // This error is the producer's own answer, which shows that the binding forwards a null handle
  // instead of judging it.
  EXPECT_EQ(zt_cti::TLGetNumInterfaces(nullptr, &n), GC_ERR_INVALID_HANDLE);
  EXPECT_EQ(zt_cti::TLClose(tl), GC_ERR_SUCCESS);
  EXPECT_EQ(zt_cti::GCCloseLib(), GC_ERR_SUCCESS);
}

TEST_F(loader, producer_lacking_exports_loads_and_missing_rows_answer_not_implemented) {
  ASSERT_TRUE(zt_cti::load_cti(kPartial.c_str()));
  EXPECT_GT(bound_rows(), 0);
  // Row 15 is TLOpen, so this is row 18, checked by index here and by name below.
  EXPECT_FALSE(zt_cti::entry_bound(15 + 3));  // TLGetNumInterfaces is not exported
  EXPECT_FALSE(zt_cti::entry_bound("TLGetNumInterfaces"));
  EXPECT_TRUE(zt_cti::entry_bound("GCInitLib"));
  EXPECT_FALSE(zt_cti::entry_bound("NoSuchEntry"));
  EXPECT_FALSE(zt_cti::entry_bound(nullptr));
  EXPECT_EQ(zt_cti::GCInitLib(), GC_ERR_SUCCESS);
  // A value the call must leave alone: a missing row returns its error without writing to the
  // output.
  uint32_t n = 7;
  EXPECT_EQ(zt_cti::TLGetNumInterfaces(nullptr, &n), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(zt_cti::zt_get_features(nullptr, nullptr, nullptr), GC_ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(zt_cti::GCCloseLib(), GC_ERR_SUCCESS);
}

TEST_F(loader, second_load_replaces_the_first_and_a_failed_one_leaves_nothing_bound) {
  ASSERT_TRUE(zt_cti::load_cti(kFake.c_str()));
  const int full = bound_rows();
  ASSERT_TRUE(zt_cti::load_cti(kPartial.c_str()));
  // If rows of the first producer survived the second load, the count would still equal full.
  EXPECT_LT(bound_rows(), full);
  EXPECT_FALSE(zt_cti::load_cti("no_such_producer.cti"));
  EXPECT_EQ(bound_rows(), 0);
  EXPECT_EQ(zt_cti::GCInitLib(), GC_ERR_NOT_IMPLEMENTED);
}

TEST_F(loader, path_without_trailing_slash_looks_in_the_parent_folder) {
  // Dropping the slash turns "/b/fake/" and "p.cti" into "/b/fakep.cti", a name in the parent
  // folder, where no such file exists.
  env.set("GENICAM_GENTL64_PATH_CTI", kFakeDir.substr(0, kFakeDir.size() - 1));
  EXPECT_FALSE(zt_cti::load_cti(kFake.c_str()));
  EXPECT_EQ(bound_rows(), 0);
}

TEST(unload, without_a_load_does_nothing) {
  zt_cti::unload_cti();
  zt_cti::unload_cti();
  EXPECT_EQ(bound_rows(), 0);
}

TEST(load_failure, logs_the_path_and_the_loader_error) {
  // The variable applies to the child only, so this process keeps its own environment and binding.
  const std::string out = legacy_testing::run_child("load_missing", "GENICAM_GENTL64_PATH_CTI=/nowhere/");
  EXPECT_NE(out.find("LOG_ERROR"), std::string::npos) << out;
  // The path appears twice: once from the binding's message, once at the start of the system
  // loader's error text.
  EXPECT_NE(out.find("open cti \"/nowhere/missing.cti\" failed: /nowhere/missing.cti: cannot open shared object"),
            std::string::npos)
      << out;
}

}  // namespace

int main(int argc, char** argv) {
  // With LEGACY_CHILD set this answers true even for an unknown scene, so a child never runs the
  // tests and cannot start children of its own.
  if (legacy_testing::child_scene({{"load_missing", [] {
                                      zentrova::start_logger();
                                      zt_cti::load_cti("missing.cti");
                                      // Writes out pending records before the child ends, so the
                                      // parent finds the line in the output it reads.
                                      ztlog::flush();
                                    }}}))
    return 0;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
