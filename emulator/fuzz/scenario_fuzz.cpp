// libFuzzer target: scenario text, then the cards it describes answering a few
// requests.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "card_model.hpp"
#include "emu/scenario.hpp"

// Parses the input bytes as a scenario and puts four fixed requests to each resulting card without
// checking the replies, so failures show as crashes, aborts or uncaught exceptions.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<emu::card_scenario> cards;
  try {
    cards = emu::parse_scenario(std::string(reinterpret_cast<const char*>(data), size), "fuzz.json");
  } catch (const emu::scenario_error& e) {
    // Searching from position 0 only tests the prefix.
    if (std::string(e.what()).rfind("fuzz.json: ", 0) != 0) std::abort();  // every message names the file
    return 0;
  }
  for (auto& entry : cards) {
    // A std::runtime_error ends this card only; the loop goes on with the next.
    try {
      emu::card_model card(std::move(entry));
      pdd_channel_info_drv_t ch;
      pdd_device_info_drv_t dev;
      pdd_fan_state_t fan;
      std::uint8_t block[216];
      // Holds block's address as an integer, so block must outlive the flash read.
      pdd_mem_xfer_t x{0, sizeof block, reinterpret_cast<std::uintptr_t>(block)};
      card.request(PDD_REQ_CHANNEL_INFO, &ch);
      card.request(PDD_REQ_DEVICE_INFO, &dev);
      card.request(PDD_REQ_FAN_STATE, &fan);
      card.request(PDD_REQ_FLASH_READ, &x);
    } catch (const std::runtime_error&) {
    }
  }
  return 0;
}
