// Camera Link tap configuration and tap geometry codes, their name tables and
// look-ups.
#pragma once

#include <cstdint>

struct tap_table_row {
  char name[16];  // zero-padded ASCII
  std::uint32_t code;
};

struct tap_table {
  std::uint32_t count;
  const tap_table_row* rows;
};

extern "C" {
extern const tap_table tag_cfg_data;        // tap configurations (40 rows)
extern const tap_table tag_geom_line_data;  // line-scan geometries (26 rows)
extern const tap_table tag_geom_area_data;  // area-scan geometries (57 rows)
}

struct enum_tapcfg_item_struct {
  char name[16];
  std::uint32_t code;
  std::uint8_t tc_config;  // 1 Base, 2 Medium, 3 Full, 4 Deca
  std::uint8_t tc_tapcount;
  std::uint8_t tc_bitdepth;
  std::uint8_t tc_timeslots;
  std::uint32_t reserved[2];  // cleared by the look-up
};

struct enum_tapgeom_item_struct {
  char name[16];
  std::uint32_t code;
  std::uint8_t tg_line;  // 1 for a line-scan geometry
  std::uint8_t tg_taps;
  std::uint8_t tg_x_region;
  std::uint8_t tg_x_taps;
  std::uint8_t tg_x_ext;  // 0 left to right, 1 E, 2 M, 3 R
  std::uint8_t tg_y_region;
  std::uint8_t tg_y_taps;
  std::uint8_t tg_y_ext;  // 0 top to bottom, 1 E
};

// Field accessors of the two codes.
inline std::uint32_t tc_config_of(std::uint32_t tc) { return (tc >> 24) & 0xFF; }
inline std::uint32_t tc_tapcount_of(std::uint32_t tc) { return (tc >> 16) & 0xFF; }
inline std::uint32_t tc_bitdepth_of(std::uint32_t tc) { return (tc >> 8) & 0xFF; }
inline std::uint32_t tc_timeslots_of(std::uint32_t tc) { return tc & 0xFF; }
inline std::uint32_t tg_taps_of(std::uint32_t tg) { return (tg >> 24) & 0xFF; }
inline std::uint32_t tg_x_region_of(std::uint32_t tg) { return (tg >> 20) & 0xF; }
inline std::uint32_t tg_x_taps_of(std::uint32_t tg) { return (tg >> 16) & 0xF; }
inline std::uint32_t tg_x_ext_of(std::uint32_t tg) { return (tg >> 12) & 0xF; }
inline std::uint32_t tg_y_region_of(std::uint32_t tg) { return (tg >> 8) & 0xF; }
inline std::uint32_t tg_y_taps_of(std::uint32_t tg) { return (tg >> 4) & 0xF; }
inline std::uint32_t tg_y_ext_of(std::uint32_t tg) { return tg & 0xF; }
inline bool tg_is_area(std::uint32_t tg) { return (tg & 0xFFF) != 0; }

extern "C" {
int enum_tapcfg_item_struct_init(std::uint32_t code, enum_tapcfg_item_struct* item);
int enum_tapgeom_item_struct_init(std::uint32_t code, enum_tapgeom_item_struct* item);
bool is_enum_tapcfg_tapgeom_match(std::uint32_t tc_code, std::uint32_t tg_code);
}

bool value_of_line_tap(std::uint32_t tc_code, std::uint32_t& tg_code);
bool value_of_area_tap(std::uint32_t tc_code, std::uint32_t& tg_code);
// A new tap configuration for a changed bit depth: false when `depth` is the
// configuration's own depth or no configuration has that depth.
bool need_update_depth(std::uint32_t tc_code, std::uint32_t depth, std::uint32_t& new_tc_code);

// The factor a line width must be a multiple of for a tap geometry: X regions
// times taps per region, or 1 when the geometry has one X region (the card then
// takes any width). A geometry whose factor would be 0 (a malformed code such as
// 0) gives 1, so callers never divide by zero.
std::uint32_t tap_geom_x_factor(std::uint32_t tg_code);
// `width` rounded down to a multiple of tap_geom_x_factor(tg_code).
std::uint32_t tap_geom_round_width(std::uint32_t width, std::uint32_t tg_code);
