// upgrade and factory over fake cards: INI keys, Versal and Xilinx sections, multiboot headers.
#include <fileout/fileout.hpp>
#include <gtest/gtest.h>

#include "fake_card.hpp"

namespace flash_console {
namespace {

using test::Captured;
using test::FakeCardState;
using test::FakePort;
using test::TempDir;

// Runs the upgrade and factory commands from their command words through to their effects. Each
// test writes small images and an INI into its own temporary directory, passes the words to run,
// then checks the exit status, the captured text and either the fake card's flash or the files
// left behind. Fixture holds the directory, cards and output together, so a second run in one test
// sees the flash the first one left. Output gathers in the same object, so tests that run twice
// reset it in between.
const std::string kStars40 = std::string(40, '*') + "\n";

// Stores x high byte first at a word index, not a byte offset: word 10 with 0x30020001 sets bytes
// 40 to 43 to 30 02 00 01. Nothing checks the range, so v must hold at least word * 4 + 4 bytes.
void put_be(std::vector<uint8_t>& v, size_t word, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[word * 4 + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

// A Xilinx configuration image with the WBSTAR/CMD packets at word i (0: none).
std::vector<uint8_t> xilinx_image(size_t size, size_t i, uint8_t seed) {
  auto v = test::pattern(size, seed);
  // Fills the first 1024 bytes, so size must be at least 1024. Overwriting the pattern here also
  // means that no header can turn up by chance in these words.
  for (size_t w = 0; w < 256; ++w) put_be(v, w, 0x20000000);  // no-op packets
  // Word i - 1 is written too, so a header can't start at word 0, which frees 0 to mean none. The
  // upgrade later patches three of these words: i - 1 for the watchdog, i + 1 for the jump address
  // and i + 3 for the command.
  if (i) {
    put_be(v, i - 1, 0x00000000);
    put_be(v, i, 0x30020001);
    put_be(v, i + 1, 0x00000000);
    put_be(v, i + 2, 0x30008001);
    put_be(v, i + 3, 0x00000007);
  }
  return v;
}

// One CoaXPress and one Camera Link card, a temporary directory and the captured output. Loops
// build a new one for each case, so write counts and flash contents don't carry over from the case
// before.
struct Fixture {
  TempDir dir;
  FakePort port;
  Captured out;
  Fixture() {
    FakeCardState cxp;  // type 386, CoaXPress driver serves the identification word
    FakeCardState cl;
    cl.type = 400;
    cl.id = "ZJ2403";
    // Makes the identification step fail on this card, which the Camera Link test below depends
    // on.
    cl.serves_id_write = false;
    // The vectors take copies, so a later change to a card has to go through port or card(), not
    // through these locals.
    port.cxp = {cxp};
    port.cl = {cl};
  }
  // Writes fw.ini in the temporary directory and returns its path. Tests call it again to change
  // the settings between two runs on the same card.
  std::string ini(const std::string& text) { return dir.file("fw.ini", text); }
  // Takes the words by value because it puts a program name in front of them. The directory passed
  // last is where the factory tests find factoryBin.bin.
  int run_words(std::vector<std::string> words) {
    words.insert(words.begin(), "fc");
    return run(words, port, out, dir.path());
  }
  // Refers into the port's vector, so the reference holds only while port.cxp is not resized or
  // reassigned.
  FakeCardState& card() { return port.cxp[0]; }
};

// Settings for the type 386 card with Golden at 0 and Update at 0x200000. The extra text follows
// Update's FilePath, so keys given there, such as WriteOver, belong to the [Update] section.
std::string versal_ini(const std::string& multiboot, const std::string& golden, const std::string& update,
                       const std::string& extra = "") {
  return "[Header]\nProductID = 386\nFpgaPart = Versal\nMultiBoot = " + multiboot +
         "\n[Golden]\nOffset = 0\nFilePath = " + golden + "\n[Update]\nOffset = 0x200000\nFilePath = " + update + "\n" +
         extra;
}

TEST(FlashUpgrade, VersalMultiBootYesWritesGoldenThenUpdate) {
  Fixture f;
  // Golden ends at 0x30000, well below Update's start at 0x200000, so the overlap check lets both
  // through.
  const auto g = test::pattern(0x30000, 1), u = test::pattern(2000, 2);
  f.ini(versal_ini("Yes", f.dir.file("g.bin", g), f.dir.file("u.bin", u)));
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B41", "-ini", (f.dir.path() / "fw.ini").string()}), 0) << f.out.text;
  auto& c = f.card();
  // Image bytes 20..23 go out as 0xFF, the mark follows with the identification request.
  EXPECT_EQ(c.id_writes, (std::vector<std::pair<uint32_t, uint32_t>>{{20, 0x584C4E58}, {0x200014, 0x584C4E58}}));
  // The word lands low byte first: 0x584C4E58 becomes 58 4E 4C 58, which reads XNLX.
  EXPECT_EQ(std::string(c.flash.begin() + 20, c.flash.begin() + 24), "XNLX");
  // Starts at byte 24 because bytes 20 to 23 now hold the mark instead of the image's own data.
  // The Update check below stops at byte 20 for the same reason.
  EXPECT_TRUE(std::equal(g.begin() + 24, g.end(), c.flash.begin() + 24));
  EXPECT_TRUE(std::equal(u.begin(), u.begin() + 20, c.flash.begin() + 0x200000));
  const std::string text = f.out.text;
  const auto golden = text.find("* Golden section programming succeeded.\n");
  const auto update = text.find("* Update section programming succeeded.\n");
  ASSERT_NE(golden, std::string::npos);
  ASSERT_NE(update, std::string::npos);
  EXPECT_LT(golden, update);
  // Fixes the order at the end of a run: mark written, section reported as done, then the
  // power-off notice as the very last text.
  EXPECT_TRUE(text.ends_with("Boot image identification Programming Done.\n* Update section programming succeeded.\n" +
                             kStars40 + "* Need power off and restart PC.\n" + kStars40));
  // The end address is exclusive: 2000 is 0x7D0, so 0x200000 + 2000 gives 0x002007D0.
  EXPECT_NE(text.find("Start burning " + (f.dir.path() / "u.bin").string() +
                      "\nFile size is 2000 bytes\n"
                      "Read File size : 2000 bytes\nFlash Address Start 0x00200000\n\rProgramming 2000 of 2000 bytes\n"
                      "Flash Address End 0x002007D0\n"),
            std::string::npos)
      << text;
}

// A false value writes Update alone and a true one writes both sections. A value that is neither,
// or is empty, gets the same message as a missing key and writes nothing.
TEST(FlashUpgrade, MultiBootValues) {
  struct Case {
    const char* multiboot;
    int status;
    size_t sections;  // identification words written
    const char* line;
  };
  const Case cases[] = {
      {"no", 0, 1, "* Update section programming succeeded.\n"},
      {"0", 0, 1, "* Update section programming succeeded.\n"},
      {"True", 0, 2, "* Golden section programming succeeded.\n"},
      {"maybe", -1, 0, "Error Header:MultiBoot was not found!\n"},
      {"", -1, 0, "Error Header:MultiBoot was not found!\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.ini(versal_ini(c.multiboot, f.dir.file("g.bin", test::pattern(1024, 1)),
                     f.dir.file("u.bin", test::pattern(1024, 2))));
    // Selects the card by family and index here, where most other tests use -id.
    EXPECT_EQ(f.run_words({"upgrade", "-c", "CXP", "-i", "0", "-ini", (f.dir.path() / "fw.ini").string()}), c.status);
    EXPECT_EQ(f.card().id_writes.size(), c.sections) << c.multiboot;
    EXPECT_NE(f.out.text.find(c.line), std::string::npos) << c.multiboot << f.out.text;
  }
}

TEST(FlashUpgrade, VersalWriteOverFalseSkipsMarkedImage) {
  Fixture f;
  // No g.bin is created: with MultiBoot off the Golden section is not needed, so its path may name
  // a missing file.
  f.ini(versal_ini("no", "g.bin", f.dir.file("u.bin", test::pattern(4096, 2)), "WriteOver = 0\n"));
  const std::string ini = (f.dir.path() / "fw.ini").string();
  // First run: not found, written; second: the mark is there, skipped.
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B", "-ini", ini}), 0);
  EXPECT_NE(f.out.text.find("Offset:0x200000 bootimage was not found.\n"), std::string::npos);
  // The baseline for both later checks: the skipped run must leave this count as it is, and the
  // forced run must raise it.
  const int writes = f.card().write_requests;
  // Drops the first run's text, so the search below can only match what the second run printed.
  f.out = {};
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B", "-ini", ini}), 0);
  EXPECT_NE(f.out.text.find("Offset:0x200000 bootimage already exists, skip writing operation.\n"), std::string::npos);
  EXPECT_EQ(f.card().write_requests, writes);
  // WriteOver absent (or not a boolean) always writes.
  f.ini(versal_ini("no", "g.bin", (f.dir.path() / "u.bin").string(), "WriteOver = perhaps\n"));
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B", "-ini", ini}), 0);
  EXPECT_GT(f.card().write_requests, writes);
}

// A section image that grows while it is written: the section fails with the change in words,
// and a Versal image does not get the mark that would make the next run skip it as complete.
TEST(FlashUpgrade, SectionFileThatGrowsWhileWrittenFails) {
  for (const char* part : {"Versal", "Xilinx"}) {
    Fixture f;
    // One image serves both parts. The Xilinx run needs BootJump and WatchDogTime to be present,
    // and their zero values leave the header as it is.
    const std::string u = f.dir.file("u.bin", xilinx_image(0x30000, 10, 2));
    f.ini(std::string("[Header]\nProductID = 386\nFpgaPart = ") + part +
          "\nMultiBoot = no\n[Update]\nOffset = 0x200000\nFilePath = " + u + "\nBootJump = 0\nWatchDogTime = 0\n");
    // Appends during the first write request, after the size was taken: 196608 + 4096 = 200704,
    // the two numbers in the expected message. The unnamed stream closes at the end of its
    // statement, so the new size is on disk before writing goes on.
    f.card().on_write = [&](int n) {
      if (n == 0) std::ofstream(u, std::ios::binary | std::ios::app) << std::string(4096, 'x');
    };
    EXPECT_EQ(f.run_words({"upgrade", "-id", "B", "-ini", (f.dir.path() / "fw.ini").string()}), -1) << part;
    EXPECT_TRUE(f.out.text.ends_with("Error file " + u + " changed after it was read: it holds 200704 bytes now, " +
                                     "196608 were read!\nError Update section programming failed!\n"))
        << part << "\n"
        << f.out.text;
    // For Versal this is the main point: without the mark, a later run with WriteOver = 0 still
    // sees the image as not found.
    EXPECT_TRUE(f.card().id_writes.empty()) << part;
  }
}
// The image goes out in one request, then the card refuses the identification word. The run has to
// report failure even though flash has already changed.
TEST(FlashUpgrade, VersalOnCameraLinkReportsIdentificationFailure) {
  Fixture f;
  f.ini("[Header]\nProductID = 400\nFpgaPart = Versal\nMultiBoot = n\n[Update]\nOffset = 0\nFilePath = " +
        f.dir.file("u.bin", test::pattern(1024, 2)) + "\n");
  EXPECT_EQ(f.run_words({"upgrade", "-c", "CL", "-i", "0", "-ini", (f.dir.path() / "fw.ini").string()}), -1);
  EXPECT_TRUE(
      f.out.text.ends_with("Error Boot image identification Programming Failed!\n"
                           "Error Update section programming failed!\n"));
  EXPECT_EQ(f.port.cl[0].writes.size(), 1u);  // the image itself is written
}

// Failures before anything is written: each its line, -1, flash untouched.
TEST(FlashUpgrade, RefusalsBeforeWriting) {
  struct Case {
    std::string ini;  // "@g" and "@u" stand for the image paths, "@small" a 1023-byte file
    std::string line;
  };
  // The cases go step by step through the checks. A ProductID of -1 counts as missing, while 0x182
  // is 386 in hex and so gets as far as the FpgaPart check. FpgaPart is case-sensitive. An image
  // of 1023 bytes is refused, where other tests write 1024. In the range case 0x6FF000 + 0x2000 =
  // 0x701000, which is past the region end at 0x700000.
  const Case cases[] = {
      {"[Header]\nProductID = 387\nFpgaPart = Versal\nMultiBoot = y\n", "Error ProductID was not matched!\n"},
      {"[Header]\nFpgaPart = Versal\n", "Error Header:ProductID was not found!\n"},
      {"[Header]\nProductID = -1\n", "Error Header:ProductID was not found!\n"},
      {"[Header]\nProductID = 386x\n", "Error Header:ProductID was not a number!\n"},
      {"[Header]\nProductID = 0x182\nMultiBoot = y\n", "Error Header:FpgaPart was not found!\n"},
      {"[Header]\nProductID = 386\nFpgaPart = versal\nMultiBoot = y\n", "Error FPGA Part versal was not supported!\n"},
      {"[Header]\nProductID = 386\nFpgaPart = Versal\nMultiBoot = n\n[Update]\nFilePath = @u\n",
       "Error Update:Offset was not found!\nError Update section programming failed!\n"},
      {"[Header]\nProductID = 386\nFpgaPart = Versal\nMultiBoot = n\n[Update]\nOffset = 1M\nFilePath = @u\n",
       "Error Update:Offset was not a number!\nError Update section programming failed!\n"},
      {"[Header]\nProductID = 386\nFpgaPart = Versal\nMultiBoot = n\n[Update]\nOffset = 0\n",
       "Error Update:FilePath was not found!\nError Update section programming failed!\n"},
      {"[Header]\nProductID = 386\nFpgaPart = Versal\nMultiBoot = n\n[Update]\nOffset = 0\nFilePath = @small\n",
       "File size is 1023 bytes\nError file size was too small!\nError Update section programming failed!\n"},
      {"[Header]\nProductID = 386\nFpgaPart = Xilinx\nMultiBoot = n\n[Update]\nOffset = 0\nFilePath = @u\n",
       "Error Update:BootJump was not found!\nError Update section programming failed!\n"},
      // Golden and Update overlap: neither is written.
      {"[Header]\nProductID = 386\nFpgaPart = Versal\nMultiBoot = y\n[Golden]\nOffset = 0\nFilePath = @g\n"
       "[Update]\nOffset = 0x1000\nFilePath = @u\n",
       "Error Golden section 0x00000000 to 0x00002000 and Update section 0x00001000 to 0x00003000 overlap!\n"},
      // An Update section past the region's end stops the run before the Golden section.
      {"[Header]\nProductID = 386\nFpgaPart = Versal\nMultiBoot = y\n[Golden]\nOffset = 0\nFilePath = @g\n"
       "[Update]\nOffset = 0x6FF000\nFilePath = @u\n",
       "Error flash range 0x006FF000 to 0x00701000 lies beyond the firmware region end 0x00700000!\n"},
      {"[Header\nProductID = 386\n", "Load ini file @ini was error!\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    // Swaps the placeholders for real paths in both the INI text and the expected line. Each call
    // writes all three image files again, used or not, with the same contents.
    auto expand = [&](std::string s) {
      for (auto [k, v] : {std::pair<std::string, std::string>{"@g", f.dir.file("g.bin", test::pattern(0x2000, 1))},
                          {"@u", f.dir.file("u.bin", test::pattern(0x2000, 2))},
                          {"@small", f.dir.file("s.bin", test::pattern(1023, 3))},
                          {"@ini", (f.dir.path() / "fw.ini").string()}}) {
        // Searches from the front again after each replacement, so the loop ends only if the path
        // put in does not itself contain the placeholder.
        for (size_t p; (p = s.find(k)) != std::string::npos;) s.replace(p, k.size(), v);
      }
      return s;
    };
    f.ini(expand(c.ini));
    EXPECT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", (f.dir.path() / "fw.ini").string()}), -1) << c.line;
    EXPECT_TRUE(f.out.text.ends_with(expand(c.line))) << f.out.text;
    EXPECT_EQ(f.card().write_requests, 0) << c.line;
    EXPECT_TRUE(f.card().id_writes.empty());
  }
}

TEST(FlashUpgrade, MissingIniAndUnknownFamily) {
  Fixture f;
  // The parser's message goes to the error text and the command's own line to the normal text, so
  // the two are checked apart.
  EXPECT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", "/nonexistent/x.ini"}), -1);
  EXPECT_EQ(f.out.error_text, "iniparser: cannot open /nonexistent/x.ini\n");
  EXPECT_TRUE(f.out.text.ends_with("Load ini file /nonexistent/x.ini was error!\n"));
  f.out = {};
  EXPECT_EQ(f.run_words({"upgrade", "-c", "USB", "-i", "0", "-ini", "x.ini"}), -1);
  // Compares the whole output, so a line about loading x.ini would fail the test: the card is
  // looked up before the INI is read.
  EXPECT_EQ(f.out.text, "\nDevice type USB was not supported!\nSupported device type: CXP, CL\n");
  f.out = {};
  // CLx passes the family check that USB failed, and the run stops only because there is no card
  // with index 3.
  EXPECT_EQ(f.run_words({"upgrade", "-c", "CLx", "-i", "3", "-ini", "x.ini"}), -1);
  EXPECT_EQ(f.out.text, "\nCLx 3 was not found!\n");
}

// One patch case: where the header sits, the BootJump and WatchDogTime values put in the INI, and
// the expected exit status. A zero jump or watchdog leaves its words in the image untouched.
struct HeaderCase {
  size_t word;  // 0: no header
  uint32_t jump, watchdog;
  int status;
};

// Headers at the first and last word the search covers, and none.
TEST(FlashUpgrade, XilinxHeaderPatch) {
  // A missing header is an error only when there is something to patch: with jump and watchdog
  // both 0 the image is written as it is, while a jump of 0x400000 fails.
  const HeaderCase cases[] = {
      {1, 0x400000, 0x1234, 0}, {247, 0x400000, 0, 0}, {120, 0, 0x55, 0}, {0, 0, 0, 0}, {0, 0x400000, 0, -1},
  };
  for (const auto& c : cases) {
    Fixture f;
    const auto image = xilinx_image(4096, c.word, 7);
    // The numbers go into the INI in decimal, so 0x400000 is written as 4194304.
    f.ini("[Header]\nProductID = 386\nFpgaPart = Xilinx\nMultiBoot = 0\n[Update]\nOffset = 0x100000\nFilePath = " +
          f.dir.file("x.bin", image) + "\nBootJump = " + std::to_string(c.jump) +
          "\nWatchDogTime = " + std::to_string(c.watchdog) + "\n");
    ASSERT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", (f.dir.path() / "fw.ini").string()}), c.status) << c.word;
    if (c.status != 0) {
      EXPECT_TRUE(
          f.out.text.ends_with("Error set xilinx multiboot header\nError Update section programming failed!\n"));
      // The patch is made before the first write request, so a missing header leaves the flash
      // alone.
      EXPECT_EQ(f.card().write_requests, 0);
      continue;
    }
    std::vector<uint8_t> flash(f.card().flash.begin() + 0x100000, f.card().flash.begin() + 0x100000 + 4096);
    auto expected = image;
    // A jump changes two words: the address goes after the header word, and the command three
    // words on turns from 7 to 0xF.
    if (c.jump) {
      put_be(expected, c.word + 1, c.jump);
      put_be(expected, c.word + 3, 0x0000000F);
    }
    // The watchdog value goes in the word before the header with bit 30 set: 0x1234 becomes
    // 0x40001234.
    if (c.watchdog) put_be(expected, c.word - 1, c.watchdog | 0x40000000);
    // Compares all 4096 bytes, so a patch that touched any other word would fail too.
    EXPECT_EQ(flash, expected) << c.word;
    if (c.jump) {
      char line[64];
      std::snprintf(line, sizeof line, "Enable Xilinx MultiBoot Jump 0x%X\n", c.jump);
      EXPECT_NE(f.out.text.find(std::string("Found Xilinx Multiboot Header\n") + line), std::string::npos);
    }
  }
}

TEST(FlashUpgrade, XilinxHeaderBeyondWord247IsNotFound) {
  Fixture f;
  // BootJump must not be zero here: with nothing to patch, the missing header would be accepted
  // and the run would succeed.
  f.ini("[Header]\nProductID = 386\nFpgaPart = Xilinx\nMultiBoot = 0\n[Update]\nOffset = 0\nFilePath = " +
        f.dir.file("x.bin", xilinx_image(4096, 248, 7)) + "\nBootJump = 0x1000\nWatchDogTime = 0\n");
  EXPECT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", (f.dir.path() / "fw.ini").string()}), -1);
  EXPECT_NE(f.out.text.find("Error set xilinx multiboot header\n"), std::string::npos);
}

TEST(FlashUpgrade, XilinxWriteOverFalseComparesFlashHeader) {
  Fixture f;
  const std::string file = f.dir.file("x.bin", xilinx_image(4096, 10, 7));
  // Rewrites the INI with new values for the same image file, so each run differs from the last
  // only in the header settings.
  auto ini = [&](uint32_t jump, uint32_t watchdog) {
    f.ini(
        "[Header]\nProductID = 386\nFpgaPart = Xilinx\nMultiBoot = 0\n[Update]\nWriteOver = no\nOffset = 0x200000\n"
        "FilePath = " +
        file + "\nBootJump = " + std::to_string(jump) + "\nWatchDogTime = " + std::to_string(watchdog) + "\n");
    return (f.dir.path() / "fw.ini").string();
  };
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", ini(0x400000, 0x20)}), 0);
  int writes = f.card().write_requests;
  f.out = {};
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", ini(0x400000, 0x20)}), 0);
  // The address printed is that of the header, not of the section: word 10 is byte 40, so 0x200000
  // + 0x28 = 0x200028.
  EXPECT_NE(f.out.text.find(
                "Found Xilinx Multiboot Header\nOffset:0x200028 bootimage already exists, skip writing operation.\n"),
            std::string::npos)
      << f.out.text;
  EXPECT_EQ(f.card().write_requests, writes);
  f.out = {};
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", ini(0x800000, 0x20)}), 0);
  // The flash value comes first and the INI value second. This run writes the section again, so
  // the next one finds 0x800000 in flash and differs only in the watchdog.
  EXPECT_NE(f.out.text.find("Flash/ini BootJump 0x400000/0x800000 not equal.\n"), std::string::npos);
  EXPECT_GT(f.card().write_requests, writes);
  // Takes a new baseline, since the count has already passed the old one and the last check would
  // hold without another write.
  writes = f.card().write_requests;
  f.out = {};
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", ini(0x800000, 0x30)}), 0);
  // Both values are shown as stored in the header, with bit 30 set, so 0x20 from the INI appears
  // as 0x40000020.
  EXPECT_NE(f.out.text.find("Flash/ini WatchDogTime 0x40000020/0x40000030 not equal.\n"), std::string::npos);
  EXPECT_GT(f.card().write_requests, writes);
}

// Power lost while the Update section went out: its first piece (with the header) landed, the rest
// did not. A rerun with WriteOver = 0 finds the header equal to the INI's, reads the whole section,
// finds it cut and writes it again; a third run finds all of it and skips.
TEST(FlashUpgrade, XilinxCutSectionIsWrittenAgain) {
  Fixture f;
  const auto raw = xilinx_image(300000, 10, 5);
  const std::string file = f.dir.file("x.bin", raw);
  f.ini(
      "[Header]\nProductID = 386\nFpgaPart = Xilinx\nMultiBoot = 0\n[Update]\nWriteOver = 0\nOffset = 0x200000\n"
      "FilePath = " +
      file + "\nBootJump = 0x400000\nWatchDogTime = 0x20\n");
  const std::string ini = (f.dir.path() / "fw.ini").string();
  // What flash should hold after a full write: the raw file with words 9, 11 and 13 patched around
  // the header at word 10. Comparing with raw instead would fail even on a complete section.
  auto image = raw;
  put_be(image, 9, 0x40000020);
  put_be(image, 11, 0x400000);
  put_be(image, 13, 0x0000000F);
  auto flash_holds_image = [&] { return std::equal(image.begin(), image.end(), f.card().flash.begin() + 0x200000); };
  // Write requests count from 0, so 1 refuses the second. The image must be larger than kPieceSize
  // for there to be a second piece.
  f.card().refuse_write_number = 1;  // the second piece: power gone
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", ini}), -1);
  ASSERT_TRUE(std::equal(image.begin(), image.begin() + kPieceSize, f.card().flash.begin() + 0x200000));
  ASSERT_FALSE(flash_holds_image());
  // Lets writes through again, so the rerun can finish the section.
  f.card().refuse_write_number = -1;
  f.out = {};
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", ini}), 0) << f.out.text;
  EXPECT_NE(
      f.out.text.find("Found Xilinx Multiboot Header\nOffset:0x200028 bootimage is incomplete, writing it again.\n"
                      "Start burning "),
      std::string::npos)
      << f.out.text;
  EXPECT_EQ(f.out.text.find("skip"), std::string::npos);
  EXPECT_TRUE(flash_holds_image());
  // One byte off anywhere in the section (here the last) is as good as a cut.
  f.card().flash[0x200000 + image.size() - 1] ^= 0x10;
  f.out = {};
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", ini}), 0) << f.out.text;
  EXPECT_NE(f.out.text.find("bootimage is incomplete, writing it again."), std::string::npos);
  EXPECT_TRUE(flash_holds_image());
  const int writes = f.card().write_requests;
  f.out = {};
  ASSERT_EQ(f.run_words({"upgrade", "-id", "B4", "-ini", ini}), 0) << f.out.text;
  EXPECT_NE(f.out.text.find("Offset:0x200028 bootimage already exists, skip writing operation.\n"), std::string::npos);
  EXPECT_EQ(f.card().write_requests, writes);
}

// Has no ProductID or MultiBoot, since this command builds a file and involves no card. Offsets
// are passed as text so that a case can give a bad one, such as zero spelled out.
std::string factory_ini(const std::string& g, const std::string& goff, const std::string& u, const std::string& uoff) {
  return "[Header]\nFpgaPart = Versal\n[Golden]\nOffset = " + goff + "\nFilePath = " + g +
         "\n[Update]\nOffset = " + uoff + "\nFilePath = " + u + "\n";
}

// Returns the whole file as bytes. A file that can't be opened gives an empty vector, the same as
// an empty file.
std::vector<uint8_t> read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FlashFactory, CombinesSectionsWithOnesBetween) {
  Fixture f;
  const auto g = test::pattern(0x100000, 1), u = test::pattern(0x80000, 2);
  f.ini(factory_ini(f.dir.file("g.bin", g), "0", f.dir.file("u.bin", u), "0x200000"));
  ASSERT_EQ(f.run_words({"factory", "-ini", (f.dir.path() / "fw.ini").string()}), 0) << f.out.text;
  const auto image = read_all(f.dir.path() / "factoryBin.bin");
  // The size is the Update offset plus its length: 0x200000 + 0x80000 = 0x280000, printed below as
  // 2621440.
  ASSERT_EQ(image.size(), 0x280000u);
  // Covers the whole Golden image, bytes 20 to 23 included: here they keep the file's data, with
  // no mark as after an upgrade.
  EXPECT_TRUE(std::equal(g.begin(), g.end(), image.begin()));
  EXPECT_TRUE(std::all_of(image.begin() + 0x100000, image.begin() + 0x200000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(u.begin(), u.end(), image.begin() + 0x200000));
  EXPECT_NE(f.out.text.find("Golden File path:" + (f.dir.path() / "g.bin").string() +
                            "\nGolden File offset:0x0 size:1048576\n"),
            std::string::npos);
  EXPECT_TRUE(f.out.text.ends_with("Factory File size:2621440\n" + kStars40 +
                                   "* Factory bin file generation success.\n" + kStars40));
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "factoryBin.bin.tmp"));
}

// A 4 GiB image (a sparse file, never read): its size is printed whole, not as 0, and it is
// refused before anything is allocated or read.
TEST(FlashFactory, FourGibibyteImageIsSizedAndRefused) {
  Fixture f;
  const auto big = f.dir.path() / "g.bin";
  // resize_file needs an existing file, so one byte is written first and the size is then
  // stretched.
  std::ofstream(big, std::ios::binary).put('\0');
  // The low 32 bits of this size are all zero, so a size cut to 32 bits would print as 0 and pass
  // the range check.
  std::filesystem::resize_file(big, 0x100000000ull);
  f.ini(factory_ini(big.string(), "0", f.dir.file("u.bin", test::pattern(0x1000, 2)), "0x200000"));
  EXPECT_EQ(f.run_words({"factory", "-ini", (f.dir.path() / "fw.ini").string()}), -1);
  EXPECT_TRUE(f.out.text.ends_with(
      "File size is 4294967296 bytes\n"
      "Error flash range 0x00000000 to 0x100000000 lies beyond the firmware region end 0x00700000!\n"))
      << f.out.text;
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "factoryBin.bin"));
}

TEST(FlashFactory, FailuresKeepTheOlderFile) {
  struct Case {
    std::string goff, uoff;
    bool disk_full;  // every write of the image fails: the disk is full
    std::string line;
  };
  // Both images are 0x1000 bytes. Offset 0x800 falls inside Golden, 0x2000 fits and so gets as far
  // as the failing write, and 0x6FF800 + 0x1000 = 0x700800 passes the region end by 0x800.
  const Case cases[] = {
      {"0", "0x800", false,
       "Error Golden section 0x00000000 to 0x00001000 and Update section 0x00000800 to 0x00001800 overlap!\n"},
      {"0", "0x2000", true, " was not written: the disk is full; the old file is kept as it was\n"},
      {"0", "zero", false, "Error Update:Offset was not a number!\n"},
      // Past the flash: before, a 128 MiB factoryBin.bin was written.
      {"0", "0x8000000", false,
       "File size is 4096 bytes\n"
       "Error flash range 0x08000000 to 0x08001000 lies beyond the firmware region end 0x00700000!\n"},
      {"0", "0x6FF800", false,
       "Error flash range 0x006FF800 to 0x00700800 lies beyond the firmware region end 0x00700000!\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.dir.file("factoryBin.bin", std::string("older"));
    if (c.disk_full) fileout::testing::fail_at(fileout::testing::step::write, 1, ENOSPC);
    f.ini(factory_ini(f.dir.file("g.bin", test::pattern(0x1000, 1)), c.goff,
                      f.dir.file("u.bin", test::pattern(0x1000, 2)), c.uoff));
    EXPECT_EQ(f.run_words({"factory", "-ini", (f.dir.path() / "fw.ini").string()}), -1);
    // Switches the injected failure off again. It is not part of the Fixture, so it would
    // otherwise reach the cases and tests that follow.
    fileout::testing::fail_at(fileout::testing::step::write, 0, 0);
    EXPECT_TRUE(f.out.text.ends_with(c.line)) << f.out.text;
    if (c.disk_full) {
      EXPECT_NE(f.out.text.find("Error factoryBin file create failed: factory image " +
                                (f.dir.path() / "factoryBin.bin").string() + " was not written"),
                std::string::npos)
          << f.out.text;
    }
    const auto kept = read_all(f.dir.path() / "factoryBin.bin");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "older");
    // The four entries are factoryBin.bin, fw.ini, g.bin and u.bin. Counting them catches a
    // leftover under any name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir.path()), {}), 4) << "a temporary left";
  }
}

#ifndef _WIN32
// A link or a user's own file at the name an older version wrote through (factoryBin.bin.tmp): the
// image never goes through the link nor takes the file; a link at factoryBin.bin itself is refused.
TEST(FlashFactory, NeverWritesThroughALinkOrTakesAUsersFile) {
  for (const bool link : {true, false}) {
    Fixture f;
    const auto elsewhere = f.dir.path() / "precious.bin";
    f.dir.file("precious.bin", std::string("the user's"));
    if (link)
      std::filesystem::create_symlink(elsewhere, f.dir.path() / "factoryBin.bin.tmp");
    else
      f.dir.file("factoryBin.bin.tmp", std::string("the user's own"));
    f.ini(factory_ini(f.dir.file("g.bin", test::pattern(0x1000, 1)), "0", f.dir.file("u.bin", test::pattern(0x1000, 2)),
                      "0x2000"));
    ASSERT_EQ(f.run_words({"factory", "-ini", (f.dir.path() / "fw.ini").string()}), 0) << f.out.text;
    // The size, 0x2000 + 0x1000, shows that the image was really built and the run did not just
    // avoid the occupied name.
    EXPECT_EQ(read_all(f.dir.path() / "factoryBin.bin").size(), 0x3000u);
    const auto kept = read_all(elsewhere);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's");
    // The entry must still be what it was, a link or a plain file, so replacing or deleting it
    // would fail as well as writing through it.
    EXPECT_EQ(std::filesystem::is_symlink(f.dir.path() / "factoryBin.bin.tmp"), link);
    if (!link) {
      // The length of the text put there, 14 characters, so the file was not overwritten by the
      // image.
      EXPECT_EQ(read_all(f.dir.path() / "factoryBin.bin.tmp").size(), 14u);
    }
  }
  Fixture f;
  f.dir.file("precious.bin", std::string("the user's"));
  // Now the link has the output's own name. The command must refuse it, and the file it points to
  // must keep its text.
  std::filesystem::create_symlink(f.dir.path() / "precious.bin", f.dir.path() / "factoryBin.bin");
  f.ini(factory_ini(f.dir.file("g.bin", test::pattern(0x1000, 1)), "0", f.dir.file("u.bin", test::pattern(0x1000, 2)),
                    "0x2000"));
  EXPECT_EQ(f.run_words({"factory", "-ini", (f.dir.path() / "fw.ini").string()}), -1);
  EXPECT_TRUE(f.out.text.ends_with("is a symbolic link, not a regular file: not replaced\n")) << f.out.text;
  const auto kept = read_all(f.dir.path() / "precious.bin");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the user's");
}
#endif

}  // namespace
}  // namespace flash_console
