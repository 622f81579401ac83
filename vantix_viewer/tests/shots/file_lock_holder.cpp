// Holds the file lock of a path as another program writing that file would, until it is killed;
// writes the ready file once it holds it.
// file_lock_holder <file> <ready file>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include <card_lock/card_lock.hpp>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_lock_holder <file> <ready file>\n");
    return 2;
  }
  const cardlock::card target = cardlock::file_target(argv[1]);
  cardlock::lock held = cardlock::take(target, 0, cardlock::mode::exclusive);
  if (!held.held()) {
    std::fprintf(stderr, "file_lock_holder: %s\n", cardlock::refusal(target, held, "being written").c_str());
    return 1;
  }
  std::ofstream(argv[2]) << "held\n";
  for (;;) ::pause();
}
