// cxp_discover: runs CoaXPress discovery on every card and prints, per camera, the master link,
// the connection in use and the camera's revision and names.
//   cxp_discover [-v]     (-v: the link library's log on standard error)
#include <cstdio>
#include <cstring>
#include <string>

#include <gentl_common/card_types.h>

#include "linkstack/cxp_connect.hpp"
#include "linkstack/log.hpp"
#include "tool_options.h"
#include "library_output.h"

namespace {

// A string_view need not end in a zero byte, so the text is printed by length and the level name
// is copied into a string first.
void print_log(linkstack::log_level level, std::string_view text, void*) {
  std::fprintf(stderr, "%-7s %.*s\n", std::string(linkstack::log_level_name(level)).c_str(),
               static_cast<int>(text.size()), text.data());
}

// The serial may fill its whole array without a terminator, so its length is bounded by the array.
// The text is cut at the first space: "123 45" gives "123"; without a space it stays whole.
std::string serial_of(const pdd_channel_info_t& info) {
  std::string s(info.serial, strnlen(info.serial, sizeof info.serial));
  return s.substr(0, s.find(' '));
}

}  // namespace

namespace {

// The tool; main checks that what it printed was written.
int run(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0) {
      linkstack::set_log_handler(print_log, nullptr);
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf(
          "usage: cxp_discover [-v]\nRuns CoaXPress discovery on every card and lists the cameras found.\n"
          "  -v  prints the link library's messages\n");
      return 0;
    } else {
      std::fprintf(stderr, "cxp_discover: unknown option %s\nusage: cxp_discover [-v]\n", argv[i]);
      return 2;
    }
  }
  int cards = 0, cameras = 0;
  for (uint32_t index = 0; index < PCIE_DMA_MAX_CARDS; ++index) {
    pdd_hdl dev = nullptr;
    // Cards are numbered without gaps as far as this loop goes: the first index that cannot be
    // opened ends the search.
    if (!pcie_dma_create_with_index(&dev, index, true)) break;
    ++cards;
    pdd_channel_info_t info{};
    pdd_device_info_t dinfo{};
    // The card is already counted, so one that cannot be read still appears in the total. Every
    // way out of this loop body after the open destroys the handle.
    if (!pcie_get_channel_info(dev, &info) || !pcie_get_device_info(dev, &dinfo)) {
      std::printf("card %u: information not readable\n", index);
      pcie_dma_destroy(dev);
      continue;
    }
    // A word above 8 is not used as the number of links; 4 stands in for it. So 8 stays 8 and 9
    // becomes 4.
    const uint32_t links = dinfo.word[2] > 8 ? 4 : dinfo.word[2];
    std::printf("card %u: type %u, serial %s, %u links%s\n", index, info.card_type, serial_of(info).c_str(), links,
                is_fibre_card(info.card_type) ? ", over fibre" : "");
    if (info.card_type == card_type::juniper) {
      std::printf("  Camera Link card: no CoaXPress links\n");
      pcie_dma_destroy(dev);
      continue;
    }
    const auto found = cxp_scan_card(dev, links);
    if (found.empty()) std::printf("  no CoaXPress camera found\n");
    for (const auto& cam : found) {
      ++cameras;
      // The revision holds the major number in its upper 16 bits and the minor in the lower:
      // 0x00020001 prints as 2.1.
      std::printf("  master link %u: %s, CoaXPress %u.%u%s\n", cam.master_link,
                  cxp_connection_code_name(cam.link_config), cam.version.revision >> 16, cam.version.revision & 0xFFFF,
                  cam.result == WARNING_CXP_DOWNGRADE ? " (fewer links than the camera asks for)" : "");
      std::printf("    vendor \"%s\", model \"%s\", serial \"%s\"\n", cam.vendor.c_str(), cam.model.c_str(),
                  cam.serial.c_str());
    }
    pcie_dma_destroy(dev);
  }
  // Only a machine without a card counts as a failure; cards without cameras still give 0.
  if (cards == 0) {
    std::fprintf(stderr, "cxp_discover: %s\n", tools::no_card_hint().c_str());
    return 1;
  }
  std::printf("%d card(s), %d CoaXPress camera(s)\n", cards, cameras);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the first print, so that a reader closing the pipe early makes a write fail
  // instead of ending the process.
  tools::keep_writing_on_closed_output();
  return tools::finish_output("cxp_discover", run(argc, argv));
}
