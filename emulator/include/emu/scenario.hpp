// Scenario files: the cards of an emulated machine, read from JSON.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/card.hpp"
#include "emu/flash_area.hpp"

namespace emu {

// The fan as the scenario sets it up.
struct fan_settings {
  bool manual = false;
  std::uint32_t duty = 40;      // percent, in manual mode
  double temperature = 42.0;    // degrees Celsius at 40 % duty
  std::int64_t period_ns = -1;  // fixed period word; -1 = from the duty
};

// A flash area as the scenario sizes it.
struct area_settings {
  std::uint32_t size = 0;
};

// One card as its scenario entry describes it, everything the card is built
// from: the configuration the camera models see and the card model's own
// settings.
struct card_scenario {
  card_config cfg;
  area_settings flash{0x100000}, boot{0x100000}, firmware{0x1000000};
  std::string info_block = "valid";  // valid, none, bad_magic, bad_checksum, bad_length
  std::string vendor = "Zentrova";
  std::string model;  // default: the model name of the card type
  bool stage2 = false;
  std::string stage2_name, stage2_prefix;
  fan_settings fan;
  std::uint32_t pcie[6] = {0x10EE, 0x7028, 3, 8, 256, 512};
  bool camera_link = false;  // serves the Camera Link information request
  std::uint32_t cl_hw_feature[2] = {1, 0};
  std::uint32_t cl_fw_feature[4] = {0, 0, 0, 0};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers;  // initial register values
  // Faults.
  int master_write_result = 0;  // what the master write answers
  bool open_fails = false;
  std::vector<unsigned> refuse;  // request numbers answered with EIO
  // readback_corrupt (one byte in the middle of every read), readback_corrupt_at, write_fails_at, power_loss
  area_faults flash_faults, boot_faults, firmware_faults;
  std::uint32_t write_delay_ms = 0;  // every area write takes this long (slow flash)
  std::string write_hold;            // while this file exists, every area write waits (a test's gate)
  std::string store;                 // folder keeping the card's areas across processes; empty: memory only
};

struct scenario_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Bounds on what a scenario file may hold; a file past one is refused with the limit named.
constexpr std::size_t kMaxScenarioBytes = 16u << 20;  // only regular files up to this size are read
constexpr std::size_t kMaxScenarioDepth = 1000;       // arrays and objects nested at most this deep
constexpr std::size_t kMaxScenarioCards = 128;        // nodes /dev/pcie_dma0 .. /dev/pcie_dma127

// Reads a scenario file. Throws scenario_error naming the file and the problem.
std::vector<card_scenario> load_scenario(const std::string& path);

// The same from JSON text; `name` stands for the file in messages.
std::vector<card_scenario> parse_scenario(const std::string& text, const std::string& name);

}  // namespace emu
