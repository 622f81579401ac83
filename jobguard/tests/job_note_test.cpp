// The note a job leaves: named once its writer no longer runs, whatever the writer's name; never
// while it runs; a note of a process id now used by another process is named.
#include <jobguard/job_note.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct temp_folder {
  fs::path path;
  temp_folder() {
    char name[] = "/tmp/jobnote_XXXXXX";
    path = ::mkdtemp(name);
  }
  ~temp_folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(JobNote, NamedOnlyOnceItsWriterHasGone) {
  temp_folder t;
  const fs::path note = t.path / "card.job";
  int go[2], written[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(written), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    ::close(go[1]);
    // Another name than the test's own: the check must not depend on it.
    ::prctl(PR_SET_NAME, "renamed-writer");
    std::string why;
    const char ok = jobguard::write_note(note, {{"image", "a.bin"}, {"started", "today"}}, why) ? 'y' : 'n';
    (void)!::write(written[1], &ok, 1);
    char c;
    (void)!::read(go[0], &c, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(written[1]);
  char ok = 0;
  ASSERT_EQ(::read(written[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  EXPECT_FALSE(jobguard::left_note(note).has_value()) << "named while its writer still runs";
  ::close(go[1]);  // the writer ends without removing its note, as a killed job would
  int status = 0;
  ::waitpid(writer, &status, 0);
  const auto left = jobguard::left_note(note);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(*left, (jobguard::note{{"image", "a.bin"}, {"started", "today"}}));
  std::string why;
  EXPECT_TRUE(jobguard::remove_note(note, why)) << why;
  EXPECT_FALSE(jobguard::left_note(note).has_value());
  EXPECT_TRUE(jobguard::remove_note(note, why)) << "a note that is not there is removed already";
}

// A note whose process id now belongs to a process that started at another time (the id was used
// again) or on another boot is a note of a job that no longer runs.
TEST(JobNote, AnIdUsedAgainIsNotTheWriter) {
  temp_folder t;
  const fs::path note = t.path / "card.job";
  std::string why;
  ASSERT_TRUE(jobguard::write_note(note, {{"image", "b.bin"}}, why)) << why;
  std::ifstream in(note);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The running init process, with a start it never had.
  const auto at = text.find("pid=");
  text.replace(at, text.find('\n', at) - at, "pid=1");
  const auto process = text.find("process=");
  text.replace(process, text.find('\n', process) - process, "process=123456789");
  std::ofstream(note) << text;
  const auto left = jobguard::left_note(note);
  ASSERT_TRUE(left.has_value());
  EXPECT_EQ(left->at("image"), "b.bin");
}

}  // namespace
