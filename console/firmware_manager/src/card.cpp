// Card enumeration, static information and the firmware catalogue.
#include "card.hpp"

#include "boot_journal.hpp"

#include <console/layout.hpp>
#include <console/user_sink.hpp>
#include <jsondoc/jsondoc.hpp>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::uint32_t le32(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

// A folder (symbolic links followed); false for anything that cannot be looked at.
bool is_folder(const fs::directory_entry& e) {
  std::error_code ec;
  return e.is_directory(ec);
}

}  // namespace

std::string field_text(const char* field, std::size_t n) { return std::string(field, strnlen(field, n)); }

fs::path firmware_root() {
  if (const char* root = std::getenv("FWFLASH_FIRMWARE_ROOT"); root != nullptr && *root != '\0') {
    LOG_INFO(g_logger, "firmware root from FWFLASH_FIRMWARE_ROOT: {}", root);
    return root;
  }
  return "/lib/firmware";
}

void ll_init(std::vector<dev_info>& devs, const fs::path& root, descriptions read) {
  devs.clear();
  devs.reserve(256);
  for (std::uint32_t n = 0;; ++n) {
    devs.emplace_back();
    if (!pcie_dma_create_with_index(&devs.back().dev, n, false)) {
      const int err = errno;
      devs.pop_back();
      if (n == 0) LOG_WARNING(g_logger, "{}", no_card_message(err));
      break;
    }
    fill_static_info(devs.back(), n);
    fill_fm_info(devs.back(), root, read);
  }
  LOG_INFO(g_logger, "init done");
  // Last, so that the log window, which follows its end, shows them on the first screen.
  for (const dev_info& d : devs) {
    if (d.stage2_cut)
      LOG_ERROR(g_logger, "card {}: the last stage-two write did not finish: Config Stage2 again", d.label);
    if (const auto cut = boot_journal::find(d))
      LOG_ERROR(g_logger,
                "card {}: the last Config Boot ({}, started {}) did not finish: the firmware area holds an "
                "unfinished image; Config Boot again before power-off",
                d.label, cut->image, cut->started);
  }
}

namespace {

// An invalid block that still holds an end mark or name bytes was being written when the power
// went: the job clears the start mark first and writes it back last.  An area never written holds
// no such bytes.
bool stage2_write_cut(const std::uint8_t* block) {
  if (le32(block + 508) == kStage2EndMark) return true;
  for (std::size_t i = 4; i < 4 + 64; ++i)
    if (block[i] != 0x00 && block[i] != 0xFF) return true;
  return false;
}

}  // namespace

void fill_static_info(dev_info& d, std::uint32_t index) {
  d.index = index;
  // Each failure names its card: with several cards the log would not tell which one it was.
  if (!pcie_get_channel_info(d.dev, &d.channel)) LOG_ERROR(g_logger, "get channel info failed! (card {})", index);
  d.label = fmt::format("{}: {}, {}", index, field_text(d.channel.text2, sizeof d.channel.text2),
                        field_text(d.channel.serial, sizeof d.channel.serial));
  if (!pcie_get_device_info(d.dev, &d.device)) LOG_ERROR(g_logger, "get device info failed! (card {})", d.label);

  // The marks start swapped, so a buffer the read did not fill is never taken for a block.
  std::uint8_t block[sizeof(stage2_info_block)] = {};
  const std::uint32_t swapped_start = kStage2EndMark, swapped_end = kStage2StartMark;
  std::memcpy(block, &swapped_start, 4);
  std::memcpy(block + 508, &swapped_end, 4);
  if (!pcie_boot_read(d.dev, 0, sizeof block, block)) {
    LOG_ERROR(g_logger, "read flash failed! (card {})", d.label);
  } else if (le32(block) != kStage2StartMark || le32(block + 508) != kStage2EndMark) {
    LOG_WARNING(g_logger, "stage2 info empty! (card {})", d.label);
    d.stage2_cut = stage2_write_cut(block);
  } else {
    std::memcpy(&d.stage2, block, sizeof block);
    d.stage2_valid = true;
  }

  const std::uint32_t v = d.device.word[5], id = d.device.word[1];
  d.stage1_version = (id == 128 || id == 129) ? fmt::format("{}.{}", v / 100, v % 100)
                                              : fmt::format("{}.{}.{}", v >> 24, (v >> 16) & 0xFF, v & 0xFFFF);
}

void ll_deinit(std::vector<dev_info>& devs) {
  for (auto& d : devs) pcie_dma_destroy(d.dev);
  devs.clear();
}

void fill_fm_info(dev_info& d, const fs::path& root, descriptions read) {
  d.fw_dir = root / field_text(d.channel.fw_dir, sizeof d.channel.fw_dir);
  d.prefix = field_text(d.channel.fw_prefix, sizeof d.channel.fw_prefix);
  const std::uint32_t id = d.device.word[1];
  d.fw_map = (id == 128 || id == 129) ? fm_stage2_info(d.fw_dir, d.prefix + "tp1.bin", read)
                                      : fm_static_info(d.fw_dir, d.prefix);
  LOG_INFO(g_logger, "search firmwares for \"{}\" under: {}", d.label, d.fw_dir.native());
}

std::map<std::string, fm_info> fm_static_info(const fs::path& dir, const std::string& prefix) {
  std::map<std::string, fm_info> map;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // A checksum beside an image belongs to that image; it is no image of its own.
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".sha256") == 0) continue;
    map[name.substr(prefix.size())].path = dir / name;
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    LOG_ERROR(g_logger, "can't read firmware directory {}: {}", dir.native(), ec.message());
  return map;
}

std::vector<std::vector<std::string>> read_stage2_description(const fs::path& f) {
  std::vector<std::vector<std::string>> rows;
  std::error_code ec;
  if (!fs::is_regular_file(f, ec)) {
    LOG_ERROR(g_logger, "no description {}: listed without rows", f.native());
    return rows;
  }
  const auto size = fs::file_size(f, ec);
  if (ec || size == 0) return rows;
  std::ifstream in(f, std::ios::binary);
  std::string text(size, '\0');
  if (!in || !in.read(text.data(), std::streamsize(size))) {
    LOG_ERROR(g_logger, "load {} failed!", f.native());
    return rows;
  }
  jsondoc::doc doc;
  std::string error;
  if (!doc.read(text, error)) {
    LOG_ERROR(g_logger, "load {} failed!", f.native());
    return rows;
  }
  const jsondoc::val root = doc.root();
  if (!root.is_object()) {
    LOG_ERROR(g_logger, "parse {} failed!", f.native());
    return rows;
  }
  // The texts move out of the document, which is dropped here: a description of many thousand
  // members is read with one allocation per row and no copy of its texts.
  rows.reserve(root.size());
  for (const auto& member : root) {
    jsondoc::val value = member.value();
    std::vector<std::string>& row = rows.emplace_back();
    if (!value.is_str() && !value.is_int()) continue;
    row.reserve(3);
    member.key().move_str_to(row.emplace_back());
    row.emplace_back(":");
    if (!value.move_str_to(row.emplace_back())) row.back() = fmt::format("{}", std::uint32_t(value.get_uint64()));
  }
  return rows;
}

const std::vector<std::vector<std::string>>& describe(fm_stage2& stage2) {
  if (!stage2.described) {
    stage2.info = read_stage2_description(stage2.path / "firmware_info.dat");
    stage2.described = true;
  }
  return stage2.info;
}

// A folder that cannot be read, or a stage-two folder without a description, costs only itself:
// the walk goes on with the next folder.
std::map<std::string, fm_info> fm_stage2_info(const fs::path& dir, const std::string& static_name, descriptions read) {
  std::map<std::string, fm_info> map;
  std::error_code ec;
  for (fs::directory_iterator v(dir, ec), end; !ec && v != end; v.increment(ec)) {
    if (!is_folder(*v)) continue;
    fm_info& entry = map[v->path().filename().string()];
    std::error_code vec;
    for (fs::directory_iterator s(v->path(), vec); !vec && s != end; s.increment(vec)) {
      if (!is_folder(*s)) continue;
      const std::string n = s->path().filename().string();
      if (n == "_static") {
        entry.path = s->path() / static_name;
        continue;
      }
      fm_stage2& st = entry.stage2s[n];
      st.path = s->path();
      if (read == descriptions::at_walk) describe(st);
    }
    if (vec) LOG_ERROR(g_logger, "can't read firmware folder {}: {}", v->path().native(), vec.message());
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    LOG_ERROR(g_logger, "can't read firmware directory {}: {}", dir.native(), ec.message());
  return map;
}
