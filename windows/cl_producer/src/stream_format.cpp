// The stream's geometry, pixel format and payload from its features.
#include <cstring>

#include "cl_producer/data_stream.hpp"
#include "cl_producer/log_line.hpp"

namespace clwin {

namespace {

struct code_row {
  std::uint32_t code, pfnc;
};
// The card's output format codes: family digit, pattern digit, depth digit.
constexpr code_row kCardCodes[] = {
    {0x101, 0x01080001}, {0x102, 0x01100003}, {0x103, 0x01100005}, {0x104, 0x01100025}, {0x105, 0x01100007},
    {0x311, 0x01080008}, {0x312, 0x0110000C}, {0x313, 0x01100010}, {0x314, 0x01100109}, {0x315, 0x0110002E},
    {0x321, 0x01080009}, {0x322, 0x0110000D}, {0x323, 0x01100011}, {0x324, 0x0110010A}, {0x325, 0x0110002F},
    {0x331, 0x0108000A}, {0x332, 0x0110000E}, {0x333, 0x01100012}, {0x334, 0x0110010B}, {0x335, 0x01100030},
    {0x341, 0x0108000B}, {0x342, 0x0110000F}, {0x343, 0x01100013}, {0x344, 0x0110010C}, {0x345, 0x01100031},
    {0x401, 0x02180014}, {0x402, 0x02300018}, {0x403, 0x0230001A}, {0x404, 0x0230005E}, {0x405, 0x02300033},
    {0x501, 0x02200016}, {0x502, 0x0240005F}, {0x503, 0x02400061}, {0x504, 0x02400063}, {0x505, 0x02400064},
    {0x621, 0x02100032}, {0x721, 0x0210003E}, {0x722, 0x0220008D}, {0x723, 0x0220008F}, {0x821, 0x02100041},
    {0x822, 0x02200095}, {0x823, 0x02200097},
};

struct bits_row {
  int bits;
  std::initializer_list<std::uint32_t> formats;
};
// The supported PFNC formats by significant bits per pixel.
const bits_row kSupported[] = {
    {1, {0x01010037}},
    {2, {0x01020038}},
    {4, {0x01040039, 0x0104010D, 0x0104010E, 0x0104010F, 0x01040110}},
    {8, {0x01080001, 0x01080002, 0x01080008, 0x01080009, 0x0108000A, 0x0108000B, 0x010800C9, 0x010800CD, 0x010800D1}},
    {10, {0x010A0046, 0x010A0052, 0x010A0054, 0x010A0056, 0x010A0058, 0x010C0004, 0x010C0026, 0x010C0027,
          0x010C0028, 0x010C0029, 0x01100003, 0x0110000C, 0x0110000D, 0x0110000E, 0x0110000F}},
    {12, {0x010C0006, 0x010C002A, 0x010C002B, 0x010C002C, 0x010C002D, 0x010C0047, 0x010C0053, 0x010C0055,
          0x010C0057, 0x010C0059, 0x01100005, 0x01100010, 0x01100011, 0x01100012, 0x01100013, 0x020C001E,
          0x020C003C, 0x020C003F, 0x020C0042, 0x020C005A, 0x020C00F9, 0x020C0112, 0x020C0114}},
    {14, {0x010E0104, 0x010E0105, 0x010E0106, 0x010E0107, 0x010E0108, 0x01100025, 0x01100109, 0x0110010A,
          0x0110010B, 0x0110010C}},
    {16, {0x01100007, 0x0110002E, 0x0110002F, 0x01100030, 0x01100031, 0x0210001F, 0x02100032, 0x0210003B,
          0x0210003E, 0x02100041, 0x02100043, 0x02100044, 0x02100045, 0x021000A5, 0x021000A6, 0x021000FA,
          0x021000FB, 0x02100113, 0x02100115}},
    {24, {0x02180014, 0x02180015, 0x02180020, 0x0218003A, 0x0218003D, 0x02180040, 0x0218005B, 0x021800F4}},
    {30, {0x0220001C}},
    {32, {0x01200111, 0x02200016, 0x02200017}},
    {36, {0x02240034}},
    {48, {0x02300018, 0x02300019, 0x0230001A, 0x0230001B, 0x02300022, 0x02300023, 0x02300024, 0x02300033,
          0x0230004A, 0x0230004B, 0x0230005E}},
};

}  // namespace

std::uint32_t card_format_to_pfnc(std::uint32_t code) {
  for (const code_row& r : kCardCodes)
    if (r.code == code) return r.pfnc;
  return code;
}

int pfnc_bits(std::uint64_t pfnc) {
  for (const bits_row& r : kSupported)
    for (std::uint32_t f : r.formats)
      if (f == pfnc) return r.bits;
  return 0;
}

bool CGentlDataStream::check_format() {
  std::lock_guard lock(lock_);
  if (!host_) {
    CLW_LOG(kError, kLangAll, "pcie_cxp is NULL\n");
    return false;
  }
  if (!entry_) {
    CLW_LOG(kError, kLangAll, "m_p_info is NULL\n");
    return false;
  }
  if (!entry_->device) {
    CLW_LOG(kError, kLangAll, "device is NULL\n");
    return false;
  }
  std::int64_t width = 0, height = 0, format = 0;
  int status = host_->get_integer(4, "OutputWidth", &width);
  if (status == 0) status = host_->get_integer(4, "OutputHeight", &height);
  if (status == 0) status = host_->get_integer(4, "OutputFormat", &format);
  CLW_LOG(kInfo, kLangAll, "Hdev:0x%p, Check Width: %lld, Height: %lld, res:%d\n", entry_->device,
          static_cast<long long>(width), static_cast<long long>(height), status);
  if (status == 0) {
    std::int64_t roi = 0;
    const bool roi_read = host_->get_integer(4, "RoiEnable", &roi) == 0;
    if (roi_read && roi == 1) {
      region_.enabled = 1;
      std::int64_t v = 0;
      if (host_->get_integer(4, "RoiWidth", &v) == 0) {
        region_.full_width = static_cast<std::uint32_t>(width);
        region_.roi_width = static_cast<std::uint32_t>(v);
        width = v;
      }
      if (host_->get_integer(4, "RoiHeight", &v) == 0) {
        region_.full_height = static_cast<std::uint32_t>(height);
        region_.roi_height = static_cast<std::uint32_t>(v);
        height = v;
      }
    }
    region_.enabled = roi_read && roi != 0 ? 1 : 0;
    width_ = width;
    height_ = height;
    std::uint64_t pfnc = card_format_to_pfnc(static_cast<std::uint32_t>(format));
    if (pfnc_bits(pfnc) == 0) {
      CLW_LOG(kError, kLangAll, "Unsupport format:0x%08X\n", static_cast<unsigned>(pfnc));
      pfnc = 0;
    }
    pixel_format_ = pfnc;
    CLW_LOG(kInfo, kLangAll, "Check PFNC: \n");
  }
  byte_rounding_ = 1;
  if (status == 0) {
    region_.height = static_cast<std::uint32_t>(height_);
    region_.width = static_cast<std::uint32_t>(width_);
    entry_->output_width = static_cast<std::uint32_t>(width_);
    entry_->output_height = static_cast<std::uint32_t>(height_);
    calc_payload(pixel_format_);
    entry_->output_format = static_cast<std::uint32_t>(output_format_);
    if (payload_ == 0) status = GC_ERR_ERROR;
    CLW_LOG(kInfo, kLangAll, "Calc payloadsize:%lld, o_w:%d, o_h:%d, o_fmt:0x%d, status:%d\n",
            static_cast<long long>(payload_), static_cast<int>(entry_->output_width),
            static_cast<int>(entry_->output_height), static_cast<int>(entry_->output_format), status);
  }
  return status == 0;
}

std::uint64_t CGentlDataStream::calc_payload(std::uint64_t pixel_format) {
  std::lock_guard lock(lock_);
  int bits = pfnc_bits(pixel_format);
  if (byte_rounding_ == 1) bits = (bits + 7) / 8 * 8;
  const std::uint64_t align_bits = 8ull * static_cast<std::uint64_t>(line_align_);
  const std::uint64_t width = width_ > 0 ? static_cast<std::uint64_t>(width_) : 0;
  const std::uint64_t line_bits = (width * static_cast<std::uint64_t>(bits) + align_bits - 1) / align_bits * align_bits;
  std::uint32_t stride = static_cast<std::uint32_t>(line_bits / 8);
  std::uint64_t line_bytes = width * static_cast<std::uint64_t>(bits) / 8;
  output_format_ = pixel_format;
  std::int64_t isp = 0;
  char isp_text[64] = {};
  if (host_ && host_->get_integer(2, "IspBayerEnable", &isp) == 0 &&
      host_->get_string(2, "IspOutputFormat", isp_text, sizeof isp_text) == 0 && isp == 1) {
    isp_text[sizeof isp_text - 1] = '\0';
    const bool wide = bits > 8 && bits <= 16;
    if (std::strcmp(isp_text, "BGR") == 0) {
      if (bits == 8) output_format_ = 0x02180015;
      else if (wide) output_format_ = 0x0230004B;
    } else if (std::strcmp(isp_text, "RGB") == 0) {
      if (bits == 8) output_format_ = 0x02180014;
      else if (wide) output_format_ = 0x02300033;
    }
    stride *= 3;
    line_bytes *= 3;
  }
  stride_ = stride_copy_ = stride;
  line_bytes_ = line_bytes;
  const std::uint64_t height = height_ > 0 ? static_cast<std::uint64_t>(height_) : 0;
  payload_ = static_cast<std::uint64_t>(stride) * height;
  CLW_LOG(kInfo, kLangAll,
          "Start m_payloadSize=%lld, Isp BayerEnable=%d, m_isp_mode=%d, strideByte=%d, m_output_height=%d, "
          "m_height=%d\n",
          static_cast<long long>(payload_), static_cast<int>(isp), isp_mode_, static_cast<int>(stride), isp_height_,
          static_cast<int>(height));
  return payload_;
}

}  // namespace clwin
