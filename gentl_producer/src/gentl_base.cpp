#include <cstdio>
#include <cstring>

#include "gentl_base.h"

const char* card_model_name(uint32_t card_type) {
  switch (card_type) {
    case 384: return "Arden";
    case 385: return "Birch";
    case 386: return "Cedar";
    case 387: return "Dogwood";
    case 388: return "Elmira";
    case 389: return "Firth";
    case 390: return "Gorse";
    case 391: return "Hazel";
    case 392: return "Ilex";
    case 400: return "Juniper";
    default: return "Kapok";
  }
}

std::string field_text(const char* field, size_t capacity, size_t limit) {
  const size_t n = strnlen(field, capacity);
  return std::string(field, n < limit ? n : limit);
}

uint32_t card_family(uint32_t card_type) {
  switch (card_type) {
    case 386:
    case 387:
      return 2;
    case 388:
    case 389:
      return 3;
    case 390:
      return 4;
    case 391:
    case 392:
      return 5;
    case 400:
      return 16;
    default:
      return 1;
  }
}

const char* cxp_link_config_name(int32_t link_config) {
  static const char* const names[5][4] = {
      {"CXP1_X1", "CXP1_X2", "CXP1_X3", "CXP1_X4"},
      {"CXP3_X1", "CXP3_X2", "CXP3_X3", "CXP3_X4"},
      {"CXP6_X1", "CXP6_X2", "CXP6_X3", "CXP6_X4"},
      {"CXP10_X1", "CXP10_X2", "CXP10_X3", "CXP10_X4"},
      {"CXP12_X1", "CXP12_X2", "CXP12_X3", "CXP12_X4"},
  };
  if (link_config == 0) return "Default";
  if (link_config == 1) return "Auto";
  const uint32_t value = static_cast<uint32_t>(link_config);
  const uint32_t count = value >> 16;
  const uint32_t rate = value & 0xFFFFu;
  int speed = -1;
  switch (rate) {
    case 0x28: speed = 0; break;
    case 0x38: speed = 1; break;
    case 0x48: speed = 2; break;
    case 0x50: speed = 3; break;
    case 0x58: speed = 4; break;
    default: break;
  }
  if (speed < 0 || count < 1 || count > 4) return "Unknown configuration";
  return names[speed][count - 1];
}

namespace {

struct depth_range {
  uint32_t first, last;
  int32_t pixel_bits, component_bits;
};

constexpr depth_range depth_table[] = {
    {0x01010037, 0x01010037, 1, 1},   {0x01020038, 0x01020038, 2, 2},
    {0x01040039, 0x01040039, 4, 4},   {0x0104010D, 0x01040110, 4, 4},
    {0x010A0046, 0x010A0046, 10, 10}, {0x010A0052, 0x010A0052, 10, 10},
    {0x010A0054, 0x010A0054, 10, 10}, {0x010A0056, 0x010A0056, 10, 10},
    {0x010A0058, 0x010A0058, 10, 10}, {0x01100003, 0x01100003, 10, 10},
    {0x0110000C, 0x0110000F, 10, 10}, {0x010C0047, 0x010C0047, 12, 12},
    {0x010C0053, 0x010C0053, 12, 12}, {0x010C0055, 0x010C0055, 12, 12},
    {0x010C0057, 0x010C0057, 12, 12}, {0x010C0059, 0x010C0059, 12, 12},
    {0x01100005, 0x01100005, 12, 12}, {0x01100010, 0x01100013, 12, 12},
    {0x010E0104, 0x010E0108, 14, 14}, {0x01100025, 0x01100025, 14, 14},
    {0x01100109, 0x0110010C, 14, 14}, {0x01100007, 0x01100007, 16, 16},
    {0x0110002E, 0x01100031, 16, 16}, {0x01200111, 0x01200111, 32, 32},
    {0x020C001E, 0x020C001E, 12, 8},  {0x020C003C, 0x020C003C, 12, 8},
    {0x020C003F, 0x020C003F, 12, 8},  {0x020C0042, 0x020C0042, 12, 8},
    {0x020C005A, 0x020C005A, 12, 8},  {0x020C00F9, 0x020C00F9, 12, 8},
    {0x020C0112, 0x020C0112, 12, 8},  {0x020C0114, 0x020C0114, 12, 8},
    {0x0210001F, 0x0210001F, 16, 8},  {0x02100032, 0x02100032, 16, 8},
    {0x0210003B, 0x0210003B, 16, 8},  {0x0210003E, 0x0210003E, 16, 8},
    {0x02100041, 0x02100041, 16, 8},  {0x02100043, 0x02100045, 16, 8},
    {0x021000A5, 0x021000A6, 16, 8},  {0x021000FA, 0x021000FB, 16, 8},
    {0x02100113, 0x02100113, 16, 8},  {0x02100115, 0x02100115, 16, 8},
    {0x02180014, 0x02180015, 24, 8},  {0x02180020, 0x02180020, 24, 8},
    {0x0218003A, 0x0218003A, 24, 8},  {0x0218003D, 0x0218003D, 24, 8},
    {0x02180040, 0x02180040, 24, 8},  {0x0218005B, 0x0218005B, 24, 8},
    {0x021800F4, 0x021800F4, 24, 8},  {0x02200016, 0x02200017, 32, 8},
    {0x02300018, 0x02300019, 30, 10}, {0x0230001A, 0x0230001B, 36, 12},
    {0x0230004A, 0x0230004A, 42, 14}, {0x0230005E, 0x0230005E, 42, 14},
    {0x02300033, 0x02300033, 48, 16}, {0x0230004B, 0x0230004B, 48, 16},
};

uint32_t load_le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

int32_t get_pixel_bit_depth(uint32_t pixel_format, int32_t* bits_per_component) {
  int32_t pixel = 8, component = 8;
  for (const auto& r : depth_table) {
    if (pixel_format >= r.first && pixel_format <= r.last) {
      pixel = r.pixel_bits;
      component = r.component_bits;
      break;
    }
  }
  if (bits_per_component) *bits_per_component = component;
  return pixel;
}

bool check_card_info(const void* block) {
  if (!block) return false;
  const auto* p = static_cast<const unsigned char*>(block);
  const uint32_t magic = load_le32(p);
  const uint64_t offset = load_le32(p + 4);
  const uint64_t length = load_le32(p + 8);
  if (magic != card_flash_info_magic) return false;
  if (offset + length + 1 > 0x100000u) return false;
  // The checksum sits at offset 208 of the 216-byte block: a stated length
  // beyond the block would sum bytes that are not part of it (or the checksum
  // itself), so such a block is refused instead of read past its end.
  if (length > card_flash_info_size) return false;
  const int64_t words = static_cast<int64_t>(length / 4) - 2;
  uint64_t total = 0;
  for (int64_t i = 0; i < words; ++i) total += load_le32(p + 4 * i);
  uint64_t checksum = 0;
  for (int i = 7; i >= 0; --i) checksum = (checksum << 8) | p[208 + i];
  return total == checksum;
}

int print_interface_info_open(const void* record) {
  std::printf("init_interface_info_ex:%p\n", record);
  return 0;
}

int print_interface_info_close(const void* record) {
  std::printf("close_interface_info:%p\n", record);
  return 0;
}
