// The two flash programming jobs: the static boot image into the firmware area, and the
// stage-two information block into the boot area.  Everything that can refuse a job is
// checked before the first write, and the whole image is read back once more at the end.
#include "card.hpp"
#include "sha256.hpp"

#include <console/user_sink.hpp>

#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>
#include "text/text.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kChunk = 65536;
constexpr const char* kStars = "****************************************";

void log_incomplete_image() {
  LOG_ERROR(g_logger, "the firmware area holds an incomplete image: Config Boot must succeed before power-off!");
}
void log_incomplete_stage2() {
  LOG_ERROR(g_logger,
            "the boot area may hold an incomplete stage2 block: Config Stage2 must succeed before power-off!");
}

// The digest in a sha256sum line ("<64 hex digits>  <name>"); empty when there is none.
std::string digest_of_checksum_file(const fs::path& file) {
  std::ifstream in(file);
  std::string digest;
  if (!(in >> digest) || digest.size() != 64) return {};
  for (char& c : digest) {
    if (txt::hex_digit_value(c) < 0) return {};
    c = txt::ascii_lower(c);
  }
  return digest;
}

// The whole image file in memory; filled by the read, so it is not cleared first.
struct image_buffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
  const std::uint8_t* data() const { return bytes.get(); }
};

// A `<image>.sha256` beside the image must name these very bytes; none beside it checks nothing.
bool checksum_matches(const fs::path& file, const image_buffer& image) {
  fs::path sum = file;
  sum += ".sha256";
  std::error_code ec;
  if (!fs::exists(sum, ec)) return true;
  const std::string expected = digest_of_checksum_file(sum);
  if (expected.empty()) {
    LOG_ERROR(g_logger, "can't use checksum file {}: no SHA-256 digest in it", sum.native());
    return false;
  }
  if (sha256::hex(image.data(), image.size) != expected) {
    LOG_ERROR(g_logger, "checksum mismatch: {} is not the image {} names", file.native(), sum.native());
    return false;
  }
  LOG_INFO(g_logger, "checksum ok: {}", sum.native());
  return true;
}

// Reads `length` bytes at `offset` back into `readback` and compares them with `expected`.
bool read_back_equal(pcie_dma_device* dev, std::uint32_t offset, std::uint32_t length, const std::uint8_t* expected,
                     std::vector<std::uint8_t>& readback) {
  readback.resize(length);
  if (!pcie_firmware_read(dev, offset, length, readback.data())) {
    LOG_ERROR(g_logger, "read back failed!");
    return false;
  }
  if (std::memcmp(readback.data(), expected, length) == 0) return true;
  check_readback_ok(expected, readback.data(), length);
  LOG_ERROR(g_logger, "verify at {:#010X} failed!", offset);
  return false;
}

// The image file, whole, or nothing when a check refuses it (the reason is logged).
bool load_image(pcie_dma_device* dev, const fs::path& file, image_buffer& image) {
  std::error_code ec;
  const fs::file_status status = file.empty() ? fs::file_status{} : fs::status(file, ec);
  if (file.empty() || !fs::exists(status)) {
    LOG_ERROR(g_logger, "can't find file: {}", file.native());
    return false;
  }
  // A FIFO or a device would block the read or never end; the reason names what is there.
  if (!fs::is_regular_file(status)) {
    const char* what = fs::is_directory(status)                                     ? "a folder"
                       : fs::is_fifo(status)                                        ? "a FIFO"
                       : fs::is_character_file(status) || fs::is_block_file(status) ? "a device"
                       : fs::is_socket(status)                                      ? "a socket"
                                                                                    : "not a regular file";
    LOG_ERROR(g_logger, "can't program {}: it is {}, not an image file; nothing written", file.native(), what);
    return false;
  }
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size == 0) {
    LOG_ERROR(g_logger, "can't program {}: {}; nothing written", file.native(),
              ec ? ec.message() : std::string("the file is empty"));
    return false;
  }
  // Offsets and lengths on the card are 32-bit: a larger image would be programmed cut.
  if (size > 0xFFFFFFFFu) {
    LOG_ERROR(g_logger, "can't program {}: {} bytes, more than a flash transfer can address", file.native(), size);
    return false;
  }
  LOG_INFO(g_logger, "file size: {} bytes", size);
  // The area must reach the image's last byte, and must read back at all: without read-back the
  // first chunk would be written and the job could only fail after it.
  std::uint8_t probe = 0;
  if (!pcie_firmware_read(dev, std::uint32_t(size - 1), 1, &probe)) {
    if (!pcie_firmware_read(dev, 0, 1, &probe)) {
      LOG_ERROR(g_logger, "read back failed!");
      LOG_ERROR(g_logger, "can't program {}: the firmware area does not read back; nothing written", file.native());
    } else {
      LOG_ERROR(g_logger, "can't program {}: the firmware area is shorter than {} bytes", file.native(), size);
    }
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    LOG_ERROR(g_logger, "can't open file: {}", file.native());
    return false;
  }
  image.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  image.size = size;
  in.read(reinterpret_cast<char*>(image.bytes.get()), std::streamsize(size));
  const auto got = std::uintmax_t(in.gcount());
  if (got != size) {
    LOG_ERROR(g_logger, "read {} bytes, but expect {} bytes", got, size);
    return false;
  }
  return checksum_matches(file, image);
}

// The block is valid only with both marks, and a write cut by a power loss keeps the old bytes
// after the cut: written over a valid block in one go, a cut block would keep the old end mark and
// read as valid with a name half old, half new.  So the start mark is cleared first, then the body
// and the end mark are written, and the start mark last: a cut anywhere leaves either the old block
// (before the first byte of the clearing) or no valid block, never a mix.
bool write_stage2_block(pcie_dma_device* dev, const stage2_info_block& block) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&block);
  constexpr std::uint32_t kMark = sizeof block.start_mark;
  const std::uint8_t cleared[kMark] = {};
  return pcie_boot_write(dev, 0, kMark, cleared) && pcie_boot_write(dev, kMark, sizeof block - kMark, bytes + kMark) &&
         pcie_boot_write(dev, 0, kMark, bytes);
}

}  // namespace

bool partition_operation(const std::string& name, std::uint64_t size,
                         const std::function<bool(std::uint32_t offset, std::uint32_t length)>& op) {
  std::uint64_t offset = 0, remaining = size;
  while (remaining > 0) {
    const auto length = std::uint32_t(std::min<std::uint64_t>(remaining, kChunk));
    if (!op(std::uint32_t(offset), length)) return false;
    remaining -= length;
    const std::uint64_t p = remaining * 100 / size;
    const unsigned shown = ((p >= 1 && p <= 100) || remaining == 0) ? unsigned(100 - p) : 99u;
    LOG_INFO(g_logger, "{} addr {:#010X}, len {} bytes ({:3d}%)", name, offset, length, shown);
    offset += length;
  }
  return true;
}

bool check_readback_ok(const std::uint8_t* expected, const std::uint8_t* actual, std::size_t length) {
  LOG_ERROR(g_logger, "readback different!");
  std::size_t first = length, last = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (expected[i] == actual[i]) continue;
    if (first == length) first = i;
    last = i;
  }
  LOG_ERROR(g_logger, "error range: {}-{}", first, last);
  return false;
}

burn_outcome ll_burn_static(pcie_dma_device* dev, const fs::path& file, const burn_steps& steps) {
  LOG_INFO(g_logger, "{}", kStars);
  LOG_INFO(g_logger, "* Start Downloading Boot Firmware...");
  LOG_INFO(g_logger, "{}", kStars);
  LOG_INFO(g_logger, "read file: {}", file.native());
  image_buffer image;
  if (!load_image(dev, file, image)) return burn_outcome::refused;  // the area is unchanged
  // One read-back buffer for every chunk: the read fills it whole before it is compared.
  std::vector<std::uint8_t> readback(kChunk);
  if (steps.before_writing) steps.before_writing();
  LOG_INFO(g_logger, "start programming...");
  const auto write_and_verify = [&](std::uint32_t offset, std::uint32_t length) {
    if (!pcie_firmware_write(dev, offset, length, image.data() + offset)) return false;
    return read_back_equal(dev, offset, length, image.data() + offset, readback);
  };
  bool ok = partition_operation("writing static", image.size, write_and_verify);
  if (ok) {
    // Once more over the whole image: a chunk written later may have disturbed an earlier one.
    LOG_INFO(g_logger, "verifying {} bytes...", image.size);
    for (std::size_t offset = 0; ok && offset < image.size; offset += kChunk) {
      const auto length = std::uint32_t(std::min<std::size_t>(kChunk, image.size - offset));
      ok = read_back_equal(dev, std::uint32_t(offset), length, image.data() + offset, readback);
    }
  }
  if (!ok) {
    LOG_ERROR(g_logger, "write firmware failed.");
    log_incomplete_image();
    return burn_outcome::failed;
  }
  if (steps.verified) steps.verified();
  LOG_INFO(g_logger, "{}", kStars);
  LOG_INFO(g_logger, "* Current Boot file is {}.", file.native());
  LOG_INFO(g_logger, "* Success! Please poweroff and reboot!");
  LOG_INFO(g_logger, "{}", kStars);
  return burn_outcome::done;
}

void ll_burn_stage2(pcie_dma_device* dev, const std::string& name, const std::string& prefix) {
  LOG_INFO(g_logger, "{}", kStars);
  LOG_INFO(g_logger, "* Start program Stage2 info...");
  LOG_INFO(g_logger, "{}", kStars);
  LOG_INFO(g_logger, "Stage2 Name: {}", name);
  LOG_INFO(g_logger, "Stage2 Prefix: {}", prefix);
  if (name.size() > 63 || prefix.size() > 63) {
    LOG_ERROR(g_logger, "stage2 info: {}, {}", name, prefix);
    // Bytes, not characters: a name of 22 CJK characters is 66 bytes.
    const bool name_long = name.size() > 63;
    LOG_ERROR(g_logger, "stage2 {} too long ({} bytes, at most 63): nothing written", name_long ? "name" : "prefix",
              name_long ? name.size() : prefix.size());
    return;
  }
  stage2_info_block block{};
  block.start_mark = kStage2StartMark;
  std::memcpy(block.name, name.data(), name.size());
  std::memcpy(block.prefix, prefix.data(), prefix.size());
  block.end_mark = kStage2EndMark;
  if (!write_stage2_block(dev, block)) {
    LOG_ERROR(g_logger, "stage2 write eror!");
    log_incomplete_stage2();
    return;
  }
  stage2_info_block readback{};
  if (!pcie_boot_read(dev, 0, sizeof readback, &readback)) {
    LOG_ERROR(g_logger, "stage2 read eror!");
    log_incomplete_stage2();
    return;
  }
  if (std::memcmp(&block, &readback, sizeof block) != 0) {
    check_readback_ok(reinterpret_cast<const std::uint8_t*>(&block), reinterpret_cast<const std::uint8_t*>(&readback),
                      sizeof block);
    LOG_ERROR(g_logger, "stage2 verify failed!");
    log_incomplete_stage2();
    return;
  }
  LOG_INFO(g_logger, "Current Stage2 Name is {}.", name);
  LOG_INFO(g_logger, "{}", kStars);
  LOG_INFO(g_logger, "* Need PowerOFF PC and Reboot.");
  LOG_INFO(g_logger, "{}", kStars);
}
