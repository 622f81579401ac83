// Locks on a file two programs may write: one lock whatever the spelling of its path, a bounded
// wait that ends in words naming the holder (also one stopped with SIGSTOP), and a lock that
// cannot be made told as what it is (a missing, read-only or full lock folder), never as a holder.
#include <gtest/gtest.h>

#include <card_lock/card_lock.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#ifndef _WIN32
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_env.hpp"

namespace fs = std::filesystem;
using lock_test::set_env;
using namespace std::chrono_literals;
using cardlock::mode;
using cardlock::outcome;

namespace {

class FileLock : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root = fs::temp_directory_path() / ("file_lock_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root / "locks");
    fs::create_directories(root / "rec");
    set_env(cardlock::folder_variable, (root / "locks").string());
  }
  void TearDown() override {
    set_env(cardlock::folder_variable, "");
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

constexpr const char* writing = "being written by another program";

TEST_F(FileLock, EverySpellingOfAPathNamesOneLock) {
  // A link to the folder where links can be made (not by the mingw library): else a second folder.
  std::error_code no_link;
  fs::create_directory_symlink(root / "rec", root / "link", no_link);
  if (no_link) fs::create_directory(root / "link");
  const auto a = cardlock::file_target((root / "rec" / "X.mp4").string());
  const auto b = cardlock::file_target((root / "link" / ".." / "rec" / "X.mp4").string());
  const auto c = cardlock::file_target(((no_link ? root / "rec" : root / "link") / "X.mp4").string());
  EXPECT_EQ(a.key, b.key);
  EXPECT_EQ(a.key, c.key);
  EXPECT_NE(a.key, cardlock::file_target((root / "rec" / "Y.mp4").string()).key);
  const fs::path was = fs::current_path();
  fs::current_path(root / "rec");
  const auto relative = cardlock::file_target("X.mp4");
  fs::current_path(was);
  EXPECT_EQ(a.key, relative.key);

  auto first = cardlock::take_within(a, 0, mode::exclusive, 0ms);
  ASSERT_TRUE(first.held()) << first.problem();
  for (const auto* other : {&b, &c, &relative}) {
    auto second = cardlock::take_within(*other, 0, mode::exclusive, 0ms);
    EXPECT_EQ(second.state(), outcome::busy);
    // One holder within this process: its note names this program.
    EXPECT_NE(cardlock::refusal(*other, second, writing).find(other->label + " is " + writing + " ("),
              std::string::npos);
  }
  first.release();
  EXPECT_TRUE(cardlock::take_within(b, 0, mode::exclusive, 0ms).held());
  EXPECT_EQ(cardlock::holder(a, 0), "");
}

#ifndef _WIN32
// A holder stopped (Ctrl-Z): the wait ends at its bound with words naming it; a GUI thread's try
// (no wait) answers at once; the holder gone, the lock is free.
TEST_F(FileLock, StoppedHolderIsABoundedRefusalNamingIt) {
  const auto target = cardlock::file_target((root / "rec" / "X.mp4").string());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto l = cardlock::take_within(target, 0, mode::exclusive, 0ms);
    (void)!::write(fds[1], l.held() ? "held" : "lost", 4);
    ::raise(SIGSTOP);
    ::_exit(0);
  }
  char said[4] = {};
  ASSERT_EQ(::read(fds[0], said, 4), 4);
  ASSERT_EQ(std::string(said, 4), "held");
  ::close(fds[0]);
  ::close(fds[1]);
  auto waited = cardlock::take_within(target, 0, mode::exclusive, 200ms);
  EXPECT_EQ(waited.state(), outcome::busy);
  const std::string words = cardlock::refusal(target, waited, writing);
  EXPECT_NE(words.find(target.label + " is " + writing + " (card_lock_tests, process " + std::to_string(child) + ")"),
            std::string::npos)
      << words;
  EXPECT_EQ(cardlock::take_within(target, 0, mode::shared, 0ms).state(), outcome::busy);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(cardlock::take_within(target, 0, mode::exclusive, 0ms).held());
}

// The lock folder missing, read-only or full: unavailable at once, in the words of its cause.
TEST_F(FileLock, NoLockIsToldAsWhatItIs) {
  const auto target = cardlock::file_target((root / "rec" / "X.mp4").string());
  set_env(cardlock::folder_variable, (root / "gone").string());
  auto missing = cardlock::take_within(target, 0, mode::exclusive, 10s);
  EXPECT_EQ(missing.state(), outcome::unavailable);
  EXPECT_NE(cardlock::refusal(target, missing, writing).find("does not exist"), std::string::npos);

  const fs::path disk = root / "locks";
  set_env(cardlock::folder_variable, disk.string());
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto answer = [&](const std::string& text) {
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0) answer("skip: no mount namespace here");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("locks", disk.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
      answer("skip: no tmpfs can be mounted");
    std::string out = cardlock::refusal(target, cardlock::take_within(target, 0, mode::exclusive, 10s), writing);
    // Full: no room for one more file.
    ::umount(disk.c_str());
    if (::mount("locks", disk.c_str(), "tmpfs", 0, "size=64k,nr_inodes=1") != 0) answer("skip: no tmpfs");
    out += "\n" + cardlock::refusal(target, cardlock::take_within(target, 0, mode::exclusive, 10s), writing);
    answer(out);
  }
  ::close(fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said;
  EXPECT_NE(said.find("Read-only file system"), std::string::npos) << said;
  EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
  EXPECT_EQ(said.find("another program"), std::string::npos) << said;
}
#endif

}  // namespace
