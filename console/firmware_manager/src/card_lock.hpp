// An exclusive hold on one card for the length of a programming job, so that two programs never
// program the same card at once.  The hold is an flock on a lock file named after the card's
// serial number (its index when it has none), kept by the process: it ends with the job, or with
// the process however it dies.
#pragma once

#include "card.hpp"

#include <filesystem>
#include <string>

class card_lock {
 public:
  // Tries once, without waiting; a refusal is logged in words naming the card.
  explicit card_lock(const dev_info& d);
  ~card_lock();
  card_lock(const card_lock&) = delete;
  card_lock& operator=(const card_lock&) = delete;

  bool held() const { return fd_ >= 0; }

  // The lock file of a card: in $FWFLASH_LOCK_DIR when set, else /run/lock, else /tmp.
  static std::filesystem::path file_of(const dev_info& d);

 private:
  int fd_ = -1;
};
