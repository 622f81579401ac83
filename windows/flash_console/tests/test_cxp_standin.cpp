// flash_core through vantix_cl_emu's CoaXPress stand-in on emulator/scenarios/flash_console.json:
// the card table, the stand-in's record, sector erase and identification word, and its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fake_card.hpp"
#include "vantix_cl/cxp_standin.h"
#include "vantix_cl/pcie_ioctl.h"
#include "vcl_port.hpp"

namespace flash_console {
namespace {

using test::Captured;
using test::set_scenario;
using test::TempDir;

// Checks what console commands and raw driver requests leave in the flash of emulated CoaXPress
// cards. The burn and upgrade tests send a command through run_words and then fetch the flash with
// read_back; both helpers open their own port, so the bytes compared come from the card and not
// from the port that wrote them. DriverRequests goes below the console and builds the request
// buffers itself. The tests share the current scenario, so one that switches it has to switch
// back. When a card does not open, read_back records a failure and returns zeros, which cannot
// pass for erased 0xFF bytes.
std::vector<uint8_t> read_back(Family family, uint32_t index, uint32_t offset, uint32_t size) {
  VclCardPort port;
  Captured out;
  auto card = port.open(family, index, out);
  std::vector<uint8_t> data(size);
  EXPECT_TRUE(card && card->firmware_read(offset, data));
  return data;
}

// The program name goes in front because run takes a whole command line, name included. The result
// is run's own status: 0 for success.
int run_words(Captured& out, std::vector<std::string> words) {
  VclCardPort port;
  words.insert(words.begin(), "flash_console_emu");
  return run(words, port, out, ".");
}

TEST(FlashCxpStandIn, ListsEveryFamily) {
  Captured out;
  ASSERT_EQ(run_words(out, {"list"}), 0);
  // The whole text is compared, so column widths and the closing blank line count too. The indices
  // in the table are the ones later tests open: CXP 1 is ZC2402 and CXP 2 is ZE2404.
  const std::string stars(103, '*');
  EXPECT_EQ(
      out.text,
      "\n" + stars +
          "\nType/Idx    Product Name                                    ID                      Firmware Version\n" +
          stars +
          "\n"
          "Vantix Arden                    This app does not support this device, please use the dedicated app.\n"
          "CXP 1       Vantix Cedar                                    ZC2402 0002             v0.2.6\n"
          "CXP 2       Vantix Elmira                                   ZE2404 0004             v0.3.1\n"
          "CL 0        Vantix Juniper                                  ZJ2403 0003             v0.1.8\n\n");
}

// With a store folder the stand-in keeps a card's firmware area in its firmware.bin: loading the
// scenario again, as the next process does, finds what was written; without one, nothing stays.
TEST(FlashCxpStandIn, StoreKeepsWritesForTheNextLoad) {
  TempDir dir;
  // The variable must be set. The path is copied because it is needed again after the scenario has
  // been switched.
  const std::string original = std::getenv("PCIE_DMA_EMULATION");
  std::ifstream in(original);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The store entry is spliced in right after these two characters, so the text must begin with
  // exactly them. This check comes before the first switch, so failing here leaves the scenario as
  // it was.
  ASSERT_EQ(text.substr(0, 2), "{\n");
  const std::string stored = dir.file("scenario.json", "{\n  \"store\": \"store\",\n" + text.substr(2));
  const auto data = test::pattern(3000, 7);
  set_scenario(stored);
  Captured out;
  // The burn starts 0x100 into the sector at 0x3000 and ends at 0x3CB8, so it touches that one
  // sector.
  EXPECT_EQ(run_words(out, {"burn", "-id", "ZC2402", "-file", dir.file("d.bin", data), "-addr", "0x3100"}), 0)
      << out.text;
  // The scenario without a store must still read erased here, which shows that the burn went to
  // the stored card only.
  set_scenario(original);
  auto flash = read_back(kCoaXPress, 1, 0x3100, 3000);
  EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](uint8_t b) { return b == 0xFF; }));
  set_scenario(stored);
  flash = read_back(kCoaXPress, 1, 0x3000, 0x1000);
  EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 0x100, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x100));
  // Card index 1 has the folder pcie_dma1, and a flash offset is the same offset in the file,
  // hence the seek to 0x3100.
  std::ifstream file(dir.path() / "store" / "pcie_dma1" / "firmware.bin", std::ios::binary);
  std::vector<char> bytes(3000);
  file.seekg(0x3100);
  file.read(bytes.data(), 3000);
  // char may be signed: 0xF0 would then compare as -16 against 240, so the byte is cast back
  // first.
  EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin(), [](uint8_t a, char b) { return a == uint8_t(b); }));
  set_scenario(original);
}

// An unaligned burn on a CoaXPress card: the file as written, the rest of its sectors 0xFF, the
// sectors around as they were; the other CoaXPress card keeps its own flash.
TEST(FlashCxpStandIn, UnalignedBurnErasesWholeSectors) {
  TempDir dir;
  // The base image fills four 4 KiB sectors. The second file, burned at 0x21100, ends at 0x21CB8
  // and so lies wholly in the second of them.
  const auto base = test::pattern(0x4000, 1), data = test::pattern(3000, 2);
  Captured out;
  ASSERT_EQ(run_words(out, {"burn", "-id", "ZC2402", "-file", dir.file("a.bin", base), "-addr", "0x20000"}), 0);
  // The shortened id ZC is enough to reach the ZC2402 card.
  ASSERT_EQ(run_words(out, {"burn", "-id", "ZC", "-file", dir.file("b.bin", data), "-addr", "0x21100"}), 0) << out.text;
  const auto flash = read_back(kCoaXPress, 1, 0x20000, 0x4000);
  EXPECT_TRUE(std::equal(base.begin(), base.begin() + 0x1000, flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + 0x1000, flash.begin() + 0x1100, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x1100));
  // From 0x1CB8 to 0x2000 the base pattern is gone: these 840 bytes were erased with their sector
  // and not written again.
  EXPECT_TRUE(std::all_of(flash.begin() + 0x1100 + 3000, flash.begin() + 0x2000, [](uint8_t b) { return b == 0xFF; }));
  EXPECT_TRUE(std::equal(base.begin() + 0x2000, base.end(), flash.begin() + 0x2000));
  const auto other = read_back(kCoaXPress, 2, 0x20000, 0x4000);
  EXPECT_TRUE(std::all_of(other.begin(), other.end(), [](uint8_t b) { return b == 0xFF; }));
}

// A Versal section on CoaXPress: written, marked by the identification word; the next run with
// WriteOver off finds the mark and writes nothing.
TEST(FlashCxpStandIn, VersalUpgradeMarksThenSkips) {
  TempDir dir;
  const auto image = test::pattern(8192, 3);
  // The inner call writes the image first and yields its path, which then goes into the INI text.
  dir.file("v.ini",
           "[Header]\nProductID = 388\nFpgaPart = Versal\nMultiBoot = no\n[Update]\nWriteOver = N\n"
           "Offset = 0x100000\nFilePath = " +
               dir.file("v.bin", image) + "\n");
  const std::string ini = (dir.path() / "v.ini").string();
  Captured out;
  ASSERT_EQ(run_words(out, {"upgrade", "-c", "CXP", "-i", "2", "-ini", ini}), 0) << out.text;
  EXPECT_NE(out.text.find("Boot image identification Programming Done.\n"), std::string::npos) << out.text;
  const auto flash = read_back(kCoaXPress, 2, 0x100000, 8192);
  // Bytes 20 to 23 hold the identification word, which differs from the image, so the comparison
  // goes around them.
  EXPECT_TRUE(std::equal(image.begin(), image.begin() + 20, flash.begin()));
  EXPECT_TRUE(std::equal(image.begin() + 24, image.end(), flash.begin() + 24));
  // The word is put together low byte first. The top byte is widened before its shift so that a
  // value of 0x80 or more does not land in the sign bit of an int.
  const uint32_t mark = flash[20] | flash[21] << 8 | flash[22] << 16 | uint32_t{flash[23]} << 24;
  // All ones would mean the word was still erased. The test asks only for some mark and does not
  // fix its value.
  EXPECT_NE(mark, 0xFFFFFFFFu);
  Captured again;
  ASSERT_EQ(run_words(again, {"upgrade", "-c", "CXP", "-i", "2", "-ini", ini}), 0);
  EXPECT_NE(again.text.find("Offset:0x100000 bootimage already exists, skip writing operation.\n"), std::string::npos)
      << again.text;
  EXPECT_EQ(again.text.find("Programming"), std::string::npos) << again.text;
}

// The last error is asked for only after a failure, since after a success it may still hold an
// older code.
uint32_t last_error_of(bool ok) { return ok ? 0 : vcl_get_last_error(); }

// The identification word is programmed without an erase (bits only go from 1 to 0); requests
// outside the 7 MiB region, of the wrong size or of other codes are refused and change nothing.
TEST(FlashCxpStandIn, DriverRequests) {
  vcl_handle h = vcl_cxp_open_interface(1);
  ASSERT_NE(h, VCL_INVALID_HANDLE);
  auto request = [&](uint32_t code, std::vector<uint8_t> in, std::vector<uint8_t>* out = nullptr) {
    uint32_t returned = 0;
    return last_error_of(vcl_cxp_io_control(h, code, in.data(), uint32_t(in.size()), out ? out->data() : nullptr,
                                            out ? uint32_t(out->size()) : 0, &returned) != 0);
  };
  // Offset and length are stored low byte first, four bytes each: 0x3000 and 4 give 00 30 00 00 04
  // 00 00 00. The length is not taken from the data, so a case can make the two disagree.
  auto header = [](uint32_t offset, uint32_t length, std::vector<uint8_t> data = {}) {
    std::vector<uint8_t> in(8);
    for (int i = 0; i < 4; ++i) in[i] = uint8_t(offset >> (8 * i)), in[4 + i] = uint8_t(length >> (8 * i));
    in.insert(in.end(), data.begin(), data.end());
    return in;
  };
  auto read4 = [&](uint32_t offset) {
    std::vector<uint8_t> out(4);
    EXPECT_EQ(request(IOCTL_PCIE_FIRMWARE_READ, header(offset, 4), &out), 0u);
    return out;
  };
  // This write erases the sector first, so the four bytes are known exactly before the next
  // request works on them.
  EXPECT_EQ(request(IOCTL_PCIE_FIRMWARE_WRITE, header(0x3000, 4, {0xF0, 0x0F, 0xAA, 0xFF})), 0u);
  // Each result is old AND new: F0 with 3C gives 30, 0F with FF stays 0F, AA with 55 and FF with
  // 00 give 00.
  EXPECT_EQ(request(IOCTL_PCIE_FLASH_ID_WRITE, header(0x3000, 4, {0x3C, 0xFF, 0x55, 0x00})), 0u);
  EXPECT_EQ(read4(0x3000), (std::vector<uint8_t>{0x30, 0x0F, 0x00, 0x00}));
  struct Case {
    uint32_t code;
    std::vector<uint8_t> in;
  };
  const Case refused[] = {
      {IOCTL_PCIE_FIRMWARE_WRITE, header(PCIE_FIRMWARE_REGION_SIZE - 2, 4, {1, 2, 3, 4})},  // crosses the end
      {IOCTL_PCIE_FIRMWARE_WRITE, header(0x3000, 8, {1, 2, 3, 4})},                         // short data
      {IOCTL_PCIE_FLASH_ID_WRITE, header(0x3002, 4, {0, 0, 0, 0})},                         // unaligned word
      {IOCTL_PCIE_FLASH_ID_WRITE, header(0x3000, 8, {0, 0, 0, 0, 0, 0, 0, 0})},             // not one word
      {IOCTL_PCIE_FIRMWARE_READ, header(PCIE_FIRMWARE_REGION_SIZE, 4)},                     // beyond the end
      {IOCTL_PCIE_FIRMWARE_WRITE, {0, 0x30}},                                               // no header
  };
  for (const auto& c : refused) EXPECT_EQ(request(c.code, c.in), uint32_t{VCL_ERROR_INVALID_PARAMETER}) << c.code;
  // The input is empty as well, yet the error names the code and not the parameter.
  EXPECT_EQ(request(IOCTL_PCIE_DMA_STOP, {}), uint32_t{VCL_ERROR_INVALID_FUNCTION});
  // Several refused requests aimed at this very sector, so unchanged bytes show that none was
  // carried out in part.
  EXPECT_EQ(read4(0x3000), (std::vector<uint8_t>{0x30, 0x0F, 0x00, 0x00}));
  EXPECT_EQ(vcl_cxp_close(h), 1);
  // A handle closes once. The second close returns 0, and its error has to be read before another
  // driver call can replace it.
  EXPECT_EQ(vcl_cxp_close(h), 0);
  EXPECT_EQ(vcl_get_last_error(), uint32_t{VCL_ERROR_INVALID_HANDLE});
  // The scenario's CoaXPress cards end at index 2, so 3 is the first index past them.
  EXPECT_EQ(vcl_cxp_open_interface(3), VCL_INVALID_HANDLE);
  EXPECT_EQ(vcl_get_last_error(), uint32_t{VCL_ERROR_NO_MORE_ITEMS});
}

}  // namespace
}  // namespace flash_console
