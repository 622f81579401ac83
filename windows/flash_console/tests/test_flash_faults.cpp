// Burns on cards whose flash fails (tests/scenarios/flash_faults.json): power lost part-way and a
// write that does not land, on both families, and a byte that reads back otherwise. Each burn ends
// with -1 and without its success line; the Camera Link driver says why in its debug output.
#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include "fake_card.hpp"
#include "vantix_cl/cl_emu_test.hpp"
#include "vcl_port.hpp"
#ifndef _WIN32
#include "store_write_limit.hpp"
#endif

namespace flash_console {
namespace {

using test::Captured;
using test::set_scenario;
using test::TempDir;

bool debug_said(const std::string& text) {
  for (const auto& t : vcl::test::debug_texts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

TEST(FlashFaults, FailedBurnsEndWithTheirStatus) {
  const std::string original = std::getenv("PCIE_DMA_EMULATION");
  set_scenario(FLASH_FAULT_SCENARIO);
  vcl::test::clear_logs();
  TempDir dir;
  const auto data = test::pattern(300000, 8);
  const std::string file = dir.file("fw.bin", data);
  const std::string stopped = "\rProgramming 131072 of 300000 bytes\nProgramming Failed!\n";
  auto differs = [&](uint32_t at, uint8_t read) {
    char line[80];
    std::snprintf(line, sizeof line, "Verify Failed at 0x%08X: wrote 0x%02X, read 0x%02X!\n", at, data[at], read);
    return std::string(line);
  };
  const std::string unreadable =
      "Error piece 0x00020000 to 0x00040000 was refused, and reading it back was refused too!\n";
  const std::string all_but_last = "\rProgramming 131072 of 300000 bytes\rProgramming 262144 of 300000 bytes";
  const std::string all = all_but_last + "\rProgramming 300000 of 300000 bytes\n";
  struct Case {
    const char* id;
    std::string tail;
    const char* driver_text;  // the Camera Link driver's reason, or none
  };
  // A refused piece is read back: the address the driver found (in its debug output, which the
  // user does not see) is on the screen too.
  const Case cases[] = {
      // CoaXPress, the write of the piece with 0x30000 fails: the piece is left erased
      {"ZW0002", stopped + differs(0x20000, 0xFF), nullptr},
      {"ZR0003", all + differs(0x40007, data[0x40007] ^ 1), nullptr},  // CoaXPress, 0x40007 reads back flipped
      // Camera Link, the write at 0x30000 fails
      {"ZW0005", stopped + differs(0x30000, 0xFF), "flash verify failed at 0x30000"},
      // Camera Link, 0x40007 reads back flipped
      {"ZR0006", all_but_last + "\nProgramming Failed!\n" + differs(0x40007, data[0x40007] ^ 1),
       "flash verify failed at 0x40007"},
      {"ZP0001", stopped + unreadable, nullptr},                 // CoaXPress, power lost at byte 150000
      {"ZP0004", stopped + unreadable, "card does not answer"},  // Camera Link, power lost at byte 150000
  };
  for (const auto& c : cases) {
    VclCardPort port;
    Captured out;
    EXPECT_EQ(run({"flash_console_emu", "burn", "-id", c.id, "-file", file}, port, out), -1) << c.id;
    EXPECT_TRUE(out.text.ends_with("Burn Flash Address Start 0x00000000\n" + c.tail)) << c.id << "\n" << out.text;
    EXPECT_EQ(out.text.find("successfully"), std::string::npos) << c.id;
    if (c.driver_text) {
      EXPECT_TRUE(debug_said(c.driver_text)) << c.id;
    }
  }
  // A card that lost its power answers nothing more: its information record is not read either,
  // so a search for it finds no card.
  for (const char* id : {"ZP0001", "ZP0004"}) {
    VclCardPort port;
    Captured out;
    EXPECT_EQ(run({"flash_console_emu", "erase", "-id", id, "-addr", "0", "-size", "0x1000"}, port, out), -1) << id;
    EXPECT_NE(out.text.find("Device " + std::string(id) + " was not found!\n"), std::string::npos) << out.text;
  }
  set_scenario(original);
}

void put_be(std::vector<uint8_t>& v, size_t word, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[word * 4 + i] = static_cast<uint8_t>(x >> (24 - 8 * i));
}

std::vector<uint8_t> read_flash(Family family, uint32_t offset, size_t size) {
  VclCardPort port;
  Captured out;
  auto card = port.open(family, 0, out);
  std::vector<uint8_t> data(size);
  for (size_t done = 0; card && done < size;) {
    const size_t n = std::min<size_t>(size - done, kPieceSize);
    if (!card->firmware_read(static_cast<uint32_t>(offset + done), std::span(data).subspan(done, n))) break;
    done += n;
  }
  return data;
}

#ifndef _WIN32
// The store's disk stops taking writes part-way through a burn (at 192 KiB of each store file): the
// burn fails on both families, where the store refused the bytes, and never says success.
TEST(FlashFaults, AStoreThatStopsTakingWritesFailsTheBurn) {
  const std::string original = std::getenv("PCIE_DMA_EMULATION");
  TempDir dir;
  set_scenario(dir.file("store.json", R"({"store": "store", "cards": [
      {"type": 386, "serial": "ZF0007-0007", "cameras": []},
      {"type": 400, "serial": "ZF0008-0008", "link_count": 2, "cameras": []}]})"));
  // Both cards made, their store files opened, while the disk still takes everything.
  EXPECT_EQ(read_flash(kCoaXPress, 0, 16), std::vector<uint8_t>(16, 0xFF));
  EXPECT_EQ(read_flash(kCameraLink, 0, 16), std::vector<uint8_t>(16, 0xFF));
  const auto data = test::pattern(300000, 4);
  const std::string file = dir.file("fw.bin", data);
  char refused[96];
  std::snprintf(refused, sizeof refused, "Verify Failed at 0x00030000: wrote 0x%02X, read 0xFF!\n", data[0x30000]);
  const std::string tail =
      "Burn Flash Address Start 0x00000000\n\rProgramming 131072 of 300000 bytes\n"
      "Programming Failed!\n" +
      std::string(refused);
  for (const char* id : {"ZF0007", "ZF0008"}) {
    VclCardPort port;
    Captured out;
    {
      const store_write_limit disk(0x30000);
      EXPECT_EQ(run({"flash_console_emu", "burn", "-id", id, "-file", file}, port, out), -1) << id;
    }
    EXPECT_TRUE(out.text.ends_with(tail)) << id << "\n" << out.text;
    EXPECT_EQ(out.text.find("successfully"), std::string::npos) << id;
  }
  set_scenario(original);
}
#endif

// Power lost part-way through an upgrade's Update section, then the same upgrade with WriteOver = 0
// on the card powered again (a second scenario on the same store): the section's header landed
// first and matches the INI, the rest does not, so it is written again and the flash ends equal
// to the image. Both families.
TEST(FlashFaults, CutUpdateSectionIsWrittenAgain) {
  const std::string original = std::getenv("PCIE_DMA_EMULATION");
  TempDir dir;
  // One scenario pair and store per family: a machine loads its store when first used.
  auto scenario = [&](const std::string& name, const std::string& card, const std::string& fault) {
    return dir.file(name + ".json", R"({"store": "store_)" + name.substr(name.find('_') + 1) + R"(", "cards": [)" +
                                        card + fault + "}]}");
  };
  const std::string power_loss = R"(, "faults": {"power_loss": {"area": "firmware", "byte": 2297152}})";
  auto raw = test::pattern(300000, 5);
  for (size_t w = 0; w < 256; ++w) put_be(raw, w, 0x20000000);
  put_be(raw, 10, 0x30020001);
  put_be(raw, 12, 0x30008001);
  const std::string file = dir.file("x.bin", raw);
  auto image = raw;  // as the INI's BootJump and WatchDogTime patch it
  put_be(image, 9, 0x40000020);
  put_be(image, 11, 0x400000);
  put_be(image, 13, 0x0000000F);
  const std::tuple<Family, std::string, std::string, std::string> families[] = {
      {kCoaXPress, "CXP", "386", R"({"type": 386, "serial": "ZU0001-0001", "cameras": [])"},
      {kCameraLink, "CL", "400", R"({"type": 400, "serial": "ZU0002-0002", "link_count": 2, "cameras": [])"}};
  for (const auto& [family, word, type, card] : families) {
    const std::string cut = scenario("cut_" + word, card, power_loss);
    const std::string whole = scenario("whole_" + word, card, "");
    const std::string ini = dir.file(word + ".ini", "[Header]\nProductID = " + type +
                                                        "\nFpgaPart = Xilinx\nMultiBoot = 0\n[Update]\nWriteOver = 0\n"
                                                        "Offset = 0x200000\nFilePath = " +
                                                        file + "\nBootJump = 0x400000\nWatchDogTime = 0x20\n");
    const std::vector<std::string> words = {"flash_console_emu", "upgrade", "-c", word, "-i", "0", "-ini", ini};
    set_scenario(cut);
    {
      VclCardPort port;
      Captured out;
      EXPECT_EQ(run(words, port, out), -1) << word << out.text;
      EXPECT_NE(out.text.find("Error Update section programming failed!\n"), std::string::npos) << out.text;
    }
    set_scenario(whole);
    const auto left = read_flash(family, 0x200000, image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 1024, left.begin())) << word;
    EXPECT_NE(left, image) << word;
    {
      VclCardPort port;
      Captured out;
      EXPECT_EQ(run(words, port, out), 0) << word << out.text;
      EXPECT_NE(out.text.find("Offset:0x200028 bootimage is incomplete, writing it again.\n"), std::string::npos)
          << out.text;
      EXPECT_EQ(out.text.find("skip"), std::string::npos) << out.text;
    }
    EXPECT_EQ(read_flash(family, 0x200000, image.size()), image) << word;
    {
      VclCardPort port;
      Captured out;
      EXPECT_EQ(run(words, port, out), 0) << word << out.text;
      EXPECT_NE(out.text.find("Offset:0x200028 bootimage already exists, skip writing operation.\n"), std::string::npos)
          << out.text;
    }
  }
  set_scenario(original);
}

}  // namespace
}  // namespace flash_console
