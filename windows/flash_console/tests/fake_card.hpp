// Cards in memory for flash_core: a firmware region that keeps what is written, the driver's
// refusals (outside the region, the identification word on Camera Link), a request log, and a
// captured console.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "flash_console/flash_core.hpp"

namespace flash_console::test {

struct FakeCardState {
  uint16_t type = 386;
  uint32_t firmware = 0x01020003;
  std::string product = "Vantix Hazel";
  std::string id = "B417093385206";
  bool serves_id_write = true;   // the CoaXPress driver does, the Camera Link one does not
  int refuse_write_number = -1;  // the n-th firmware write (0-based) is refused
  int lose_write_number = -1;    // the n-th firmware write is accepted but stores nothing
  bool refuse_reads = false;     // firmware reads are refused
  int flip_read_at = -1;         // reads covering this offset answer bit 0 flipped there
  std::vector<uint8_t> flash;    // the firmware region, erased (0xFF) on first use
  void touch() {
    if (flash.empty()) flash.assign(kFirmwareRegionSize, 0xFF);
  }
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // offset, length of each accepted write
  int write_requests = 0;
  std::vector<std::pair<uint32_t, uint32_t>> id_writes;
  std::function<void(int)> on_write;  // called with the number of each accepted firmware write
};

class FakeCard : public Card {
 public:
  explicit FakeCard(FakeCardState& s) : s_(s) {}
  bool channel_info(std::array<uint8_t, kChannelInfoSize>& info) override {
    info.fill(0);
    info[2] = static_cast<uint8_t>(s_.type);
    info[3] = static_cast<uint8_t>(s_.type >> 8);
    for (int i = 0; i < 4; ++i) info[8 + i] = static_cast<uint8_t>(s_.firmware >> (8 * i));
    std::memcpy(&info[80], s_.product.data(), std::min<size_t>(s_.product.size(), 63));
    std::memcpy(&info[208], s_.id.data(), std::min<size_t>(s_.id.size(), 15));
    return true;
  }
  bool firmware_write(uint32_t offset, std::span<const uint8_t> data) override {
    const int number = s_.write_requests++;
    if (uint64_t{offset} + data.size() > kFirmwareRegionSize || number == s_.refuse_write_number) return false;
    s_.touch();
    if (number != s_.lose_write_number) std::copy(data.begin(), data.end(), s_.flash.begin() + offset);
    s_.writes.emplace_back(offset, static_cast<uint32_t>(data.size()));
    if (s_.on_write) s_.on_write(number);
    return true;
  }
  bool firmware_read(uint32_t offset, std::span<uint8_t> data) override {
    if (uint64_t{offset} + data.size() > kFirmwareRegionSize || s_.refuse_reads) return false;
    s_.touch();
    std::copy_n(s_.flash.begin() + offset, data.size(), data.begin());
    const int64_t flip = int64_t{s_.flip_read_at} - int64_t{offset};
    if (s_.flip_read_at >= 0 && flip >= 0 && flip < static_cast<int64_t>(data.size())) data[size_t(flip)] ^= 0x01;
    return true;
  }
  bool id_write(uint32_t offset, uint32_t word) override {
    if (!s_.serves_id_write || uint64_t{offset} + 4 > kFirmwareRegionSize) return false;
    s_.touch();
    for (int i = 0; i < 4; ++i) s_.flash[offset + i] &= static_cast<uint8_t>(word >> (8 * i));  // NOR: 1 -> 0 only
    s_.id_writes.emplace_back(offset, word);
    return true;
  }

 private:
  FakeCardState& s_;
};

class FakePort : public CardPort {
 public:
  std::vector<FakeCardState> cxp, cl;
  std::unique_ptr<Card> open(Family family, uint32_t index, Output&) override {
    auto& list = family == kCoaXPress ? cxp : cl;
    if (index >= list.size()) return nullptr;
    return std::make_unique<FakeCard>(list[index]);
  }
};

struct Captured : Output {
  std::string text, error_text;
  void out(std::string_view t) override { text.append(t); }
  void err(std::string_view t) override { error_text.append(t); }
};

// A temporary folder per test, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& ch : name)
      if (ch == '/') ch = '_';
    path_ = std::filesystem::temp_directory_path() / ("flash_core_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  // Files written a while ago, as a user's image or INI is: the console takes them without its
  // quiet period.
  std::string file(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
    return settled(path_ / name);
  }
  std::string file(const std::string& name, const std::vector<uint8_t>& content) const {
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return settled(path_ / name);
  }

 private:
  static std::string settled(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1), ec);
    return p.string();
  }
  std::filesystem::path path_;
};

#ifdef FLASH_TEST_STATE_DIR
// The notes of the jobs the tests run stay in the build's folder, never in the user's state folder.
inline const bool state_folder_given = [] {
#ifdef _WIN32
  return _putenv_s("FLASH_CONSOLE_STATE_DIR", FLASH_TEST_STATE_DIR) == 0;
#else
  return ::setenv("FLASH_CONSOLE_STATE_DIR", FLASH_TEST_STATE_DIR, 1) == 0;
#endif
}();
#endif

// Points PCIE_DMA_EMULATION at another scenario (the emulated cards load it on their next open).
inline void set_scenario(const std::string& path) {
#ifdef _WIN32
  _putenv_s("PCIE_DMA_EMULATION", path.c_str());
#else
  setenv("PCIE_DMA_EMULATION", path.c_str(), 1);
#endif
}

inline std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> v(size);
  for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

}  // namespace flash_console::test
