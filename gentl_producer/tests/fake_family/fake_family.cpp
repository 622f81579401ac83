// The fake family's card: word registers in memory, at most four bytes an
// access, as the real cards answer.
#include "fake_family.h"

#include <cstring>

namespace fake {

// Plays a card with one link entirely in memory, behind the framework's port, link and back-end
// interfaces. A port and a link each keep an open flag of their own and hand it, with every
// register access, to the one shared word map. A value written through one is therefore read back
// through the other, and closing one leaves the other usable. The back end's card count goes into
// each port and link it makes and decides there whether an open succeeds.
int card_registers::read(bool open, uint32_t address, void* buffer, uint64_t size) {
  if (!open) return code(backend_error::no_card);
  if (size > 4) return code(backend_error::refused);
  std::lock_guard<std::mutex> g(m_lock);
  // Indexing the map adds a zero word for an address not written before, so such a read gives 0
  // and also changes the map. That is why reads need the lock too.
  const uint32_t word = m_words[address];
  std::memcpy(buffer, &word, size);
  return 0;
}

int card_registers::write(bool open, uint32_t address, const void* buffer, uint64_t size) {
  if (!open) return code(backend_error::no_card);
  if (size > 4) return code(backend_error::refused);
  std::lock_guard<std::mutex> g(m_lock);
  // Starting from 0 makes a short write replace the whole word: one byte 0x5A over 0x11223344
  // leaves 0x0000005A on a little-endian machine, not a merged value.
  uint32_t word = 0;
  std::memcpy(&word, buffer, size);
  m_words[address] = word;
  return 0;
}

card_registers& the_card() {
  static card_registers card;
  return card;
}

int fake_card_port::open(int card, card_settings& settings) {
  // With one card only index 0 passes, and with none every index is refused, before any member or
  // setting changes.
  if (card < 0 || card >= m_cards) return GC_ERR_INVALID_INDEX;
  settings.link_mode = 0;
  serial = fake::serial;
  userset_path = std::string("/") + fake::serial;
  m_open = true;
  return 0;
}

int fake_card_port::read(uint32_t address, void* buffer, size_t* size) {
  return the_card().read(m_open, address, buffer, *size);
}

int fake_card_port::write(uint32_t address, const void* buffer, size_t* size) {
  return the_card().write(m_open, address, buffer, *size);
}

int fake_device_link::open(const link_address& address) {
  if (static_cast<int>(address.card) >= m_cards || address.link != 0) {
    m_failure = "no fake card or link there";
    return code(backend_error::no_card);
  }
  m_open = true;
  return 0;
}

int fake_device_link::close() {
  m_open = false;
  return 0;
}

int fake_device_link::read_register(uint32_t address, void* buffer, uint64_t* size) {
  return the_card().read(m_open, address, buffer, *size);
}

int fake_device_link::write_register(uint32_t address, const void* data, uint64_t* size) {
  return the_card().write(m_open, address, data, *size);
}

device_descriptions fake_device_link::descriptions() const {
  // The family borrows the CoaXPress device and stream descriptions; its
  // factory set leaves every feature as the description has it.
  return {"CXP_PRODUCERlink_TLDevice_2_1_0.xml", "CXP_PRODUCERlink_TLDataStream_1_0_1.xml", "{}"};
}

int fake_backend::fill_interfaces(interface_info* records) {
  // The return value is the number of records filled, so without a card the array is not touched.
  if (m_cards == 0) return 0;
  interface_info& r = records[0];
  r.id = std::string("FakeCard(") + fake::serial + ")";
  r.card_index = 0;
  r.node = 0;
  r.link_count = 1;
  r.vendor = "Fake";
  r.model = "FakeCard";
  r.texts.product_name = "FakeCard";
  r.texts.type = std::to_string(card_type);
  r.texts.serial = fake::serial;
  r.texts.firmware = "1.0";
  r.display_name = r.id;
  r.card_type = card_type;
  r.family = family_code;
  r.interface_xml = "CXP_PRODUCERlink_TLInterface_1_0_1.xml";
  r.interface_factory_set = R"({"IfUserSetControl": {"IfUserSetDefault": "Default"}})";
  r.device_link_mode = 0;
  return 1;
}

int32_t fake_backend::device_layout(const interface_info*, uint32_t& link_mode, uint32_t link_mask[4]) {
  link_mode = 0;
  // Whatever mode was asked for comes back as 0, with bit 0 as the single device's link; the other
  // masks stay as the caller set them.
  link_mask[0] = 1;
  return 1;
}

void fake_backend::probe(const link_address& address, device_info_slot* slot) {
  if (!slot || static_cast<int>(address.card) >= m_cards) return;
  std::strncpy(slot->vendor, "Fake", sizeof slot->vendor - 1);
  std::strncpy(slot->model, "FakeCamera", sizeof slot->model - 1);
}

}  // namespace fake
