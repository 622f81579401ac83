// flash_core through vantix_cl_emu on the emulated Camera Link card (PCIE_DMA_EMULATION): the
// driver's flash requests, its erase rule and its refusal of the identification word.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "fake_card.hpp"
#include "vcl_port.hpp"

namespace flash_console {
namespace {

using test::Captured;
using test::TempDir;

// Runs console commands against one emulated Camera Link card and compares its flash and the
// printed text with what the driver's rules allow. Commands go through run_words, and read_back
// then opens the card again through a port of its own, so the bytes checked are those the card
// holds. The test of two jobs at once also needs HeldAtProgress, which stops a burn on its own
// thread while the test thread tries other commands. A card that does not open makes read_back
// record a failure and return zeros.
std::vector<uint8_t> read_back(uint32_t offset, uint32_t size) {
  VclCardPort port;
  Captured out;
  auto card = port.open(kCameraLink, 0, out);
  std::vector<uint8_t> data(size);
  EXPECT_TRUE(card && card->firmware_read(offset, data));
  return data;
}

// Each call has its own port, so two calls on different threads meet only at the emulated card.
int run_words(Captured& out, std::vector<std::string> words, const std::filesystem::path& dir = ".") {
  VclCardPort port;
  words.insert(words.begin(), "flash_console_emu");
  return run(words, port, out, dir);
}

// A console output that holds its job at the first progress line until the test lets it go.
struct HeldAtProgress : Captured {
  // Guards reached and go. The job's thread sets reached and the test's thread sets go.
  std::mutex mu;
  std::condition_variable cv;
  bool reached = false, go = false;
  // Runs on the job's thread. The text is recorded before the wait, and waiting gives up the lock
  // so that the test can take it to set go. Once go is true, later progress lines pass without
  // stopping.
  void out(std::string_view t) override {
    Captured::out(t);
    if (t.find("Programming ") == std::string_view::npos) return;
    std::unique_lock lock(mu);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
  }
};

// Two jobs on one card at once: while a burn is between two pieces, a second burn, an erase and an
// upgrade of the same card are refused with words and write nothing; the first ends as if alone.
TEST(FlashEmulated, SecondJobOnACardBeingWrittenIsRefused) {
  TempDir dir;
  // The first image must need more than one piece, or the burn would have nothing left to write
  // while it is held. The second is one sector long and aims at the same address, so a write that
  // got through would show.
  const auto first_image = test::pattern(300000, 4), second_image = test::pattern(4096, 9);
  const std::string first_file = dir.file("a.bin", first_image), second_file = dir.file("b.bin", second_image);
  const std::string ini = dir.file("u.ini",
                                   "[Header]\nProductID = 400\nFpgaPart = Xilinx\nMultiBoot = no\n[Update]\n"
                                   "Offset = 0x100000\nFilePath = " +
                                       second_file + "\nBootJump = 0\nWatchDogTime = 0\n");
  HeldAtProgress first;
  // Starts as a value other than success, and is read only after the join.
  int first_status = 1;
  std::thread job([&] {
    first_status = run_words(first, {"burn", "-id", "ZJ2403", "-file", first_file, "-addr", "0x100000"});
  });
  {
    std::unique_lock lock(first.mu);
    // Without this wait the second jobs could reach the card before the first burn has it.
    first.cv.wait(lock, [&] { return first.reached; });
  }
  // The card is named by full id, by short id and by index, and the refusal must not depend on
  // which.
  const std::vector<std::vector<std::string>> seconds = {
      {"burn", "-id", "ZJ2403", "-file", second_file, "-addr", "0x100000"},
      {"erase", "-id", "ZJ", "-addr", "0x100000", "-size", "0x1000"},
      {"upgrade", "-c", "CL", "-i", "0", "-ini", ini},
  };
  for (const auto& words : seconds) {
    Captured out;
    // These checks must not end the test early: leaving while the thread is still joinable would
    // terminate the program.
    EXPECT_EQ(run_words(out, words), -1) << words[0];
    EXPECT_NE(out.text.find("Error device ZJ2403 0003 is being written by another program, try again when it has "
                            "ended!\n"),
              std::string::npos)
        << out.text;
    EXPECT_EQ(out.text.find("Programming"), std::string::npos) << out.text;
  }
  {
    // The flag is set under the lock. Otherwise it could change between the job's look at it and
    // its going to sleep, and the wake-up would be lost.
    std::lock_guard lock(first.mu);
    first.go = true;
  }
  first.cv.notify_all();
  // After the join, first_status and the captured text can be read without the lock.
  job.join();
  EXPECT_EQ(first_status, 0) << first.text;
  EXPECT_EQ(read_back(0x100000, static_cast<uint32_t>(first_image.size())), first_image);
  // Once it has ended, the card takes the next job.
  Captured out;
  EXPECT_EQ(run_words(out, {"burn", "-id", "ZJ2403", "-file", second_file, "-addr", "0x100000"}), 0) << out.text;
}

TEST(FlashEmulated, ListsTheCameraLinkCard) {
  Captured out;
  ASSERT_EQ(run_words(out, {"list"}), 0);
  // The text stops after "v0.1.", so the last part of the version is left open.
  EXPECT_NE(
      out.text.find("\nCL 0        Vantix Juniper                                  ZJ2403 0003             v0.1."),
      std::string::npos)
      << out.text;
  EXPECT_EQ(out.text.find("CL 1"), std::string::npos);
}

// An unaligned burn: the file lands as written; the rest of the 4 KiB sectors it touches reads
// 0xFF afterwards (the driver erases whole sectors), the sectors around stay as they were.
TEST(FlashEmulated, UnalignedBurnErasesWholeSectors) {
  TempDir dir;
  // 5000 bytes from 0x12345 end at 0x136CD, so the burn touches the two sectors from 0x12000 to
  // 0x14000.
  const auto base = test::pattern(0x10000, 1), data = test::pattern(5000, 2);
  Captured out;
  ASSERT_EQ(run_words(out, {"burn", "-id", "ZJ2403", "-file", dir.file("a.bin", base), "-addr", "0x10000"}), 0);
  ASSERT_EQ(run_words(out, {"burn", "-id", "ZJ", "-file", dir.file("b.bin", data), "-addr", "0x12345"}), 0) << out.text;
  const auto flash = read_back(0x10000, 0x10000);
  // Positions in the buffer count from 0x10000, where the read starts: 0x2345 to 0x36CD.
  const size_t start = 0x2345, end = start + data.size();
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + start));
  EXPECT_TRUE(std::equal(base.begin(), base.begin() + 0x2000, flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + 0x2000, flash.begin() + start, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::all_of(flash.begin() + end, flash.begin() + 0x4000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(base.begin() + 0x4000, base.end(), flash.begin() + 0x4000));
}

// The image itself lands and only the last step, the identification word, is refused. The upgrade
// must then fail as a whole.
TEST(FlashEmulated, VersalSectionFailsOnIdentificationWord) {
  TempDir dir;
  const auto image = test::pattern(2048, 3);
  dir.file("v.ini",
           "[Header]\nProductID = 400\nFpgaPart = Versal\nMultiBoot = no\n[Update]\nOffset = 0x40000\nFilePath = " +
               dir.file("v.bin", image) + "\n");
  Captured out;
  EXPECT_EQ(run_words(out, {"upgrade", "-c", "CL", "-i", "0", "-ini", (dir.path() / "v.ini").string()}), -1);
  EXPECT_TRUE(
      out.text.ends_with("Error Boot image identification Programming Failed!\n"
                         "Error Update section programming failed!\n"));
  auto expected = image;
  // The word at bytes 20 to 23 is held back from the image write, so after the refusal it still
  // reads as erased.
  std::fill(expected.begin() + 20, expected.begin() + 24, 0xFF);
  EXPECT_EQ(read_back(0x40000, 2048), expected);
}

TEST(FlashEmulated, XilinxUpgradePatchesHeaderThenSkips) {
  TempDir dir;
  auto image = test::pattern(4096, 4);
  // The words are stored high byte first: 0x30020001, 0, 0x30008001 and 7.
  const uint8_t header[] = {0x30, 0x02, 0x00, 0x01, 0, 0, 0, 0, 0x30, 0x00, 0x80, 0x01, 0, 0, 0, 7};
  std::copy(std::begin(header), std::end(header), image.begin() + 8 * 4);  // word 8
  const std::string ini =
      "[Header]\nProductID = 400\nFpgaPart = Xilinx\nMultiBoot = no\n[Update]\nWriteOver = N\n"
      "Offset = 0x80000\nFilePath = " +
      dir.file("x.bin", image) + "\nBootJump = 0x400000\nWatchDogTime = 0x100\n";
  dir.file("x.ini", ini);
  Captured out;
  ASSERT_EQ(run_words(out, {"upgrade", "-c", "CL", "-i", "0", "-ini", (dir.path() / "x.ini").string()}), 0) << out.text;
  const auto flash = read_back(0x80000, 4096);
  auto expected = image;
  // These five words start one before the header, at word 7. It becomes 0x40000100, which carries
  // WatchDogTime 0x100; word 9 takes BootJump 0x400000; word 11 goes from 7 to 0x0F. Words 8 and
  // 10 stay as they were.
  const uint8_t patched[] = {0x40, 0x00, 0x01, 0x00, 0x30, 0x02, 0x00, 0x01, 0x00, 0x40,
                             0x00, 0x00, 0x30, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x0F};
  std::copy(std::begin(patched), std::end(patched), expected.begin() + 7 * 4);
  EXPECT_EQ(flash, expected);
  Captured again;
  ASSERT_EQ(run_words(again, {"upgrade", "-c", "CL", "-i", "0", "-ini", (dir.path() / "x.ini").string()}), 0);
  // The address printed is that of word 8, 0x80000 plus 32 bytes, not the section's offset.
  EXPECT_NE(again.text.find("Offset:0x80020 bootimage already exists, skip writing operation.\n"), std::string::npos)
      << again.text;
}

// The test creates no x.ini. The output holds only the message about the card, so the missing card
// is what ends the command.
TEST(FlashEmulated, NoCardBeyondTheScenario) {
  Captured out;
  EXPECT_EQ(run_words(out, {"upgrade", "-c", "CL", "-i", "1", "-ini", "x.ini"}), -1);
  EXPECT_EQ(out.text, "\nCL 1 was not found!\n");
}

}  // namespace
}  // namespace flash_console
