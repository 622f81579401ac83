// Another program that programs a card: a child process holding the card's writes alone (the card
// lock of the system) until the test ends it.
#pragma once

#include <busmaster/card_identity.hpp>
#include <card_lock/card_lock.hpp>

#include <csignal>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

struct card_programmer {
  pid_t pid = -1;
  bool holds = false;  // the child took the lock

  // The card of `index`, `type` and `serial` (its channel record's field, not ended by a NUL).
  card_programmer(unsigned index, unsigned type, const char* serial, std::size_t serial_size) {
    const cardlock::card identity =
        busmaster::card_identity(index, type, std::string(serial, strnlen(serial, serial_size)), "the card");
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      auto job = cardlock::take(identity, cardlock::card_writes, cardlock::mode::exclusive);
      const char c = job.held() ? 'h' : 'r';
      if (::write(ready[1], &c, 1) != 1) ::_exit(2);
      ::pause();
      ::_exit(0);
    }
    char c = 0;
    holds = pid > 0 && ::read(ready[0], &c, 1) == 1 && c == 'h';
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // The program ends: the card is free again.
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  ~card_programmer() { end(); }
  card_programmer(const card_programmer&) = delete;
  card_programmer& operator=(const card_programmer&) = delete;
};
