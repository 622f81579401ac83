/*
 * Builds the card's lock identity from its index, type, serial and label, then tries for the
 * exclusive hold in the constructor; a refusal is only logged, so callers must ask held() before
 * writing.
 */
#include "card_lock.hpp"

#include <busmaster/card_identity.hpp>
#include <console/user_sink.hpp>

cardlock::card card_lock::identity(const dev_info& d) {
  return busmaster::card_identity(d.index, d.channel.card_type, field_text(d.channel.serial, sizeof d.channel.serial),
                                  "card " + d.label);
}

card_lock::card_lock(const dev_info& d) {
  const cardlock::card card = identity(d);
  lock_ = cardlock::take(card, cardlock::card_writes, cardlock::mode::exclusive);
  if (!lock_.held())
    LOG_ERROR(g_logger, "{}; nothing written", cardlock::refusal(card, lock_, "being programmed by another program"));
}
