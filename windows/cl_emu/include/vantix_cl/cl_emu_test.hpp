// The test interface of vantix_cl_emu: what the driver printed, the requests
// and register writes it saw, the emulated cards behind it and their faults.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bar0_card.hpp"
#include "wdfplat/wdf.hpp"
#include "vantix_cl/cl_emu.h"

namespace vcl::test {

struct request_record {
  std::uint32_t instance;
  std::uint32_t code;
  std::uint32_t input_length, output_length;
  std::int32_t status;
  std::uint64_t information;
};

struct register_write {
  std::uint32_t card;  // the card's node index
  std::uint32_t word;
  std::uint32_t value;
};

// Cards of the scenario (Camera Link cards only) and whether their device started.
struct card_state {
  std::uint32_t node;
  bool started;
  std::int32_t start_status;
};

VCL_API std::vector<card_state> cards();
VCL_API std::vector<std::string> debug_texts();
VCL_API std::vector<request_record> requests();
VCL_API std::vector<register_write> register_writes();
// Register writes are logged only while switched on (they cost time per frame).
VCL_API void log_register_writes(bool on);
VCL_API void clear_logs();

// The emulated card behind the n-th instance (null when there is none).
VCL_API emu::bar0::front_end* card(std::uint32_t instance);
// Frames for a channel straight from its camera (the link set-up is not emulated here).
VCL_API void camera_feed(std::uint32_t instance, std::uint32_t channel, bool on);
// The framework device of the n-th instance.
VCL_API WDFDEVICE device(std::uint32_t instance);
// A request the framework cannot tie to a handle (no file object); returns the status.
VCL_API std::int32_t io_control_no_file(std::uint32_t instance, std::uint32_t code, const void* input,
                                        std::size_t input_length, void* output, std::size_t output_length,
                                        std::uint64_t* information);
// A sleep and resume of the card's device.
VCL_API bool power_cycle(std::uint32_t instance);
// Removes every device and forgets the cards (all handles must be closed);
// the next open loads the scenario named by PCIE_DMA_EMULATION again.
VCL_API void reset();

}  // namespace vcl::test
