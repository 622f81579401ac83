#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "tl_config.h"
#include "zt_log.h"

namespace {

// The logger never ends the process, whatever the folder and the
// configuration; its folder is the installation's or the user's own.
class Logger : public ::testing::Test {
 protected:
  void TearDown() override {
    tlbase::logger::stop();
    tlbase::config::release();
  }
  temp_env env;
};

TEST_F(Logger, RefusedSizesDoNotEndTheProcess) {
  for (const char* text : {R"({"log": {"file_size": 0}})", R"({"log": {"file_size": -3}})",
                           R"({"log": {"file_size": "big", "file_num": "x"}})", R"({"log": {"file_num": -1}})"}) {
    temp_env::write(env.user_file(), text);
    tlbase::config::init();
    EXPECT_NO_THROW(tlbase::logger::start()) << text;
    if (tlbase::logger::running()) {
      EXPECT_GE(tlbase::logger::file_size_mib() * 1048576.0, 512.0) << text;
    }
    ZT_LOG_INFO("record {}", 1);
    tlbase::logger::stop();
    EXPECT_FALSE(tlbase::logger::running());
  }
}

// The configured size and count are kept and records reach the file (in a
// folder of this test's own: the installation's is shared with other tests).
TEST_F(Logger, HalfMebibyteIsKeptAndRecordsReachTheFile) {
  const std::filesystem::path folder = env.root() / "var-log-nonbrand";
  std::filesystem::create_directories(folder);
  tlbase::logger::set_system_folder(folder);
  temp_env::write(env.user_file(), R"({"log": {"file_size": 0.5, "file_num": 3}})");
  tlbase::config::init();
  tlbase::logger::start();
  ASSERT_TRUE(tlbase::logger::running());
  EXPECT_EQ(tlbase::logger::file_size_mib(), 0.5);
  EXPECT_EQ(tlbase::logger::file_count(), 3u);
  ZT_LOG_WARNING("logger test record {}", 7);
  tlbase::logger::stop();
  EXPECT_NE(temp_env::read(folder / "gentl_cti.log").find("logger test record 7"), std::string::npos);
  tlbase::logger::set_system_folder({});
}

// Without a writable installation folder the log goes to the user's state
// folder, created on the way, and stderr says once where.
TEST_F(Logger, FallsBackToTheUserStateFolder) {
  struct row {
    const char* name;
    bool xdg;             // XDG_STATE_HOME set (else HOME's ~/.local/state)
    bool system_is_file;  // the installation's path is a file, not a folder
  };
  const row rows[] = {{"missing folder, HOME", false, false},
                      {"missing folder, XDG_STATE_HOME", true, false},
                      {"a file in its place, HOME", false, true}};
  const char* old_xdg = std::getenv("XDG_STATE_HOME");
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row its own folders: the sink of a file keeps its name for the process.
    const std::filesystem::path root = env.root() / std::to_string(++n);
    const std::filesystem::path home = root / "home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    std::filesystem::path system = root / "var-log-nonbrand";
    if (r.system_is_file) temp_env::write(system, "not a folder");
    tlbase::logger::set_system_folder(system);
    std::filesystem::path expected_folder = home / ".local" / "state" / "nonbrand";
    if (r.xdg) {
      expected_folder = root / "state" / "nonbrand";
      setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
    tlbase::config::init();
    testing::internal::CaptureStderr();
    tlbase::logger::start();
    ZT_LOG_WARNING("fallback record {}", 3);
    tlbase::logger::stop();
    tlbase::logger::start();  // a second start says nothing more
    tlbase::logger::stop();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::filesystem::path file = expected_folder / "gentl_cti.log";
    EXPECT_NE(temp_env::read(file).find("fallback record 3"), std::string::npos);
    EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    EXPECT_NE(said.find(system.string()), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    tlbase::config::release();
  }
  setenv("HOME", env.home().c_str(), 1);
  if (old_xdg)
    setenv("XDG_STATE_HOME", saved_xdg.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
  tlbase::logger::set_system_folder({});
}

// A writable installation folder is used as it is, without a word.
TEST_F(Logger, UsesTheInstallationFolderWhenWritable) {
  std::filesystem::path system = env.root() / "var-log-nonbrand";
  std::filesystem::create_directories(system);
  tlbase::logger::set_system_folder(system);
  tlbase::config::init();
  testing::internal::CaptureStderr();
  tlbase::logger::start();
  EXPECT_EQ(tlbase::logger::file(), system / "gentl_cti.log");
  ZT_LOG_WARNING("installed record {}", 5);
  tlbase::logger::stop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(temp_env::read(system / "gentl_cti.log").find("installed record 5"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(env.home() / ".local" / "state" / "nonbrand"));
  tlbase::logger::set_system_folder({});
}

// The install rule's log folder: root-owned, group-writable for the named
// group, setgid, never world-writable (a world-writable folder is mended);
// a group name that is not one is refused.
TEST_F(Logger, InstallRuleMakesTheLogFolder) {
  if (getuid() != 0) GTEST_SKIP() << "owner and group can only be given as root";
  const group* adm = getgrnam("adm");
  if (!adm) GTEST_SKIP() << "no group adm here";
  const gid_t adm_gid = adm->gr_gid;
  struct row {
    const char* name;
    mode_t before;  // 0: no folder yet
  };
  for (const row& r : {row{"new folder", 0}, row{"world-writable folder", 0777}, row{"closed folder", 0700}}) {
    SCOPED_TRACE(r.name);
    std::filesystem::path folder = env.root() / "var" / "log" / "nonbrand";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (r.before) {
      std::filesystem::create_directories(folder);
      chmod(folder.c_str(), r.before);
    }
    const std::string command = std::string(ZT_CMAKE_COMMAND) + " -DZT_LOG_FOLDER=" + folder.string() +
                                " -DZT_LOG_GROUP=adm -P " + ZT_LOG_FOLDER_SCRIPT + " > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 02775u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, adm_gid);
  }
  const std::string bad = std::string(ZT_CMAKE_COMMAND) + " -DZT_LOG_FOLDER=" + (env.root() / "bad").string() +
                          " \"-DZT_LOG_GROUP=x y\" -P " + ZT_LOG_FOLDER_SCRIPT + " > /dev/null 2>&1";
  EXPECT_NE(std::system(bad.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(env.root() / "bad"));
}

TEST_F(Logger, RecordsWithoutLoggerAreDropped) {
  tlbase::logger::stop();
  EXPECT_EQ(tlbase::logger::handle(), nullptr);
  ZT_LOG_ERROR("dropped {}", 42);
}

}  // namespace
