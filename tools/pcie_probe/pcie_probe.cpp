// pcie_probe: lists the frame-grabber cards this machine (or the emulator)
// offers, with what each card reports about itself.
//
//   pcie_probe            all cards, /dev/pcie_dma0 up to the first missing node
//   PCIE_DMA_EMULATION=emulator/scenarios/machine.json pcie_probe
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <gentl_common/card_types.h>

#include "busmaster/card_flash_info.h"
#include "busmaster/pcie_dma.h"
#include "tool_options.h"
#include "library_output.h"

namespace {

// Opens the cards by index from 0, prints what each one reports and closes it before the next is
// opened. Every query in print_card may fail by itself; it then prints a substitute text or leaves
// its line out, so a card that answers only in part still gets its block. run stops at the first
// index that does not open and turns the count and the cause into the exit status. main sets up
// the output handling before run prints anything and hands the status to tools::finish_output
// last.
std::string text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The high 16 bits go before the dot and the low 16 after it, both in decimal: 0x00020005 gives
// 2.5.
std::string version(uint32_t word) { return std::to_string(word >> 16) + "." + std::to_string(word & 0xFFFF); }

void print_card(uint32_t index, pdd_hdl card) {
  pdd_channel_info_t ch{};
  pdd_device_info_t dev{};
  const bool have_ch = pcie_get_channel_info(card, &ch);
  const bool have_dev = pcie_get_device_info(card, &dev);

  std::printf("card %u:", index);
  if (have_ch)
    std::printf(" type %u, serial %s, name %s\n", unsigned(ch.card_type), text(ch.serial, sizeof ch.serial).c_str(),
                text(ch.text2, sizeof ch.text2).c_str());
  else
    std::printf(" channel information not readable\n");
  // Neither branch ends the line. The device part below does so in both of its branches, so card
  // and driver versions still show when the device information fails.
  if (have_ch)
    std::printf("  versions: card %s, driver %s", version(ch.word_a).c_str(), version(ch.word_b).c_str());
  else
    std::printf("  versions:");
  // A link count of 0 is printed as 1.
  if (have_dev)
    std::printf(", boot %u, stage one %u, stage two %u\n  links: %u\n", dev.word[0], dev.word[5], dev.word[6],
                dev.word[3] != 0 ? dev.word[3] : 1);
  else
    std::printf(" (device information not readable)\n");

  // The block is read from offset 0 and judged only after a successful read, so the zeroed struct
  // is never reported as an invalid block.
  card_flash_info info{};
  if (!pcie_flash_read(card, 0, sizeof info, &info))
    std::printf("  flash: not readable\n");
  else if (!card_flash_info_valid(&info))
    std::printf("  flash: no valid information block\n");
  else
    std::printf("  flash: vendor %s, model %s\n", text(info.vendor, sizeof info.vendor).c_str(),
                text(info.model, sizeof info.model).c_str());

  bool manual = false;
  uint32_t duty = 0;
  float speed = 0, temperature = 0;
  if (pcie_get_fan_manage_state(card, &manual, &duty, &speed, &temperature)) {
    if (!std::isfinite(speed)) speed = 0;  // a period of 0: the fan does not turn
    std::printf("  fan: %s, duty %u %%, %.1f rev/s; temperature %.1f C\n", manual ? "manual" : "automatic", duty,
                double(speed), double(temperature));
  } else {
    std::printf("  fan: not readable\n");
  }

  pdd_pcie_info_t pcie{};
  if (pcie_get_pcie_info(card, &pcie))
    std::printf("  pcie: %04x:%04x, gen %u x%u\n", pcie.vendor_id, pcie.device_id, pcie.link_speed, pcie.link_width);
  pdd_cl_info_t cl{};
  // have_ch comes first because ch stays zeroed when its query failed; the camera link query is
  // sent to juniper cards alone.
  if (have_ch && ch.card_type == card_type::juniper && pcie_get_cl_info(card, &cl))
    std::printf("  camera link: %u links, hardware features %u %u\n", cl.fw_feature[0], cl.hw_feature[0],
                cl.hw_feature[1]);
}

}  // namespace

namespace {

// The tool; main checks that what it printed was written.
int run(int argc, char** argv) {
  // Both branches return, so the first argument decides: help ends with 0, anything else with 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("usage: pcie_probe\nLists the frame-grabber cards with what each reports about itself.\n");
      return 0;
    }
    std::fprintf(stderr, "pcie_probe: unknown argument %s\nusage: pcie_probe\n", argv[i]);
    return 2;
  }
  std::printf("libbusmaster version 0x%08x\n", pcie_dma_lib_version());
  unsigned found = 0;
  int why = 0;  // why the node after the last card did not open
  for (uint32_t i = 0; i < PCIE_DMA_MAX_CARDS; ++i) {
    pdd_hdl card = nullptr;
    // Cleared for each card, so that an errno left behind by printing the previous card is not
    // taken for the cause of a failed open.
    errno = 0;
    if (!pcie_dma_create_with_index(&card, i, false)) {
      why = errno;
      // A node that is there but does not open hides a card: said with its cause.
      if (why != 0 && why != ENOENT && why != ENODEV && why != ENXIO)
        std::fprintf(stderr, "pcie_probe: cannot open /dev/pcie_dma%u: %s\n", i, std::strerror(why));
      break;
    }
    print_card(i, card);
    pcie_dma_destroy(card);
    ++found;
  }
  // Two cards opened and then EACCES on the third gives 1, while ENOENT there gives 0. why stays 0
  // when every index up to the maximum opened.
  const bool refused = why != 0 && why != ENOENT && why != ENODEV && why != ENXIO;
  if (found == 0 && !refused) std::fprintf(stderr, "pcie_probe: %s\n", tools::no_card_hint().c_str());
  return found == 0 || refused ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  tools::keep_writing_on_closed_output();
  return tools::finish_output("pcie_probe", run(argc, argv));
}
