// The Camera Link card's SPI controller and the SPI NOR flash behind it, as the
// Windows driver reaches them through BAR0 (words 0xF04 to 0xF18).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace emu::bar0 {

// One command the flash carried out (or refused), for tests.
struct spi_command {
  std::uint8_t opcode = 0;
  std::uint32_t address = 0;  // commands with an address
  std::uint32_t length = 0;   // data bytes (program, read)
  bool ignored = false;       // arrived while the flash was busy or not write-enabled
  bool failed = false;        // an erase or program the cells did not take (their store failed)
};

// The flash storage: 8 MiB, backed by the card's areas (firmware region below
// 0x700000, information region above). Programming only clears bits. `read` is what the read
// command answers (with the scenario's read faults); `stored` is what the cells hold, which a
// page program starts from, so a read fault never lands in the flash. `write` answers false when
// the cells did not take the bytes (a write fault, a store that cannot be written): they keep
// what they held, which the driver's read-back finds.
struct flash_store {
  std::function<void(std::uint32_t address, std::uint32_t length, std::uint8_t* out)> read;
  std::function<bool(std::uint32_t address, std::uint32_t length, const std::uint8_t* in)> write;
  std::function<void(std::uint32_t address, std::uint32_t length, std::uint8_t* out)> stored;
};

class spi_flash {
 public:
  static constexpr std::uint32_t kSize = 0x800000;
  static constexpr std::uint32_t kJedecId = 0x1920BA;  // bytes 0x20 0xBA 0x19 in receive order

  explicit spi_flash(flash_store store);

  std::uint32_t read(std::uint32_t word);
  void write(std::uint32_t word, std::uint32_t value);

  // Faults and timing.
  void set_stuck_busy(bool on);

  std::vector<spi_command> log() const;
  void clear_log();

 private:
  using clock = std::chrono::steady_clock;
  std::uint8_t exchange(std::uint8_t out);  // one byte each way, flash selected
  void end_command();                       // chip deselected
  bool busy_locked() const;
  std::uint32_t address_bytes() const { return four_byte_ ? 4 : 3; }

  mutable std::mutex mu_;
  flash_store store_;
  std::uint32_t mode_ = 0, transfer_ = 0, rx_ = 0;
  bool selected_ = false;
  // The command in progress.
  std::vector<std::uint8_t> cmd_;  // opcode, address, data
  std::uint32_t read_at_ = 0;
  // The read command's bytes, fetched from the store to the end of a page at a time: a read
  // through the store per byte cost more than the register transfers that carry it.
  std::uint8_t page_[256];
  std::uint32_t read_next_ = 0;  // the flash address of the read's next byte
  std::uint32_t page_from_ = 0, page_bytes_ = 0;
  bool read_ready_ = false;  // the flash was found idle during this read command
  // Chip state.
  bool wel_ = false, four_byte_ = false, stuck_busy_ = false;
  std::uint8_t status2_ = 0, status3_ = 0;
  clock::time_point busy_until_{};
  const std::chrono::microseconds sector_erase_{400}, block_erase_{2000}, page_program_{10};
  std::vector<spi_command> log_;
};

}  // namespace emu::bar0
