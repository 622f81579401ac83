// Each case runs in a child process of its own: the guard's handlers are the process's.
#include <jobguard/jobguard.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct child_end {
  int status = 0;
  std::string error_text;
};

// Runs `body` in a child whose standard error is captured; its return value is the exit status.
template <class F>
child_end in_child(F body) {
  int err[2];
  if (::pipe(err) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err[1], STDERR_FILENO);
    ::close(err[0]);
    ::close(err[1]);
    ::_exit(body());
  }
  ::close(err[1]);
  child_end end;
  char buf[256];
  for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) end.error_text.append(buf, std::size_t(n));
  ::close(err[0]);
  ::waitpid(pid, &end.status, 0);
  return end;
}

class EverySignal : public ::testing::TestWithParam<int> {};

// The signal comes in the middle of the job: the job's remaining work still runs, the user is told
// once, and the status says the program was interrupted.
TEST_P(EverySignal, DuringAJobIsNotedAndTheJobFinishes) {
  const int sig = GetParam();
  const child_end end = in_child([sig] {
    jobguard::install(jobguard::mode::end_between_jobs);
    int finished_steps = 0;
    {
      jobguard::job job;
      ::kill(::getpid(), sig);
      ++finished_steps;
      ::kill(::getpid(), sig);  // a second one is not told again
      ++finished_steps;
    }
    if (jobguard::noted() != sig) return 3;
    return jobguard::exit_status(finished_steps == 2 ? 0 : 4);
  });
  ASSERT_TRUE(WIFEXITED(end.status)) << strsignal(WTERMSIG(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 128 + sig);
  EXPECT_EQ(end.error_text, "waiting for the job to finish...\n");
}

// Between jobs the signal acts as it would without the guard.
TEST_P(EverySignal, BetweenJobsEndsTheProgramAsBefore) {
  const int sig = GetParam();
  const child_end end = in_child([sig] {
    jobguard::install(jobguard::mode::end_between_jobs);
    { jobguard::job job; }
    ::kill(::getpid(), sig);
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), sig);
  EXPECT_EQ(end.error_text, "");
}

// A program that looks at the note itself is never ended by one.
TEST_P(EverySignal, NoteOnlyNeverEnds) {
  const int sig = GetParam();
  const child_end end = in_child([sig] {
    jobguard::install(jobguard::mode::note_only);
    ::kill(::getpid(), sig);
    return jobguard::noted() == sig ? 0 : 3;
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
}

INSTANTIATE_TEST_SUITE_P(Terminating, EverySignal,
                         ::testing::ValuesIn(jobguard::terminating_signals().begin(),
                                             jobguard::terminating_signals().end()),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A closed pipe is a failed write, not the end of the program.
TEST(TerminatingSignals, ClosedPipeIsAFailedWrite) {
  const child_end end = in_child([] {
    jobguard::install(jobguard::mode::end_between_jobs);
    int p[2];
    if (::pipe(p) != 0) return 3;
    ::close(p[0]);
    return ::write(p[1], "x", 1) < 0 && errno == EPIPE ? 0 : 4;
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 0);
}

}  // namespace
