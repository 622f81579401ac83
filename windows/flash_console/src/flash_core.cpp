/*
 * Turns a command line into work on frame grabber cards: run() matches the words against fixed
 * shapes and passes them to a handler, which finds a card, locks it and writes its flash through
 * Console::program. A burn keeps one order: lock, wait for the file to hold still, size, range
 * check, buffer, read, digest, program with read-back, and a last comparison with the file. An
 * erase takes the same writing path with a buffer of 0xFF bytes instead of a file. Console keeps
 * no state between steps beyond its port, output and work directory, so card, data and stamp are
 * handed on explicitly.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <gentl_common/card_types.h>
#include <vantix_cl/pcie_ioctl.h>

#include "console.hpp"
#include "flash_console/ini.hpp"

namespace flash_console {

// find_card skips these types and print_table lists them with a notice. open_card does not apply
// the test, so a caller that opens by index gets the record whatever its type.
bool is_refused_type(uint16_t type) { return type == 384 || type == 385; }

// Formats in two passes: the first only measures, the second writes into a string of that size, so
// no message is cut to a fixed buffer.
void Console::vprint(bool to_error, const char* format, va_list args) {
  va_list copy;
  // The measuring call uses up the list it is given, so it gets a copy and args stays fresh for
  // the second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A format error (negative) and an empty result (0) both print nothing.
  if (n <= 0) return;
  // One byte more than the text, because vsnprintf also writes a terminating NUL; the resize below
  // drops it again.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  if (to_error)
    out_.err(text);
  else
    out_.out(text);
}

void Console::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(false, format, args);
  va_end(args);
}

void Console::print_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(true, format, args);
  va_end(args);
}

// count must not be negative: the cast to size_t would turn it into an enormous length.
void Console::stars(int count) { out_.out(std::string(static_cast<size_t>(count), '*') + "\n"); }

namespace {

// open_card copies sizeof(pcie_channel_info) bytes out of a buffer of kChannelInfoSize; were the
// sizes to differ, it would read past the buffer or miss part of the record.
static_assert(kChannelInfoSize == sizeof(pcie_channel_info));

// A field may fill all its N characters with no NUL after them, so the length is searched for
// within N only.
template <size_t N>
std::string text_field(const char (&text)[N]) {
  return std::string(text, strnlen(text, N));
}

}  // namespace

// Gives nullopt both when the port opens no card at this index and when the information record
// cannot be read. The loops in find_card and print_table take the first nullopt as the end of the
// family.
std::optional<CardRecord> Console::open_card(Family family, uint32_t index) {
  CardRecord r;
  r.family = family;
  r.card = port_.open(family, index, out_);
  if (!r.card) return std::nullopt;
  std::array<uint8_t, kChannelInfoSize> bytes{};
  if (!r.card->channel_info(bytes)) return std::nullopt;
  pcie_channel_info info;
  // Copied rather than cast, since the byte array promises neither the alignment nor the type of
  // the struct.
  std::memcpy(&info, bytes.data(), sizeof info);
  r.type = info.card_type;
  r.firmware = info.firmware_version;
  r.product = text_field(info.model);
  r.id = text_field(info.serial);
  // Only this exact name on this card type is respelled; the caller sees the form with a blank.
  if (r.type == card_type::elmira && r.product == "Vantix-Elmira") r.product = "Vantix Elmira";
  return r;
}

std::optional<CardRecord> Console::find_card(const std::string& id) {
  for (Family f : {kCoaXPress, kCameraLink}) {
    // There is no count to ask for: the index runs up until open_card gives nothing.
    for (uint32_t n = 0;; ++n) {
      auto r = open_card(f, n);
      if (!r) break;
      if (is_refused_type(r->type)) continue;
      // compare() clamps to the length of the card's ID, so a card ID shorter than the wanted text
      // simply differs. For example "B417" finds B417093385206, and the first such card wins when
      // several share the prefix.
      if (r->id.compare(0, id.size(), id) == 0) return r;
    }
  }
  print("%-24s was not found!\n", id.c_str());
  return std::nullopt;
}

bool Console::check_range(uint64_t address, uint64_t size) {
  // The sum is made in 64 bits so that it cannot wrap for a 32-bit address and size: 0xFFFFFFFF +
  // 0x10 is 0x10000000F here, not 0xF. The end is exclusive, so a range that stops exactly at
  // kFirmwareRegionSize passes.
  if (address + size <= kFirmwareRegionSize) return true;
  print("Error flash range 0x%08llX to 0x%08llX lies beyond the firmware region end 0x%08X!\n",
        static_cast<unsigned long long>(address), static_cast<unsigned long long>(address + size), kFirmwareRegionSize);
  return false;
}

bool Console::program(Card& card, uint32_t address, std::span<const uint8_t> data) {
  // burn has checked the full 64-bit size before it comes here and erase starts from a 32-bit one,
  // so the narrowing loses nothing for them.
  const auto size = static_cast<uint32_t>(data.size());
  // Empty data counts as success without touching the card or printing progress.
  if (size == 0) return true;
  if (!check_range(address, size)) return false;
  uint32_t done = 0;
  while (done < size) {
    const uint32_t piece = std::min(size - done, kPieceSize);
    // A refusal stops the loop at once, but the pieces before it stay on the flash: the range is
    // then partly new and partly old.
    if (!card.firmware_write(address + done, data.subspan(done, piece))) {
      print("\n");
      print("Programming Failed!\n");
      explain_refusal(card, address + done, data.subspan(done, piece));
      return false;
    }
    done += piece;
    // The carriage return lets each progress text overwrite the one before; the line is closed by
    // the newline after the loop, or by the one printed on failure.
    print("\r");
    print("Programming %d of %d bytes", static_cast<int>(done), static_cast<int>(size));
  }
  print("\n");
  // Reading back starts only after the last piece is written, so it also catches a later piece
  // that disturbed an earlier one.
  return verify(card, address, data);
}

namespace {

// One piece (at most kPieceSize bytes) read back and compared with what was written.
struct PieceCheck {
  enum {
    kSame,
    kDiffers,
    kUnreadable
  } verdict = kSame;
  // The address and the two bytes mean something only with kDiffers; the other verdicts leave them
  // 0.
  uint32_t at = 0;
  uint8_t wrote = 0, read = 0;
};

// Shared by verify, which runs it over the whole range, and explain_refusal, which runs it on the
// one refused piece.
PieceCheck check_piece(Card& card, uint32_t address, std::span<const uint8_t> wrote) {
  // Exactly as long as the written piece, which the three-iterator std::mismatch below relies on.
  std::vector<uint8_t> back(wrote.size());
  if (!card.firmware_read(address, back)) return {PieceCheck::kUnreadable};
  const auto [w, r] = std::mismatch(wrote.begin(), wrote.end(), back.begin());
  // Must come before the iterators are dereferenced, since both stand at the end when nothing
  // differs. Otherwise the offset is added to the piece address: a difference at index 5 of a
  // piece at 0x1000 is reported at 0x1005.
  if (w == wrote.end()) return {};
  return {PieceCheck::kDiffers, address + static_cast<uint32_t>(w - wrote.begin()), *w, *r};
}

}  // namespace

// The driver's acceptance is not the flash's content: a card that lost its power or a program
// on the way, or that answers other bytes, fails the command here.
bool Console::verify(Card& card, uint32_t address, std::span<const uint8_t> data) {
  const auto size = static_cast<uint32_t>(data.size());
  // Walks the range in the same steps as program and stops at the first piece that is unreadable
  // or differs.
  for (uint32_t done = 0; done < size;) {
    const uint32_t piece = std::min(size - done, kPieceSize);
    const PieceCheck check = check_piece(card, address + done, data.subspan(done, piece));
    if (check.verdict == PieceCheck::kUnreadable) {
      print("Verify Failed: reading back 0x%08X was refused!\n", address + done);
      return false;
    }
    if (check.verdict == PieceCheck::kDiffers) {
      print("Verify Failed at 0x%08X: wrote 0x%02X, read 0x%02X!\n", check.at, check.wrote, check.read);
      return false;
    }
    done += piece;
  }
  return true;
}

// A driver that checks what it programmed (the Camera Link one) refuses the piece and names the
// address only in its debug output, which the user does not see: the piece is read back here
// so that the address is on the screen.
void Console::explain_refusal(Card& card, uint32_t address, std::span<const uint8_t> piece) {
  // One past the last byte of the piece, used for the messages only.
  const auto end = address + static_cast<uint32_t>(piece.size());
  // The outcome chooses the message and nothing else: program fails even when the flash turns out
  // to hold the piece.
  const PieceCheck check = check_piece(card, address, piece);
  if (check.verdict == PieceCheck::kDiffers)
    print("Verify Failed at 0x%08X: wrote 0x%02X, read 0x%02X!\n", check.at, check.wrote, check.read);
  else if (check.verdict == PieceCheck::kUnreadable)
    print("Error piece 0x%08X to 0x%08X was refused, and reading it back was refused too!\n", address, end);
  else
    print("Error piece 0x%08X to 0x%08X was refused, though the flash holds it!\n", address, end);
}

// The char8_t string is what marks the bytes as UTF-8; from a plain std::string, Windows would
// read them in its narrow code page.
std::filesystem::path fs_path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The error code overload keeps a missing or unreachable file from throwing; it just gives false.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::status(fs_path(path), ec)) && !ec;
}

uint64_t Console::file_size(const std::string& path) {
  // Looked at before it is opened: opening a FIFO would wait for a writer that never comes.
  if (!is_regular_file(path) || !std::ifstream(fs_path(path), std::ios::binary)) {
    print("Open file error!\n");
    return 0;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(fs_path(path), ec);
  // An empty file also gives 0, without a message, so a caller cannot tell it from a failure; burn
  // refuses both.
  return ec ? 0 : size;
}

bool Console::allocate(std::vector<uint8_t>& data, uint64_t size, uint8_t fill) {
  try {
    data.assign(size, fill);
    return true;
  } catch (const std::exception&) {  // bad_alloc, or a size beyond what a vector holds
    print("Error alloc memory for size: %llu bytes!\n", static_cast<unsigned long long>(size));
    return false;
  }
}

// data must already hold at least count bytes, because the file is read straight into it without
// resizing; burn calls allocate first for that reason.
bool Console::read_file(const std::string& path, std::vector<uint8_t>& data, uint64_t count) {
  print("Read File size : %llu bytes\n", static_cast<unsigned long long>(count));
  std::ifstream in(fs_path(path), std::ios::binary);
  if (!in) {
    print("Open file error!\n");
    return false;
  }
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(count));
  // The number of bytes that arrived decides here, which catches a file that shrank after its size
  // was taken.
  if (static_cast<uint64_t>(in.gcount()) != count) {
    print("Error read file %s: %llu of %llu bytes!\n", path.c_str(), static_cast<unsigned long long>(in.gcount()),
          static_cast<unsigned long long>(count));
    return false;
  }
  // The file ends where its size said: one that is still being written (a copy in progress) is
  // not taken for the whole image.
  if (in.peek() != std::char_traits<char>::eof()) {
    print("Error file %s grew while it was read: it holds more than %llu bytes now!\n", path.c_str(),
          static_cast<unsigned long long>(count));
    return false;
  }
  return true;
}

namespace {

// FNV-1a in 64 bits, where the multiplication wraps by design. Passing an earlier result as h
// continues the digest, so hashing a file piece by piece gives the same value as hashing it in one
// go.
uint64_t fnv1a(std::span<const uint8_t> data, uint64_t h = 0xCBF29CE484222325ull) {
  for (const uint8_t b : data) h = (h ^ b) * 0x100000001B3ull;
  return h;
}

}  // namespace

// The digest is taken from the bytes in memory, not from a second read of the file, so it stands
// for exactly what gets programmed.
FileStamp Console::stamp(const std::string& path, std::span<const uint8_t> content) const {
  return {path, content.size(), fnv1a(content)};
}

// Compares the cheap size first and then reads the whole file again in pieces, so a change that
// keeps the size is found too.
bool Console::unchanged(const FileStamp& was) {
  const auto say = [&](const std::string& why) {
    print("Error file %s changed after it was read: %s!\n", was.path.c_str(), why.c_str());
    return false;
  };
  std::error_code ec;
  const auto size = std::filesystem::file_size(fs_path(was.path), ec);
  std::ifstream in(fs_path(was.path), std::ios::binary);
  if (ec || !is_regular_file(was.path) || !in) return say("it cannot be read any more");
  if (size != was.size)
    return say("it holds " + std::to_string(size) + " bytes now, " + std::to_string(was.size) + " were read");
  // Must equal the default start value of fnv1a, or no digest would match the one made by stamp.
  uint64_t h = 0xCBF29CE484222325ull;
  std::vector<uint8_t> buffer(kPieceSize);
  uint64_t total = 0;
  // The last read comes up short and ends the loop, but its bytes are hashed first. A file that
  // fills the buffer exactly takes one more read of 0 bytes, which leaves the digest as it is.
  while (in) {
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<size_t>(in.gcount());
    h = fnv1a(std::span(buffer).first(got), h);
    total += got;
  }
  // The total is checked again because the file may have changed its length between the size query
  // and the end of this loop.
  if (in.bad() || total != was.size) return say("it cannot be read whole any more");
  if (h != was.digest) return say("its bytes are not those that were read");
  return true;
}

namespace {

// extra adds burn, erase and factory to the text; run() accepts those commands whether or not the
// help names them.
void print_help(Console& c, const std::string& program, bool extra) {
  auto line = [&](const char* a, const char* b) { c.print("%-16s %s\n", a, b); };
  c.print("These are common Update commands used:\n");
  line("-", "-");
  c.print("\n");
  line("-v", "Show app version");
  line("-h", "Describe command function and arguments");
  c.print("\n");
  line("list", "List all frame grabber cards");
  c.print("%-16s Example: %s list\n", " ", program.c_str());
  c.print("\n");
  line("upgrade", "Upgrade the board using a configuration file");
  line(" ", "Arguments: -id <...> -ini <...>");
  c.print("%-16s Example: %s upgrade -id B417093385206 -ini hazel.ini\n", " ", program.c_str());
  line(" ", "Arguments: -c <CXP/CL> -i <0/1/2...> -ini <...>");
  c.print("%-16s Example: %s upgrade -c CXP -i 0 -ini hazel.ini\n", " ", program.c_str());
  c.print("\n");
  if (!extra) return;
  line("burn", "Download the firmware file to the specified board");
  line(" ", "Arguments: -id <...> -file <...> [-addr <...>]");
  line(" ", "Example1: burn -id B417093385206 -file ./xxx.bin");
  line(" ", "Example2: burn -id B417093385206 -file ./xxx.bin -addr 0x0000");
  c.print("\n");
  line("erase", "Erase the specified area of the flash");
  line(" ", "Arguments: -id <...> -addr <...> -size <...>");
  c.print("\n");
  line("factory", "Generate the factory burn file");
  line(" ", "Arguments: -ini <...>");
  c.print("\n");
}

void print_table(Console& c) {
  c.stars(103);
  c.print("%-12s%-48s%-24s%s\n", "Type/Idx", "Product Name", "ID", "Firmware Version");
  c.stars(103);
  for (Family f : {kCoaXPress, kCameraLink}) {
    for (uint32_t n = 0;; ++n) {
      auto r = c.open_card(f, n);
      if (!r) break;
      if (is_refused_type(r->type)) {
        c.print("%-32s%s", r->product.c_str(),
                "This app does not support this device, please use the dedicated app.\n");
        continue;
      }
      // n also counts the cards of refused types, so the number shown is the one that "upgrade -c
      // CXP -i" expects.
      const std::string index = std::string(f == kCoaXPress ? "CXP " : "CL ") + std::to_string(n);
      const uint32_t v = r->firmware;
      c.print("%-12s%-48s%-24s", index.c_str(), r->product.c_str(), r->id.c_str());
      // The version word is split into 8, 8 and 16 bits: 0x01020003 prints as v1.2.3.
      c.print("v%d.%d.%d\n", static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xFF),
              static_cast<int>(v & 0xFFFF));
    }
  }
  c.print("\n");
}

// A number that must fit an unsigned 32-bit word.
std::optional<uint32_t> word_argument(const std::string& text) {
  const auto v = parse_number(text);
  // Checked on the 64-bit value before the cast, so 0x100000000 is refused instead of becoming 0;
  // 0xFFFFFFFF is the largest accepted.
  if (!v || *v < 0 || *v > 0xFFFFFFFFll) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::string hex_address(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", address);
  return text;
}

int burn(Console& c, const std::string& id, const std::string& file, uint32_t address) {
  auto card = c.find_card(id);
  if (!card) {
    c.print("Device %s was not found!\n", id.c_str());
    return -1;
  }
  // Held until burn returns, so it covers the read-back and the last file check. Being declared
  // after card, it is destroyed first, while the card is still open.
  const auto job = job_lock::take(c, *card, "burn of " + file + " at " + hex_address(address));
  if (!job) return -1;
  c.stars(40);
  c.print("* Start burning file...\n");
  c.stars(40);
  // Any waiting for the file happens with the card already locked, so another job cannot start on
  // it meanwhile.
  if (!c.held_still(file)) return -1;
  const uint64_t size = c.file_size(file);
  if (size == 0) {
    c.print("Error Download File was not found!\n");
    return -1;
  }
  // Refused before the buffer and the first write, so nothing of a file too big is written.
  if (!c.check_range(address, size)) return -1;
  std::vector<uint8_t> data;
  // allocate has to succeed first, as read_file fills the buffer it made.
  if (!c.allocate(data, size, 0) || !c.read_file(file, data, size)) return -1;
  const FileStamp read = c.stamp(file, data);
  c.print("Burn File size is %llu bytes\n", static_cast<unsigned long long>(size));
  c.print("Burn Flash Address Start 0x%08X\n", address);
  if (!c.program(*card->card, address, data)) return -1;
  // What was burned is the file as it was read: a file that changed meanwhile is not reported
  // as burned.
  if (!c.unchanged(read)) return -1;
  // The printed end is exclusive: 0x200 bytes at 0x1000 end at 0x1200.
  c.print("Burn Flash Address End 0x%08X\n", static_cast<uint32_t>(address + size));
  c.print("Burn File Operation completed successfully!\n");
  c.stars(40);
  c.print("* Need power off and restart PC.\n");
  c.stars(40);
  return 0;
}

// Erasing is programming 0xFF over the range, so it shows the same progress and gets the same
// read-back as a burn. A size of 0 writes nothing and reports success.
int erase(Console& c, const std::string& id, uint32_t address, uint32_t size) {
  auto card = c.find_card(id);
  if (!card) {
    c.print("Device %s was not found!\n", id.c_str());
    return -1;
  }
  const auto job = job_lock::take(c, *card, "erase of " + std::to_string(size) + " bytes at " + hex_address(address));
  if (!job) return -1;
  // program checks the range again, but checking here refuses a huge size before a buffer of that
  // size is asked for.
  if (!c.check_range(address, size)) return -1;
  std::vector<uint8_t> data;
  if (!c.allocate(data, size, 0xFF)) return -1;
  c.print("Erase Flash Address Start 0x%08X\n", address);
  if (!c.program(*card->card, address, data)) return -1;
  c.print("Erase Flash Address End 0x%08X\n", static_cast<uint32_t>(address + size));
  c.print("Erase File Operation completed successfully!\n");
  return 0;
}

int upgrade_by_family(Console& c, const std::string& family_word, uint32_t index, const std::string& ini) {
  Family family;
  // Only the beginning of the word counts, and case matters: "CXP" and "CXP1" both choose
  // CoaXPress, "cxp" is refused.
  if (family_word.rfind("CXP", 0) == 0) {
    family = kCoaXPress;
  } else if (family_word.rfind("CL", 0) == 0) {
    family = kCameraLink;
  } else {
    c.print("Device type %s was not supported!\n", family_word.c_str());
    c.print("Supported device type: CXP, CL\n");
    return -1;
  }
  auto card = c.open_card(family, index);
  if (!card) {
    c.print("%s %d was not found!\n", family_word.c_str(), static_cast<int>(index));
    return -1;
  }
  // The record is moved, so the open card belongs to upgrade_command from here on.
  return upgrade_command(c, std::move(*card), ini);
}

}  // namespace

int run(const std::vector<std::string>& args, CardPort& port, Output& out, const std::filesystem::path& work_dir) {
  Console c(port, out, work_dir);
  const std::string program = args.empty() ? std::string("flash_console") : args[0];
  // Leaves out the program name; an empty args gives an empty w instead of stepping past its end.
  const std::vector<std::string> w(args.begin() + (args.empty() ? 0 : 1), args.end());
  c.print("\n");

  const size_t n = w.size();
  // Runs before the command is even looked at, so every call, -v included, names the unfinished
  // jobs.
  report_unfinished_jobs(c);
  if (n == 0) {
    print_table(c);
    print_help(c, program, false);
    return 0;
  }
  if (n == 1 && w[0] == "-v") {
    c.print("App version is v1.0.0\n");
    return 0;
  }
  if (n == 1 && (w[0] == "-h" || w[0] == "--zentrova")) {
    print_help(c, program, w[0] == "--zentrova");
    return 0;
  }
  if (n == 1 && w[0] == "list") {
    print_table(c);
    return 0;
  }
  // An empty card ID would match the first card, and a number must be read whole ("1M" is not
  // 1): such lines are refused like any other unknown one.
  const auto option = [&](size_t i, const char* name) { return i + 1 < n && w[i] == name && !w[i + 1].empty(); };
  // The word count must fit exactly and the options come in this order; without -addr the file
  // goes to address 0.
  if (n == 5 && w[0] == "burn" && option(1, "-id") && option(3, "-file")) return burn(c, w[2], w[4], 0);
  if (n == 7 && w[0] == "burn" && option(1, "-id") && option(3, "-file") && option(5, "-addr")) {
    // When the number cannot be read, control falls through to the unknown-command message at the
    // end; erase and upgrade by index do the same.
    if (const auto address = word_argument(w[6])) return burn(c, w[2], w[4], *address);
  }
  if (n == 7 && w[0] == "erase" && option(1, "-id") && option(3, "-addr") && option(5, "-size")) {
    const auto address = word_argument(w[4]);
    const auto size = word_argument(w[6]);
    if (address && size) return erase(c, w[2], *address, *size);
  }
  if (n == 5 && w[0] == "upgrade" && option(1, "-id") && option(3, "-ini")) {
    auto card = c.find_card(w[2]);
    // find_card has already printed that the ID was not found.
    if (!card) return -1;
    return upgrade_command(c, std::move(*card), w[4]);
  }
  if (n == 7 && w[0] == "upgrade" && option(1, "-c") && option(3, "-i") && option(5, "-ini")) {
    if (const auto index = word_argument(w[4])) return upgrade_by_family(c, w[2], *index, w[6]);
  }
  if (n == 3 && w[0] == "factory" && option(1, "-ini")) return factory_command(c, w[2]);

  c.print("Unkonwn command was input!\n");
  c.print("\n");
  print_help(c, program, false);
  return -1;
}

}  // namespace flash_console
