// Burns on cards whose flash fails (tests/scenarios/flash_faults.json): power lost part-way and a
// write that does not land, on both families, and a byte that reads back otherwise. Each burn ends
// with -1 and without its success line; the Camera Link driver says why in its debug output.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_card.hpp"
#include "vantix_cl/cl_emu_test.hpp"
#include "vcl_port.hpp"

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
  char flipped[80];
  std::snprintf(flipped, sizeof flipped, "Verify Failed at 0x00040007: wrote 0x%02X, read 0x%02X!\n", data[0x40007],
                data[0x40007] ^ 1);
  const std::string all =
      "\rProgramming 131072 of 300000 bytes\rProgramming 262144 of 300000 bytes"
      "\rProgramming 300000 of 300000 bytes\n";
  struct Case {
    const char* id;
    std::string tail;
    const char* driver_text;  // the Camera Link driver's reason, or none
  };
  const Case cases[] = {
      {"ZW0002", stopped, nullptr},                           // CoaXPress, the write at 0x30000 fails
      {"ZR0003", all + flipped, nullptr},                     // CoaXPress, 0x40007 reads back flipped
      {"ZW0005", stopped, "flash verify failed at 0x30000"},  // Camera Link, the write at 0x30000 fails
      {"ZP0001", stopped, nullptr},                           // CoaXPress, power lost at byte 150000
      {"ZP0004", stopped, "card does not answer"},            // Camera Link, power lost at byte 150000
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

}  // namespace
}  // namespace flash_console
