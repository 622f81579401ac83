// Holds the file lock of a path as another program writing that file would, natively or under
// wine, until it is killed; writes the ready file once it holds it. When another program has it,
// says the refusal on standard error and ends with 1.
//   file_lock_holder <file> <ready file>
#include <cstdio>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <card_lock/card_lock.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_lock_holder <file> <ready file>\n");
    return 2;
  }
  const cardlock::card target = cardlock::file_target(argv[1]);
  cardlock::lock held = cardlock::take(target, 0, cardlock::mode::exclusive);
  if (!held.held()) {
    std::fprintf(stderr, "file_lock_holder: %s\n",
                 cardlock::refusal(target, held, "being written by another program").c_str());
    return 1;
  }
  std::ofstream(argv[2]) << "held\n";
  for (;;)
#ifdef _WIN32
    Sleep(INFINITE);
#else
    ::pause();
#endif
}
