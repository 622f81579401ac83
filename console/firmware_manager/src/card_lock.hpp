// An exclusive hold on one card for the length of a programming job: the card lock of the whole
// system (card_lock/), so that fwflash, the flash console and every other program that writes the
// card never write it at once. It ends with the job, or with the process however it dies.
#pragma once

#include <card_lock/card_lock.hpp>

#include "card.hpp"

class card_lock {
 public:
  // Tries once, without waiting; a refusal is logged in words naming the card.
  explicit card_lock(const dev_info& d);
  card_lock(const card_lock&) = delete;
  card_lock& operator=(const card_lock&) = delete;

  bool held() const { return lock_.held(); }

  // The card as the lock names it.
  static cardlock::card identity(const dev_info& d);

 private:
  cardlock::lock lock_;
};
