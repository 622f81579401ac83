// A memory area of the card (flash, boot or firmware): erased flash until
// written, optionally persisted in a store file, with the flash faults a
// scenario can ask for.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace emu {

// Faults of one area, from the card's "faults" object.
struct area_faults {
  bool corrupt_middle = false;                  // readback_corrupt: one byte in the middle of every read
  std::vector<std::uint32_t> corrupt_at;        // readback_corrupt_at: offsets flipped in every read
  std::optional<std::uint32_t> write_fails_at;  // the write covering it fails (EIO), nothing written
  std::optional<std::uint32_t> power_loss_at;   // the write covering it stores the bytes before it, then power is gone
  std::uint32_t power_loss_write = 1;           // which write covering power_loss_at does that (1: the first)
};

// Thread-safe. Offsets and lengths are bytes within the area.
class flash_area {
 public:
  static constexpr std::uint32_t kPage = 0x10000;

  // `power_lost` is the card's flag: set by a power-loss fault, read by the card for every request.
  flash_area(const char* name, std::uint32_t size, std::atomic<bool>* power_lost);
  ~flash_area();
  flash_area(const flash_area&) = delete;
  flash_area& operator=(const flash_area&) = delete;

  // Keeps the area in `file` from now on (written through on every write): a file left by an
  // earlier process is loaded, a missing one is created (sparse on Linux; on Windows filled with
  // erased bytes, as its sparse files read zero where nothing was written). True when the file
  // held content already. Throws std::runtime_error when the file cannot be used.
  bool attach_store(const std::string& file);

  void set_faults(area_faults f) { faults_ = std::move(f); }
  void set_write_delay_ms(std::uint32_t ms) { write_delay_ms_ = ms; }
  // While `file` exists, every write waits before it starts (at most 10 minutes); a write that
  // waits makes "<file>.waiting" first, so a test knows a program is inside its job.
  void set_write_hold(std::string file) { write_hold_ = std::move(file); }

  const char* name() const { return name_; }
  std::uint32_t size() const { return size_; }

  // 0 or an errno value: EINVAL past the end (nothing written), EIO for a write fault or a store
  // that cannot be written.
  int read(std::uint32_t offset, std::uint32_t length, std::uint8_t* out);
  int write(std::uint32_t offset, std::uint32_t length, const std::uint8_t* in);
  // The bytes the area holds, past the read faults: what the flash chip itself works from when it
  // programs a page. EINVAL past the end.
  int read_stored(std::uint32_t offset, std::uint32_t length, std::uint8_t* out) const;

 private:
  void read_pages(std::uint32_t offset, std::uint32_t length, std::uint8_t* out) const;
  bool write_pages(std::uint32_t offset, std::uint32_t length, const std::uint8_t* in);
  void load_store();
  void wait_while_held() const;

  const char* name_;
  const std::uint32_t size_;
  std::atomic<bool>* power_lost_;
  area_faults faults_;
  std::uint32_t write_delay_ms_ = 0;
  std::string write_hold_;
  std::uint32_t power_loss_covering_ = 0;  // writes that covered power_loss_at so far (under mu_)

  mutable std::mutex mu_;
  std::map<std::uint32_t, std::unique_ptr<std::uint8_t[]>> pages_;  // by page number, allocated on first write
  int store_fd_ = -1;                                               // Linux
  void* store_file_ = nullptr;                                      // Windows: the file's handle
  std::string store_path_;
};

}  // namespace emu
