// One flash job per card, whichever program writes it: the card lock of the system
// (card_lock/), the card's writes held alone from before the first write to the end of the job.
#include "console.hpp"

namespace flash_console {

std::unique_ptr<job_lock> job_lock::take(Console& c, const CardRecord& card) {
  std::unique_ptr<job_lock> job(new job_lock);
  std::string id = card.id;
  id.erase(id.find_last_not_of(' ') + 1);
  const auto identity = card.card->identity(card.family, id);
  if (!identity) return job;
  job->lock_ = cardlock::take(*identity, cardlock::card_writes, cardlock::mode::exclusive);
  if (job->lock_.held()) return job;
  if (job->lock_.state() == cardlock::outcome::busy)
    c.print("Error device %s is being written by another program, try again when it has ended!\n", id.c_str());
  else
    c.print("Error device %s cannot be locked: %s; nothing written!\n", id.c_str(), job->lock_.problem().c_str());
  return nullptr;
}

}  // namespace flash_console
