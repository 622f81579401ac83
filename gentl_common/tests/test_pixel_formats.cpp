// The pixel-format tables: bits per pixel and per component as the Camera Link
// grabber configures them.
#include <gtest/gtest.h>

#include <gentl_common/pixel_formats.h>

namespace {

// Checks both results of one call: the return value is the depth of the whole pixel, the output
// argument that of one component. The last case expects 8 and 8 for 0xFFFFFFFF.
TEST(PixelFormats, BitDepth) {
  struct c {
    uint32_t format;
    int32_t pixel, component;
  };
  const c cases[] = {{0x01080001, 8, 8},   {0x02300018, 30, 10}, {0x01010037, 1, 1},   {0x0104010E, 4, 4},
                     {0x0110000D, 10, 10}, {0x01100012, 12, 12}, {0x010E0106, 14, 14}, {0x0110002F, 16, 16},
                     {0x01200111, 32, 32}, {0x020C0114, 12, 8},  {0x02100044, 16, 8},  {0x02180015, 24, 8},
                     {0x02200017, 32, 8},  {0x0230001B, 36, 12}, {0x0230005E, 42, 14}, {0x0230004B, 48, 16},
                     {0xFFFFFFFF, 8, 8}};
  for (const auto& k : cases) {
    // Starts at a value no case expects, so a call that leaves the argument unwritten fails.
    int32_t component = -1;
    EXPECT_EQ(get_pixel_bit_depth(k.format, &component), k.pixel) << std::hex << k.format;
    EXPECT_EQ(component, k.component) << std::hex << k.format;
  }
}

}  // namespace
