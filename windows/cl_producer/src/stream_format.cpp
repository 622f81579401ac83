// The stream's geometry, pixel format and payload from its features.
#include <cstring>

#include "busmaster/card_isp.h"
#include "cl_producer/data_stream.hpp"
#include "cl_producer/log_line.hpp"
#include "gentl_common/pixel_formats.h"

namespace clwin {

namespace {

// The bi-colour formats: the shared width table leaves them out, this producer's stream
// carries them at 16 bits per pixel.
constexpr std::uint64_t kBiColorRGBG8 = 0x021000A5, kBiColorBGRG8 = 0x021000A6;

// Significant bits of a supported PFNC format; 0 when unsupported.
int pfnc_bits(std::uint64_t pfnc) {
  // Tested ahead of the table, which would report these two formats as unsupported.
  if (pfnc == kBiColorRGBG8 || pfnc == kBiColorBGRG8) return 16;
  return static_cast<int>(ds_bits_per_pixel(pfnc, false));
}

}  // namespace

// Reads size and format from the stream's features, narrows the size to the region of interest,
// and derives stride and payload. True means the three reads succeeded and the payload is not 0.
// If a read fails, width_, height_ and pixel_format_ keep their earlier values.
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
  int status = host_->get_integer(gentl::kind_stream, "OutputWidth", &width);
  // The first failing read stops the chain, and its status is the one logged.
  if (status == 0) status = host_->get_integer(gentl::kind_stream, "OutputHeight", &height);
  if (status == 0) status = host_->get_integer(gentl::kind_stream, "OutputFormat", &format);
  CLW_LOG(kInfo, kLangAll, "Hdev:0x%p, Check Width: %lld, Height: %lld, res:%d\n", entry_->device,
          static_cast<long long>(width), static_cast<long long>(height), status);
  if (status == 0) {
    std::int64_t roi = 0;
    const bool roi_read = host_->get_integer(gentl::kind_stream, "RoiEnable", &roi) == 0;
    // With an output of 1920x1080 and a region of 640x480, full_width and full_height keep 1920
    // and 1080 while width_ and height_ become 640 and 480. The two sides are independent: if one
    // cannot be read, that side keeps the full output size.
    if (roi_read && roi == 1) {
      region_.enabled = 1;
      std::int64_t v = 0;
      if (host_->get_integer(gentl::kind_stream, "RoiWidth", &v) == 0) {
        region_.full_width = static_cast<std::uint32_t>(width);
        region_.roi_width = static_cast<std::uint32_t>(v);
        width = v;
      }
      if (host_->get_integer(gentl::kind_stream, "RoiHeight", &v) == 0) {
        region_.full_height = static_cast<std::uint32_t>(height);
        region_.roi_height = static_cast<std::uint32_t>(v);
        height = v;
      }
    }
    // A RoiEnable that cannot be read counts as disabled.
    region_.enabled = roi_read && roi != 0 ? 1 : 0;
    width_ = width;
    height_ = height;
    // The card's format codes are the CoaXPress image-header codes; other values are PFNC already.
    std::uint64_t pfnc = cxp_to_pfnc(static_cast<std::uint32_t>(format));
    // An unsupported format does not stop here. It becomes 0, which has 0 bits per pixel, so
    // calc_payload returns 0 and the payload test below turns that into GC_ERR_ERROR.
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
    // calc_payload takes lock_ again while it is held here, so lock_ has to stay a recursive
    // mutex.
    calc_payload(pixel_format_);
    entry_->output_format = static_cast<std::uint32_t>(output_format_);
    if (payload_ == 0) status = GC_ERR_ERROR;
    CLW_LOG(kInfo, kLangAll, "Calc payloadsize:%lld, o_w:%d, o_h:%d, o_fmt:0x%08X, status:%d\n",
            static_cast<long long>(payload_), static_cast<int>(entry_->output_width),
            static_cast<int>(entry_->output_height), static_cast<unsigned>(entry_->output_format), status);
  }
  return status == 0;
}

// Computes stride, line bytes, output format and payload from width_ and height_, which must be
// set first. line_align_ is in bytes and must not be 0, since it becomes a divisor.
std::uint64_t CGentlDataStream::calc_payload(std::uint64_t pixel_format) {
  std::lock_guard lock(lock_);
  int bits = pfnc_bits(pixel_format);
  // Pixels are widened to whole bytes: 12 bits become (12 + 7) / 8 * 8 = 16, and 8 stays 8.
  if (byte_rounding_ == 1) bits = (bits + 7) / 8 * 8;
  const std::uint64_t align_bits = 8ull * static_cast<std::uint64_t>(line_align_);
  const std::uint64_t width = width_ > 0 ? static_cast<std::uint64_t>(width_) : 0;
  // Rounds the line up to the alignment. Width 5 at 8 bits with line_align_ 4 gives 40 bits,
  // rounded to 64, so the stride is 8 bytes while line_bytes stays at the 5 bytes of real pixels.
  const std::uint64_t line_bits = (width * static_cast<std::uint64_t>(bits) + align_bits - 1) / align_bits * align_bits;
  std::uint32_t stride = static_cast<std::uint32_t>(line_bits / 8);
  std::uint64_t line_bytes = width * static_cast<std::uint64_t>(bits) / 8;
  output_format_ = pixel_format;
  std::int64_t isp = 0;
  char isp_text[64] = {};
  // The values count only if both features can be read and the switch is exactly 1; otherwise the
  // format stays as given.
  if (host_ && host_->get_integer(gentl::kind_device, "IspBayerEnable", &isp) == 0 &&
      host_->get_string(gentl::kind_device, "IspOutputFormat", isp_text, sizeof isp_text) == 0 && isp == 1) {
    isp_text[sizeof isp_text - 1] = '\0';
    const isp_colour_order order = std::strcmp(isp_text, "BGR") == 0   ? isp_colour_order::bgr
                                   : std::strcmp(isp_text, "RGB") == 0 ? isp_colour_order::rgb
                                                                       : isp_colour_order::none;
    output_format_ = isp_output_format(pixel_format, static_cast<std::uint32_t>(bits), order);
    // The colour output has three channels for each raw sample. The aligned stride is multiplied
    // as it is, not aligned anew: 8 becomes 24, and 5 line bytes become 15.
    stride *= 3;
    line_bytes *= 3;
  }
  stride_ = stride_copy_ = stride;
  line_bytes_ = line_bytes;
  const std::uint64_t height = height_ > 0 ? static_cast<std::uint64_t>(height_) : 0;
  // Uses the padded stride, so the payload includes the fill at the end of each line. A negative
  // width or height was taken as 0 and gives an empty payload.
  payload_ = static_cast<std::uint64_t>(stride) * height;
  CLW_LOG(kInfo, kLangAll,
          "Start m_payloadSize=%lld, Isp BayerEnable=%d, m_isp_mode=%d, strideByte=%d, m_output_height=%d, "
          "m_height=%d\n",
          static_cast<long long>(payload_), static_cast<int>(isp), isp_mode_, static_cast<int>(stride), isp_height_,
          static_cast<int>(height));
  return payload_;
}

}  // namespace clwin
