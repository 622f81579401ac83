// The firmware manager's card engine: the cards found at start, what they
// report about themselves, their firmware catalogues, and the two flash
// programming jobs.
#pragma once

#include <busmaster/pcie_dma.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

// The 512-byte block at offset 0 of the boot area naming the stage-two firmware (little-endian).
struct stage2_info_block {
  std::uint32_t start_mark;  // 0x1ACF9527
  char name[64];             // stage-two folder name, NUL-padded
  char prefix[64];           // the card's firmware file prefix, NUL-padded
  std::uint8_t zero[376];
  std::uint32_t end_mark;  // 0xAAAA5555
};
static_assert(sizeof(stage2_info_block) == 512);

constexpr std::uint32_t kStage2StartMark = 0x1ACF9527;
constexpr std::uint32_t kStage2EndMark = 0xAAAA5555;

struct fm_stage2 {
  std::filesystem::path path;                  // its folder
  std::vector<std::vector<std::string>> info;  // {key, ":", value} or empty, in file order
  bool described = false;                      // info has been read (see describe())
};

// When the catalogue walk reads the stage-two descriptions: all of them during the walk, or each
// when it is first asked for (describe()), so that a start-up pays only for what it shows.
enum class descriptions {
  at_walk,
  when_asked
};

struct fm_info {
  std::filesystem::path path;                // the static boot image; empty when there is none
  std::map<std::string, fm_stage2> stage2s;  // by folder name
};

struct dev_info {
  pcie_dma_device* dev = nullptr;
  std::uint32_t index = 0;
  pdd_channel_info_t channel{};
  pdd_device_info_t device{};
  stage2_info_block stage2{};
  bool stage2_valid = false;
  bool stage2_cut = false;  // the block was being written when the power went
  std::string label;
  std::string stage1_version;
  std::filesystem::path fw_dir;
  std::map<std::string, fm_info> fw_map;
  std::string prefix;
};

// "/lib/firmware", or FWFLASH_FIRMWARE_ROOT when set (logged).
std::filesystem::path firmware_root();

void ll_init(std::vector<dev_info>& devs, const std::filesystem::path& root, descriptions read = descriptions::at_walk);
void fill_static_info(dev_info& d, std::uint32_t index);
void ll_deinit(std::vector<dev_info>& devs);

void fill_fm_info(dev_info& d, const std::filesystem::path& root, descriptions read = descriptions::at_walk);
std::map<std::string, fm_info> fm_static_info(const std::filesystem::path& dir, const std::string& prefix);
std::map<std::string, fm_info> fm_stage2_info(const std::filesystem::path& dir, const std::string& static_name,
                                              descriptions read = descriptions::at_walk);

// Description rows of one "firmware_info.dat" (empty when it cannot be read; the reason is logged).
std::vector<std::vector<std::string>> read_stage2_description(const std::filesystem::path& file);
// The stage-two's description rows, read from its folder the first time they are asked for.
const std::vector<std::vector<std::string>>& describe(fm_stage2& stage2);

// Text of a NUL-padded field of at most `n` bytes.
std::string field_text(const char* field, std::size_t n);

// Runs `op` over `size` bytes in 64 KiB chunks, one progress line per chunk; true when every chunk
// succeeded.  The size is 64-bit so that an oversized image can never wrap.
bool partition_operation(const std::string& name, std::uint64_t size,
                         const std::function<bool(std::uint32_t offset, std::uint32_t length)>& op);
bool check_readback_ok(const std::uint8_t* expected, const std::uint8_t* actual, std::size_t length);

// The jobs; each reports through the log only.
// What a Config Boot left in the firmware area: nothing new (refused before the first write), an
// unfinished image (a write or a read-back failed), or the whole image, verified.
enum class burn_outcome {
  refused,
  failed,
  done
};
// What a caller does around the writes: `before_writing` runs once the image has passed every
// check, just before the first write; `verified` once the whole image has read back equal, before
// the success is logged.
struct burn_steps {
  std::function<void()> before_writing, verified;
};
burn_outcome ll_burn_static(pcie_dma_device* dev, const std::filesystem::path& file, const burn_steps& steps = {});
void ll_burn_stage2(pcie_dma_device* dev, const std::string& name, const std::string& prefix);
