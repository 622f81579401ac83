// flash_console's commands over two seams: the cards (CardPort, Card) and the console (Output).
// The Windows program binds them to the drivers' device interfaces and to stdout/stderr; the
// tests bind them to fake cards and captured text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <card_lock/card_lock.hpp>

namespace flash_console {

constexpr uint32_t kFirmwareRegionSize = 0x700000;  // 7 MiB from the start of the flash
constexpr uint32_t kPieceSize = 0x20000;            // bytes per flash write request
constexpr size_t kChannelInfoSize = 228;

enum Family : int {
  kCoaXPress = 0,
  kCameraLink = 1
};

class Output {
 public:
  virtual ~Output() = default;
  virtual void out(std::string_view text) = 0;
  virtual void err(std::string_view text) = 0;
};

// One open card of either driver. Each call is one control request; false when the driver
// refuses it.
class Card {
 public:
  virtual ~Card() = default;
  virtual bool channel_info(std::array<uint8_t, kChannelInfoSize>& info) = 0;
  virtual bool firmware_write(uint32_t offset, std::span<const uint8_t> data) = 0;
  virtual bool firmware_read(uint32_t offset, std::span<uint8_t> data) = 0;
  // The boot image identification word (CoaXPress driver only).
  virtual bool id_write(uint32_t offset, uint32_t word) = 0;
  // The card as the card lock of the system names it (card_lock/), given its family and the ID of
  // its channel record: a flash job holds the card's writes alone, so that no other program (a
  // second flash job, fwflash, the diagnostic console) writes the card at once. No value: no
  // other program reaches this card, and a job takes no lock.
  virtual std::optional<cardlock::card> identity(Family family, const std::string& id) const {
    (void)family;
    (void)id;
    return std::nullopt;
  }
};

class CardPort {
 public:
  virtual ~CardPort() = default;
  // The index-th present card of the family, or nullptr past the last one or when it cannot be
  // opened (the port prints its own failure line, if any, to out).
  virtual std::unique_ptr<Card> open(Family family, uint32_t index, Output& out) = 0;
};

struct CardRecord {
  std::unique_ptr<Card> card;
  Family family = kCoaXPress;
  uint16_t type = 0;
  uint32_t firmware = 0;
  std::string product;
  std::string id;
};

// Runs one command line (args[0] is the program path) and gives the exit status, 0 or -1.
// factoryBin.bin is written into work_dir.
int run(const std::vector<std::string>& args, CardPort& port, Output& out, const std::filesystem::path& work_dir = ".");

}  // namespace flash_console
