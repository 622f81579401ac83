// What both card families do alike: the card scan's warnings, the interface
// record of a card and the line layout of a stream.
#include <cerrno>
#include <cstring>

#include <busmaster/card_flash_info.h>
#include <busmaster/card_isp.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <ztlog/log.hpp>

#include <gentl_common/card_types.h>

#include "card_backend.h"
#include "descriptions.h"
#include "text/text.hpp"

namespace {

// A fixed-size text field that may lack its terminator, cut to `limit` characters.
std::string field_text(const char* field, size_t capacity, size_t limit) {
  const size_t n = strnlen(field, capacity);
  return std::string(field, n < limit ? n : limit);
}

// An interface ID is one line of text with nothing hidden: a control character, a character that
// draws nothing or a byte that is not UTF-8 in the card's name or serial is written escaped (\xNN,
// \u{XXXX}, a backslash as \\), so that two cards still get different IDs.
std::string printable_id(const std::string& name) { return txt::visible(name); }

class no_feature_port final : public feature_port {
 public:
  GC_ERROR get_integer(int32_t, const char*, int64_t*) override { return GC_ERR_ERROR; }
  GC_ERROR set_integer(int32_t, const char*, int64_t) override { return GC_ERR_ERROR; }
};

}  // namespace

feature_port& no_features() {
  static no_feature_port none;
  return none;
}

void warn_card_scan_stopped(uint32_t node, int error) {
  if (error == 0 || error == ENOENT || error == ENODEV || error == ENXIO) return;  // no card there
  const std::string text =
      fmt::format("/dev/pcie_dma{} does not open: {}; no card from there on is served", node, std::strerror(error));
  LOG_ERROR(producer_logger(), "{}", text);
}

void fill_card_record(interface_info& r, const pdd_channel_info_t& c, const uint8_t* flash_block, uint32_t index) {
  card_texts& t = r.texts;
  t.product_name = field_text(c.text2, sizeof c.text2, 64);
  t.serial = field_text(c.serial, sizeof c.serial, 16);
  card_flash_info block{};
  std::memcpy(&block, flash_block, sizeof block);
  if (block.magic != 0) {
    r.vendor = field_text(block.vendor, sizeof block.vendor, sizeof block.vendor);
    r.model = field_text(block.model, sizeof block.model, sizeof block.model);
  } else {
    r.vendor = "Frame Grabber";
    r.model = card_model_name(c.card_type);
  }
  r.id = printable_id(fmt::format("{}({})", t.product_name, t.serial));
  r.card_index = index;
  t.type = fmt::format("{}", c.card_type);
  r.card_type = c.card_type;
  t.firmware = fmt::format("{}.{}", c.word_a >> 16, c.word_a & 0xFFFF);
  t.flag_byte = c.byte220;
  r.family = card_family(c.card_type, first_card_family);
  r.interface_xml = interface_description(r.family);
  r.interface_factory_set = interface_factory_set(r.family);
  // The Camera Link card's camera speaks GenCP only once its link mode asks for it.
  r.device_link_mode = c.card_type == card_type::juniper ? 0 : 1;
}

void compute_line_layout(stream_geometry& g, uint64_t pfnc, uint32_t bits, uint64_t pixels, bool bayer) {
  const uint64_t line_bits = static_cast<uint64_t>(bits) * pixels;
  const uint64_t align_bits = static_cast<uint64_t>(g.align) * 8;
  uint64_t stride = ((line_bits + align_bits - 1) / align_bits) * align_bits / 8;
  // This producer's ISP always writes BGR.
  g.output_format = bayer ? isp_output_format(pfnc, bits, isp_colour_order::bgr) : pfnc;
  if (bayer) stride *= 3;
  if (stride > 0xFFFFFFFFu) stride = 0;
  g.stride = g.stride2 = static_cast<uint32_t>(stride);
}

int64_t set_line_layout(ds_device_ops& dev, stream_geometry& g, uint64_t pfnc, uint32_t bits, uint64_t pixels) {
  int64_t bayer = 0;
  const bool on = dev.genapi_get_integer(gentl::kind_device, "IspBayerEnable", &bayer) == 0 && bayer == 1;
  compute_line_layout(g, pfnc, bits, pixels, on);
  return bayer;
}
