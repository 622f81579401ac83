// The log-folder rule every program follows: the installation's folder when it can be written,
// else the user's state folder, made when missing; no folder rather than a failure.
#include "ztlog/log_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Sets or unsets an environment variable and puts the old value back at the end of the scope.
class scoped_env {
 public:
  scoped_env(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~scoped_env() { set(old_ ? old_->c_str() : nullptr); }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  void set(const char* value) {
#ifdef _WIN32
    ::_putenv_s(name_.c_str(), value ? value : "");
#else
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

// A folder of the test's own, removed with what the rule made in it.
class temp_folder {
 public:
  temp_folder() {
    path_ = fs::temp_directory_path() / ("ztlog_folder_test_" + std::to_string(counter()++));
#ifdef _WIN32
    path_ += "_" + std::to_string(::GetCurrentProcessId());
#else
    path_ += "_" + std::to_string(::getpid());
#endif
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~temp_folder() {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(path_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  fs::path path_;
};

#ifndef _WIN32

// One case of the rule: what the system folder, XDG_STATE_HOME and HOME are (relative to the
// test's folder; nullptr unsets the variable), and the folder expected ("" for none).
struct folder_case {
  const char* name;
  const char* system;  // "" for no system folder in the rule
  bool system_made;    // the system folder exists as a folder
  bool system_a_file;  // a file stands at the system folder's name
  const char* state;   // XDG_STATE_HOME below the test's folder
  const char* home;    // HOME below the test's folder
  bool absolute_state_home;
  const char* expected;
};

class LogFolderRule : public testing::TestWithParam<folder_case> {};

TEST_P(LogFolderRule, ChoosesTheFolder) {
  const folder_case& c = GetParam();
  temp_folder dir;
  const fs::path root = dir.path();
  const fs::path system = *c.system ? root / c.system : fs::path();
  if (c.system_made) fs::create_directories(system);
  if (c.system_a_file) std::ofstream(system) << "x";
  std::ofstream(root / "afile") << "x";  // for a state folder that cannot be made
  const std::string state = c.state ? (root / c.state).string() : std::string();
  const std::string home = c.home ? (root / c.home).string() : std::string();
  scoped_env xdg("XDG_STATE_HOME", c.state ? state.c_str() : nullptr);
  scoped_env home_env("HOME", c.home ? home.c_str() : nullptr);

  ztlog::log_folder_rule rule;
  rule.system_folder = system;
  rule.absolute_state_home = c.absolute_state_home;
  const fs::path got = ztlog::log_folder("prog", rule);
  const fs::path expected = *c.expected ? root / c.expected : fs::path();
  EXPECT_EQ(got, expected);
  if (!expected.empty()) {
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_TRUE(ztlog::writable_folder(expected));
  }
  // The system folder is never made by the rule.
  if (!system.empty() && !c.system_made && !c.system_a_file) {
    EXPECT_FALSE(fs::exists(system));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogFolderRule,
    testing::Values(
        folder_case{"WritableSystemFolderWins", "varlog", true, false, "state", "home", false, "varlog"},
        folder_case{"MissingSystemFolderGivesTheStateFolderMade", "varlog", false, false, "state", "home", false,
                    "state/prog"},
        folder_case{"FileInTheSystemFolderPlace", "varlog", false, true, "state", "home", false, "state/prog"},
        folder_case{"NoSystemFolderInTheRule", "", false, false, "state", "home", false, "state/prog"},
        folder_case{"NoStateHomeGivesHomeLocalState", "varlog", false, false, nullptr, "home", false,
                    "home/.local/state/prog"},
        folder_case{"StateFolderBelowAFileGivesNone", "varlog", false, false, "afile/state", "home", false, ""},
        folder_case{"NeitherStateHomeNorHomeGivesNone", "varlog", false, false, nullptr, nullptr, false, ""}),
    [](const testing::TestParamInfo<folder_case>& info) { return std::string(info.param.name); });

// An empty XDG_STATE_HOME counts as unset.
TEST(LogFolder, EmptyStateHomeIsUnset) {
  temp_folder dir;
  const std::string home = (dir.path() / "home").string();
  scoped_env xdg("XDG_STATE_HOME", "");
  scoped_env home_env("HOME", home.c_str());
  EXPECT_EQ(ztlog::log_folder("prog", {.system_folder = {}}), dir.path() / "home/.local/state/prog");
}

// A relative XDG_STATE_HOME: taken as it is by default, passed over for HOME when the rule asks
// for an absolute one.
TEST(LogFolder, RelativeStateHome) {
  temp_folder dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const std::string home = (dir.path() / "home").string();
  {
    scoped_env xdg("XDG_STATE_HOME", "relative");
    scoped_env home_env("HOME", home.c_str());
    EXPECT_EQ(ztlog::log_folder("prog", {.system_folder = {}}), fs::path("relative") / "prog");
    EXPECT_TRUE(fs::is_directory(dir.path() / "relative/prog"));
    EXPECT_EQ(ztlog::log_folder("prog", {.system_folder = {}, .absolute_state_home = true}),
              dir.path() / "home/.local/state/prog");
  }
  fs::current_path(before);
}

// A system folder the process may not make files in is passed over: /proc/self, which not even
// root may write in.
TEST(LogFolder, UnwritableSystemFolderIsPassedOver) {
  const fs::path system = "/proc/self";
  if (!fs::is_directory(system) || ztlog::writable_folder(system)) GTEST_SKIP() << "no unwritable /proc/self here";
  temp_folder dir;
  const fs::path state = dir.path() / "state";
  scoped_env xdg("XDG_STATE_HOME", state.c_str());
  EXPECT_EQ(ztlog::log_folder("prog", {.system_folder = system}), state / "prog");
}

// A state folder the process may not write in gives no folder (root writes anywhere: not checked
// then).
TEST(LogFolder, UnwritableStateFolderGivesNone) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes in any folder";
  temp_folder dir;
  const fs::path state = dir.path() / "state";
  fs::create_directories(state / "prog");
  scoped_env xdg("XDG_STATE_HOME", state.c_str());
  EXPECT_EQ(ztlog::log_folder("prog", {.system_folder = {}}), state / "prog");
  fs::permissions(state / "prog", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(ztlog::writable_folder(state / "prog"));
  EXPECT_EQ(ztlog::log_folder("prog", {.system_folder = {}}), fs::path());
}

#else

// Windows: %LOCALAPPDATA%\<program>, made when missing; none without LOCALAPPDATA.
TEST(LogFolder, LocalAppData) {
  temp_folder dir;
  const std::string local = dir.path().string();
  {
    scoped_env env("LOCALAPPDATA", local.c_str());
    EXPECT_EQ(ztlog::log_folder("prog"), dir.path() / "prog");
    EXPECT_TRUE(fs::is_directory(dir.path() / "prog"));
  }
  scoped_env env("LOCALAPPDATA", nullptr);
  EXPECT_EQ(ztlog::log_folder("prog"), fs::path());
}

#endif

}  // namespace
