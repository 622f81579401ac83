// The card lock's rule: which spellings name one card, what two holders of one card get, and the
// refusals in words when no lock can be had. Two holders are two opens of the lock file, which
// conflict within a process as between processes (open file description locks natively,
// LockFileEx handles under Windows); the lock going with its process is shown with a child.
#include <gtest/gtest.h>

#include <card_lock/card_lock.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_env.hpp"

namespace fs = std::filesystem;
using cardlock::mode;
using cardlock::outcome;
using lock_test::set_env;
using lock_test::unset_env;

namespace {

// A folder of the test's own, which is also the lock folder.
class CardLock : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root = fs::temp_directory_path() / ("card_lock_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root / "locks");
    set_env(cardlock::folder_variable, (root / "locks").string());
  }
  void TearDown() override {
    unset_env(cardlock::folder_variable);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

TEST_F(CardLock, MachineCardsAreNamedByFamilyAndSerial) {
  struct row {
    const char* family_a;
    const char* serial_a;
    const char* family_b;
    const char* serial_b;
    bool same;
  };
  const row rows[] = {
      {"cl", "ZJ2403 0003", "cl", "ZJ2403-0003", true},  // the Windows driver's spelling and the card's
      {"cxp", "za2401-0001", "cxp", "ZA2401-0001", true},
      {"cxp", "ZA2401-0001", "cl", "ZA2401-0001", false},
      {"cxp", "ZA2401-0001", "cxp", "ZA2401-0002", false},
  };
  for (const row& r : rows) {
    const auto a = cardlock::machine_card(r.family_a, r.serial_a, "a");
    const auto b = cardlock::machine_card(r.family_b, r.serial_b, "b");
    EXPECT_EQ(a.key == b.key, r.same) << a.key << " / " << b.key;
    EXPECT_FALSE(a.process_only);
  }
  // A serial of no letters or digits is named by its place; the file name stays a plain name.
  const auto blank = cardlock::machine_card("cxp", "  \x01 ", "card 3", "/dev/pcie_dma3");
  EXPECT_EQ(blank.key, "CXP-AT-DEV-PCIE-DMA3");
  EXPECT_EQ(fs::path(cardlock::file_of(blank)).filename().string(), "zt-card-CXP-AT-DEV-PCIE-DMA3.lock");
  EXPECT_EQ(fs::path(cardlock::file_of(blank)).parent_path(), root / "locks");
}

#ifndef _WIN32
// Every spelling of an emulated card's store folder names one card: absolute, relative, through a
// link to the folder or to a folder above it.
TEST_F(CardLock, EveryPathToOneStoreNamesOneCard) {
  fs::create_directories(root / "rig/store/pcie_dma0");
  fs::create_directories(root / "rig/store/pcie_dma1");
  fs::create_directory_symlink(root / "rig", root / "rig_link");
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  const auto absolute = cardlock::emulated_card((root / "rig/store/pcie_dma0").string(), "a.json", 0, "a");
  const auto relative = cardlock::emulated_card("rig/x/../store/pcie_dma0", "b.json", 0, "b");
  const auto linked = cardlock::emulated_card((root / "rig_link/store/pcie_dma0").string(), "c.json", 0, "c");
  const auto other = cardlock::emulated_card((root / "rig/store/pcie_dma1").string(), "a.json", 1, "d");
  fs::current_path(cwd);
  EXPECT_EQ(absolute.key, relative.key);
  EXPECT_EQ(absolute.key, linked.key);
  EXPECT_NE(absolute.key, other.key);
  EXPECT_FALSE(absolute.process_only);
  EXPECT_EQ(cardlock::file_of(absolute), cardlock::file_of(linked));
  EXPECT_NE(cardlock::file_of(absolute), cardlock::file_of(other));
  // One holder on one spelling keeps the other spellings out.
  auto held = cardlock::take(absolute, cardlock::card_writes, mode::exclusive);
  ASSERT_TRUE(held.held()) << held.problem();
  EXPECT_EQ(cardlock::take(linked, cardlock::card_writes, mode::exclusive).state(), outcome::busy);
  EXPECT_EQ(cardlock::take(other, cardlock::card_writes, mode::exclusive).state(), outcome::held);
}
#endif

// What a second holder gets, for every pair of modes, on the same slot and on another one.
TEST_F(CardLock, SecondHolderTable) {
  fs::create_directories(root / "store/pcie_dma0");
  const auto card = cardlock::emulated_card((root / "store/pcie_dma0").string(), "", 0, "card 0");
  struct row {
    mode first, second;
    cardlock::slot second_slot;
    outcome expected;
  };
  const row rows[] = {
      {mode::exclusive, mode::exclusive, cardlock::card_writes, outcome::busy},
      {mode::exclusive, mode::shared, cardlock::card_writes, outcome::busy},
      {mode::shared, mode::exclusive, cardlock::card_writes, outcome::busy},
      {mode::shared, mode::shared, cardlock::card_writes, outcome::held},
      {mode::exclusive, mode::exclusive, cardlock::link_slot(0), outcome::held},
      {mode::exclusive, mode::exclusive, cardlock::link_slot(1), outcome::held},
  };
  for (const row& r : rows) {
    auto first = cardlock::take(card, cardlock::card_writes, r.first);
    ASSERT_TRUE(first.held()) << first.problem();
    auto second = cardlock::take(card, r.second_slot, r.second);
    EXPECT_EQ(second.state(), r.expected) << int(r.first) << int(r.second) << r.second_slot;
    EXPECT_EQ(cardlock::held_alone_elsewhere(card, cardlock::card_writes), r.first == mode::exclusive);
    if (second.state() == outcome::busy) {
      EXPECT_EQ(cardlock::refusal(card, second, "being programmed by another program"),
                "card 0 is being programmed by another program");
    }
    second.release();
    first.release();
    // Once let go, the card is free for anyone.
    EXPECT_FALSE(cardlock::held_alone_elsewhere(card, cardlock::card_writes));
    EXPECT_TRUE(cardlock::take(card, cardlock::card_writes, mode::exclusive).held());
  }
}

// A card that lives in one process (an emulated card without a store) is locked within it, and
// makes no file.
TEST_F(CardLock, ProcessOnlyCardsAreLockedWithinTheProcess) {
  std::ofstream(root / "s.json") << "{}";
  const auto card = cardlock::emulated_card("", (root / "s.json").string(), 2, "CL 0");
  EXPECT_TRUE(card.process_only);
  EXPECT_NE(card.key, cardlock::emulated_card("", (root / "s.json").string(), 3, "CL 1").key);
  auto first = cardlock::take(card, cardlock::link_slot(0), mode::exclusive);
  ASSERT_TRUE(first.held());
  EXPECT_EQ(cardlock::take(card, cardlock::link_slot(0), mode::shared).state(), outcome::busy);
  EXPECT_TRUE(cardlock::held_alone_elsewhere(card, cardlock::link_slot(0)));
  first.release();
  auto a = cardlock::take(card, cardlock::link_slot(0), mode::shared);
  auto b = cardlock::take(card, cardlock::link_slot(0), mode::shared);
  EXPECT_TRUE(a.held() && b.held());
  EXPECT_EQ(cardlock::take(card, cardlock::link_slot(0), mode::exclusive).state(), outcome::busy);
  EXPECT_TRUE(fs::is_empty(root / "locks"));
}

// No lock to be had is a refusal in words naming the card and what stood in the way.
TEST_F(CardLock, NoLockIsARefusalInWords) {
  const auto card = cardlock::machine_card("cxp", "ZA2401-0001", "card 0: Arden, ZA2401-0001");
  {
    set_env(cardlock::folder_variable, (root / "missing").string());
    auto l = cardlock::take(card, cardlock::card_writes, mode::exclusive);
    EXPECT_EQ(l.state(), outcome::unavailable);
    EXPECT_NE(cardlock::refusal(card, l, "x").find("card 0: Arden, ZA2401-0001: the lock folder"), std::string::npos)
        << cardlock::refusal(card, l, "x");
    EXPECT_NE(l.problem().find("missing"), std::string::npos) << l.problem();
  }
  set_env(cardlock::folder_variable, (root / "locks").string());
  const fs::path file = cardlock::file_of(card);
  fs::create_directory(file);  // a folder where the file should be
  {
    auto l = cardlock::take(card, cardlock::card_writes, mode::exclusive);
    EXPECT_EQ(l.state(), outcome::unavailable);
    EXPECT_NE(l.problem().find(file.string()), std::string::npos) << l.problem();
  }
  fs::remove(file);
#ifndef _WIN32
  // A link planted in the file's place is not followed, and its target is not made.
  fs::create_symlink(root / "target", file);
  {
    auto l = cardlock::take(card, cardlock::card_writes, mode::exclusive);
    EXPECT_EQ(l.state(), outcome::unavailable);
    EXPECT_NE(l.problem().find("symbolic link"), std::string::npos) << l.problem();
    EXPECT_FALSE(fs::exists(root / "target"));
  }
  fs::remove(file);
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);  // a FIFO never blocks the open
  {
    auto l = cardlock::take(card, cardlock::card_writes, mode::exclusive);
    EXPECT_EQ(l.state(), outcome::unavailable);
    EXPECT_NE(l.problem().find("not a regular file"), std::string::npos) << l.problem();
  }
  fs::remove(file);
#endif
}

#ifndef _WIN32
// A lock file is made so that every user may lock it, whatever the maker's umask.
TEST_F(CardLock, LockFilesAreLockableByEveryUser) {
  const mode_t old = ::umask(077);
  const auto card = cardlock::machine_card("cl", "ZJ2403-0003", "CL 0");
  auto l = cardlock::take(card, cardlock::card_writes, mode::shared);
  ::umask(old);
  ASSERT_TRUE(l.held()) << l.problem();
  struct stat st {};
  ASSERT_EQ(::stat(cardlock::file_of(card).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// The lock goes with its process, however it ends: a child holds the card and is killed.
TEST_F(CardLock, TheLockGoesWithItsProcess) {
  const auto card = cardlock::machine_card("cxp", "ZA2401-0001", "card 0");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto l = cardlock::take(card, cardlock::card_writes, mode::exclusive);
    const char c = l.held() ? 'h' : 'r';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'h');
  EXPECT_EQ(cardlock::take(card, cardlock::card_writes, mode::shared).state(), outcome::busy);
  EXPECT_TRUE(cardlock::held_alone_elsewhere(card, cardlock::card_writes));
  ::kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(cardlock::take(card, cardlock::card_writes, mode::exclusive).held());
  ::close(ready[0]);
  ::close(ready[1]);
}

// Without the variable the folder is /run/lock where it is a folder (else /tmp), whoever asks.
TEST(CardLockFolder, SystemFolderByDefault) {
  unset_env(cardlock::folder_variable);
  struct stat st {};
  const bool run_lock = ::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode);
  EXPECT_EQ(cardlock::folder(), run_lock ? "/run/lock" : "/tmp");
}
#endif

}  // namespace
