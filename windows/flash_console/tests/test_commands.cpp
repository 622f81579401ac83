// Command line, card table, help, burn and erase over fake cards.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../src/console.hpp"
#include "fake_card.hpp"

namespace flash_console {
namespace {

using test::Captured;
using test::FakeCardState;
using test::FakePort;
using test::TempDir;

// The rules are compared as part of the exact output: 103 stars frame the card table's heading, 40
// stars frame the burn banners.
const std::string kStars103 = std::string(103, '*') + "\n";
const std::string kStars40 = std::string(40, '*') + "\n";

// The public help, compared character by character. It is also the expected tail of a refused
// command line and of a run without arguments, so a change of wording in the console must be made
// here too.
const std::string kHelp =
    "These are common Update commands used:\n"
    "-                -\n"
    "\n"
    "-v               Show app version\n"
    "-h               Describe command function and arguments\n"
    "\n"
    "list             List all frame grabber cards\n"
    "                 Example: fc list\n"
    "\n"
    "upgrade          Upgrade the board using a configuration file\n"
    "                 Arguments: -id <...> -ini <...>\n"
    "                 Example: fc upgrade -id B417093385206 -ini hazel.ini\n"
    "                 Arguments: -c <CXP/CL> -i <0/1/2...> -ini <...>\n"
    "                 Example: fc upgrade -c CXP -i 0 -ini hazel.ini\n"
    "\n";

// Printed directly after kHelp for the one option that shows it; -h must leave these three
// commands out.
const std::string kExtraHelp =
    "burn             Download the firmware file to the specified board\n"
    "                 Arguments: -id <...> -file <...> [-addr <...>]\n"
    "                 Example1: burn -id B417093385206 -file ./xxx.bin\n"
    "                 Example2: burn -id B417093385206 -file ./xxx.bin -addr 0x0000\n"
    "\n"
    "erase            Erase the specified area of the flash\n"
    "                 Arguments: -id <...> -addr <...> -size <...>\n"
    "\n"
    "factory          Generate the factory burn file\n"
    "                 Arguments: -ini <...>\n"
    "\n";

// Two CoaXPress cards (one refused type), a type 388 with the hyphenated product text, and a
// Camera Link card.
FakePort machine() {
  // The order of the cards matters to the tests below: the refused type 384 takes CoaXPress index
  // 0, so the card they burn, B417093385206, is port.cxp[1].
  FakePort p;
  FakeCardState a;
  a.type = 384;
  a.product = "Vantix Arden";
  a.id = "A0001";
  FakeCardState b;
  b.type = 386;
  b.product = "Vantix Hazel";
  b.id = "B417093385206";
  // Gives "v2.5.17" in the table: 0x02, 0x05, then 0x11, which is 17 in decimal.
  b.firmware = 0x02050011;
  FakeCardState e;
  e.type = 388;
  // The hyphen is deliberate input: the table is expected to show this product as "Vantix Elmira".
  e.product = "Vantix-Elmira";
  e.id = "B4170999";
  e.firmware = 0x01000002;
  FakeCardState l;
  l.type = 400;
  l.product = "Vantix Juniper";
  // Eleven characters and four spaces fill all 15 bytes that the fake card copies into its channel
  // information, so the ID has both an inner space and trailing ones.
  l.id = "ZJ2403 0003    ";
  l.firmware = 0x00010008;
  l.serves_id_write = false;
  // The port stores copies of these states, and an opened FakeCard refers to the copy in the list.
  // That is why tests set faults on port.cxp[n] before a run and read the results from the same
  // element afterwards.
  p.cxp = {a, b, e};
  p.cl = {l};
  return p;
}

// Puts the program name in front, as a real command line has it, and returns the command's status.
// The words are taken by value because they are changed here.
int run_words(FakePort& port, Captured& out, std::vector<std::string> words) {
  words.insert(words.begin(), "fc");
  return run(words, port, out);
}

// A refused card keeps its row but shows no index, and it still uses one up: the next CoaXPress
// card is listed as CXP 1, not CXP 0. Camera Link cards follow, with their own count from 0.
TEST(FlashCommands, CardTableExactly) {
  FakePort port = machine();
  Captured out;
  EXPECT_EQ(run_words(port, out, {"list"}), 0);
  const std::string expected =
      "\n" + kStars103 +
      "Type/Idx    Product Name                                    ID                      Firmware Version\n" +
      kStars103 +
      "Vantix Arden                    This app does not support this device, please use the dedicated app.\n"
      "CXP 1       Vantix Hazel                                    B417093385206           v2.5.17\n"
      "CXP 2       Vantix Elmira                                   B4170999                v1.0.2\n"
      "CL 0        Vantix Juniper                                  ZJ2403 0003             v0.1.8\n"
      "\n";
  EXPECT_EQ(out.text, expected);
  EXPECT_TRUE(out.error_text.empty());
}

TEST(FlashCommands, HelpVersionAndNoArguments) {
  FakePort port = machine();
  {
    Captured out;
    EXPECT_EQ(run_words(port, out, {"-h"}), 0);
    EXPECT_EQ(out.text, "\n" + kHelp);
  }
  {
    Captured out;
    EXPECT_EQ(run_words(port, out, {"--zentrova"}), 0);
    EXPECT_EQ(out.text, "\n" + kHelp + kExtraHelp);
  }
  {
    Captured out;
    EXPECT_EQ(run_words(port, out, {"-v"}), 0);
    EXPECT_EQ(out.text, "\nApp version is v1.0.0\n");
  }
  {
    // Without arguments the console lists the cards first and then prints the help, and still
    // returns 0. The table's full text is pinned in CardTableExactly, so one row is enough here.
    Captured out;
    EXPECT_EQ(run_words(port, out, {}), 0);
    EXPECT_NE(out.text.find("CL 0"), std::string::npos);
    EXPECT_TRUE(out.text.ends_with("\n\n" + kHelp));
  }
}

// Lines refused as unknown: the line, an empty line, the help; status -1; no card written.
TEST(FlashCommands, UnknownCommandLinesAreRefused) {
  TempDir dir;
  // The image exists and B417 matches a card, so the burn lines below can only fail because of
  // their words, not for a missing file or device.
  const std::string file = dir.file("fw.bin", test::pattern(4096, 1));
  // Commands and options are case-sensitive, and a number must be consumed to its last character:
  // "1M" and "4k" are refused rather than taken as 1 and 4.
  const std::vector<std::vector<std::string>> lines = {
      {"flash"},
      {"LIST"},
      {"list", "extra"},
      {"burn", "-id", "B417", "-file"},
      {"burn", "-id", "", "-file", file},                        // empty ID
      {"burn", "-id", "B417", "-file", file, "-size", "0x100"},  // sixth word not -addr
      {"burn", "-id", "B417", "-file", file, "-addr", "1M"},     // number read in part
      {"burn", "-id", "B417", "-file", file, "-addr", "0x"},
      {"burn", "-id", "B417", "-file", file, "-addr", "-5"},
      {"erase", "-id", "B417", "-addr", "0x1000", "-size", "4k"},
      {"erase", "-id", "B417", "-addr", "0x1000", "-len", "4096"},
      {"erase", "-id", "", "-addr", "0", "-size", "4096"},
      {"upgrade", "-id", "B417", "-file", "x.ini"},  // neither upgrade form
      {"upgrade", "-c", "CXP", "-i", "first", "-ini", "x.ini"},
      {"upgrade", "-id", "", "-ini", "x.ini"},
      {"factory", "-file", "x.ini"},
      {"burn", "-ID", "B417", "-file", file},
  };
  for (const auto& words : lines) {
    // A new machine for each line keeps the request counts of one case out of the next.
    FakePort port = machine();
    Captured out;
    EXPECT_EQ(run_words(port, out, words), -1) << words[0] << " " << words.size();
    EXPECT_EQ(out.text, "\nUnkonwn command was input!\n\n" + kHelp) << words[0] << " " << words.size();
    EXPECT_EQ(port.cxp[1].write_requests + port.cl[0].write_requests, 0);
  }
}

// A burn goes out in pieces of 0x20000 (131072) bytes. Here 300000 bytes make two full pieces and
// one of 37856, and the end address is 0x10000 + 300000 = 0x593E0, the first address after the
// image.
TEST(FlashCommands, BurnPrintsProgressPerPiece) {
  TempDir dir;
  const auto data = test::pattern(300000, 9);
  const std::string file = dir.file("fw.bin", data);
  FakePort port = machine();
  Captured out;
  ASSERT_EQ(run_words(port, out, {"burn", "-id", "B417", "-file", file, "-addr", "0x10000"}), 0);
  const std::string expected = "\n" + kStars40 + "* Start burning file...\n" + kStars40 +
                               "Read File size : 300000 bytes\n"
                               "Burn File size is 300000 bytes\n"
                               "Burn Flash Address Start 0x00010000\n"
                               "\rProgramming 131072 of 300000 bytes"
                               "\rProgramming 262144 of 300000 bytes"
                               "\rProgramming 300000 of 300000 bytes\n"
                               "Burn Flash Address End 0x000593E0\n"
                               "Burn File Operation completed successfully!\n" +
                               kStars40 + "* Need power off and restart PC.\n" + kStars40;
  EXPECT_EQ(out.text, expected);
  const auto& card = port.cxp[1];
  // The last piece is written at its true length, 300000 - 0x40000 = 37856 bytes, without padding
  // to a full piece.
  EXPECT_EQ(card.writes, (std::vector<std::pair<uint32_t, uint32_t>>{
                             {0x10000, 0x20000}, {0x30000, 0x20000}, {0x50000, 300000 - 0x40000}}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), card.flash.begin() + 0x10000));
  EXPECT_EQ(port.cl[0].write_requests, 0);
}

TEST(FlashCommands, BurnChoosesCardByIdPrefix) {
  TempDir dir;
  const std::string file = dir.file("fw.bin", test::pattern(1000, 3));
  struct Case {
    std::string id;
    // Family 0 stands for the CoaXPress list and 1 for the Camera Link list, matching the loop
    // over f below.
    int family, index;  // -1: none
  };
  // The given ID must be a prefix of the card's ID, so one character too many, as in the last
  // case, matches nothing.
  const Case cases[] = {
      {"B4170", 0, 1},  // prefix of two CoaXPress cards: the first
      {"B4170999", 0, 2},
      {"ZJ2403", 1, 0},   // Camera Link searched after CoaXPress
      {"A0001", -1, -1},  // type 384 cannot be chosen
      {"B417093385206X", -1, -1},
  };
  for (const auto& c : cases) {
    FakePort port = machine();
    Captured out;
    const int status = run_words(port, out, {"burn", "-id", c.id, "-file", file});
    if (c.family < 0) {
      EXPECT_EQ(status, -1) << c.id;
      char line[64];
      std::snprintf(line, sizeof line, "%-24s was not found!\n", c.id.c_str());
      // This is the whole output: the device is looked up before the burn banner is printed. The
      // first line pads the ID to 24 characters, the second does not.
      EXPECT_EQ(out.text, "\n" + std::string(line) + "Device " + c.id + " was not found!\n");
    } else {
      EXPECT_EQ(status, 0) << c.id;
    }
    // Looks at every card, not just the chosen one. The 1000-byte image fits in one piece, so the
    // chosen card has exactly one write and the others none; with family -1 no card matches and
    // all must have none.
    for (int f = 0; f < 2; ++f) {
      auto& cards = f == 0 ? port.cxp : port.cl;
      for (size_t i = 0; i < cards.size(); ++i) {
        EXPECT_EQ(cards[i].writes.size(), (f == c.family && int(i) == c.index) ? 1u : 0u) << c.id;
      }
    }
  }
}

// Refusals before the first write: the flash stays as it was.
TEST(FlashCommands, BurnRefusalsLeaveTheFlashUntouched) {
  TempDir dir;
  const std::string big = dir.file("big.bin", test::pattern(0x30000, 5));
  const std::string empty = dir.file("empty.bin", std::string());
  struct Case {
    std::vector<std::string> words;
    std::string line;
  };
  // The second case needs a sum wider than 32 bits: 0xFFFFFFFF + 0x30000 is 0x10002FFFF, but
  // wrapped it would be 0x2FFFF and look as if it lay inside the region. An empty file is refused
  // without the "Open file error!" line that a missing file or a folder gets.
  const Case cases[] = {
      {{"burn", "-id", "B417", "-file", big, "-addr", "0x6F0000"},
       "Error flash range 0x006F0000 to 0x00720000 lies beyond the firmware region end 0x00700000!\n"},
      {{"burn", "-id", "B417", "-file", big, "-addr", "0xFFFFFFFF"},
       "Error flash range 0xFFFFFFFF to 0x10002FFFF lies beyond the firmware region end 0x00700000!\n"},
      {{"burn", "-id", "B417", "-file", empty},
       "* Start burning file...\n" + std::string(40, '*') + "\nError Download File was not found!\n"},
      {{"burn", "-id", "B417", "-file", dir.path().string() + "/none.bin"},
       "Open file error!\nError Download File was not found!\n"},
      {{"burn", "-id", "B417", "-file", dir.path().string()}, "Open file error!\nError Download File was not found!\n"},
      {{"erase", "-id", "B417", "-addr", "0x6FF000", "-size", "0x2000"},
       "Error flash range 0x006FF000 to 0x00701000 lies beyond the firmware region end 0x00700000!\n"},
  };
  for (const auto& c : cases) {
    FakePort port = machine();
    Captured out;
    EXPECT_EQ(run_words(port, out, c.words), -1) << c.line;
    EXPECT_TRUE(out.text.ends_with(c.line)) << out.text;
    EXPECT_EQ(port.cxp[1].write_requests, 0) << c.line;
    // The fake fills its flash on the first access, so the vector may still be empty here; all_of
    // is true for that as well.
    EXPECT_TRUE(std::all_of(port.cxp[1].flash.begin(), port.cxp[1].flash.end(), [](uint8_t b) { return b == 0xFF; }));
  }
}

// The end address is exclusive: 0x6E0000 + 0x20000 is exactly 0x700000, the region end, and must
// be accepted. One byte more would be refused.
TEST(FlashCommands, BurnEndingExactlyAtTheRegionEndIsWritten) {
  TempDir dir;
  const auto data = test::pattern(0x20000, 2);
  const std::string file = dir.file("fw.bin", data);
  FakePort port = machine();
  Captured out;
  EXPECT_EQ(run_words(port, out, {"burn", "-id", "B417", "-file", file, "-addr", "0x6E0000"}), 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), port.cxp[1].flash.begin() + 0x6E0000));
}

// A refused piece stops the command; it is read back so that the line after "Programming
// Failed!" says where the flash differs from the piece, or why that cannot be told.
TEST(FlashCommands, RefusedPieceStopsWithProgrammingFailed) {
  TempDir dir;
  const auto data = test::pattern(0x50000, 4);
  const std::string file = dir.file("fw.bin", data);
  char differs[80];
  // The second piece starts at image offset 0x20000, where pattern() with seed 4 gives 0x04. The
  // refused write stored nothing, so the erased flash answers 0xFF.
  std::snprintf(differs, sizeof differs, "Verify Failed at 0x00020000: wrote 0x%02X, read 0xFF!\n", data[0x20000]);
  struct Case {
    const char* what;
    void (*flash)(FakeCardState&, const std::vector<uint8_t>&);
    std::string line;
  };
  const Case cases[] = {
      {"the piece is not in the flash", [](FakeCardState&, const std::vector<uint8_t>&) {}, differs},
      {"reads are refused too", [](FakeCardState& c, const std::vector<uint8_t>&) { c.refuse_reads = true; },
       "Error piece 0x00020000 to 0x00040000 was refused, and reading it back was refused too!\n"},
      {"the flash holds the piece",
       [](FakeCardState& c, const std::vector<uint8_t>& d) {
         // touch() must come first: it gives the empty flash vector its size, and without it the
         // copy would write outside the vector. The whole image is then in place before the burn,
         // so the refused piece reads back equal, yet the command still fails.
         c.touch();
         std::copy(d.begin(), d.end(), c.flash.begin());
       },
       "Error piece 0x00020000 to 0x00040000 was refused, though the flash holds it!\n"},
  };
  for (const auto& c : cases) {
    FakePort port = machine();
    // Writes count from 0, so the second of the three pieces is refused and the progress stops at
    // 131072 of 327680 bytes.
    port.cxp[1].refuse_write_number = 1;
    c.flash(port.cxp[1], data);
    Captured out;
    EXPECT_EQ(run_words(port, out, {"burn", "-id", "B417", "-file", file}), -1) << c.what;
    EXPECT_TRUE(
        out.text.ends_with("Burn Flash Address Start 0x00000000\n"
                           "\rProgramming 131072 of 327680 bytes\nProgramming Failed!\n" +
                           c.line))
        << c.what << "\n"
        << out.text;
    EXPECT_EQ(port.cxp[1].writes.size(), 1u);  // the piece before the refusal stays written
  }
}

// The driver accepted every piece, but the flash holds (or answers) other bytes: the read-back
// names the first differing byte and the command fails without its success line.
TEST(FlashCommands, ReadBackMismatchFailsTheCommand) {
  TempDir dir;
  const auto data = test::pattern(300000, 6);
  const std::string file = dir.file("fw.bin", data);
  const std::string progress =
      "\rProgramming 131072 of 300000 bytes\rProgramming 262144 of 300000 bytes"
      "\rProgramming 300000 of 300000 bytes\n";
  char lost[80], flipped[80];
  // The lost write is number 1, which covers flash from 0x30000, or image offset 0x20000 once the
  // start address 0x10000 is taken off.
  std::snprintf(lost, sizeof lost, "Verify Failed at 0x00030000: wrote 0x%02X, read 0xFF!\n", data[0x20000]);
  // Flash address 0x40007 is image offset 0x30007. The pattern holds 0x37 there and the fake
  // answers it with bit 0 flipped, 0x36, while the stored byte stays right.
  std::snprintf(flipped, sizeof flipped, "Verify Failed at 0x00040007: wrote 0x%02X, read 0x%02X!\n", data[0x30007],
                data[0x30007] ^ 1);
  struct Case {
    const char* what;
    void (*fault)(FakeCardState&);
    std::string tail;
  };
  // Each tail begins with the complete progress: reading back starts after the last piece is
  // written, so a fault in the second piece does not stop the third.
  const Case cases[] = {
      {"a piece that stored nothing", [](FakeCardState& c) { c.lose_write_number = 1; }, progress + lost},
      {"a byte that reads back otherwise", [](FakeCardState& c) { c.flip_read_at = 0x40007; }, progress + flipped},
      {"reads refused", [](FakeCardState& c) { c.refuse_reads = true; },
       progress + "Verify Failed: reading back 0x00010000 was refused!\n"},
  };
  for (const auto& c : cases) {
    FakePort port = machine();
    c.fault(port.cxp[1]);
    Captured out;
    EXPECT_EQ(run_words(port, out, {"burn", "-id", "B417", "-file", file, "-addr", "0x10000"}), -1) << c.what;
    EXPECT_TRUE(out.text.ends_with("Burn Flash Address Start 0x00010000\n" + c.tail)) << c.what << "\n" << out.text;
    EXPECT_EQ(out.text.find("successfully"), std::string::npos) << c.what;
  }
  // An erase is read back as well.
  FakePort port = machine();
  port.cl[0].lose_write_number = 0;
  // An erase writes 0xFF, which a fresh fake flash already holds. Starting from zeros makes the
  // lost write visible.
  port.cl[0].flash.assign(kFirmwareRegionSize, 0x00);
  Captured out;
  EXPECT_EQ(run_words(port, out, {"erase", "-id", "ZJ", "-addr", "0x1000", "-size", "0x1000"}), -1);
  EXPECT_EQ(out.text,
            "\nErase Flash Address Start 0x00001000\n\rProgramming 4096 of 4096 bytes\n"
            "Verify Failed at 0x00001000: wrote 0xFF, read 0x00!\n");
}

TEST(FlashCommands, EraseWritesOnes) {
  FakePort port = machine();
  // The flash starts as zeros so that erased bytes can be told from untouched ones.
  port.cl[0].flash.assign(kFirmwareRegionSize, 0x00);
  Captured out;
  // The leading zero makes the size octal: 010000 is 4096, or 0x1000. Read as decimal it would be
  // 10000 bytes and the erase would run on to 0x3710.
  EXPECT_EQ(run_words(port, out, {"erase", "-id", "ZJ", "-addr", "0x1000", "-size", "010000"}), 0);  // octal size
  EXPECT_EQ(out.text,
            "\nErase Flash Address Start 0x00001000\n\rProgramming 4096 of 4096 bytes\n"
            "Erase Flash Address End 0x00002000\nErase File Operation completed successfully!\n");
  const auto& flash = port.cl[0].flash;
  // The bytes just before and just after the erased range must keep their zeros.
  EXPECT_EQ(flash[0xFFF], 0x00);
  EXPECT_TRUE(std::all_of(flash.begin() + 0x1000, flash.begin() + 0x2000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(flash[0x2000], 0x00);
}

// A size of zero is a valid erase: start and end address are equal, no progress line appears, and
// the command succeeds without a request to the card.
TEST(FlashCommands, EraseOfSizeZeroWritesNothing) {
  FakePort port = machine();
  Captured out;
  EXPECT_EQ(run_words(port, out, {"erase", "-id", "B417", "-addr", "0", "-size", "0"}), 0);
  EXPECT_EQ(out.text,
            "\nErase Flash Address Start 0x00000000\nErase Flash Address End 0x00000000\n"
            "Erase File Operation completed successfully!\n");
  EXPECT_EQ(port.cxp[1].write_requests, 0);
}

}  // namespace
}  // namespace flash_console

namespace flash_console {
namespace {

// A file shorter or longer than its size said (changed between the two looks): the read fails,
// named, and the buffer is not handed on as if complete.
TEST(FlashCommands, FileReadEndsWhereItsSizeSaid) {
  TempDir dir;
  const std::string file = dir.file("short.bin", test::pattern(1000, 1));
  FakePort port;
  Captured out;
  // read_file is called directly, with a size that differs from the file's real one, to stand in
  // for a file that changed after its size was taken. No card is involved, so the port stays
  // empty.
  Console c(port, out, dir.path());
  // Large enough for each of the three sizes asked for below, the largest being 1500.
  std::vector<uint8_t> data(1500);
  EXPECT_FALSE(c.read_file(file, data, 1500));
  EXPECT_EQ(out.text, "Read File size : 1500 bytes\nError read file " + file + ": 1000 of 1500 bytes!\n");
  // Captured only appends, so its text is cleared before each further comparison.
  out.text.clear();
  EXPECT_FALSE(c.read_file(file, data, 999));
  EXPECT_EQ(out.text, "Read File size : 999 bytes\nError file " + file +
                          " grew while it was read: it holds more than 999 bytes now!\n");
  out.text.clear();
  EXPECT_TRUE(c.read_file(file, data, 1000));
  EXPECT_EQ(out.text, "Read File size : 1000 bytes\n");
}

// The image file changes while its burn runs (a copy still in progress, another program writing
// it): the burn programs what it read, then finds that the file no longer holds it and ends with
// -1 and the change in words, never with its success line.
TEST(FlashCommands, FileThatChangesDuringTheBurnIsRefused) {
  TempDir dir;
  const auto data = test::pattern(300000, 3);
  struct Case {
    const char* what;
    void (*change)(const std::string& path);
    std::string says;
  };
  const Case cases[] = {
      {"grows",
       [](const std::string& p) { std::ofstream(p, std::ios::binary | std::ios::app) << std::string(1000, 'x'); },
       "it holds 301000 bytes now, 300000 were read"},
      {"is rewritten in place",
       [](const std::string& p) {
         // Opening for both reading and writing keeps the old content; writing alone would
         // truncate the file. The seven bytes replace bytes 200000 to 200006, so the size stays
         // 300000 and only a comparison of the content can reveal the change.
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(200000);
         f << "changed";
       },
       "its bytes are not those that were read"},
      {"is removed", [](const std::string& p) { std::filesystem::remove(p); }, "it cannot be read any more"},
  };
  for (const auto& c : cases) {
    // Written anew for each case, since the case before has changed or removed it.
    const std::string file = dir.file("fw.bin", data);
    FakePort port = machine();
    // The hook runs after the second accepted piece, in the middle of the burn. The remaining
    // piece is still programmed from what was read earlier, which is why the expected progress
    // reaches 300000 bytes even when the file is gone. It holds references to this loop's
    // variables, so it must not outlive the iteration.
    port.cxp[1].on_write = [&](int n) {
      if (n == 1) c.change(file);
    };
    Captured out;
    EXPECT_EQ(run_words(port, out, {"burn", "-id", "B417", "-file", file}), -1) << c.what;
    EXPECT_TRUE(out.text.ends_with("\rProgramming 300000 of 300000 bytes\nError file " + file +
                                   " changed after it was read: " + c.says + "!\n"))
        << c.what << "\n"
        << out.text;
    EXPECT_EQ(out.text.find("successfully"), std::string::npos) << c.what;
  }
}

// A FIFO (or anything but a regular file) named as the image or the INI file is refused like a
// missing file, without opening it: the open would wait for a writer that never comes.
TEST(FlashCommands, FifoIsNoFile) {
  TempDir dir;
  const std::string fifo = (dir.path() / "fifo").string();
  // Must stop the test on failure: a path that does not exist gives the same messages, so the
  // cases would pass without any FIFO.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> words;
    std::string tail;
  };
  // The FIFO goes through each command that takes a file name, since burn reports it in other
  // words than upgrade and factory do. The last case gives burn a folder, the other kind of path
  // that is no regular file.
  const Case cases[] = {
      {{"burn", "-id", "B417", "-file", fifo}, "Open file error!\nError Download File was not found!\n"},
      {{"upgrade", "-c", "CXP", "-i", "1", "-ini", fifo}, "Load ini file " + fifo + " was error!\n"},
      {{"factory", "-ini", fifo}, "Load ini file " + fifo + " was error!\n"},
      {{"burn", "-id", "B417", "-file", dir.path().string()}, "Open file error!\nError Download File was not found!\n"},
  };
  for (const auto& c : cases) {
    FakePort port = machine();
    Captured out;
    EXPECT_EQ(run_words(port, out, c.words), -1) << c.words[0];
    EXPECT_TRUE(out.text.ends_with(c.tail)) << out.text;
    EXPECT_EQ(port.cxp[1].write_requests, 0);
  }
}

}  // namespace
}  // namespace flash_console
