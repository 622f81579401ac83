// A user's file against the hostile table: a full disk at each write, a read-only file system, no
// permission, the folder removed, something else at the name or at a temporary name. Each row
// checks the words told, the old file as it was, and nothing left beside it. A full or read-only
// disk is a small tmpfs mounted in a child's own mount namespace; faults the system cannot be made
// to give (a failing fsync or close) are injected.
#include <gtest/gtest.h>

#include <fileout/fileout.hpp>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using fileout::failure;
using fileout::mode;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Every name in the folder.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class FileOut : public testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root = fs::temp_directory_path() / ("fileout_test_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root);
    target = root / "settings.json";
  }
  void TearDown() override {
    for (auto s : {fileout::testing::step::write, fileout::testing::step::sync, fileout::testing::step::close,
                   fileout::testing::step::rename, fileout::testing::step::folder_sync})
      fileout::testing::fail_at(s, 0, 0);
    std::error_code ec;
    fs::permissions(root, fs::perms::all, ec);
    fs::remove_all(root, ec);
  }
  fs::path root, target;
};

TEST_F(FileOut, ReplacesWholeAndLeavesNothingBeside) {
  put(target, "old");
  failure why;
  ASSERT_TRUE(fileout::replace(target.string(), "new content", why)) << why.words;
  EXPECT_EQ(read_all(target), "new content");
  EXPECT_EQ(names_in(root), std::vector<std::string>{"settings.json"});
  // A new file, too.
  ASSERT_TRUE(fileout::replace((root / "new.txt").string(), "", why)) << why.words;
  EXPECT_TRUE(fs::is_regular_file(root / "new.txt"));
}

// A failure at any step before the rename leaves the old file; after it, the words say the folder
// was not confirmed. The output is written in pieces so that every write can fail.
TEST_F(FileOut, FailureAtEveryStepKeepsTheOldFile) {
  using fileout::testing::step;
  struct row {
    step at;
    unsigned nth;
    int error;
    const char* words;
    bool replaced;
  };
  const row rows[] = {
      {step::write, 1, ENOSPC, "the disk is full; the old file is kept as it was", false},
      {step::write, 2, ENOSPC, "the disk is full; the old file is kept as it was", false},
      {step::write, 3, EIO, "input/output error; the old file is kept", false},
      {step::write, 3, EFBIG, "larger than this process may write", false},
      {step::sync, 1, EIO, "was not written to the disk: the disk reported an input/output error", false},
      {step::sync, 1, ENOSPC, "was not written to the disk: the disk is full", false},
      {step::close, 1, EIO, "was not written to the disk", false},
      {step::rename, 1, EROFS, "was not replaced: the file system is read-only", false},
      {step::folder_sync, 1, EIO, "was written, but its folder was not confirmed", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.words);
    put(target, "old settings");
    fileout::testing::fail_at(r.at, r.nth, r.error);
    fileout::output out;
    failure why;
    fileout::options o;
    o.noun = "settings file";
    ASSERT_TRUE(out.open(target.string(), mode::replace, why, o)) << why.words;
    const bool ok = out.write("new ", why) && out.write("settings ", why) && out.write("here", why) && out.finish(why);
    fileout::testing::fail_at(r.at, 0, 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(why.error, r.error);
    EXPECT_NE(why.words.find("settings file " + target.string()), std::string::npos) << why.words;
    EXPECT_NE(why.words.find(r.words), std::string::npos) << why.words;
    EXPECT_EQ(read_all(target), r.replaced ? "new settings here" : "old settings");
    EXPECT_EQ(names_in(root), std::vector<std::string>{"settings.json"});
  }
}

TEST_F(FileOut, PermissionsOfTheOldFileAreKept) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permissions";
#else
  put(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const mode_t was = ::umask(077);
  failure why;
  const bool ok = fileout::replace(target.string(), "new", why);
  ::umask(022);
  EXPECT_TRUE(ok) << why.words;
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(fileout::replace((root / "fresh").string(), "x", why)) << why.words;
  EXPECT_EQ(fs::status(root / "fresh").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  ::umask(was);
  // A file nobody may write was protected by its user: refused, also for root.
  fs::permissions(target, fs::perms::owner_read);
  EXPECT_FALSE(fileout::replace(target.string(), "newer", why));
  EXPECT_NE(why.words.find("is read-only: not replaced"), std::string::npos) << why.words;
  EXPECT_EQ(read_all(target), "new");
#endif
}

#ifndef _WIN32
// Something else at the target's name: refused in words, never followed, never waited on.
TEST_F(FileOut, OnlyARegularFileIsReplaced) {
  put(root / "elsewhere", "someone's file");
  struct row {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* words;
  };
  const row rows[] = {
      {"link", [&](const fs::path& p) { fs::create_symlink(root / "elsewhere", p); }, "is a symbolic link"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "is a folder, not a regular file: not replaced"},
      {"fifo", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }, "is a FIFO, not a regular file: not replaced"},
      {"device", [](const fs::path& p) { ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 3)); },
       "is a device node, not a regular file: not replaced"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path at = root / r.name;
    r.make(at);
    if (!fs::exists(fs::symlink_status(at))) continue;  // no device node without the right to make one
    const auto before = names_in(root);
    failure why;
    EXPECT_FALSE(fileout::replace(at.string(), "mine", why));
    EXPECT_NE(why.words.find(r.words), std::string::npos) << why.words;
    EXPECT_EQ(names_in(root), before);
    fileout::output rec;
    EXPECT_FALSE(rec.open(at.string(), mode::create_new, why));
    EXPECT_EQ(names_in(root), before);
  }
  EXPECT_EQ(read_all(root / "elsewhere"), "someone's file");
  // Asked for, a link at the target is followed to the file it names, which is replaced there.
  fileout::options o;
  o.follow_target_link = true;
  failure why;
  ASSERT_TRUE(fileout::replace((root / "link").string(), "through", why, o)) << why.words;
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  EXPECT_EQ(read_all(root / "elsewhere"), "through");
}

// Links, folders and FIFOs at the temporary names this process would use: passed over, never
// followed or written.
TEST_F(FileOut, SomethingAtTheTemporaryNamesIsPassedOver) {
  put(root / "victim", "not to be touched");
  const std::string pid = std::to_string(::getpid());
  for (int n = 1; n <= 300; ++n) {
    const fs::path at = root / (".settings.json." + pid + "." + std::to_string(n) + ".tmp");
    if (n % 3 == 0) fs::create_symlink(root / "victim", at);
    if (n % 3 == 1) fs::create_directory(at);
    if (n % 3 == 2) ::mkfifo(at.c_str(), 0644);
  }
  const auto before = names_in(root);
  put(target, "old");
  failure why;
  // A hundred tries at most, then a refusal: either way nothing planted is touched.
  for (int i = 0; i < 4; ++i) {
    const bool ok = fileout::replace(target.string(), "new", why);
    if (ok) {
      EXPECT_EQ(read_all(target), "new");
    } else {
      EXPECT_NE(why.words.find("no free temporary name"), std::string::npos) << why.words;
      EXPECT_EQ(read_all(target), "old");
    }
  }
  EXPECT_EQ(read_all(target), "new");
  EXPECT_EQ(read_all(root / "victim"), "not to be touched");
  auto after = names_in(root);
  EXPECT_EQ(after.size(), before.size() + 1);
}

// Runs `job` in a child with its own mount namespace, where `dir` is a tmpfs of `size`. The
// child's answer: "" for a pass, or what went wrong. Skips where no namespace can be made.
std::string in_small_disk(const fs::path& dir, const char* size, const std::function<std::string()>& job,
                          bool& skipped) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    auto answer = [&](const std::string& text) {
      (void)!::write(fds[1], text.data(), text.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
      const uid_t uid = ::getuid();
      const gid_t gid = ::getgid();
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) answer("skip: no mount namespace");
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("fileout", dir.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
      answer("skip: no tmpfs can be mounted");
    answer(job());
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  skipped = text.rfind("skip: ", 0) == 0;
  return text;
}

#define CHILD_EXPECT(cond, what) \
  if (!(cond)) return std::string(what) + " (line " + std::to_string(__LINE__) + ")"

TEST_F(FileOut, FullDiskAndReadOnlyFileSystem) {
  const fs::path disk = root / "disk";
  fs::create_directory(disk);
  bool skipped = false;
  const std::string answer = in_small_disk(
      disk, "64k",
      [&]() -> std::string {
        const fs::path file = disk / "config.json";
        const std::string old(40000, 'o');
        std::ofstream(file) << old;
        // Full: the new content does not fit beside the old.
        failure why;
        fileout::options o;
        o.noun = "settings file";
        const bool ok = fileout::replace(file.string(), std::string(60000, 'n'), why, o);
        CHILD_EXPECT(!ok, "a full disk was taken for a written file");
        CHILD_EXPECT(why.error == ENOSPC, "error " + std::to_string(why.error));
        CHILD_EXPECT(why.words == "settings file " + file.string() +
                                      " was not written: the disk is full; the old file is kept as it was",
                     why.words);
        CHILD_EXPECT(read_all(file) == old, "the old file was changed");
        CHILD_EXPECT(names_in(disk) == std::vector<std::string>{"config.json"}, "something left beside");
        // A recording on a full disk: the write fails with words; abandoned, it is gone.
        fileout::output rec;
        CHILD_EXPECT(rec.open((disk / "clip.mkv").string(), mode::create_new, why), why.words);
        const bool wrote = rec.write(std::string(60000, 'r'), why);
        CHILD_EXPECT(!wrote && why.error == ENOSPC, "recording on a full disk: " + why.words);
        rec.abandon();
        CHILD_EXPECT(names_in(disk) == std::vector<std::string>{"config.json"}, "a cut recording left");
        // Read-only: told as such, not as a permission or a holder.
        if (::mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return "skip: no remount";
        CHILD_EXPECT(!fileout::replace(file.string(), "small", why, o), "written on a read-only disk");
        CHILD_EXPECT(why.error == EROFS, "error " + std::to_string(why.error) + ": " + why.words);
        CHILD_EXPECT(why.words.find("the file system is read-only") != std::string::npos, why.words);
        CHILD_EXPECT(!fileout::replace((disk / "new.json").string(), "small", why, o), "made on a read-only disk");
        CHILD_EXPECT(why.words == "settings file " + (disk / "new.json").string() +
                                      " cannot be written: the file system is read-only",
                     why.words);
        CHILD_EXPECT(read_all(file) == old, "the old file was changed");
        return "";
      },
      skipped);
  if (skipped) GTEST_SKIP() << answer;
  EXPECT_EQ(answer, "");
}

TEST_F(FileOut, NoPermissionIsToldAsSuch) {
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  put(target, "old");
  bool skipped = false;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string answer;
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) answer = "skip: cannot become nobody";
    failure why;
    if (answer.empty() && fileout::replace(target.string(), "new", why)) answer = "written without permission";
    if (answer.empty() && why.words.find("no permission") == std::string::npos &&
        why.words.find("not writable by this user") == std::string::npos)
      answer = why.words;
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  skipped = answer.rfind("skip: ", 0) == 0;
  if (skipped) GTEST_SKIP() << answer;
  EXPECT_EQ(answer, "");
  EXPECT_EQ(read_all(target), "old");
}

// The folder moved away while the file is written: a replacement is told it was not written, a
// recording that it is gone, never reported as written.
TEST_F(FileOut, FolderRemovedWhileWriting) {
  const fs::path folder = root / "rec";
  fs::create_directory(folder);
  failure why;
  fileout::output out;
  ASSERT_TRUE(out.open((folder / "a.json").string(), mode::replace, why)) << why.words;
  ASSERT_TRUE(out.write("data", why));
  fs::rename(folder, root / "moved");
  EXPECT_FALSE(out.finish(why));
  EXPECT_EQ(why.error, ENOENT);
  EXPECT_NE(why.words.find("its folder does not exist (" + folder.string() + ")"), std::string::npos) << why.words;
  fs::rename(root / "moved", folder);
  EXPECT_TRUE(fs::is_empty(folder));

  fileout::output rec;
  fileout::options o;
  o.noun = "recording";
  ASSERT_TRUE(rec.open((folder / "clip.mkv").string(), mode::create_new, why, o)) << why.words;
  ASSERT_TRUE(rec.write("frames", why));
  fs::remove_all(folder);
  EXPECT_FALSE(rec.finish(why));
  EXPECT_EQ(why.words.substr(0, why.words.find(':')), "recording " + (folder / "clip.mkv").string() + " is gone")
      << why.words;
}
#endif

TEST_F(FileOut, RecordingIsMadeExclusivelyAndKept) {
  const fs::path clip = root / "clip.mp4";
  put(clip, "earlier clip");
  failure why;
  fileout::output rec;
  EXPECT_FALSE(rec.open(clip.string(), mode::create_new, why));
  EXPECT_EQ(why.words, "file " + clip.string() + " exists: not overwritten");
  EXPECT_EQ(read_all(clip), "earlier clip");

  const fs::path fresh = root / "fresh.mp4";
  ASSERT_TRUE(rec.open(fresh.string(), mode::create_new, why)) << why.words;
  ASSERT_TRUE(rec.write("0123456789", why));
  ASSERT_TRUE(rec.write_at(2, "ab", 2, why));
  EXPECT_FALSE(rec.write_at(9, "ab", 2, why));  // past the end
  ASSERT_TRUE(rec.finish(why)) << why.words;
  EXPECT_EQ(read_all(fresh), "01ab456789");
  EXPECT_TRUE(fileout::still_there(fresh.string(), rec.id(), why));
  // Another file under the name, or none: told.
  fs::rename(fresh, root / "elsewhere.mp4");
  EXPECT_FALSE(fileout::still_there(fresh.string(), rec.id(), why));
  EXPECT_NE(why.words.find("is gone"), std::string::npos) << why.words;
  put(fresh, "another");
  EXPECT_FALSE(fileout::still_there(fresh.string(), rec.id(), why));
  EXPECT_NE(why.words.find("is now another file"), std::string::npos) << why.words;

  // An unfinished recording is removed when abandoned; a finished one stays.
  {
    fileout::output gone;
    ASSERT_TRUE(gone.open((root / "cut.mp4").string(), mode::create_new, why)) << why.words;
    ASSERT_TRUE(gone.write("half", why));
  }
  EXPECT_FALSE(fs::exists(root / "cut.mp4"));
  EXPECT_TRUE(fs::exists(root / "elsewhere.mp4"));
}

// A picture: under its name only whole, and never in another file's place, whenever that file came.
TEST_F(FileOut, NewFileIsNamedOnlyWholeAndNeverOverAnother) {
  const fs::path shot = root / "000001.png";
  failure why;
  {
    fileout::output out;
    ASSERT_TRUE(out.open(shot.string(), mode::create_whole, why)) << why.words;
    ASSERT_TRUE(out.write("first half ", why));
    EXPECT_FALSE(fs::exists(shot)) << "a file not yet whole is under its name";
    ASSERT_TRUE(out.write("second half", why));
    ASSERT_TRUE(out.finish(why)) << why.words;
    EXPECT_TRUE(fileout::still_there(shot.string(), out.id(), why));
  }
  EXPECT_EQ(read_all(shot), "first half second half");
  EXPECT_EQ(names_in(root), std::vector<std::string>{"000001.png"});

  // A name taken before the start, or while the file was written: the other file stays as it was.
  fileout::output early;
  EXPECT_FALSE(early.open(shot.string(), mode::create_whole, why));
  EXPECT_EQ(why.error, EEXIST);
  const fs::path late = root / "000002.png";
  fileout::output out;
  ASSERT_TRUE(out.open(late.string(), mode::create_whole, why)) << why.words;
  ASSERT_TRUE(out.write("mine", why));
  put(late, "someone's picture");
  EXPECT_FALSE(out.finish(why));
  EXPECT_EQ(why.error, EEXIST);
  EXPECT_EQ(why.words, "file " + late.string() + " was not written: a file of that name exists");
  EXPECT_EQ(read_all(late), "someone's picture");
  EXPECT_EQ(read_all(shot), "first half second half");
  EXPECT_EQ((names_in(root)), (std::vector<std::string>{"000001.png", "000002.png"}));

  // A failure at any step leaves nothing under the name and nothing beside it.
  for (const fileout::testing::step step : {fileout::testing::step::write, fileout::testing::step::sync,
                                            fileout::testing::step::close, fileout::testing::step::rename}) {
    SCOPED_TRACE(static_cast<int>(step));
    fileout::testing::fail_at(step, 1, ENOSPC);
    const fs::path cut = root / "000003.png";
    fileout::output failing;
    const bool written =
        failing.open(cut.string(), mode::create_whole, why) && failing.write("data", why) && failing.finish(why);
    fileout::testing::fail_at(step, 0, 0);
    EXPECT_FALSE(written);
    EXPECT_EQ(why.error, ENOSPC);
    EXPECT_EQ((names_in(root)), (std::vector<std::string>{"000001.png", "000002.png"}));
  }
}

// A file written beside its target by a writer of its own (a recording) takes the target's place
// only when the target may be replaced and every step succeeds; otherwise the target is as it was
// and the file written stays where it is, the words naming it.
TEST_F(FileOut, FinishedFileIsPutInPlaceOrKeptWhereItIs) {
  using fileout::testing::step;
  const fs::path from = root / "clip.recording-1.mkv";
  struct row {
    const char* name;
    std::function<void()> make;  // what stands at the target
    step at;
    int error;  // injected at `at` (0: none)
    int told;   // why.error (-1: placed)
    const char* words;
  };
  const row rows[] = {
      {"nothing there", [&] {}, step::write, 0, -1, ""},
      {"a file", [&] { put(target, "old"); }, step::write, 0, -1, ""},
      {"a folder", [&] { fs::create_directory(target); }, step::write, 0, 0,
       "is a folder, not a regular file: not replaced"},
#ifndef _WIN32
      {"a read-only file",
       [&] {
         put(target, "old");
         fs::permissions(target, fs::perms::owner_read);
       },
       step::write, 0, EACCES, "is read-only: not replaced"},
      {"a link", [&] { fs::create_symlink(root / "elsewhere", target); }, step::write, 0, 0,
       "is a symbolic link, not a regular file: not replaced"},
#endif
      {"sync fails", [&] { put(target, "old"); }, step::sync, EIO, EIO,
       "was not replaced: the disk reported an input/output error; the old file is kept as it was"},
      {"rename fails", [&] { put(target, "old"); }, step::rename, EROFS, EROFS,
       "was not replaced: the file system is read-only; the old file is kept as it was"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::error_code ec;
    fs::permissions(target, fs::perms::owner_all, ec);
    fs::remove_all(target, ec);
    fs::remove(target, ec);
    r.make();
    const bool had_file = fs::is_regular_file(fs::symlink_status(target));
    put(from, "recorded frames");
    if (r.error != 0) fileout::testing::fail_at(r.at, 1, r.error);
    failure why;
    fileout::options o;
    o.noun = "recording";
    fileout::identity placed;
    const bool ok = fileout::put_in_place(from.string(), target.string(), why, o, &placed);
    fileout::testing::fail_at(r.at, 0, 0);
    if (r.told < 0) {
      ASSERT_TRUE(ok) << why.words;
      EXPECT_EQ(read_all(target), "recorded frames");
      EXPECT_FALSE(fs::exists(from));
      EXPECT_TRUE(fileout::still_there(target.string(), placed, why)) << why.words;
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(why.error, r.told);
    EXPECT_EQ(why.words.rfind("recording " + target.string() + " ", 0), 0u) << why.words;
    EXPECT_NE(why.words.find(r.words), std::string::npos) << why.words;
    EXPECT_NE(why.words.find("; what was written is kept in " + from.string()), std::string::npos) << why.words;
    EXPECT_EQ(read_all(from), "recorded frames");
    if (had_file) {
      EXPECT_EQ(read_all(target), "old");
    }
  }
#ifndef _WIN32
  // The old file's permissions go to its replacement.
  fs::remove(target);
  put(target, "old");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  put(from, "new");
  ::chmod(from.c_str(), 0666);
  failure why;
  ASSERT_TRUE(fileout::put_in_place(from.string(), target.string(), why)) << why.words;
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Asked before a long job: the same rule, nothing made.
  fs::permissions(target, fs::perms::owner_read);
  EXPECT_FALSE(fileout::replaceable(target.string(), why));
  EXPECT_EQ(why.words, "file " + target.string() + " is read-only: not replaced");
  EXPECT_TRUE(fileout::replaceable((root / "new.mkv").string(), why)) << why.words;
#endif
}

// A broken file is moved aside under a name nothing holds, whatever it is (never followed); a name
// taken is EEXIST and nothing moves.
TEST_F(FileOut, MovedAsideOnlyToAFreeName) {
  const fs::path aside = root / "settings.json.unreadable";
  failure why;
  put(target, "broken");
  put(aside, "kept before");
  EXPECT_FALSE(fileout::move_to_new_name(target.string(), aside.string(), why, "settings file"));
  EXPECT_EQ(why.error, EEXIST);
  EXPECT_EQ(why.words, "settings file " + target.string() + " was not moved to " + aside.string() +
                           ": a file of that name exists");
  EXPECT_EQ(read_all(target), "broken");
  EXPECT_EQ(read_all(aside), "kept before");
  const fs::path free = root / "settings.json.unreadable.1";
  ASSERT_TRUE(fileout::move_to_new_name(target.string(), free.string(), why)) << why.words;
  EXPECT_EQ(read_all(free), "broken");
  EXPECT_FALSE(fs::exists(target));
#ifndef _WIN32
  // A link to nothing is moved as the link.
  fs::create_symlink(root / "nothing", target);
  ASSERT_TRUE(fileout::move_to_new_name(target.string(), (root / "link.aside").string(), why)) << why.words;
  EXPECT_TRUE(fs::is_symlink(root / "link.aside"));
#endif
}

}  // namespace
