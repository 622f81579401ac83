/*
 * Emulates a SPI flash chip behind a few word registers. A write to 0xF0C selects or releases the
 * chip, and while it is selected each write to 0xF10 sends one to four bytes through exchange(),
 * which collects the command and returns the answering bytes. Reads and status polls are answered
 * during the transfer, whereas erases, programs and mode changes take effect in end_command() on
 * release. The register calls hold mu_ for their whole run, and the helpers rely on that.
 */
#include "emu/spi_flash.hpp"

#include <algorithm>

namespace emu::bar0 {

namespace {
constexpr std::uint32_t kTransferAnnounce = 0x10000000;
constexpr std::size_t kMaxCommandBytes = 4 + 1 + 4096;  // a longer program keeps its last bytes only
}  // namespace

spi_flash::spi_flash(flash_store store) : store_(std::move(store)) {}

void spi_flash::set_stuck_busy(bool on) {
  std::lock_guard lk(mu_);
  stuck_busy_ = on;
  // A read already streaming has passed its busy check; clearing this makes its next byte check
  // again.
  read_ready_ = false;
}

std::vector<spi_command> spi_flash::log() const {
  std::lock_guard lk(mu_);
  return log_;
}

void spi_flash::clear_log() {
  std::lock_guard lk(mu_);
  log_.clear();
}

bool spi_flash::busy_locked() const { return stuck_busy_ || clock::now() < busy_until_; }

std::uint32_t spi_flash::read(std::uint32_t word) {
  std::lock_guard lk(mu_);
  switch (word) {
    case 0xF04: return mode_;
    case 0xF08: return transfer_;
    case 0xF0C: return selected_ ? 0 : 1;
    case 0xF18: return rx_;
    default: return 0;
  }
}

void spi_flash::write(std::uint32_t word, std::uint32_t value) {
  std::lock_guard lk(mu_);
  switch (word) {
    case 0xF04: mode_ = value; return;
    case 0xF08: transfer_ = value; return;
    case 0xF0C:
      // Only a change of level counts, so writing 0 to a selected chip does not restart its
      // command.
      if (value == 0 && !selected_) {
        selected_ = true;
        cmd_.clear();
        read_at_ = 0;
        // An empty page buffer makes the next read fetch from the store, so it sees what was
        // programmed since.
        page_bytes_ = 0;
        read_ready_ = false;
      } else if (value != 0 && selected_) {
        selected_ = false;
        end_command();
      }
      return;
    case 0xF10: {
      if (!(transfer_ & kTransferAnnounce) || !selected_) {  // nothing on the wires
        rx_ = 0xFFFFFFFF;
        return;
      }
      // The low two bits hold the byte count less one: 3 sends four bytes, lowest byte first, and
      // the answers fill rx_ in the same order.
      const unsigned n = (transfer_ & 3) + 1;
      std::uint32_t in = 0;
      for (unsigned i = 0; i < n; ++i) in |= std::uint32_t(exchange(std::uint8_t(value >> (8 * i)))) << (8 * i);
      rx_ = in;
      return;
    }
    default: return;
  }
}

std::uint8_t spi_flash::exchange(std::uint8_t out) {
  const std::size_t idx = cmd_.size();
  const std::uint32_t ab = address_bytes();
  if (idx == 0) {
    cmd_.push_back(out);
    return 0xFF;
  }
  const std::uint8_t op = cmd_[0];
  if (op == 0x9F) {
    cmd_.push_back(out);
    return idx <= 3 ? std::uint8_t(kJedecId >> (8 * (idx - 1))) : 0xFF;
  }
  // The poll byte is not stored, so idx stays 1 and further bytes of the same selection return
  // fresh status.
  if (op == 0x05) return std::uint8_t((busy_locked() ? 1 : 0) | (wel_ ? 2 : 0));
  if (op == 0x03 && idx > ab) {  // data phase of a read: one byte out per byte in
    if (read_at_++ == 0) {
      read_next_ = 0;
      for (std::uint32_t i = 0; i < ab; ++i) read_next_ = read_next_ << 8 | cmd_[1 + i];
    }
    const std::uint32_t at = read_next_++ % kSize;
    // Nothing makes a selected flash busy: once idle, it stays so to the command's end.
    if (!read_ready_) {
      // The address has already moved on, so bytes read while busy are skipped, not delayed.
      if (busy_locked()) return 0xFF;
      read_ready_ = true;
    }
    // The unsigned difference also catches an address that wrapped below the buffered page. A read
    // at 0x1234 loads 204 bytes, up to 0x1300.
    if (at - page_from_ >= page_bytes_) {
      page_from_ = at;
      page_bytes_ = 256 - (at & 0xFF);
      store_.read(page_from_, page_bytes_, page_);
    }
    return page_[at - page_from_];
  }
  if (cmd_.size() < kMaxCommandBytes) cmd_.push_back(out);
  return 0xFF;
}

void spi_flash::end_command() {
  if (cmd_.empty()) return;
  const std::uint8_t op = cmd_[0];
  if (op == 0x05) return;  // status polls are not logged
  const std::uint32_t ab = address_bytes();
  spi_command c;
  c.opcode = op;
  const bool has_address = op == 0x20 || op == 0xD8 || op == 0x02 || op == 0x03;
  if (has_address) {
    if (cmd_.size() < 1 + ab) {
      c.ignored = true;
      log_.push_back(c);
      return;
    }
    for (std::uint32_t i = 0; i < ab; ++i) c.address = c.address << 8 | cmd_[1 + i];
    c.address %= kSize;
  }
  if (op == 0x03) c.length = read_at_;
  const bool busy = busy_locked();
  const bool needs_wel = op == 0x20 || op == 0xD8 || op == 0x02 || op == 0x01;
  // An ignored command leaves the write enable as it was; the ID read is exempt from the busy
  // check.
  if ((busy && op != 0x9F) || (needs_wel && !wel_)) {
    c.ignored = true;
    if (op == 0x02) c.length = std::uint32_t(cmd_.size() - 1 - ab);
    log_.push_back(c);
    return;
  }
  const auto now = clock::now();
  switch (op) {
    case 0x06: wel_ = true; break;
    case 0x04: wel_ = false; break;
    case 0xB7: four_byte_ = true; break;
    case 0xE9: four_byte_ = false; break;
    case 0x20:
    case 0xD8: {
      const std::uint32_t size = op == 0x20 ? 0x1000 : 0x10000;
      // Erases cover the whole aligned unit: address 0x12345 gives 0x12000 for 0x20 and 0x10000
      // for 0xD8.
      const std::uint32_t start = c.address & ~(size - 1);
      std::vector<std::uint8_t> ff(size, 0xFF);
      c.failed = !store_.write(start, size, ff.data());
      c.address = start;
      c.length = size;
      busy_until_ = now + (op == 0x20 ? sector_erase_ : block_erase_);
      wel_ = false;
      break;
    }
    case 0x02: {
      // Bytes past the end of the page wrap to its start; programming clears bits only.
      const std::size_t n = cmd_.size() - 1 - ab;
      c.length = std::uint32_t(n);
      const std::uint32_t page = c.address & ~0xFFu;
      std::uint8_t buf[256];
      store_.stored(page, 256, buf);
      std::uint32_t at = c.address & 0xFF;
      const std::size_t skip = n > 256 ? n - 256 : 0;  // only the last 256 bytes stay
      for (std::size_t i = 0; i < n; ++i) {
        if (i >= skip) buf[at] &= cmd_[1 + ab + i];
        // The offset advances for skipped bytes too. With 300 bytes the first 44 are skipped, yet
        // the rest land where a full wrap would put them.
        at = (at + 1) & 0xFF;
      }
      c.failed = !store_.write(page, 256, buf);
      busy_until_ = now + page_program_;
      wel_ = false;
      break;
    }
    case 0x01:
      if (cmd_.size() > 1) status2_ = cmd_[1];
      if (cmd_.size() > 2) status3_ = cmd_[2];
      busy_until_ = now + page_program_;
      wel_ = false;
      break;
    default: break;
  }
  log_.push_back(c);
}

}  // namespace emu::bar0
