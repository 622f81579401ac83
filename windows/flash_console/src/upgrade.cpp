// upgrade and factory: boot-image sections of an INI file written to a card or combined into one
// flash image file.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include <fileout/fileout.hpp>

#include "console.hpp"
#include "flash_console/ini.hpp"

namespace flash_console {
namespace {

constexpr uint32_t kVersalMark = 0x584C4E58;  // "XNLX" at byte 20: the image is complete in flash
constexpr uint32_t kWbstarPacket = 0x30020001;
constexpr uint32_t kCmdPacket = 0x30008001;
constexpr uint32_t kIprog = 0x0000000F;
constexpr uint32_t kWatchdogEnable = 0x40000000;
constexpr uint64_t kMinImageSize = 1024;

uint32_t load_be(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
void store_be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint32_t load_le(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Word index i (1..247) of the WBSTAR write followed by the CMD write, within the first 1024 bytes.
std::optional<size_t> find_multiboot_header(std::span<const uint8_t> image) {
  for (size_t i = 1; i <= 247 && (i + 3) * 4 <= image.size(); ++i) {
    if (load_be(&image[i * 4]) == kWbstarPacket && load_be(&image[(i + 2) * 4]) == kCmdPacket) return i;
  }
  return std::nullopt;
}

void apply_multiboot(std::vector<uint8_t>& image, size_t i, uint32_t jump, uint32_t watchdog) {
  if (jump != 0) {
    store_be(&image[(i + 3) * 4], kIprog);
    store_be(&image[(i + 1) * 4], jump);
  }
  if (watchdog != 0) store_be(&image[(i - 1) * 4], watchdog | kWatchdogEnable);
}

bool patch_multiboot_header(Console& c, std::vector<uint8_t>& image, uint32_t jump, uint32_t watchdog) {
  if (jump == 0 && watchdog == 0) return true;
  const auto i = find_multiboot_header(image);
  if (!i) {
    c.print("Error set xilinx multiboot header\n");
    return false;
  }
  c.print("Found Xilinx Multiboot Header\n");
  apply_multiboot(image, *i, jump, watchdog);
  if (jump != 0) c.print("Enable Xilinx MultiBoot Jump 0x%X\n", jump);
  if (watchdog != 0) c.print("Enable Xilinx MultiBoot WatchDogTime 0x%X\n", watchdog | kWatchdogEnable);
  return true;
}

// The image as it would be written, read without a word: a file that cannot be read here is
// reported by the write that follows.
std::optional<std::vector<uint8_t>> quiet_image(const std::string& path, uint32_t jump, uint32_t watchdog) {
  if (!is_regular_file(path)) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(fs_path(path), ec);
  if (ec || size < kMinImageSize || size > kFirmwareRegionSize) return std::nullopt;
  std::vector<uint8_t> image(size);
  std::ifstream in(fs_path(path), std::ios::binary);
  in.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(size));
  if (!in || static_cast<uint64_t>(in.gcount()) != size) return std::nullopt;
  if (jump != 0 || watchdog != 0) {
    const auto i = find_multiboot_header(image);
    if (!i) return std::nullopt;
    apply_multiboot(image, *i, jump, watchdog);
  }
  return image;
}

// Every byte of the section equals the image. The header goes out first, so a section cut by a
// power loss has the right header and erased bytes after the cut.
bool flash_holds(Card& card, uint32_t offset, std::span<const uint8_t> image) {
  std::vector<uint8_t> back;
  for (size_t done = 0; done < image.size();) {
    const size_t piece = std::min<size_t>(image.size() - done, kPieceSize);
    back.resize(piece);
    if (!card.firmware_read(static_cast<uint32_t>(offset + done), back)) return false;
    if (!std::equal(back.begin(), back.end(), image.begin() + static_cast<std::ptrdiff_t>(done))) return false;
    done += piece;
  }
  return true;
}

// Typed look-ups with the messages of a missing or malformed key.
class Keys {
 public:
  Keys(Console& c, const IniFile& ini) : c_(c), ini_(ini) {}

  // A number key; -1 counts as missing. A value that is not wholly a number is refused by name.
  std::optional<uint32_t> number(const std::string& key, bool quiet = false) const {
    const std::string* text = ini_.get(key);
    const auto v = text ? parse_number(*text) : std::nullopt;
    if (text && !v) {
      if (!quiet) c_.print("Error %s was not a number!\n", key.c_str());
      return std::nullopt;
    }
    if (!v || *v == -1) {
      if (!quiet) c_.print("Error %s was not found!\n", key.c_str());
      return std::nullopt;
    }
    if (*v < 0 || *v > 0xFFFFFFFFll) {
      if (!quiet) c_.print("Error %s was out of range!\n", key.c_str());
      return std::nullopt;
    }
    return static_cast<uint32_t>(*v);
  }
  const std::string* text(const std::string& key, bool quiet = false) const {
    const std::string* t = ini_.get(key);
    if (!t && !quiet) c_.print("Error %s was not found!\n", key.c_str());
    return t;
  }
  std::optional<bool> boolean(const std::string& key) const {
    const std::string* t = ini_.get(key);
    return t ? parse_boolean(*t) : std::nullopt;
  }

 private:
  Console& c_;
  const IniFile& ini_;
};

// The INI, taken once it holds still; *read keeps what it held, so a change made while the job
// runs is found before the next write.
std::optional<IniFile> load_ini(Console& c, const std::string& path, FileStamp* read = nullptr) {
  std::ifstream in;
  if (is_regular_file(path)) in.open(fs_path(path), std::ios::binary);
  if (!in.is_open()) {
    c.print_error("iniparser: cannot open %s\n", path.c_str());
    c.print("Load ini file %s was error!\n", path.c_str());
    return std::nullopt;
  }
  std::string error = "cannot read " + path;
  std::optional<IniFile> ini;
  std::ostringstream bytes;
  if (c.held_still(path)) {
    bytes << in.rdbuf();
    if (!in.bad()) ini = IniFile::parse(bytes.str(), &error);
  } else {
    error = path + " is still being written";
  }
  if (!ini) {
    c.print_error("iniparser: %s\n", error.c_str());
    c.print("Load ini file %s was error!\n", path.c_str());
    return std::nullopt;
  }
  if (read) {
    const std::string text = bytes.str();
    *read = c.stamp(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  return ini;
}

// File size and content of a boot image, with the burners' messages.
// A file whose end at `offset` lies past the firmware region is refused before it is read.
bool load_image(Console& c, const std::string& path, uint32_t offset, std::vector<uint8_t>& image) {
  if (!c.held_still(path)) return false;
  const uint64_t size = c.file_size(path);
  if (size == 0) {
    c.print("Error File was not found!\n");
    return false;
  }
  c.print("File size is %llu bytes\n", static_cast<unsigned long long>(size));
  if (size < kMinImageSize) {
    c.print("Error file size was too small!\n");
    return false;
  }
  if (!c.check_range(offset, size)) return false;
  return c.allocate(image, size, 0) && c.read_file(path, image, size);
}

// The keys both burners read first; nullopt (with the message) at the first one missing.
struct SectionKeys {
  std::optional<bool> write_over;
  uint32_t offset;
  const std::string* file;
};
std::optional<SectionKeys> section_keys(const Keys& keys, const std::string& s) {
  const auto write_over = keys.boolean(s + ":WriteOver");
  const auto offset = keys.number(s + ":Offset");
  if (!offset) return std::nullopt;
  const std::string* file = keys.text(s + ":FilePath");
  if (!file) return std::nullopt;
  return SectionKeys{write_over, *offset, file};
}

bool burn_versal(Console& c, const Keys& keys, Card& card, const std::string& s) {
  const auto k = section_keys(keys, s);
  if (!k) return false;
  const uint32_t offset = k->offset;
  const std::string* file = k->file;
  if (k->write_over == false) {
    std::array<uint8_t, 32> head{};
    if (card.firmware_read(offset, head) && load_le(&head[20]) == kVersalMark) {
      c.print("Offset:0x%X bootimage already exists, skip writing operation.\n", offset);
      return true;
    }
    c.print("Offset:0x%X bootimage was not found.\n", offset);
  }
  c.print("Start burning %s\n", file->c_str());
  std::vector<uint8_t> image;
  if (!load_image(c, *file, offset, image)) return false;
  const FileStamp read = c.stamp(*file, image);
  // The mark goes in last, so an image cut short is not taken as complete on the next run.
  std::memset(&image[20], 0xFF, 4);
  c.print("Flash Address Start 0x%08X\n", offset);
  if (!c.program(card, offset, image)) return false;
  c.print("Flash Address End 0x%08X\n", static_cast<uint32_t>(offset + image.size()));
  // An image file that changed while it was burned does not get the mark of a complete image.
  if (!c.unchanged(read)) return false;
  if (!card.id_write(offset + 20, kVersalMark)) {
    c.print("Error Boot image identification Programming Failed!\n");
    return false;
  }
  c.print("Boot image identification Programming Done.\n");
  return true;
}

bool burn_xilinx(Console& c, const Keys& keys, Card& card, const std::string& s) {
  const auto k = section_keys(keys, s);
  if (!k) return false;
  const uint32_t offset = k->offset;
  const std::string* file = k->file;
  const auto jump = keys.number(s + ":BootJump");
  if (!jump) return false;
  const auto watchdog = keys.number(s + ":WatchDogTime");
  if (!watchdog) return false;
  if (k->write_over == false) {
    std::vector<uint8_t> head(1024);
    const bool read = card.firmware_read(offset, head);
    const auto i = read ? find_multiboot_header(head) : std::nullopt;
    if (i) {
      c.print("Found Xilinx Multiboot Header\n");
      const uint32_t flash_jump = load_be(&head[(*i + 1) * 4]);
      const uint32_t flash_watchdog = load_be(&head[(*i - 1) * 4]);
      if (flash_jump != *jump) {
        c.print("Flash/ini BootJump 0x%X/0x%X not equal.\n", flash_jump, *jump);
      } else if (flash_watchdog != (*watchdog | kWatchdogEnable)) {
        c.print("Flash/ini WatchDogTime 0x%X/0x%X not equal.\n", flash_watchdog, *watchdog | kWatchdogEnable);
      } else {
        const auto image = quiet_image(*file, *jump, *watchdog);
        if (image && flash_holds(card, offset, *image)) {
          c.print("Offset:0x%X bootimage already exists, skip writing operation.\n",
                  static_cast<uint32_t>(offset + 4 * *i));
          return true;
        }
        c.print("Offset:0x%X bootimage is incomplete, writing it again.\n", static_cast<uint32_t>(offset + 4 * *i));
      }
    }
  }
  c.print("Start burning %s\n", file->c_str());
  std::vector<uint8_t> image;
  if (!load_image(c, *file, offset, image)) return false;
  const FileStamp read = c.stamp(*file, image);
  if (!patch_multiboot_header(c, image, *jump, *watchdog)) return false;
  c.print("Flash Address Start 0x%08X\n", offset);
  if (!c.program(card, offset, image)) return false;
  c.print("Flash Address End 0x%08X\n", static_cast<uint32_t>(offset + image.size()));
  return c.unchanged(read);
}

struct Extent {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// Where a section lands, when its keys and file are there (the burner reports what is not).
std::optional<Extent> section_extent(const Keys& keys, const std::string& s) {
  const auto offset = keys.number(s + ":Offset", true);
  const std::string* file = keys.text(s + ":FilePath", true);
  if (!offset || !file) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(fs_path(*file), ec);
  if (ec) return std::nullopt;
  return Extent{*offset, size};
}

bool overlap(const Extent& a, const Extent& b) {
  return a.size != 0 && b.size != 0 && a.offset < b.offset + b.size && b.offset < a.offset + a.size;
}

void print_overlap(Console& c, const Extent& g, const Extent& u) {
  c.print("Error Golden section 0x%08llX to 0x%08llX and Update section 0x%08llX to 0x%08llX overlap!\n",
          static_cast<unsigned long long>(g.offset), static_cast<unsigned long long>(g.offset + g.size),
          static_cast<unsigned long long>(u.offset), static_cast<unsigned long long>(u.offset + u.size));
}

}  // namespace

int upgrade_command(Console& c, CardRecord card, const std::string& ini_path) {
  const auto job = job_lock::take(c, card, "upgrade with " + ini_path);
  if (!job) return -1;
  FileStamp ini_read;
  const auto ini = load_ini(c, ini_path, &ini_read);
  if (!ini) return -1;
  const Keys keys(c, *ini);
  const std::string* product = ini->get("Header:ProductID");
  const auto product_id = product ? parse_number(*product) : std::nullopt;
  if (!product || (product_id && *product_id == -1)) {
    c.print("Error Header:ProductID was not found!\n");
    return -1;
  }
  if (!product_id) {
    c.print("Error Header:ProductID was not a number!\n");
    return -1;
  }
  if (*product_id != card.type) {
    c.print("Error ProductID was not matched!\n");
    return -1;
  }
  const std::string* part = ini->get("Header:FpgaPart");
  if (!part) {
    c.print("Error Header:FpgaPart was not found!\n");
    return -1;
  }
  const auto multiboot = keys.boolean("Header:MultiBoot");
  if (!multiboot) {
    c.print("Error Header:MultiBoot was not found!\n");
    return -1;
  }
  bool (*burner)(Console&, const Keys&, Card&, const std::string&) = nullptr;
  if (*part == "Xilinx")
    burner = burn_xilinx;
  else if (*part == "Versal")
    burner = burn_versal;
  else {
    c.print("Error FPGA Part %s was not supported!\n", part->c_str());
    return -1;
  }
  // Both sections are checked before the first write: one must not clobber the other, and a
  // section past the region's end must not leave the first one written alone.
  const auto update = section_extent(keys, "Update");
  const auto golden = *multiboot ? section_extent(keys, "Golden") : std::nullopt;
  if (golden && update && overlap(*golden, *update)) {
    print_overlap(c, *golden, *update);
    return -1;
  }
  for (const auto& e : {golden, update}) {
    if (e && !c.check_range(e->offset, e->size)) return -1;
  }
  // Each section is written with the values the INI holds when its writing starts: an INI changed
  // since it was read (completed by an editor, copied over) stops the job before its next write.
  if (*multiboot) {
    if (!c.unchanged(ini_read) || !burner(c, keys, *card.card, "Golden")) {
      c.print("Error Golden section programming failed!\n");
      return -1;
    }
    c.print("* Golden section programming succeeded.\n");
  }
  if (!c.unchanged(ini_read) || !burner(c, keys, *card.card, "Update")) {
    c.print("Error Update section programming failed!\n");
    return -1;
  }
  // Changed while the last section was written: what was written followed the INI as it was read.
  if (!c.unchanged(ini_read)) return -1;
  c.print("* Update section programming succeeded.\n");
  card.card.reset();
  c.stars(40);
  c.print("* Need power off and restart PC.\n");
  c.stars(40);
  return 0;
}

namespace {

struct LoadedSection {
  uint32_t offset = 0;
  std::vector<uint8_t> image;
  FileStamp read;
};

bool load_factory_section(Console& c, const Keys& keys, bool xilinx, const std::string& s, LoadedSection& out) {
  const auto offset = keys.number(s + ":Offset");
  if (!offset) return false;
  const std::string* file = keys.text(s + ":FilePath");
  if (!file) return false;
  if (!load_image(c, *file, *offset, out.image)) return false;
  out.read = c.stamp(*file, out.image);
  out.offset = *offset;
  c.print("%s File path:%s\n", s.c_str(), file->c_str());
  c.print("%s File offset:0x%X size:%llu\n", s.c_str(), *offset, static_cast<unsigned long long>(out.image.size()));
  if (!xilinx) return true;
  const auto jump = keys.number(s + ":BootJump");
  if (!jump) return false;
  const auto watchdog = keys.number(s + ":WatchDogTime");
  if (!watchdog) return false;
  return patch_multiboot_header(c, out.image, *jump, *watchdog);
}

}  // namespace

int factory_command(Console& c, const std::string& ini_path) {
  const auto ini = load_ini(c, ini_path);
  if (!ini) return -1;
  const Keys keys(c, *ini);
  const std::string* part = ini->get("Header:FpgaPart");
  if (!part) {
    c.print("Error Header:FpgaPart was not found!\n");
    return -1;
  }
  const bool xilinx = *part == "Xilinx";
  LoadedSection golden, update;
  if (!load_factory_section(c, keys, xilinx, "Golden", golden)) return -1;
  if (!load_factory_section(c, keys, xilinx, "Update", update)) return -1;
  const Extent g{golden.offset, golden.image.size()}, u{update.offset, update.image.size()};
  if (overlap(g, u)) {
    print_overlap(c, g, u);
    return -1;
  }
  const uint64_t size = std::max(g.offset + g.size, u.offset + u.size);
  std::vector<uint8_t> image;
  if (!c.allocate(image, size, 0xFF)) return -1;
  c.print("Factory File size:%llu\n", static_cast<unsigned long long>(size));
  std::copy(golden.image.begin(), golden.image.end(), image.begin() + golden.offset);
  std::copy(update.image.begin(), update.image.end(), image.begin() + update.offset);
  // A section file that changed after it was read is not made into a factory image.
  if (!c.unchanged(golden.read) || !c.unchanged(update.read)) return -1;
  // Written beside under a name of its own and renamed over an older image only when whole: a
  // failed run leaves it as it was, and no link or file of the user's is ever written through.
  const std::u8string target = (c.work_dir() / "factoryBin.bin").u8string();
  fileout::options o;
  o.noun = "factory image";
  fileout::failure why;
  if (!fileout::replace(std::string(target.begin(), target.end()),
                        std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), why, o)) {
    c.print("Error factoryBin file create failed: %s\n", why.words.c_str());
    return -1;
  }
  c.stars(40);
  c.print("* Factory bin file generation success.\n");
  c.stars(40);
  return 0;
}

}  // namespace flash_console
