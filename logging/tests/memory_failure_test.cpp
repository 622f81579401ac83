// A shortage of memory met on a thread other than main ends the program in words with status 1.
// Each case runs in a child process: the handler is the process's.
#ifndef _WIN32
#include <ztlog/log.hpp>
#include <ztlog/memory_failure.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int g_words_fd = -1;
void say_given_back() { (void)!::write(g_words_fd, "given back\n", 11); }

struct child_end {
  int status = 0;
  std::string words;
};

// In a child: the handler with a terminal give-back that leaves a mark, the words to a pipe, then
// `escape` thrown out of a thread of its own.
template <class E>
child_end escape_from_a_thread(E escape, rlim_t address_limit = RLIM_INFINITY) {
  int words[2];
  if (::pipe(words) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(words[0]);
    g_words_fd = words[1];
    if (address_limit != RLIM_INFINITY) {
      rlimit limit{};
      ::getrlimit(RLIMIT_AS, &limit);
      limit.rlim_cur = address_limit;
      ::setrlimit(RLIMIT_AS, &limit);
    }
    ztlog::end_in_words_on_memory_failure("probe", say_given_back);
    ztlog::set_user_error_output(words[1]);
    std::thread([escape] { throw escape; }).join();
    ::_exit(0);
  }
  ::close(words[1]);
  child_end end;
  char buf[512];
  for (ssize_t n; (n = ::read(words[0], buf, sizeof buf)) > 0;) end.words.append(buf, std::size_t(n));
  ::close(words[0]);
  ::waitpid(pid, &end.status, 0);
  return end;
}

TEST(MemoryFailure, OnAnyThreadEndsInWordsWithStatusOne) {
  struct shortage {
    const char* name;
    child_end end;
  };
  for (auto& [name, end] :
       {shortage{"bad_alloc", escape_from_a_thread(std::bad_alloc())},
        shortage{"ENOMEM",
                 escape_from_a_thread(std::system_error(std::make_error_code(std::errc::not_enough_memory)))}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(WIFEXITED(end.status)) << "ended by signal " << WTERMSIG(end.status);
    EXPECT_EQ(WEXITSTATUS(end.status), 1);
    EXPECT_EQ(end.words, "given back\nprobe: not enough memory\n");
  }
}

TEST(MemoryFailure, NamesTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the limit this test sets";
#endif
  const child_end end = escape_from_a_thread(std::bad_alloc(), rlim_t(4096) * 1024 * 1024);
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(WEXITSTATUS(end.status), 1);
  EXPECT_EQ(end.words,
            "given back\nprobe: not enough memory; the address space is limited to 4194304 KiB (ulimit -v): allow "
            "more\n");
}

// Any other escaping error is not a shortage: it ends the process as before, with no such words.
TEST(MemoryFailure, OtherErrorsStillAbort) {
  const child_end end = escape_from_a_thread(std::logic_error("a bug"));
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), SIGABRT);
  EXPECT_EQ(end.words, "");
}

}  // namespace
#endif
