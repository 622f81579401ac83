// What a camera model can reach on its emulated card, and the configuration the
// card was built from.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "emu/bus_device.hpp"
#include "emu/frame_source.hpp"

namespace emu {

// A JSON object of the scenario file, held behind a pointer so that this header needs only the
// JSON library's declarations. Read it where <nlohmann/json.hpp> is included: `*` and `->` give
// the object (it converts to it too), `contains` and `[]` (a member that must be there) read it
// as the object itself would.
class json_object {
 public:
  json_object();  // an empty object
  // Converts: the scenario reader assigns the file's objects to it.
  json_object(const nlohmann::ordered_json& j);  // NOLINT(google-explicit-constructor)
  json_object(const json_object& other);
  json_object& operator=(const json_object& other);
  ~json_object();

  const nlohmann::ordered_json& operator*() const;
  const nlohmann::ordered_json* operator->() const;
  operator const nlohmann::ordered_json&() const;  // NOLINT(google-explicit-constructor)
  bool contains(std::string_view key) const;
  const nlohmann::ordered_json& operator[](std::string_view key) const;

 private:
  std::unique_ptr<nlohmann::ordered_json> j_;
};

// A camera entry on a card's links, as the scenario file gives it. The generic
// keys are parsed here; `params` keeps the whole JSON object so a camera model
// reads (and validates) its own keys.
struct camera_config {
  std::string kind;         // "cxp" or "cl"
  std::uint32_t link = 0;   // first link of the camera on the card
  std::uint32_t links = 1;  // number of links it uses
  std::string speed;        // e.g. "CXP6"; empty when not given
  std::uint32_t width = 640;
  std::uint32_t height = 480;
  std::string pixel_format = "Mono8";
  double fps = 0;                 // frames per second; 0 = free run
  std::string pattern = "ramp";   // test pattern name (see pattern_source.hpp)
  std::uint32_t dma_channel = 0;  // DMA channel of the camera: "dma_channel", else `link`
  json_object faults;
  json_object params;
};

// A card of the scenario. Identity fields are what the driver reports in its
// information records; see emulator/README.md for their defaults.
struct card_config {
  std::string source_file;   // the scenario file the card came from
  std::uint32_t index = 0;   // N of /dev/pcie_dma<N>
  std::uint16_t type = 384;  // card type code
  std::string serial;        // serial number text (at most 16 bytes)
  std::string name;          // card (model) name text, channel info text 2
  std::string text1;         // channel info text 1
  std::string text3;         // channel info text 3
  std::uint32_t link_count = 4;
  std::uint32_t version_a = 0x00010000;  // channel info word A (shown "major.minor")
  std::uint32_t version_b = 0x00010002;  // channel info word B (driver version)
  std::uint8_t flags[4] = {0, 0, 0, 0};  // the bytes at driver offsets 220..223
  std::uint16_t first_half = 0;
  std::string fw_dir;     // firmware directory name
  std::string fw_prefix;  // firmware file prefix
  std::uint32_t boot_version = 1;
  std::uint32_t device_id = 0;
  std::uint32_t stage1_version = 100;
  std::uint32_t stage2_id = 1;  // 0 = second-stage firmware not loaded
  json_object params;           // the whole card object
  std::vector<camera_config> cameras;
};

// Keeps a camera model alive as long as its card; the card destroys its models
// before its devices and frame sources.
struct camera_model {
  virtual ~camera_model();
  // Test interface: drops (true) or restores (false) the camera link `link` of
  // the card. False when this model has no such link to drop.
  virtual bool set_link_dropped(std::uint32_t link, bool dropped);
};

// The emulated card as its camera models see it. All functions are thread-safe.
class card {
 public:
  virtual ~card();

  virtual const card_config& config() const = 0;

  // Maps `dev` on word addresses [first_word, first_word + word_count). Throws
  // std::invalid_argument when the range is empty or overlaps a mapped range.
  virtual void map_device(std::uint32_t first_word, std::uint32_t word_count, std::shared_ptr<bus_device> dev) = 0;

  // Replaces the frame source of a DMA channel (null: the channel delivers nothing).
  virtual void set_frame_source(std::uint32_t channel, std::shared_ptr<frame_source> src) = 0;

  // Raises event bit `bit` (0..63): bit n is stream channel n, bit 32+n external
  // interrupt n (latched only while that interrupt is enabled). Wakes the waits
  // (request 30) on it.
  virtual void raise_event(unsigned bit) = 0;

  // The register bus as the driver reaches it (through mapped devices and the
  // card's own registers); usable from a bus_device callback.
  virtual std::uint32_t bus_read(std::uint32_t word_addr) = 0;
  virtual void bus_write(std::uint32_t word_addr, std::uint32_t value) = 0;

  // Trigger pulses of the card's trigger generator reach the links of the link group that sent
  // them (`link_mask`), with the exposure time the card's registers give (µs). The listener is
  // called on the generator's thread without the card's locks; it must not block.
  using trigger_listener = std::function<void(std::uint32_t link_mask, double exposure_us)>;
  virtual void add_trigger_listener(trigger_listener fn) = 0;

  // The lost-frame counters of DMA channel `channel`: the frames its source skipped since the
  // channel was last started (due while no buffer was queued, or dropped by a fault), and that
  // count as it stood when the card filled the buffer get_buf handed out last. 0 for a channel
  // that never ran. A model serves them in its own registers; the card's channel window does too.
  struct lost_frames {
    std::uint64_t since_start = 0;
    std::uint64_t before_taken = 0;
  };
  virtual lost_frames channel_lost(std::uint32_t channel) = 0;
  // A register write of the first counter.
  virtual void set_channel_lost(std::uint32_t channel, std::uint64_t count) = 0;
};

}  // namespace emu
