// Tap configuration and geometry tables and their look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tapwire/cl_tap_tables.h"

namespace {

// Geometry code from its SFNC name (without "Geometry_").
std::uint32_t code_from_geom_name(const std::string& name) {
  auto parse = [](const std::string& part, char axis, std::uint32_t& regions, std::uint32_t& taps, std::uint32_t& ext) {
    std::size_t pos = part.find(axis);
    regions = std::stoul(part.substr(0, pos));
    std::string rest = part.substr(pos + 1);
    ext = 0;
    if (!rest.empty() && !std::isdigit(static_cast<unsigned char>(rest.back()))) {
      char e = rest.back();
      ext = e == 'E' ? 1 : e == 'M' ? 2 : 3;
      rest.pop_back();
    }
    taps = rest.empty() ? 1 : std::stoul(rest);
  };
  std::uint32_t xr, xt, xe, yr = 0, yt = 0, ye = 0;
  std::size_t us = name.find('_');
  parse(name.substr(0, us), 'X', xr, xt, xe);
  if (us != std::string::npos) parse(name.substr(us + 1), 'Y', yr, yt, ye);
  std::uint32_t total = xr * xt * (us != std::string::npos ? yr * yt : 1);
  return total << 24 | xr << 20 | xt << 16 | xe << 12 | yr << 8 | yt << 4 | ye;
}

std::uint32_t code_from_cfg_name(const std::string& name) {
  static const char* words[] = {"", "BASE", "MEDIUM", "FULL", "DECA"};
  std::size_t us = name.find('_');
  std::uint32_t cfg = 0;
  for (std::uint32_t i = 1; i < 5; ++i)
    if (name.substr(0, us) == words[i]) cfg = i;
  std::string rest = name.substr(us + 1);
  std::size_t t = rest.find('T'), b = rest.find('B');
  std::uint32_t taps = std::stoul(rest.substr(0, t));
  std::uint32_t depth = std::stoul(rest.substr(t + 1, b == std::string::npos ? std::string::npos : b - t - 1));
  std::uint32_t slots = b == std::string::npos ? 1 : std::stoul(rest.substr(b + 1));
  return cfg << 24 | taps << 16 | depth << 8 | slots;
}

}  // namespace

TEST(TapTables, RowCountsAndCodesFollowTheirNames) {
  ASSERT_EQ(tag_cfg_data.count, 40u);
  ASSERT_EQ(tag_geom_line_data.count, 26u);
  ASSERT_EQ(tag_geom_area_data.count, 57u);
  for (std::uint32_t i = 0; i < tag_cfg_data.count; ++i)
    EXPECT_EQ(tag_cfg_data.rows[i].code, code_from_cfg_name(tag_cfg_data.rows[i].name)) << tag_cfg_data.rows[i].name;
  for (const tap_table* t : {&tag_geom_line_data, &tag_geom_area_data})
    for (std::uint32_t i = 0; i < t->count; ++i)
      EXPECT_EQ(t->rows[i].code, code_from_geom_name(t->rows[i].name)) << t->rows[i].name;
  // Area rows 0..25 are the line rows with the suffix _1Y.
  for (std::uint32_t i = 0; i < 26; ++i)
    EXPECT_EQ(std::string(tag_geom_area_data.rows[i].name), std::string(tag_geom_line_data.rows[i].name) + "_1Y");
  EXPECT_EQ(code_from_geom_name("2X2E_1Y2"), 0x08221120u);
  EXPECT_EQ(code_from_geom_name("1X_2YE"), 0x02110211u);
  EXPECT_EQ(code_from_geom_name("3X_1Y3"), 0x09310130u);
}

TEST(TapTables, ItemInit) {
  enum_tapgeom_item_struct g{};
  EXPECT_EQ(enum_tapgeom_item_struct_init(0x01110000, &g), 0);
  EXPECT_STREQ(g.name, "1X");
  EXPECT_EQ(g.tg_line, 1);
  EXPECT_EQ(enum_tapgeom_item_struct_init(0x01110110, &g), 0);
  EXPECT_STREQ(g.name, "1X_1Y");
  EXPECT_EQ(g.tg_line, 0);
  EXPECT_EQ(enum_tapgeom_item_struct_init(0x08221120, &g), 0);
  EXPECT_EQ(g.tg_taps, 8);
  EXPECT_EQ(g.tg_x_region, 2);
  EXPECT_EQ(g.tg_x_taps, 2);
  EXPECT_EQ(g.tg_x_ext, 1);
  EXPECT_EQ(g.tg_y_region, 1);
  EXPECT_EQ(g.tg_y_taps, 2);
  EXPECT_EQ(enum_tapgeom_item_struct_init(0x05510110, &g), -1);  // 5X_1Y: no such row
  EXPECT_STREQ(g.name, "TC_UNDEFINED");

  enum_tapcfg_item_struct c{};
  EXPECT_EQ(enum_tapcfg_item_struct_init(0x04081E03, &c), 0);
  EXPECT_STREQ(c.name, "DECA_8T30B3");
  EXPECT_EQ(c.tc_config, 4);
  EXPECT_EQ(c.tc_tapcount, 8);
  EXPECT_EQ(c.tc_bitdepth, 30);
  EXPECT_EQ(c.tc_timeslots, 3);
  c.code = 0x1234;
  EXPECT_EQ(enum_tapcfg_item_struct_init(0x01010802, &c), -1);
  EXPECT_STREQ(c.name, "TC_UNDEFINED");
  EXPECT_EQ(c.code, 0x1234u);  // the rest stays untouched
  EXPECT_EQ(enum_tapcfg_item_struct_init(0x01010801, nullptr), -1);
}

TEST(TapTables, FirstGeometryForATapCount) {
  std::uint32_t tg = 0;
  EXPECT_TRUE(value_of_line_tap(0x01020801, tg));  // BASE_2T8
  EXPECT_EQ(tg, 0x02120000u);                      // 1X2, not 2X
  EXPECT_TRUE(value_of_area_tap(0x03080801, tg));  // FULL_8T8
  EXPECT_EQ(tg, 0x08180110u);                      // 1X8_1Y
  tg = 77;
  EXPECT_FALSE(value_of_line_tap(0x04070801, tg));  // no 7-tap geometry
  EXPECT_EQ(tg, 77u);
}

TEST(TapTables, ConfigurationGeometryMatch) {
  EXPECT_TRUE(is_enum_tapcfg_tapgeom_match(0x04081E03, 0x08240000));   // DECA_8T30B3, 2X4
  EXPECT_FALSE(is_enum_tapcfg_tapgeom_match(0x04081E03, 0x08220120));  // 2X2_1Y2: two Y taps
  EXPECT_TRUE(is_enum_tapcfg_tapgeom_match(0x01020801, 0x02120110));   // BASE_2T8, 1X2_1Y
  EXPECT_FALSE(is_enum_tapcfg_tapgeom_match(0x01020801, 0x01110110));  // tap counts differ
  EXPECT_FALSE(is_enum_tapcfg_tapgeom_match(0x01020899, 0x02120110));  // unknown configuration
}

TEST(TapTables, DepthUpdateKeepsTapsAndReadsPixelDepth) {
  std::uint32_t nc = 0;
  EXPECT_FALSE(need_update_depth(0x02020E01, 14, nc));  // MEDIUM_2T14 at depth 14: unchanged
  // A two-tap camera going to 10 bits keeps its two taps.
  EXPECT_TRUE(need_update_depth(0x01020801, 10, nc));
  EXPECT_EQ(nc, 0x01020A01u);  // BASE_2T10
  // Same tap count in another configuration when its own has no such depth.
  EXPECT_TRUE(need_update_depth(0x03080801, 10, nc));  // FULL_8T8 -> DECA_8T10
  EXPECT_EQ(nc, 0x04080A01u);
  // Only then any configuration with that depth.
  EXPECT_TRUE(need_update_depth(0x02060801, 14, nc));  // MEDIUM_6T8: no six-tap 14-bit row
  EXPECT_EQ(nc, 0x01010E01u);
  // A time-sliced configuration carries 30 / 3 = 10 bits per pixel: 10 bits need no update.
  EXPECT_FALSE(need_update_depth(0x04081E03, 10, nc));
  EXPECT_FALSE(need_update_depth(0x040A1803, 8, nc));  // DECA_10T24B3: 8-bit pixels
  nc = 5;
  EXPECT_FALSE(need_update_depth(0x01010801, 11, nc));  // no 11-bit configuration
  EXPECT_EQ(nc, 5u);
}

TEST(TapTables, WidthRoundingNeverDividesByZero) {
  EXPECT_EQ(tap_geom_x_factor(0x02210110), 2u);  // 2X_1Y
  EXPECT_EQ(tap_geom_round_width(1923, 0x02210110), 1922u);
  EXPECT_EQ(tap_geom_round_width(1923, 0x02120110), 1923u);  // 1X2_1Y: one region, no rounding
  EXPECT_EQ(tap_geom_round_width(1921, 0x08413120), 1920u);  // 4XR_1Y2: factor 4
  // Malformed codes: regions without taps, or nothing at all.
  EXPECT_EQ(tap_geom_x_factor(0), 1u);
  EXPECT_EQ(tap_geom_round_width(1921, 0), 1921u);
  EXPECT_EQ(tap_geom_round_width(1921, 0x00200000), 1921u);
}
