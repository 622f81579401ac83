// clcard_probe: the Camera Link producer's view of the cards. Scans the cards,
// lists their interface records and, on every link, probes the camera's baud
// rate and reads its GenCP version, names and GenApi description location.
#include <cstdio>
#include <cstring>
#include <string>

#include "cl_producer/backend.hpp"
#include "cl_producer/base.hpp"
#include "ztlog/log.hpp"

namespace {

// The casts come before the shifts because a byte promoted to int and shifted by 24 could run into
// the sign bit: 0x80 as the first byte must give 0x80000000.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void probe_link(int card, int link, std::uint32_t baud_default) {
  clwin::cl_link_ctx ctx;
  // Both fields are filled in before the open, so the context already names its link and DMA
  // channel when it is passed on.
  ctx.card.link_index = link;
  ctx.card.dma_channel = link;
  if (clwin::zt_create_card_info(&ctx, card, nullptr) != 0) {
    std::printf("  link %d: the card did not open\n", link);
    return;
  }
  // Takes a rate code, not a rate, and is not given the context; it has to come before the probe
  // for this card's default to count.
  cl_promote_baud(baud_rate_to_code(baud_default));
  const int probed = clwin::cl_probe_baud(&ctx);
  ztlog::flush();  // the probe's log lines before this tool's own
  if (probed != 0) {
    std::printf("  link %d: no camera answers\n", link);
    clwin::close_pcie_device(&ctx);
    return;
  }
  std::printf("  link %d: camera found at %u baud\n", link, baud_code_to_rate(ctx.gencp.baud_mask));
  std::uint8_t v[4] = {};
  const std::uint64_t four = 4;
  // The major number is in the upper 16 bits and the minor in the lower: bytes 00 01 00 02 print
  // as 1.2.
  if (clwin::cl_remote_port_read(&ctx, GENCP_REG_VERSION, v, &four, 1) == 0)
    std::printf("    GenCP version %u.%u\n", be32(v) >> 16, be32(v) & 0xFFFF);
  std::printf("    manufacturer \"%.64s\", model \"%.64s\"\n", ctx.gencp.manufacturer, ctx.gencp.model);
  xml_location url{};
  const int r = clwin::cl_get_genapi_url(&ctx, &url);
  // A successful call with size 0 also counts as no description and prints "none (0)".
  if (r == 0 && url.size)
    std::printf("    GenApi URL: register 0x%llX, %llu bytes (%s)\n", static_cast<unsigned long long>(url.address),
                static_cast<unsigned long long>(url.size), url.file_type ? "zip" : "XML");
  else
    std::printf("    GenApi URL: none (%d)\n", r);
  // The port is taken down while the card it runs over is still open.
  clwin::cl_destory_port(&ctx);
  clwin::close_pcie_device(&ctx);
  ztlog::flush();
}

}  // namespace

int main(int argc, char** argv) {
  clwin::g_log().language = clwin::kLangEnglish;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--chinese") == 0) {
      clwin::g_log().language = clwin::kLangChinese;
    } else {
      std::fprintf(stderr, "usage: clcard_probe [--chinese]\n");
      return 2;
    }
  }
  clwin::route_tapwire_log();
  clwin::find_producer_folder();
  // Log routing and the producer folder are set up before the driver starts; without a card the
  // run ends here with status 1.
  if (!clwin::init_gentl_driver()) {
    std::printf("no Camera Link card\n");
    return 1;
  }
  static clwin::interface_info records[clwin::kMaxInterfaces];
  const int count = clwin::init_interface_info(nullptr, records);
  for (int i = 0; i < count; ++i) {
    const clwin::interface_info& r = records[i];
    std::printf("interface %d: %s\n", i, r.interface_name.c_str());
    std::printf("  vendor \"%s\", model \"%s\", serial \"%s\", type %s, version %s, links %d\n", r.vendor_name.c_str(),
                r.model_name.c_str(), r.serial.c_str(), r.card_type_text.c_str(), r.version.c_str(), r.link_count);
  }
  for (int i = 0; i < count; ++i) {
    // This open only fetches the card's default baud rate, with 9600 as the starting value. The
    // context is closed again before probe_link opens one of its own for each link.
    clwin::cl_link_ctx info;
    std::uint32_t baud_default = 9600;
    clwin::zt_create_card_info(&info, i, &baud_default);
    clwin::close_pcie_device(&info);
    // At most links 0 to 3 are probed, even if the record reports more.
    for (int link = 0; link < records[i].link_count && link < 4; ++link) probe_link(i, link, baud_default);
  }
  return 0;
}
