#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <card_lock/card_lock.hpp>
#include <fileout/fileout.hpp>

#include "temp_dir.h"
#include "tl_config.h"

namespace fs = std::filesystem;
using tlbase::config;

namespace {

double file_size_of(config::accessor& a) { return a->get_const("/log/file_size").get_double(-1.0); }
int file_num_of(config::accessor& a) { return a->get_const("/log/file_num").get_int(-1); }

class Config : public ::testing::Test {
 protected:
  void TearDown() override { config::release(); }
  temp_env env;
};

TEST_F(Config, DefaultsWithoutFileAndDirectoryFromVariable) {
  config::init();
  EXPECT_EQ(config::dir(), env.cfg());
  EXPECT_EQ(config::file(), env.user_file());
  auto a = config::lock();
  EXPECT_EQ(file_size_of(a), 50.0);
  EXPECT_EQ(file_num_of(a), 20);
}

TEST_F(Config, DefaultDirectoryWhenVariableUnset) {
  unsetenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG");
  config::init();
  EXPECT_EQ(config::dir(), fs::path("/etc/framegrabber"));
}

TEST_F(Config, UserFileMergesOverDefaults) {
  struct merge_case {
    const char* file;
    double size;
    int num;
    bool has_log;
  };
  const merge_case cases[] = {
      {R"({"log": {"file_num": 5}})", 50.0, 5, true},
      {R"({"log": {"file_size": null}})", -1.0, 20, true},
      {R"({"log": null})", -1.0, -1, false},
      {R"({"log": {"file_size": 0.5}, "card": {"UserSetDefault": 2}})", 0.5, 20, true},
  };
  for (const auto& c : cases) {
    temp_env::write(env.user_file(), c.file);
    config::init();
    auto a = config::lock();
    EXPECT_EQ(file_size_of(a), c.size) << c.file;
    EXPECT_EQ(file_num_of(a), c.num) << c.file;
    EXPECT_EQ(!a->get_const("/log").is_empty(), c.has_log) << c.file;
  }
}

TEST_F(Config, UnparsableFileKeepsDefaultsAndIsKeptOnSave) {
  const std::string broken = "{\"log\": {\"file_num\": 5,}}";
  temp_env::write(env.user_file(), broken);
  config::init();
  {
    auto a = config::lock();
    EXPECT_EQ(file_num_of(a), 20);
  }
  // Init never rewrites the file.
  EXPECT_EQ(temp_env::read(env.user_file()), broken);
  {
    auto a = config::lock();
    ASSERT_TRUE(config::save(a, [](jsondoc::doc& d) { d.get("/card/xml_cfg/1")["Gain"] = 3; }));
    EXPECT_EQ(a->get_const("/card/xml_cfg/1/Gain").get_int(-1), 3);
  }
  // The user's text survives beside the new file.
  fs::path kept = env.user_file();
  kept += ".unreadable";
  EXPECT_EQ(temp_env::read(kept), broken);
  jsondoc::doc written;
  std::string err;
  ASSERT_TRUE(written.read_file(env.user_file().string(), err)) << err;
  EXPECT_EQ(written.get_const("/log/file_num").get_int(-1), 20);
  EXPECT_EQ(written.get_const("/card/xml_cfg/1/Gain").get_int(-1), 3);
}

// A save that cannot be written (a full disk, another program holding the file) says why and
// leaves the file as the user had it: a broken file moved aside for the save is back at its name.
TEST_F(Config, AFailedSaveLeavesTheFileAsItWas) {
  const std::string broken = "{\"log\": {\"file_num\": 5,}}";
  temp_env::write(env.user_file(), broken);
  config::init();
  const std::string file = env.user_file().string();
  const config::change gain = [](jsondoc::doc& d) { d.get("/card/xml_cfg/1")["Gain"] = 3; };
  {
    fileout::testing::fail_at(fileout::testing::step::write, 1, ENOSPC);
    auto a = config::lock();
    std::string why;
    const bool saved = config::save(a, gain, &why);
    fileout::testing::fail_at(fileout::testing::step::write, 0, 0);
    EXPECT_FALSE(saved);
    EXPECT_EQ(why, "configuration file " + file + " was not written: the disk is full");
  }
  EXPECT_EQ(temp_env::read(env.user_file()), broken);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(env.user_file().parent_path()))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"zarevar_gentl.cfg"});
  // Held by another program: refused once its bounded wait is over, naming the holder.
  const cardlock::card target = cardlock::file_target(file);
  const cardlock::lock held = cardlock::take(target, 0, cardlock::mode::exclusive);
  ASSERT_TRUE(held.held()) << held.problem();
  auto a = config::lock();
  std::string why;
  EXPECT_FALSE(config::save(a, gain, &why));
  EXPECT_EQ(why.rfind("configuration file " + file + ": not written: " + file +
                          " is being written by another program (gentl_util_tests, process " +
                          std::to_string(::getpid()) + ")",
                      0),
            0u)
      << why;
  EXPECT_EQ(temp_env::read(env.user_file()), broken);
}

TEST_F(Config, SaveCreatesConfigFolder) {
  config::init();
  ASSERT_FALSE(fs::exists(env.home() / ".config"));
  {
    auto a = config::lock();
    ASSERT_TRUE(config::save(a, [](jsondoc::doc& d) { d.get("/SN1")["UserSetDefault"] = 1; }));
  }
  config::init();
  auto a = config::lock();
  EXPECT_EQ(a->get_const("/SN1/UserSetDefault").get_int(-1), 1);
  EXPECT_EQ(file_num_of(a), 20);
}

// Reading the saved settings again: what another program saved after this one started is seen,
// and a change this program could not save stays laid over what is read.
TEST_F(Config, SavedSettingsAreReadAgainKeepingUnsavedChanges) {
  config::init();
  temp_env::write(env.user_file(), R"({"SN1": {"xml_cfg": {"1": {"Gain": 4}}}})");  // another program's save
  {
    auto a = config::lock();
    EXPECT_TRUE(a->get_const("/SN1/xml_cfg/1/Gain").is_empty());
  }
  {
    auto a = config::lock_saved();
    EXPECT_EQ(a->get_const("/SN1/xml_cfg/1/Gain").get_int(-1), 4);
    EXPECT_EQ(file_num_of(a), 20);
  }
  // No folder can hold the file now: the save fails and its change stays in this program.
  fs::remove_all(env.home() / ".config");
  temp_env::write(env.home() / ".config", "a file where the folder belongs");
  {
    auto a = config::lock();
    std::string why;
    EXPECT_FALSE(config::save(
        a, [](jsondoc::doc& d) { d.get("/SN2/xml_cfg/1")["Gain"] = 7; }, &why));
    EXPECT_FALSE(why.empty());
  }
  {
    auto a = config::lock_saved();
    EXPECT_EQ(a->get_const("/SN2/xml_cfg/1/Gain").get_int(-1), 7);
    EXPECT_TRUE(a->get_const("/SN1").is_empty());  // the file is gone: what it held is gone too
  }
  fs::remove(env.home() / ".config");
}

TEST_F(Config, AccessorOutlivesRelease) {
  config::init();
  auto a = config::lock();
  config::init();  // replaces the configuration while the accessor is held
  config::release();
  EXPECT_EQ(file_num_of(a), 20);
}

TEST_F(Config, ReadFileSizes) {
  temp_env::write(env.cfg() / "CXP_PRODUCERlink_TLSystem_1_0_1.xml", "0123456789");
  config::init();
  uint64_t size = 0;
  EXPECT_EQ(config::read_file("CXP_PRODUCERlink_TLSystem_1_0_1.xml", nullptr, &size), 0);
  EXPECT_EQ(size, 10u);
  EXPECT_TRUE(config::file_exists("CXP_PRODUCERlink_TLSystem_1_0_1.xml"));
  EXPECT_EQ(config::path_of("x.xml"), (env.cfg() / "x.xml").string());

  std::vector<char> buf(10, 0);
  size = 10;
  EXPECT_EQ(config::read_file("CXP_PRODUCERlink_TLSystem_1_0_1.xml", buf.data(), &size), 0);
  EXPECT_EQ(std::string(buf.data(), 10), "0123456789");

  size = 9;
  EXPECT_EQ(config::read_file("CXP_PRODUCERlink_TLSystem_1_0_1.xml", buf.data(), &size), GC_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 10u);

  size = 77;
  EXPECT_EQ(config::read_file("missing.xml", buf.data(), &size), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(config::read_file("missing.xml", nullptr, &size), GC_ERR_NOT_AVAILABLE);
  EXPECT_EQ(size, 77u);
  EXPECT_FALSE(config::file_exists(std::string("missing.xml")));
  // A folder is not a file.
  fs::create_directories(env.cfg() / "sub");
  EXPECT_EQ(config::read_file("sub", nullptr, &size), GC_ERR_NOT_AVAILABLE);
}

// A file whose measured size is larger than what a read delivers (sysfs
// attributes report 4096 bytes) fails instead of answering a partial buffer.
TEST_F(Config, ShortReadFails) {
  const fs::path sys_dir = "/sys/kernel";
  if (!fs::is_regular_file(sys_dir / "profiling")) GTEST_SKIP() << "no sysfs attribute to read";
  setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", sys_dir.c_str(), 1);
  config::init();
  uint64_t size = 0;
  ASSERT_EQ(config::read_file("profiling", nullptr, &size), 0);
  ASSERT_GT(size, 16u);
  std::vector<char> buf(size, 0);
  EXPECT_EQ(config::read_file("profiling", buf.data(), &size), GC_ERR_IO);
}

TEST_F(Config, EmptyDirectoryVariableMeansCurrentDirectory) {
  setenv("GENICAM_GENTL64_PATH_ZENTROVA_CFG", "", 1);
  const fs::path before = fs::current_path();
  fs::current_path(env.root());
  temp_env::write(env.root() / "relative.xml", "abc");
  config::init();
  EXPECT_EQ(config::dir(), fs::path(""));
  uint64_t size = 0;
  EXPECT_EQ(config::read_file("relative.xml", nullptr, &size), 0);
  EXPECT_EQ(size, 3u);
  fs::current_path(before);
}

}  // namespace
