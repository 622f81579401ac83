// Tap configuration and tap geometry tables and their look-ups.
#include "tapwire/cl_tap_tables.h"

#include <cstring>

namespace {

// From the top byte down, a code holds configuration, tap count, bit depth and time slots:
// DECA_8T30B3 is 04 08 1E 03, or 8 taps of 30 bits in 3 slots. Row order matters, because
// need_update_depth takes the first row that fits.
constexpr tap_table_row cfg_rows[] = {
    {"BASE_1T8", 0x01010801},    {"BASE_1T10", 0x01010A01},   {"BASE_1T12", 0x01010C01},   {"BASE_1T14", 0x01010E01},
    {"BASE_1T16", 0x01011001},   {"BASE_1T24", 0x01011801},   {"BASE_2T8", 0x01020801},    {"BASE_2T10", 0x01020A01},
    {"BASE_2T12", 0x01020C01},   {"BASE_3T8", 0x01030801},    {"MEDIUM_1T30", 0x02011E01}, {"MEDIUM_1T36", 0x02012401},
    {"MEDIUM_1T42", 0x02012A01}, {"MEDIUM_1T48", 0x02013001}, {"MEDIUM_2T14", 0x02020E01}, {"MEDIUM_2T16", 0x02021001},
    {"MEDIUM_2T24", 0x02021801}, {"MEDIUM_3T10", 0x02030A01}, {"MEDIUM_3T12", 0x02030C01}, {"MEDIUM_3T14", 0x02030E01},
    {"MEDIUM_3T16", 0x02031001}, {"MEDIUM_4T8", 0x02040801},  {"MEDIUM_4T10", 0x02040A01}, {"MEDIUM_4T12", 0x02040C01},
    {"MEDIUM_6T8", 0x02060801},  {"FULL_4T14", 0x03040E01},   {"FULL_2T30", 0x03021E01},   {"FULL_4T16", 0x03041001},
    {"FULL_8T8", 0x03080801},    {"DECA_5T14", 0x04050E01},   {"DECA_2T36", 0x04022401},   {"DECA_3T24", 0x04031801},
    {"DECA_6T12", 0x04060C01},   {"DECA_9T8", 0x04090801},    {"DECA_2T40", 0x04022801},   {"DECA_5T16", 0x04051001},
    {"DECA_8T10", 0x04080A01},   {"DECA_8T30B3", 0x04081E03}, {"DECA_10T8", 0x040A0801},   {"DECA_10T24B3", 0x040A1803},
};

// The top byte is the total tap count, followed by one hex digit each for X regions, X taps and X
// extension. 2X2E is 0x04221000: 4 taps, 2 regions, 2 taps per region, extension 1. The suffixes
// E, M and R are extensions 1, 2 and 3. The low 12 bits, used for Y, stay zero in line codes.
constexpr tap_table_row line_rows[] = {
    {"1X", 0x01110000},  {"1X2", 0x02120000},  {"2X", 0x02210000},   {"2XE", 0x02211000}, {"2XM", 0x02212000},
    {"2XR", 0x02213000}, {"1X3", 0x03130000},  {"3X", 0x03310000},   {"1X4", 0x04140000}, {"4X", 0x04410000},
    {"2X2", 0x04220000}, {"2X2E", 0x04221000}, {"2X2M", 0x04222000}, {"1X5", 0x05150000}, {"1X6", 0x06160000},
    {"6X", 0x06610000},  {"1X8", 0x08180000},  {"8X", 0x08810000},   {"8XR", 0x08813000}, {"2X4", 0x08240000},
    {"4X2", 0x08420000}, {"4X2E", 0x08421000}, {"4X2R", 0x08423000}, {"1X9", 0x09190000}, {"1X10", 0x0A1A0000},
    {"10X", 0x0AA10000},
};

// Area codes add Y regions, Y taps and Y extension in the low three digits, and the top byte
// becomes the product of the X and Y counts. 2X_2YE is 0x04210211: 2 X regions times 2 Y regions
// gives 4 taps.
constexpr tap_table_row area_rows[] = {
    {"1X_1Y", 0x01110110},    {"1X2_1Y", 0x02120110},  {"2X_1Y", 0x02210110},    {"2XE_1Y", 0x02211110},
    {"2XM_1Y", 0x02212110},   {"2XR_1Y", 0x02213110},  {"1X3_1Y", 0x03130110},   {"3X_1Y", 0x03310110},
    {"1X4_1Y", 0x04140110},   {"4X_1Y", 0x04410110},   {"2X2_1Y", 0x04220110},   {"2X2E_1Y", 0x04221110},
    {"2X2M_1Y", 0x04222110},  {"1X5_1Y", 0x05150110},  {"1X6_1Y", 0x06160110},   {"6X_1Y", 0x06610110},
    {"1X8_1Y", 0x08180110},   {"8X_1Y", 0x08810110},   {"8XR_1Y", 0x08813110},   {"2X4_1Y", 0x08240110},
    {"4X2_1Y", 0x08420110},   {"4X2E_1Y", 0x08421110}, {"4X2R_1Y", 0x08423110},  {"1X9_1Y", 0x09190110},
    {"1X10_1Y", 0x0A1A0110},  {"10X_1Y", 0x0AA10110},  {"1X_1Y2", 0x02110120},   {"1X_2YE", 0x02110211},
    {"1X2_1Y2", 0x04120120},  {"2X_1Y2", 0x04210120},  {"2XE_1Y2", 0x04211120},  {"2XM_1Y2", 0x04212120},
    {"2XR_1Y2", 0x04213120},  {"1X2_2YE", 0x04120211}, {"2X_2YE", 0x04210211},   {"2XE_2YE", 0x04211211},
    {"2XM_2YE", 0x04212211},  {"2XR_2YE", 0x04213211}, {"1X3_1Y2", 0x06130120},  {"3X_1Y2", 0x06310120},
    {"1X3_2YE", 0x06130211},  {"3X_2YE", 0x06310211},  {"1X4_1Y2", 0x08140120},  {"4X_1Y2", 0x08410120},
    {"4XE_1Y2", 0x08411120},  {"4XR_1Y2", 0x08413120}, {"2X2_1Y2", 0x08220120},  {"2X2E_1Y2", 0x08221120},
    {"2X2M_1Y2", 0x08222120}, {"1X4_2YE", 0x08140211}, {"4X_2YE", 0x08410211},   {"4XE_2YE", 0x08411211},
    {"4XR_2YE", 0x08413211},  {"2X2_2YE", 0x08220211}, {"2X2E_2YE", 0x08221211}, {"2X2M_2YE", 0x08222211},
    {"3X_1Y3", 0x09310130},
};

// Linear search by exact code. The result points into the table's own rows, so callers must not
// free it; null means the code is not listed.
const tap_table_row* find_code(const tap_table& t, std::uint32_t code) {
  for (std::uint32_t i = 0; i < t.count; ++i)
    if (t.rows[i].code == code) return &t.rows[i];
  return nullptr;
}

// Clearing all 16 bytes first supplies the terminator, as only the 12 letters are copied.
void set_undefined(char (&name)[16]) {
  std::memset(name, 0, sizeof name);
  std::memcpy(name, "TC_UNDEFINED", 12);
}

// Bits of one pixel carried by a configuration: a tap sample of a time-sliced
// configuration holds `timeslots` pixels.
std::uint32_t pixel_depth_of(std::uint32_t tc) {
  // A 30-bit sample in 3 slots gives 10 bits per pixel. Zero slots count as one to avoid dividing
  // by zero.
  std::uint32_t slots = tc_timeslots_of(tc);
  return tc_bitdepth_of(tc) / (slots ? slots : 1);
}

// Table order decides between geometries with equal tap counts: for 8 taps the line table gives
// 1X8, not 8X. With no match, tg_code keeps the caller's value.
bool first_area_or_line(const tap_table& t, std::uint32_t tc_code, std::uint32_t& tg_code) {
  std::uint32_t taps = tc_tapcount_of(tc_code);
  for (std::uint32_t i = 0; i < t.count; ++i) {
    if (tg_taps_of(t.rows[i].code) == taps) {
      tg_code = t.rows[i].code;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {
// The counts come from the arrays themselves, so adding a row needs no other change here.
const tap_table tag_cfg_data = {sizeof cfg_rows / sizeof cfg_rows[0], cfg_rows};
const tap_table tag_geom_line_data = {sizeof line_rows / sizeof line_rows[0], line_rows};
const tap_table tag_geom_area_data = {sizeof area_rows / sizeof area_rows[0], area_rows};

// For an unknown code only the name is written, as TC_UNDEFINED, and the other fields keep what
// the caller had. The geometry version below clears the whole item first.
int enum_tapcfg_item_struct_init(std::uint32_t code, enum_tapcfg_item_struct* item) {
  if (!item) return -1;
  const tap_table_row* row = find_code(tag_cfg_data, code);
  if (!row) {
    set_undefined(item->name);
    return -1;
  }
  std::memset(item, 0, sizeof *item);
  std::memcpy(item->name, row->name, sizeof item->name);
  item->code = code;
  item->tc_config = static_cast<std::uint8_t>(tc_config_of(code));
  item->tc_tapcount = static_cast<std::uint8_t>(tc_tapcount_of(code));
  item->tc_bitdepth = static_cast<std::uint8_t>(tc_bitdepth_of(code));
  item->tc_timeslots = static_cast<std::uint8_t>(tc_timeslots_of(code));
  return 0;
}

int enum_tapgeom_item_struct_init(std::uint32_t code, enum_tapgeom_item_struct* item) {
  if (!item) return -1;
  std::memset(item, 0, sizeof *item);
  item->code = code;
  // The area test picks both this flag and the table searched. It is set before the look-up, so an
  // unknown code still comes back with its code and line flag filled in.
  item->tg_line = tg_is_area(code) ? 0 : 1;
  const tap_table_row* row = find_code(tg_is_area(code) ? tag_geom_area_data : tag_geom_line_data, code);
  if (!row) {
    set_undefined(item->name);
    return -1;
  }
  std::memcpy(item->name, row->name, sizeof item->name);
  item->tg_taps = static_cast<std::uint8_t>(tg_taps_of(code));
  item->tg_x_region = static_cast<std::uint8_t>(tg_x_region_of(code));
  item->tg_x_taps = static_cast<std::uint8_t>(tg_x_taps_of(code));
  item->tg_x_ext = static_cast<std::uint8_t>(tg_x_ext_of(code));
  item->tg_y_region = static_cast<std::uint8_t>(tg_y_region_of(code));
  item->tg_y_taps = static_cast<std::uint8_t>(tg_y_taps_of(code));
  item->tg_y_ext = static_cast<std::uint8_t>(tg_y_ext_of(code));
  return 0;
}

// Both codes must be listed in the tables and agree on tap count before the time-slot rule is
// tested.
bool is_enum_tapcfg_tapgeom_match(std::uint32_t tc_code, std::uint32_t tg_code) {
  enum_tapcfg_item_struct tc{};
  enum_tapgeom_item_struct tg{};
  if (enum_tapcfg_item_struct_init(tc_code, &tc) != 0) return false;
  if (enum_tapgeom_item_struct_init(tg_code, &tg) != 0) return false;
  if (tg.tg_taps != tc.tc_tapcount) return false;
  // A time-sliced configuration accepts no more than one Y region and one Y tap. The OR tests both
  // at once: 1 | 1 is 1 and passes, while 2 | 1 is 3 and fails. So DECA_8T30B3 fits 1X8_1Y but not
  // 1X4_2YE, though both have 8 taps.
  if (tc.tc_timeslots != 1 && (tg.tg_y_region | tg.tg_y_taps) > 1) return false;
  return true;
}
}  // extern "C"

bool value_of_line_tap(std::uint32_t tc_code, std::uint32_t& tg_code) {
  return first_area_or_line(tag_geom_line_data, tc_code, tg_code);
}

bool value_of_area_tap(std::uint32_t tc_code, std::uint32_t& tg_code) {
  return first_area_or_line(tag_geom_area_data, tc_code, tg_code);
}

// Returns true only when a replacement was found. False covers both a depth that already fits and
// one no row offers, and new_tc_code is then untouched.
bool need_update_depth(std::uint32_t tc_code, std::uint32_t depth, std::uint32_t& new_tc_code) {
  if (depth == pixel_depth_of(tc_code)) return false;
  // Prefer a configuration that keeps the camera's taps (same configuration and
  // tap count, then same tap count); only then any configuration of that depth.
  const tap_table_row* same_cfg = nullptr;
  const tap_table_row* same_taps = nullptr;
  const tap_table_row* any = nullptr;
  for (std::uint32_t i = 0; i < tag_cfg_data.count; ++i) {
    const tap_table_row& r = tag_cfg_data.rows[i];
    // Compares bits per pixel rather than per tap sample, so DECA_10T24B3 counts as an 8-bit row.
    if (pixel_depth_of(r.code) != depth) continue;
    if (!any) any = &r;
    if (tc_tapcount_of(r.code) != tc_tapcount_of(tc_code)) continue;
    if (!same_taps) same_taps = &r;
    if (!same_cfg && tc_config_of(r.code) == tc_config_of(tc_code)) same_cfg = &r;
  }
  // BASE_2T8 to 10 bits finds BASE_2T10 with the same configuration and taps. BASE_3T8 to 12 bits
  // keeps the taps but moves to MEDIUM_3T12. DECA_9T8 to 10 bits has no 9-tap row, so it falls to
  // the first 10-bit one, BASE_1T10.
  const tap_table_row* pick = same_cfg ? same_cfg : same_taps ? same_taps : any;
  if (!pick) return false;
  new_tc_code = pick->code;
  return true;
}

// Gives the pixel multiple a line width must respect: 1 for 1X8, 4 for 2X2 and 8 for 8X. The
// result is at least 1, so the rounding below can divide by it.
std::uint32_t tap_geom_x_factor(std::uint32_t tg_code) {
  std::uint32_t regions = tg_x_region_of(tg_code);
  if (regions == 1) return 1;
  std::uint32_t f = regions * tg_x_taps_of(tg_code);
  return f ? f : 1;
}

// Rounds down, so 1023 pixels with 2X2 become 1020, and a width smaller than the factor becomes 0.
std::uint32_t tap_geom_round_width(std::uint32_t width, std::uint32_t tg_code) {
  std::uint32_t f = tap_geom_x_factor(tg_code);
  return width - width % f;
}
